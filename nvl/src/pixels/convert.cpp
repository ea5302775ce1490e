#include "convert.hpp"

#include <bit>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nvl {

bool sameLayout(const PixelFormat& a, const PixelFormat& b) {
    return a.bits == b.bits && a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

namespace {

uint32_t load(const std::byte* p, int bytes) {
    switch (bytes) {
    case 1: return uint32_t(p[0]);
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
        if (fromBits == 0) return constant;
        uint32_t v = (pixel & fromMask) >> fromShift;
        int have = fromBits;
        if (have >= toBits) {
            v >>= have - toBits;
        } else {
            // Repeat the bits: top bits of the value fill the new low bits.
            uint32_t wide = v;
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

// How one pixel value becomes another, channel by channel, as
//   x = p >> right & mask;  channel = ((x << up) | (x >> down)) << left
// Narrowing moves `right` up past the dropped low bits (up 0, down 31: x
// itself, as no channel is 32 bits wide); widening to at most twice the bits
// repeats the top bits below (5-bit x: x << 3 | x >> 2). A destination
// channel without a source is filled (opaque alpha). That is plain shifting
// on each pixel, which the compiler turns into vector code. Widening by more
// (a 2-bit channel to 8 bits) takes ChannelMap's loop for the whole pixel.
struct Plan {
    struct Channel {
        uint32_t right = 0, mask = 0, up = 0, down = 31, left = 0;
    };
    Channel c[4];
    uint32_t fill = 0;
    bool slow = false;
    ChannelMap loop[4];

    static uint32_t one(const Channel& c, uint32_t p) {
        const uint32_t x = p >> c.right & c.mask;
        return (x << c.up | x >> c.down) << c.left;
    }
    uint32_t apply(uint32_t p) const { return one(c[0], p) | one(c[1], p) | one(c[2], p) | one(c[3], p) | fill; }
    uint32_t byLoop(uint32_t p) const {
        return loop[0].apply(p) | loop[1].apply(p) | loop[2].apply(p) | loop[3].apply(p);
    }
};

Plan makePlan(const PixelFormat& from, const PixelFormat& to) {
    Plan plan;
    const uint32_t in[4] = {from.red, from.green, from.blue, from.alpha};
    const uint32_t out[4] = {to.red, to.green, to.blue, to.alpha};
    for (int i = 0; i < 4; ++i) {
        const ChannelMap m = plan.loop[i] = mapChannel(in[i], out[i]);
        if (!m.toBits) continue;  // dropped: mask 0
        if (!m.fromBits) {        // made opaque
            plan.fill |= m.constant;
            continue;
        }
        Plan::Channel& c = plan.c[i];
        c.left = uint32_t(m.toShift);
        if (m.toBits <= m.fromBits) {
            c.right = uint32_t(m.fromShift + m.fromBits - m.toBits);
            c.mask = uint32_t((uint64_t(1) << m.toBits) - 1);
        } else {
            c.right = uint32_t(m.fromShift);
            c.mask = uint32_t((uint64_t(1) << m.fromBits) - 1);
            c.up = uint32_t(m.toBits - m.fromBits);
            if (m.toBits > 2 * m.fromBits)
                plan.slow = true;
            else
                c.down = uint32_t(2 * m.fromBits - m.toBits);
        }
    }
    return plan;
}

template <int Bytes>
uint32_t loadAs(const std::byte* p) {
    return load(p, Bytes);
}
template <int Bytes>
void storeAs(std::byte* p, uint32_t v) {
    store(p, Bytes, v);
}

// One destination row from one source row; `column` maps destination
// columns to source columns, null when the widths are equal.
template <int In, int Out, bool Slow>
void convertRow(const std::byte* __restrict in, std::byte* __restrict out, const int32_t* column, int32_t width,
                const Plan& plan) {
    // A local copy: the output bytes may alias anything, so the plan would
    // otherwise be read again for every pixel.
    const Plan local = plan;
    auto map = [&local](uint32_t p) {
        if constexpr (Slow) return local.byLoop(p);
        else return local.apply(p);
    };
    auto source = [&](int32_t x) { return loadAs<In>(in + size_t(column ? column[x] : x) * In); };
    if (In == 3 || Out == 3 || Slow || column) {
        // Three-byte pixels and scattered columns defeat the vectoriser:
        // gather the pixels into words first, map the words, store them after.
        constexpr int32_t kChunk = 256;
        uint32_t words[kChunk];
        for (int32_t x0 = 0; x0 < width; x0 += kChunk) {
            const int32_t n = width - x0 < kChunk ? width - x0 : kChunk;
            for (int32_t i = 0; i < n; ++i) words[i] = source(x0 + i);
            for (int32_t i = 0; i < n; ++i) words[i] = map(words[i]);
            for (int32_t i = 0; i < n; ++i) storeAs<Out>(out + size_t(x0 + i) * Out, words[i]);
        }
    } else {
        for (int32_t x = 0; x < width; ++x) storeAs<Out>(out + size_t(x) * Out, map(loadAs<In>(in + size_t(x) * In)));
    }
}

using RowFunction = void (*)(const std::byte*, std::byte*, const int32_t*, int32_t, const Plan&);

template <int In, int Out>
RowFunction pickKind(bool slow) {
    return slow ? &convertRow<In, Out, true> : &convertRow<In, Out, false>;
}

template <int In>
RowFunction pickOut(int out, bool slow) {
    switch (out) {
    case 1: return pickKind<In, 1>(slow);
    case 2: return pickKind<In, 2>(slow);
    case 3: return pickKind<In, 3>(slow);
    default: return pickKind<In, 4>(slow);
    }
}

RowFunction pickRow(int in, int out, bool slow) {
    switch (in) {
    case 1: return pickOut<1>(out, slow);
    case 2: return pickOut<2>(out, slow);
    case 3: return pickOut<3>(out, slow);
    default: return pickOut<4>(out, slow);
    }
}

// Same layout, different widths: whole pixels picked by column.
template <int Bytes>
void copyByColumn(const std::byte* in, std::byte* out, const int32_t* column, int32_t width, const Plan&) {
    for (int32_t x = 0; x < width; ++x) std::memcpy(out + size_t(x) * Bytes, in + size_t(column[x]) * Bytes, Bytes);
}

}  // namespace

void copyBytes(void* to, const void* from, size_t n) noexcept {
    auto* out = static_cast<std::byte*>(to);
    const auto* in = static_cast<const std::byte*>(from);
#if defined(__SSE2__)
    if ((reinterpret_cast<uintptr_t>(out) - reinterpret_cast<uintptr_t>(in)) % 64 == 0) {
        std::memcpy(out, in, n);
        return;
    }
    for (; n >= 64; n -= 64, in += 64, out += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), d);
    }
#endif
    if (n) std::memcpy(out, in, n);  // on x86 under 64 bytes here
}

void streamBytes(void* to, const void* from, size_t n) noexcept {
    auto* out = static_cast<std::byte*>(to);
    const auto* in = static_cast<const std::byte*>(from);
#if defined(__SSE2__)
    if (reinterpret_cast<uintptr_t>(out) % 16 == 0) {
        for (; n >= 64; n -= 64, in += 64, out += 64) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 48));
            _mm_stream_si128(reinterpret_cast<__m128i*>(out), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + 48), d);
        }
        _mm_sfence();  // the stores are seen before whatever hands the frame over
    }
#endif
    copyBytes(out, in, n);
}

void convertScaled(const PixelView& from, std::byte* to, int32_t width, int32_t height,
                   const PixelFormat& format) {
    const int inBytes = from.format.bytesPerPixel(), outBytes = format.bytesPerPixel();
    const size_t inStride = size_t(from.width) * size_t(inBytes), outStride = size_t(width) * size_t(outBytes);
    const bool same = sameLayout(from.format, format);

    // Source column of each destination column, when the widths differ.
    std::vector<int32_t> column;
    if (from.width != width) {
        column.resize(static_cast<size_t>(width));
        for (int32_t x = 0; x < width; ++x) column[size_t(x)] = int32_t(int64_t(x) * from.width / width);
    }
    const int32_t* columns = column.empty() ? nullptr : column.data();

    Plan plan;
    RowFunction row = nullptr;
    if (!same) {
        plan = makePlan(from.format, format);
        row = pickRow(inBytes, outBytes, plan.slow);
    } else if (columns) {
        row = inBytes == 1 ? &copyByColumn<1> : inBytes == 2 ? &copyByColumn<2> : inBytes == 3 ? &copyByColumn<3>
                                                                                              : &copyByColumn<4>;
    }

    int32_t lastRow = -1;
    for (int32_t y = 0; y < height; ++y) {
        const int32_t sy = int32_t(int64_t(y) * from.height / height);
        std::byte* out = to + size_t(y) * outStride;
        if (sy == lastRow) {  // scaled up: the row before it again
            copyBytes(out, out - outStride, outStride);
            continue;
        }
        lastRow = sy;
        const std::byte* in = from.pixels + size_t(sy) * inStride;
        if (!row)
            copyBytes(out, in, outStride);  // same layout, same width
        else
            row(in, out, columns, width, plan);
    }
}

}  // namespace nvl
