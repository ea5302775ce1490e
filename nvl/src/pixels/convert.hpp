// Pixel conversion between direct formats, with nearest-neighbour scaling.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixel_format.hpp"

namespace nvl {

struct PixelView {
    const std::byte* pixels;
    int32_t width, height;
    PixelFormat format;  // direct
};

// Whether pixels in `a` and in `b` are stored alike (converting between
// them copies bytes).
bool sameLayout(const PixelFormat& a, const PixelFormat& b);

// Writes `from` into `to` (width x height pixels in `format`, rows exactly
// width pixels apart), converting the format and scaling nearest-neighbour.
// Channels are narrowed by dropping low bits and widened by repeating their
// bits (5-bit 0x1F becomes 8-bit 0xFF); a missing alpha becomes opaque.
void convertScaled(const PixelView& from, std::byte* to, int32_t width, int32_t height,
                   const PixelFormat& format);

// memcpy for frame rows and frames. glibc copies 2 KiB and more with
// `rep movsb`, which some AMD processors run several times slower than
// vector moves when source and destination are aligned differently (as a
// console's rows often are): those get plain vector moves. Equally aligned
// they get glibc's memcpy, whose `rep movsb` writes whole cache lines
// without reading them first: into a frame the X server has just read (on
// another core) that halves the copy.
void copyBytes(void* to, const void* from, size_t n) noexcept;

// copyBytes with non-temporal stores, for a whole frame that another thread
// or process (the X server) reads next: the stores need not read the
// destination's cache lines first (the reader's core holds them), and the
// frame does not crowd this core's cache. Into a frame the X server had just
// read, a 640 x 480 frame loop spent 0.22-0.24 ms of CPU a frame shown with
// them against 0.29-0.37 ms with copyBytes.
void streamBytes(void* to, const void* from, size_t n) noexcept;

}  // namespace nvl
