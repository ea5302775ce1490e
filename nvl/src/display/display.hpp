// The display engine: everything that talks to SDL.
//
// SDL's video subsystem must be driven from one thread, and a window must
// keep serving its events (repaint, move, resize, close) even while the
// program makes no library call for minutes. So one thread of the library,
// started on first use, owns all SDL work; the functions below hand it
// requests and frames and wait only for what they need an answer to. They
// never call SDL themselves.
//
// This layer knows nothing of handles or error reporting: a failure's reason
// is recorded in the caller's Failure, which the caller reports under its
// operation's name, and std::bad_alloc is thrown when memory runs out
// (nothing changed then). The engine's own thread never throws and never
// stops serving a window for want of memory: what it needs is made before a
// window opens.
//
// On the engine thread itself (reached only when the process ends from inside
// SDL: Xlib's error handlers call exit(), and the program's exit handlers run
// there) nothing waits for that thread: listModes and Window::open fail, and a
// Window destroyed there leaves its window to the process's end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "failure.hpp"
#include "pixel_format.hpp"

namespace nvl::display {

// One display mode as SDL describes it. Modes whose pixel format SDL cannot
// describe are never listed.
struct Mode {
    int32_t width = 0, height = 0;
    PixelFormat format;  // direct or indexed
};

// The modes of the display a console opens on (display 0), in SDL's order.
// Where SDL lists no describable mode, the desktop's current mode is the one
// mode. Returns false, with the reason in `fail`, when the video subsystem
// fails.
bool listModes(std::vector<Mode>& modes, Failure& fail);

// Titles are cut to this many bytes, before a UTF-8 character rather than
// inside one: the window system ends the process over a title it cannot take
// (X11 over one request's size, some 16 MiB; Wayland over one message's,
// 4 KiB).
constexpr size_t kMaxTitleBytes = 1024;

struct WindowOptions {
    std::string title;  // UTF-8; cut to kMaxTitleBytes
    int32_t width = 640, height = 480;  // the console's size in pixels
    bool fullscreen = true;             // desktop resolution, aspect kept
    bool centred = false;               // windowed at the screen's centre, not where the window manager puts it
    PixelFormat layout;                 // the pixels handed to present(); direct
    int32_t pages = 2;
    bool vsync = false;                 // presents wait for the display's refresh where the renderer can
};

// An open console window. All members may be called from any thread.
class Window {
public:
    // Opens the window; returns null, with the reason in `fail`, on failure.
    static std::unique_ptr<Window> open(const WindowOptions& options, Failure& fail);
    ~Window();  // closes the window
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Queues a frame of width x height pixels in the window's layout, rows
    // width * bytesPerPixel bytes apart, to be shown; the pixels are copied
    // before it returns. Never waits for the display's refresh; a newer frame
    // replaces one that was not yet shown.
    void present(const void* pixels);

    // Frames written in place, for a caller that writes whole frames in the
    // window's layout: nextFrame() is the buffer the next frame goes into
    // (null where the window converts its frames: use present() then), and
    // presentNext() queues what was written there without copying it; the
    // buffer it gives afterwards is another one, its contents undefined. The
    // caller writes every byte of the frame before presentNext(), and makes
    // these calls, present() and presentAgain() one thread at a time.
    std::byte* nextFrame();
    // Copies a frame in the window's layout into nextFrame(), as present()
    // copies it, without queueing it. False, with nothing written, where the
    // window converts its frames. The copy goes the way that the running
    // loop shows fastest: with streamed or plain stores, or for frames of
    // 1 MiB and more on helper threads too while the display waits for a
    // frame; while one is still queued the copy is the caller's alone, so
    // that frames which would only replace it leave the memory bandwidth to
    // the display.
    bool writeNext(const void* pixels);
    void presentNext();
    // Queues the frame last queued again, as present() of the same pixels
    // would (once again if it was shown already).
    void presentAgain();

    // Pacing. Whether presents wait for the display's refresh (the window
    // asked for vsync and its renderer has it), and the display's refresh
    // rate in frames per second (60 where the display does not tell).
    bool syncsToDisplay() const;
    int32_t refreshRate() const;
    // Waits, sleeping, until the thread has taken the frame queued last (at
    // once if it has, if none is queued, or once the engine has stopped), or
    // until `deadline`.
    void waitTaken(std::chrono::steady_clock::time_point deadline);

    // Key presses in the window, oldest first (bounded queue). The close
    // button queues Escape (27). The queue holds 256 presses; when it is full
    // the oldest is dropped.
    bool keyWaiting() const;
    int32_t readKey();  // 0 when none waits

    // In a child process forked after the window opened: the window, and the
    // display connection, are the parent's. Only queries of the Window's own
    // size and format may be made then; ~Window leaves the window alone.
    bool ownedByParent() const;

    struct State;  // window.cpp: the engine's side of the window
    explicit Window(std::unique_ptr<State> state);  // made by open()
    State& state() const { return *state_; }        // for the display folder's own files

private:
    std::unique_ptr<State> state_;
};

// Whether this process is a child forked after the display engine started:
// its display connection and every window then are the parent's, and no
// window opens here (Window::open and listModes fail, saying so).
bool inForkedChild();

}  // namespace nvl::display
