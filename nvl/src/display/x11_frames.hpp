// Frames that the X server reads straight from the library's memory
// (MIT-SHM), so that a frame shown 1:1 needs no copy into SDL's window
// framebuffer: the window's three frame buffers are shared-memory segments,
// and showing one is an XShmPutImage of it. Internal to the display folder.
#pragma once

#include "common.hpp"

#include <array>
#include <memory>

namespace nvl::display::detail {

// The segments' memory, attached to this process. Held by the window's
// Shared, so that a caller's pointer into a frame stays valid as long as the
// frame buffers do; detaching needs no X connection.
class ShmMemory {
public:
    static constexpr size_t kFrames = 3;
    ShmMemory() = default;
    ~ShmMemory();
    ShmMemory(const ShmMemory&) = delete;
    ShmMemory& operator=(const ShmMemory&) = delete;

    std::array<int, kFrames> ids{-1, -1, -1};
    std::array<uint8_t*, kFrames> data{};
};

// The X side: the segments attached to the server and one image per frame.
// Made and used on the engine thread only, and destroyed there while the
// X connection is up (with the window's Native).
class X11Frames {
public:
    // Frame buffers for a window showing width x height pixels of
    // `sdlFormat` rows frameBytes / height apart, or null (nothing changed)
    // where the window is not an X11 window on a local server with MIT-SHM
    // whose visual has that format, or the segments cannot be made.
    static std::unique_ptr<X11Frames> make(SDL_Window* window, Uint32 sdlFormat, int width, int height,
                                           size_t frameBytes);
    ~X11Frames();
    X11Frames(const X11Frames&) = delete;
    X11Frames& operator=(const X11Frames&) = delete;

    const std::shared_ptr<ShmMemory>& memory() const { return memory_; }

    // Shows `frame` (one of memory()'s) in the whole window and waits until
    // the server has read it, so that the buffer may be written again. False
    // (nothing shown) for memory that is not one of the frames.
    bool put(const uint8_t* frame) noexcept;

    struct Impl;
    explicit X11Frames(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
    std::shared_ptr<ShmMemory> memory_;
};

}  // namespace nvl::display::detail
