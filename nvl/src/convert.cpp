/*
 * Converts an image of packed pixels into a buffer of another size and pixel format, scaling by
 * nearest neighbour. The source column for each destination column and one ChannelMap per channel
 * are worked out once, before the row loop. Each row then takes the cheapest route that fits:
 * repeat the output row above, copy the whole row, copy pixel by pixel, or load, remap and store
 * each pixel. Nothing is kept between calls.
 */
#include "convert.hpp"

#include <bit>
#include <cstring>
#include <vector>

namespace nvl {
namespace {

// Alpha counts too: going from no alpha mask to one must pass through the channel maps, which fill
// in opaque alpha.
bool sameLayout(const PixelFormat& a, const PixelFormat& b) {
    return a.bits == b.bits && a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

uint32_t load(const std::byte* p, int bytes) {
    switch (bytes) {
    case 1: return uint32_t(p[0]);
    // memcpy reads in the machine's byte order without requiring p to be aligned; the 3-byte case
    // fixes its order by hand, lowest byte first.
    case 2: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case 3: return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    default: { uint32_t v; std::memcpy(&v, p, 4); return v; }
    }
}

void store(std::byte* p, int bytes, uint32_t v) {
    switch (bytes) {
    case 1: p[0] = std::byte(v); break;
    case 2: { uint16_t w = uint16_t(v); std::memcpy(p, &w, 2); break; }
    case 3: p[0] = std::byte(v); p[1] = std::byte(v >> 8); p[2] = std::byte(v >> 16); break;
    default: std::memcpy(p, &v, 4); break;
    }
}

// One channel's move from the source's mask to the destination's.
struct ChannelMap {
    uint32_t fromMask = 0;
    int fromShift = 0, fromBits = 0;
    int toShift = 0, toBits = 0;
    uint32_t constant = 0;  // what a destination channel without a source gets

    uint32_t apply(uint32_t pixel) const {
        if (toBits == 0) return 0;
        // Must come before the widening loop, where zero source bits would make take 0 and never
        // end.
        if (fromBits == 0) return constant;
        uint32_t v = (pixel & fromMask) >> fromShift;
        int have = fromBits;
        if (have >= toBits) {
            v >>= have - toBits;
        } else {
            // Repeat the bits: top bits of the value fill the new low bits.
            uint32_t wide = v;
            // Widening 101b from 3 to 8 bits: take 3 gives 101101b, then take 2 appends the top
            // bits 10b, giving 10110110b.
            while (have < toBits) {
                int take = fromBits < toBits - have ? fromBits : toBits - have;
                wide = wide << take | v >> (fromBits - take);
                have += take;
            }
            v = wide;
        }
        return v << toShift;
    }
};

// The bit count serves as the channel's width, which holds only for contiguous masks.
ChannelMap mapChannel(uint32_t from, uint32_t to) {
    ChannelMap m;
    if (to) {
        m.toShift = std::countr_zero(to);
        m.toBits = std::popcount(to);
        m.constant = to;  // opaque
    }
    if (from) {
        m.fromMask = from;
        m.fromShift = std::countr_zero(from);
        m.fromBits = std::popcount(from);
    }
    return m;
}

}  // namespace

void convertScaled(const PixelView& from, std::byte* to, int32_t width, int32_t height,
                   const PixelFormat& format) {
    const int inBytes = from.format.bytesPerPixel(), outBytes = format.bytesPerPixel();
    const size_t inStride = size_t(from.width) * inBytes, outStride = size_t(width) * outBytes;
    const bool same = sameLayout(from.format, format);

    // Source column of each destination column.
    std::vector<int32_t> column(static_cast<size_t>(width));
    // Rounding down keeps the index below from.width: 3 columns stretched to 6 give 0, 0, 1, 1, 2,
    // 2.
    for (int32_t x = 0; x < width; ++x) column[size_t(x)] = int32_t(int64_t(x) * from.width / width);

    const ChannelMap r = mapChannel(from.format.red, format.red);
    const ChannelMap g = mapChannel(from.format.green, format.green);
    const ChannelMap b = mapChannel(from.format.blue, format.blue);
    const ChannelMap a = mapChannel(from.format.alpha, format.alpha);

    // Matches no source row, so the first row is always converted and the copy from the row above
    // never reaches before the buffer.
    int32_t lastRow = -1;
    for (int32_t y = 0; y < height; ++y) {
        const int32_t sy = int32_t(int64_t(y) * from.height / height);
        std::byte* out = to + size_t(y) * outStride;
        if (sy == lastRow) {  // scaled up: the row is the one before it again
            std::memcpy(out, out - outStride, outStride);
            continue;
        }
        lastRow = sy;
        const std::byte* in = from.pixels + size_t(sy) * inStride;
        if (same && from.width == width) {
            std::memcpy(out, in, outStride);
        } else if (same) {
            for (int32_t x = 0; x < width; ++x)
                std::memcpy(out + size_t(x) * outBytes, in + size_t(column[size_t(x)]) * inBytes, size_t(outBytes));
        } else {
            for (int32_t x = 0; x < width; ++x) {
                uint32_t p = load(in + size_t(column[size_t(x)]) * inBytes, inBytes);
                // The masks do not overlap, so OR joins the channels; bits outside every mask
                // become 0.
                store(out + size_t(x) * outBytes, outBytes, r.apply(p) | g.apply(p) | b.apply(p) | a.apply(p));
            }
        }
    }
}

}  // namespace nvl
