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

}  // namespace nvl
