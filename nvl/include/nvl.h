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
 * Set an option; it takes effect at the next ConsoleOpen(). Known options:
 * "windowed output", "fullscreen output", "centred window" (a windowed
 * console opens at the screen's centre instead of where the window manager
 * places it; it stays set), "default width N", "default height N" (N a
 * positive decimal number of digits only, 1 to 16384). The texts are
 * matched exactly. Any other text is reported as an unknown option, a bad N
 * as malformed or out of range; a failed option changes nothing.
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
 * Show the console's back buffer (what was last copied to it). Does not wait
 * for the display's refresh.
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
 * Get the open console's width in pixels.
 *
 * \param console a live, open console.
 * \returns the width, 0 on failure.
 * \threadsafety Any thread.
 */
NVL_API int32_t ConsoleWidth(ConsoleHandle console); /* 60 */

/**
 * Get the open console's height in pixels.
 *
 * \param console a live, open console.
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

#ifdef __cplusplus
}
#endif

#endif /* NVL_H */
