/*
 * nvl.h -- the Nuvela pixel-console library.
 *
 * A console is a window that shows 32-bit (or other direct-colour) pixels.
 * A program creates a console, sets its options, opens it in a pixel format,
 * creates off-screen surfaces, locks a surface to write its pixels, unlocks
 * it, copies it to the console and updates the console to show it.
 *
 * Handles
 *   Every object is named by an opaque 32-bit handle; 0 means "none".
 *   Handles are tagged with their kind and never reused during the life of
 *   the process. Every handle argument is checked for kind and liveness: a
 *   zero, destroyed, foreign or unknown handle is reported (see Errors) and
 *   never touches freed memory.
 *
 *   Error handles are the one exception to "never reused": an ErrorHandle
 *   lives only while the procedure it was handed to runs, and dies when that
 *   procedure returns. Error numbers are given out in order; after the last
 *   (536 870 911 reports) they start again from the first, skipping those
 *   still live, so reports never run out. A dead error handle is reported
 *   as destroyed, until its number is given to a later report.
 *
 * Errors
 *   Every misuse or failure is reported exactly once per failing call,
 *   synchronously, on the caller's thread, from inside the failing call:
 *   the procedure installed with ErrorSetHandler() is called with an
 *   ErrorHandle that stays valid until that procedure returns. Without a
 *   procedure the library's default report writes one line to standard
 *   error:  "nvl: <Operation>: <reason>". The procedure may call any
 *   operation of the library, including ones that fail again. After it
 *   returns, the failing operation returns its failure value and the library
 *   is unchanged by the failed call. The library never aborts or exits the
 *   process on misuse.
 *
 *   The procedure must return to the library. Leaving it with longjmp() or
 *   siglongjmp() is not allowed: the report, its ErrorHandle and the failing
 *   call's own state are then never released, and the call never ends (in
 *   C++ the jump skips destructors, which is undefined behaviour). A C++
 *   exception thrown by the procedure does not leave the library: it is
 *   caught and dropped there, the error is released and the failing call
 *   returns its failure value as usual. Thread cancellation and
 *   pthread_exit() from inside the procedure go on unwinding.
 *
 *   Running out of memory is a failure like any other: the call fails with
 *   "<Operation>: out of memory" (or a reason that ends so), reported once,
 *   and changes nothing. Only when not even the report can be made does
 *   that line go to standard error without calling the procedure.
 *
 * Results
 *   Operations that produce a value return it, and 0 (or NULL) on failure.
 *   Every other operation returns an int32_t success flag: 1 done, 0 failed.
 *
 * Thread safety
 *   Every operation may be called from any thread. The error procedure is
 *   never called while the library holds an internal lock. Calls on one
 *   object wait only for pixel work (SurfaceCopy, ConsoleUpdate) on that
 *   same object, never for pixel work on another.
 *
 * Unloading
 *   When the library is unloaded (dlclose) or the process ends, every
 *   object still live is released and every console still open is closed.
 *   dlclose() returns once that is done, from any thread, with a console
 *   open or not; the library's threads have ended by then, and loading it
 *   again starts afresh.
 *
 * Displays
 *   Consoles open on the display that DISPLAY (X11) or WAYLAND_DISPLAY names,
 *   or the one SDL_VIDEODRIVER asks for. Where none can be reached (no
 *   display set, or its server does not answer), ConsoleOpen() and the
 *   first ConsoleMode() of a console fail with one report, "no display: ...".
 *   A program that means to draw without a display sets
 *   SDL_VIDEODRIVER=offscreen: consoles then open and show into memory.
 *
 * fork()
 *   The library is fork-aware. A child process forked after the library
 *   started its display (its first ConsoleOpen() or ConsoleMode()) never
 *   touches the parent's display connection or windows, also not when it
 *   exits: the windows stay the parent's, and the parent's consoles go on
 *   working. In such a child, the operations that need the display fail at
 *   once with a report that says so: ConsoleUpdate(), ConsoleKey(),
 *   ConsoleRead(), ConsoleClose() and SurfaceCopy() on a console the parent
 *   opened ("console ... belongs to the parent process"), and ConsoleOpen()
 *   and a first ConsoleMode() ("the display belongs to the parent
 *   process"). Queries of the objects (ConsoleWidth(), a console's modes
 *   listed before the fork, formats, surfaces) answer as in the parent,
 *   surfaces can be locked and drawn in, and every object can be destroyed,
 *   whatever the parent's other threads were doing with them at the fork
 *   (a console one of them was opening is closed in the child); destroying
 *   a console of the parent's releases the child's handle and leaves its
 *   window to the parent. A
 *   child that is to show consoles of its own calls exec(). A child forked
 *   before the library started its display uses the library as any process.
 *
 * Pixels in memory
 *   A surface's pixels (what SurfaceLock() hands out) are `height` rows of
 *   `width` pixels, row after row with nothing between them: pixel (x, y) is
 *   at byte offset (y * width + x) * bytes, where bytes is the format's bits
 *   / 8. A pixel is an unsigned integer of the format's bits, and a channel
 *   is the bits of its mask in that integer (red = (pixel & red mask) >>
 *   the mask's lowest bit):
 *     32 bits  a uint32_t in the machine's byte order. With the masks
 *              0x00FF0000, 0x0000FF00, 0x000000FF (XRGB8888) a pixel is
 *              red * 65536 + green * 256 + blue, and on a little-endian
 *              machine its bytes in memory are blue, green, red, unused.
 *     16 bits  a uint16_t in the machine's byte order (RGB565: masks 0xF800,
 *              0x07E0, 0x001F).
 *     24 bits  three bytes, the integer's least significant byte first
 *              (0x00FF0000, 0x0000FF00, 0x000000FF: blue, green, red).
 *     8 bits   one byte (a direct format with masks such as 0xE0, 0x1C,
 *              0x03); an indexed format (all masks 0) cannot be a surface's
 *              or a console's.
 *   Bits outside every mask carry no colour: nothing reads them.
 *
 * Versions
 *   NVL_VERSION (below) is the version of this header, LibraryVersion() that
 *   of the library a program runs with, both as major * 10000 + minor * 100
 *   + patch. Operations are only ever added: a library of a later version
 *   than the header has every operation the header declares.
 *
 * Keys
 *   ConsoleRead() gives SDL keycodes: the character for printable keys
 *   (lower case, as the key is labelled: Shift+a gives 'a'), and SDL's codes
 *   for the others. NVL_KEY_* names the common ones (their values are SDL's
 *   SDLK_* values).
 *
 * Tracing
 *   With NVL_TRACE=1 in the environment, every call writes one line to
 *   standard error: operation, arguments, result and the report if it failed.
 *
 * The number beside each operation is its export number. Numbers are
 * append-only: an operation keeps its number for ever, and a new operation
 * takes a number that no other operation has used.
 */
#ifndef NVL_H
#define NVL_H

#include <stdint.h>

#if defined(__GNUC__)
#define NVL_API __attribute__((visibility("default")))
#else
#define NVL_API
#endif

/* This header's version; see Versions above and LibraryVersion(). */
#define NVL_VERSION_MAJOR 1
#define NVL_VERSION_MINOR 0
#define NVL_VERSION_PATCH 0
#define NVL_VERSION (NVL_VERSION_MAJOR * 10000 + NVL_VERSION_MINOR * 100 + NVL_VERSION_PATCH)

/* Key codes that ConsoleRead() gives (SDL keycodes; see Keys above).
 * Printable keys give their character: 'a', '1', ' ' (NVL_KEY_SPACE). */
#define NVL_KEY_BACKSPACE 8
#define NVL_KEY_TAB 9
#define NVL_KEY_RETURN 13
#define NVL_KEY_ESCAPE 27 /* also queued by the window's close button */
#define NVL_KEY_SPACE 32
#define NVL_KEY_DELETE 127
#define NVL_KEY_F1 0x4000003A
#define NVL_KEY_F2 0x4000003B
#define NVL_KEY_F3 0x4000003C
#define NVL_KEY_F4 0x4000003D
#define NVL_KEY_F5 0x4000003E
#define NVL_KEY_F6 0x4000003F
#define NVL_KEY_F7 0x40000040
#define NVL_KEY_F8 0x40000041
#define NVL_KEY_F9 0x40000042
#define NVL_KEY_F10 0x40000043
#define NVL_KEY_F11 0x40000044
#define NVL_KEY_F12 0x40000045
#define NVL_KEY_INSERT 0x40000049
#define NVL_KEY_HOME 0x4000004A
#define NVL_KEY_PAGE_UP 0x4000004B
#define NVL_KEY_END 0x4000004D
#define NVL_KEY_PAGE_DOWN 0x4000004E
#define NVL_KEY_RIGHT 0x4000004F
#define NVL_KEY_LEFT 0x40000050
#define NVL_KEY_DOWN 0x40000051
#define NVL_KEY_UP 0x40000052
#define NVL_KEY_KEYPAD_ENTER 0x40000058

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t ConsoleHandle;
typedef uint32_t FormatHandle;
typedef uint32_t SurfaceHandle;
typedef uint32_t ModeHandle;
typedef uint32_t ErrorHandle;

/* An error procedure: called once per failing call, with the error. */
typedef void (*ErrorProcedure)(ErrorHandle error);

/* ---------------------------------------------------------------- Console */

/**
 * Create a console. It starts closed; options may be set before it is
 * opened. Without options it opens fullscreen at 640 x 480 pixels, scaled to
 * the desktop with its aspect kept.
 *
 * \returns the new console, or 0 on failure.
 * \threadsafety Any thread.
 */
NVL_API ConsoleHandle ConsoleCreate(void); /* 30 */

/**
 * Destroy a console, closing it first if it is open. The handles of its
 * display modes and their formats die with it.
 *
 * \param console a live console.
 * \returns 1 done, 0 failed.
 * \threadsafety Any thread.
 */
NVL_API int32_t ConsoleDestroy(ConsoleHandle console); /* 31 */

/**
 * Set an option, on a closed or an open console. Options stay set until
 * changed, across closes and opens. Known options, matched exactly:
 *
 * Taking effect at the next ConsoleOpen() (an open console goes on as it
 * was opened; ConsoleWidth() and ConsoleHeight() keep giving its open size):
 *   "windowed output"    a window of the console's size, which the user may
 *                        move and resize (the pixels scale with it)
 *   "fullscreen output"  (the default) the desktop's resolution, the pixels
 *                        scaled to fit with their aspect kept (black bars)
 *   "centred window"     a windowed console opens at the screen's centre
 *                        instead of where the window manager places it
 *   "default width N", "default height N"
 *                        the console's size in pixels, 1 to 16384 (640 x 480
 *                        until set)
 *   "vsync", "no vsync"  whether frames are shown in step with the display's
 *                        refresh (off until set). Where the renderer can wait
 *                        for the refresh (OpenGL on Wayland, for one), it does,
 *                        and ConsoleUpdate() waits (sleeping, at most 0.1 s)
 *                        until the display has taken the frame before; where
 *                        it cannot (the software renderer on X11), updates are
 *                        paced at the display's refresh rate as with
 *                        "frame rate N" (60 where the display does not say).
 *
 * Taking effect at the next ConsoleUpdate(), open or not:
 *   "frame rate N"       at most N updates a second, 0 to 1000; 0 (the
 *                        default) is as fast as they come. A paced
 *                        ConsoleUpdate() sleeps, without spinning and
 *                        holding no lock, until its slot: slots are 1/N s
 *                        apart, and an update later than its slot goes at
 *                        once (late frames do not make the next ones hurry).
 *                        It overrides the pacing that "vsync" gives.
 *
 * N is a decimal number of digits only. Any other text is reported as an
 * unknown option, a bad N as malformed or out of range; a failed option
 * changes nothing.
 *
 * \param console a live console.
 * \param option  the option's text.
 * \returns 1 done, 0 failed.
 * \threadsafety Any thread.
 */
NVL_API int32_t ConsoleOption(ConsoleHandle console, const char *option); /* 33 */

/**
 * Get the index-th display mode of the console's display. The same console
 * and index always give the same handle. Past the last mode the result is a
 * mode for which ModeValid() gives 0; that is not an error.
 *
 * \param console a live console.
 * \param index   0 or more; a negative index is reported.
 * \returns the mode, or 0 on failure.
 * \threadsafety Any thread.
 */
NVL_API ModeHandle ConsoleMode(ConsoleHandle console, int32_t index); /* 34 */

/**
 * Open the console's window with a title, in a direct pixel format, with
 * the console's size. Opening an open console is reported.
 *
 * A windowed console's window is the console's size and shows its pixels
 * 1:1. A fullscreen console's window covers the screen, and a window of
 * another size than the console's (fullscreen, or resized) shows the
 * console's w x h pixels scaled (nearest neighbour) with the aspect kept,
 * centred between black bars: in a window of W x H the picture is W x
 * round(W * h / w) where W * h <= H * w, otherwise round(H * w / h) x H
 * (at least 1), at ((W - width) / 2, (H - height) / 2) rounded down.
 *
 * \param console a live, closed console.
 * \param title   the window's title in UTF-8 (NULL: empty). A title longer
 *                than 1024 bytes is cut to at most 1024, before a character
 *                rather than inside one (window systems end the process over
 *                a title they cannot take: X11 over one request of some
 *                16 MiB, Wayland over one message of 4 KiB).
 * \param format  a live direct format; the console keeps its own copy.
 *                The window shows each pixel's red, green and blue brought
 *                to 8 bits by SurfaceCopy()'s rule; alpha is not shown.
 * \param pages   0, the default. Any count of 0 or more is accepted and, in
 *                this version, means the same: the console has one back
 *                buffer (what SurfaceCopy() writes), ConsoleUpdate() shows
 *                it whole, and a newer frame replaces one not yet shown.
 *                Pass 0: other counts may get a meaning later. Negative is
 *                reported.
 * \returns 1 done, 0 failed.
 * \threadsafety Any thread.
 */
NVL_API int32_t ConsoleOpen(ConsoleHandle console, const char *title,
                            FormatHandle format, int32_t pages); /* 36 */

/**
 * Close the console's window. The console can be opened again.
 *
 * \param console a live, open console.
 * \returns 1 done, 0 failed.
 * \threadsafety Any thread.
 */
NVL_API int32_t ConsoleClose(ConsoleHandle console); /* 39 */

/**
 * Show the console's back buffer (what was last copied to it). The frame is
 * handed to the library's display thread and the call returns; it does not
 * wait for the display's refresh (unless "vsync" asks for that). If the
 * frame handed over before has not been taken by the display thread yet,
 * it first waits, sleeping, until it has (at most 0.1 s, after which the
 * newer frame replaces the older): a program that draws faster than the
 * window can show spends no CPU on frames that would never be shown, and
 * runs at the rate the window shows them. Paced ("frame rate N", "vsync"),
 * it first sleeps until its slot. An update with no SurfaceCopy() since the
 * last one shows the same frame.
 *
 * \param console a live, open console.
 * \returns 1 done, 0 failed.
 * \threadsafety Any thread.
 */
NVL_API int32_t ConsoleUpdate(ConsoleHandle console); /* 42 */

/**
 * Tell whether a key press is waiting. Keys pressed in the console's window
 * are queued (a bounded queue) until ConsoleRead() takes them; the window's
 * close button (a window manager's or compositor's close request) queues
 * Escape (27) once. A key waiting is a key the user typed: a press of Shift,
 * Ctrl, Alt, Super, AltGr, Caps Lock, Num Lock or Scroll Lock alone queues
 * nothing (Shift+b queues 'b'; Alt+Tab away from the console leaves no key),
 * and a held key queues its auto-repeats, as a keyboard buffer does.
 *
 * \param console a live, open console (asking a closed one is reported).
 * \returns non-zero while a key waits, 0 when none waits or on failure.
 * \threadsafety Any thread.
 */
NVL_API int32_t ConsoleKey(ConsoleHandle console); /* 44 */

/**
 * Take the oldest waiting key press.
 *
 * \param console a live, open console (asking a closed one is reported).
 * \returns the key's code (its SDL keycode: the character code for printable
 *          keys, 27 for Escape), 0 when no key waits or on failure.
 * \threadsafety Any thread.
 */
NVL_API int32_t ConsoleRead(ConsoleHandle console); /* 45 */

/**
 * Get the open console's width in pixels: the width it was opened with
 * ("default width N" at that ConsoleOpen(), 640 if unset), whatever the
 * size of its window (fullscreen, or resized by the user: the pixels are
 * scaled to the window) and whatever "default width" was set since. This is
 * the size a surface copied 1:1 to it has.
 *
 * \param console a live, open console (asking a closed one is reported).
 * \returns the width, 0 on failure.
 * \threadsafety Any thread.
 */
NVL_API int32_t ConsoleWidth(ConsoleHandle console); /* 60 */

/**
 * Get the open console's height in pixels: the height it was opened with,
 * as ConsoleWidth() gives its width.
 *
 * \param console a live, open console (asking a closed one is reported).
 * \returns the height, 0 on failure.
 * \threadsafety Any thread.
 */
NVL_API int32_t ConsoleHeight(ConsoleHandle console); /* 61 */

/* ------------------------------------------------------------------ Error */

/**
 * Hand an error to the library's default report (one line on standard
 * error). Meant to be called from inside an error procedure.
 *
 * \param error the error being reported.
 * \returns 1 done, 0 failed.
 * \threadsafety Any thread.
 */
NVL_API int32_t ErrorForward(ErrorHandle error); /* 89 */

/**
 * Get an error's message, "<Operation>: <reason>".
 *
 * \param error the error being reported.
 * \returns the message, valid as long as the error is; NULL on failure.
 * \threadsafety Any thread.
 */
NVL_API const char *ErrorText(ErrorHandle error); /* 90 */

/**
 * Install the procedure that receives every error report; NULL restores the
 * default report. Installing the same procedure again is allowed.
 *
 * \param procedure the procedure, or NULL.
 * \returns 1.
 * \threadsafety Any thread.
 */
NVL_API int32_t ErrorSetHandler(ErrorProcedure procedure); /* 93 */

/* ----------------------------------------------------------------- Format */

/**
 * Create a pixel format. A direct format has 8, 16, 24 or 32 bits and
 * non-zero, contiguous, non-overlapping red, green and blue masks that fit
 * in the bits, and an optional contiguous alpha mask that overlaps none of
 * them. With 8 bits and all four masks 0 the format is indexed (not
 * direct). A pixel takes bits / 8 bytes, least significant byte first (a
 * 24-bit pixel's value is p[0] | p[1] << 8 | p[2] << 16); a mask selects
 * its channel from that value.
 *
 * \returns the new format, or 0 on failure.
 * \threadsafety Any thread.
 */
NVL_API FormatHandle FormatCreate(int32_t bits, uint32_t red, uint32_t green,
                                  uint32_t blue, uint32_t alpha); /* 96 */

/**
 * Destroy a format. Surfaces and consoles made with it keep their own copy.
 * A format owned by a display mode cannot be destroyed.
 *
 * \returns 1 done, 0 failed.
 * \threadsafety Any thread.
 */
NVL_API int32_t FormatDestroy(FormatHandle format); /* 97 */

/** \returns the format's red mask, 0 on failure. \threadsafety Any thread. */
NVL_API uint32_t FormatRedMask(FormatHandle format); /* 98 */

/** \returns the format's green mask, 0 on failure. \threadsafety Any thread. */
NVL_API uint32_t FormatGreenMask(FormatHandle format); /* 99 */

/** \returns the format's blue mask, 0 on failure. \threadsafety Any thread. */
NVL_API uint32_t FormatBlueMask(FormatHandle format); /* 100 */

/** \returns the format's alpha mask, 0 for none or on failure. \threadsafety Any thread. */
NVL_API uint32_t FormatAlphaMask(FormatHandle format); /* 101 */

/** \returns the format's bits per pixel, 0 on failure. \threadsafety Any thread. */
NVL_API int32_t FormatBits(FormatHandle format); /* 102 */

/** \returns non-zero if the masks apply (direct colour), 0 if indexed or on failure. \threadsafety Any thread. */
NVL_API int32_t FormatDirect(FormatHandle format); /* 104 */

/* ------------------------------------------------------------------- Mode */

/**
 * Tell whether a mode handle names a display mode. ModeValid(0) is 0 and
 * is not reported; any other handle that is not a live mode is.
 *
 * \returns non-zero for a mode of the display, 0 past the last mode.
 * \threadsafety Any thread.
 */
NVL_API int32_t ModeValid(ModeHandle mode); /* 119 */

/**
 * Get the pixel format of a display mode. The format belongs to the mode:
 * it lives as long as the mode and cannot be destroyed.
 *
 * \param mode a valid mode.
 * \returns the format, 0 on failure.
 * \threadsafety Any thread.
 */
NVL_API FormatHandle ModeFormat(ModeHandle mode); /* 122 */

/* ---------------------------------------------------------------- Surface */

/**
 * Create an off-screen surface of width x height pixels (1 to 16384 each)
 * in a direct format, zero-filled. Rows are exactly width pixels apart and
 * the first pixel is 64-byte aligned.
 *
 * \returns the new surface, or 0 on failure.
 * \threadsafety Any thread.
 */
NVL_API SurfaceHandle SurfaceCreate(int32_t width, int32_t height,
                                    FormatHandle format); /* 134 */

/**
 * Destroy an unlocked surface. A locked surface cannot be destroyed.
 *
 * \returns 1 done, 0 failed.
 * \threadsafety Any thread.
 */
NVL_API int32_t SurfaceDestroy(SurfaceHandle surface); /* 135 */

/**
 * Copy an unlocked surface into an open console's back buffer, converting
 * its format to the console's and scaling (nearest neighbour) when the sizes
 * differ. ConsoleUpdate() then shows it.
 *
 * A channel is narrowed by dropping its low bits and widened by repeating
 * its bits from the top (5-bit 0x1F becomes 8-bit 0xFF, 2-bit 01b becomes
 * 8-bit 01010101b); a console alpha channel without a surface alpha is made
 * opaque, and a surface alpha without a console alpha is dropped. Console
 * pixel (x, y) of a console of
 * cw x ch pixels takes surface pixel (x * sw / cw, y * sh / ch), rounded
 * down, of a surface of sw x sh pixels.
 *
 * \returns 1 done, 0 failed.
 * \threadsafety Any thread.
 */
NVL_API int32_t SurfaceCopy(SurfaceHandle surface, ConsoleHandle console); /* 136 */

/**
 * Lock a surface and hand out its pixels, valid until SurfaceUnlock().
 * Locking a locked surface is reported.
 *
 * \returns the first pixel, or NULL on failure.
 * \threadsafety Any thread.
 */
NVL_API void *SurfaceLock(SurfaceHandle surface); /* 138 */

/**
 * Unlock a locked surface.
 *
 * \returns 1 done, 0 failed.
 * \threadsafety Any thread.
 */
NVL_API int32_t SurfaceUnlock(SurfaceHandle surface); /* 139 */

/** \returns the surface's width in pixels, 0 on failure. \threadsafety Any thread. */
NVL_API int32_t SurfaceWidth(SurfaceHandle surface); /* 150 */

/** \returns the surface's height in pixels, 0 on failure. \threadsafety Any thread. */
NVL_API int32_t SurfaceHeight(SurfaceHandle surface); /* 151 */

/* ---------------------------------------------------------------- Library */

/**
 * Get the version of the library the program runs with, as NVL_VERSION
 * gives the header's: major * 10000 + minor * 100 + patch. Never fails.
 * A program built against a header of version V may ask this before using
 * operations that came after the earliest library it supports.
 *
 * \returns the version, for instance 10000 for 1.0.0.
 * \threadsafety Any thread.
 */
NVL_API int32_t LibraryVersion(void); /* 152 */

#ifdef __cplusplus
}
#endif

#endif /* NVL_H */
