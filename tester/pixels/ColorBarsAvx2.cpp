// The AVX2 kernel of the colour bars: eight pixels per step, all in 32-bit
// lanes. The bars are the fixed-point sums of the plan (exact wherever they
// can decide, the double formula where they cannot); the noise draws are the
// generator's own, computed straight from their draw numbers, eight at a
// time per channel, and bounded by Lemire's method.
// Compiled for AVX2 by function attribute only (not for the whole file), so
// no inline function shared with other files gets AVX2 code by accident.
#include "ColorBarsPlan.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace nuvela::detail {
namespace {

#define NVL_AVX2 __attribute__((target("avx2")))

// random::mix32 on eight lanes, but for its last step (x ^ x >> 15), which
// changes none of the top 17 bits.
NVL_AVX2 inline __m256i mix32Top17(__m256i x)
{
    x = _mm256_xor_si256(x, _mm256_srli_epi32(x, 16));
    x = _mm256_mullo_epi32(x, _mm256_set1_epi32(static_cast<int32_t>(random::kMix1)));
    x = _mm256_xor_si256(x, _mm256_srli_epi32(x, 15));
    return _mm256_mullo_epi32(x, _mm256_set1_epi32(static_cast<int32_t>(random::kMix2)));
}

NVL_AVX2 inline __m256i mix32(__m256i x)
{
    x = mix32Top17(x);
    return _mm256_xor_si256(x, _mm256_srli_epi32(x, 15));
}

// How one slot's raw draws become rand(n): a shift when n is a power of
// two (Lemire's method then never rejects), otherwise the high half of
// raw * n, rejecting lanes whose low half is below 2^32 mod n.
struct SlotBound {
    bool powerOfTwo;
    bool top17;                // a power of two up to 2^17: the draw is bits that mix32Top17 gets right
    __m128i shift;             // 32 - log2(n)
    __m256i range;             // n
    __m256i thresholdMinus1;   // (2^32 mod n) - 1
};

NVL_AVX2 inline SlotBound slotBound(uint32_t n)
{
    SlotBound s;
    s.powerOfTwo = (n & (n - 1)) == 0;
    s.top17 = s.powerOfTwo && n <= (1u << 17);
    s.shift = _mm_cvtsi32_si128(32 - __builtin_ctz(n));
    s.range = _mm256_set1_epi32(static_cast<int32_t>(n));
    s.thresholdMinus1 = _mm256_set1_epi32(static_cast<int32_t>(random::rejectThreshold(n) - 1));
    return s;
}

// Bounded draws for eight raw draws (of the Weyl inputs `weyl`); ORs the
// rejected lanes into *rejected. kPowerOfTwo: the slot's range is one, so
// nothing can be rejected.
template <bool kPowerOfTwo>
NVL_AVX2 inline __m256i bound(__m256i weyl, const SlotBound& s, __m256i* rejected)
{
    if (kPowerOfTwo || s.powerOfTwo) {
        const __m256i raw = s.top17 ? mix32Top17(weyl) : mix32(weyl);
        return _mm256_srl_epi32(raw, s.shift);
    }
    const __m256i raw = mix32(weyl);
    const __m256i even = _mm256_mul_epu32(raw, s.range);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(raw, 32), s.range);
    const __m256i low = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
    // low < threshold, unsigned, as min(low, threshold - 1) == low.
    *rejected = _mm256_or_si256(*rejected, _mm256_cmpeq_epi32(_mm256_min_epu32(low, s.thresholdMinus1), low));
    return _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
}

// The draws of consecutive groups of eight pixels, `draws` per pixel: lane
// l of slot s takes draw first + draws * l + s, whose Weyl input is
// key + (low(first) + s) * kWeyl + l * draws * kWeyl. All of them must lie
// in one block of the sequence.
struct NoiseStreams {
    __m256i weyl[3];
    __m256i step;
    const SlotBound* slots;  // per slot

    NVL_AVX2 NoiseStreams(uint64_t seed, uint64_t first, int draws, const SlotBound* slotBounds) : slots(slotBounds)
    {
        const uint32_t laneStep = static_cast<uint32_t>(draws) * random::kWeyl;
        const __m256i lanes = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                                 _mm256_set1_epi32(static_cast<int32_t>(laneStep)));
        step = _mm256_set1_epi32(static_cast<int32_t>(8 * laneStep));
        const uint32_t key = random::blockKey(seed, first >> 32);
        for (int s = 0; s < 3; ++s) {
            const uint32_t start = key + (static_cast<uint32_t>(first) + static_cast<uint32_t>(s)) * random::kWeyl;
            weyl[s] = _mm256_add_epi32(lanes, _mm256_set1_epi32(static_cast<int32_t>(start)));
        }
    }

    // rand(range[s]) for slot s of the next eight pixels; ORs the lanes
    // whose draw was rejected into *rejected.
    template <bool kPowerOfTwo = false>
    NVL_AVX2 __m256i next(int s, __m256i* rejected)
    {
        const __m256i noise = bound<kPowerOfTwo>(weyl[s], slots[s], rejected);
        weyl[s] = _mm256_add_epi32(weyl[s], step);
        return noise;
    }
};

// The bounds of a frame's slots (unused slots get a harmless one).
struct SlotBounds {
    SlotBound slot[3];

    NVL_AVX2 SlotBounds(int draws, const uint32_t range[3])
    {
        for (int s = 0; s < 3; ++s) slot[s] = slotBound(s < draws ? range[s] : 2);
    }
};

// One channel's bar values for eight pixels, from the fixed-point terms
// (the row's undecided lanes are mended after the row).
NVL_AVX2 inline __m256i bars(const int32_t* column, __m256i rowTerm)
{
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(column)), rowTerm),
                             kFixedBits);
}

// The pixel loop, for each combination of drawing channels, so that the
// per-pixel work has no branches and the channels stay in registers.
// kPowersOfTwo: every drawing channel's range is a power of two (the
// trackbars' start), so no draw is rejected.
template <bool kNoiseR, bool kNoiseG, bool kNoiseB, bool kPowersOfTwo>
NVL_AVX2 void rowsWith(const FramePlan& plan, uint32_t* pixels, int32_t y0, int32_t y1)
{
    constexpr int kDraws = int{kNoiseR} + int{kNoiseG} + int{kNoiseB};
    // Slot of each channel among the frame's draws (valid where it draws).
    constexpr int kSlotR = 0, kSlotG = int{kNoiseR}, kSlotB = int{kNoiseR} + int{kNoiseG};
    const int32_t width = plan.width;
    const int32_t vectorWidth = width & ~7;
    uint32_t range[3] = {};
    for (int s = 0; s < kDraws; ++s) range[s] = plan.range[plan.slotChannel[s]];
    const SlotBounds bounds(kDraws, range);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i toPixels =
        _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);

    for (int32_t y = y0; y < y1; ++y) {
        uint32_t* out = pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
        const uint64_t first = plan.drawOf(0, y);
        if (kDraws > 0 && (first >> 32) != ((first + static_cast<uint64_t>(kDraws) * static_cast<uint64_t>(width) - 1) >> 32)) {
            // The row's draws cross from one block of the sequence into the
            // next (once in 2^32 draws): not worth a vector path.
            for (int32_t x = 0; x < width; ++x) out[x] = planPixel(plan, x, y);
            continue;
        }
        NoiseStreams noise(plan.seed, first, kDraws, bounds.slot);
        const __m256i rowR = _mm256_set1_epi32(plan.fixedRow[0][y]);
        const __m256i rowG = _mm256_set1_epi32(plan.fixedRow[1][y]);
        const __m256i rowB = _mm256_set1_epi32(plan.fixedRow[2][y]);
        const int32_t* colR = plan.fixedColumn[0];
        const int32_t* colG = plan.fixedColumn[1];
        const int32_t* colB = plan.fixedColumn[2];
#pragma GCC unroll 2
        for (int32_t x = 0; x < vectorWidth; x += 8) {
            __m256i rejected = zero;
            __m256i r = bars(colR + x, rowR);
            __m256i g = bars(colG + x, rowG);
            __m256i b = bars(colB + x, rowB);
            if constexpr (kNoiseR) r = _mm256_add_epi32(r, noise.next<kPowersOfTwo>(kSlotR, &rejected));
            if constexpr (kNoiseG) g = _mm256_add_epi32(g, noise.next<kPowersOfTwo>(kSlotG, &rejected));
            if constexpr (kNoiseB) b = _mm256_add_epi32(b, noise.next<kPowersOfTwo>(kSlotB, &rejected));
            // Clamp by saturation: int32 -> int16 (signed) -> uint8 is
            // min(v, 255) and then max(v, 0). Within each 128-bit lane
            // the bytes come out as B0-3 G0-3 R0-3 0000; the shuffle
            // makes them pixels B G R 0.
            const __m256i bg = _mm256_packs_epi32(b, g);
            const __m256i r0 = _mm256_packs_epi32(r, zero);
            const __m256i bytes = _mm256_packus_epi16(bg, r0);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_shuffle_epi8(bytes, toPixels));
            if (!kPowersOfTwo && !_mm256_testz_si256(rejected, rejected)) {
                // Rare: pixels with a rejected draw take the scalar path.
                for (int mask = _mm256_movemask_ps(_mm256_castsi256_ps(rejected)); mask != 0; mask &= mask - 1) {
                    const int32_t lane = x + __builtin_ctz(static_cast<unsigned>(mask));
                    out[lane] = planPixel(plan, lane, y);
                }
            }
        }
        // So do the row's pixels with a bar too close to a half (the tail
        // is scalar anyway).
        for (int c = 0; c < 3; ++c)
            forUndecidedColumns(plan, c, y, [&](int32_t x) {
                if (x < vectorWidth) out[x] = planPixel(plan, x, y);
            });
        for (int32_t x = vectorWidth; x < width; ++x) out[x] = planPixel(plan, x, y);
    }
}

// rowsWith for the drawing channels in `channels` (R 4, G 2, B 1).
template <bool kPowersOfTwo>
NVL_AVX2 void rowsFor(int channels, const FramePlan& plan, uint32_t* pixels, int32_t y0, int32_t y1)
{
    switch (channels) {
    case 0: return rowsWith<false, false, false, kPowersOfTwo>(plan, pixels, y0, y1);
    case 1: return rowsWith<false, false, true, kPowersOfTwo>(plan, pixels, y0, y1);
    case 2: return rowsWith<false, true, false, kPowersOfTwo>(plan, pixels, y0, y1);
    case 3: return rowsWith<false, true, true, kPowersOfTwo>(plan, pixels, y0, y1);
    case 4: return rowsWith<true, false, false, kPowersOfTwo>(plan, pixels, y0, y1);
    case 5: return rowsWith<true, false, true, kPowersOfTwo>(plan, pixels, y0, y1);
    case 6: return rowsWith<true, true, false, kPowersOfTwo>(plan, pixels, y0, y1);
    default: return rowsWith<true, true, true, kPowersOfTwo>(plan, pixels, y0, y1);
    }
}

}  // namespace

NVL_AVX2 void noiseAvx2(uint64_t seed, uint64_t first, int draws, const uint32_t range[3], int count,
                        int32_t* const out[3], int32_t* rejected)
{
    const SlotBounds bounds(draws, range);
    NoiseStreams noise(seed, first, draws, bounds.slot);
    for (int p = 0; p < count; p += 8) {
        __m256i redo = _mm256_setzero_si256();
        for (int s = 0; s < draws; ++s)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[s] + p), noise.next(s, &redo));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(rejected + p), redo);
    }
}

NVL_AVX2 void renderRowsAvx2(const FramePlan& plan, uint32_t* pixels, int32_t y0, int32_t y1)
{
    if (!plan.fixedPoint) return renderRowsPortable(plan, pixels, y0, y1);
    const bool r = plan.range[0] > 1, g = plan.range[1] > 1, b = plan.range[2] > 1;
    bool powersOfTwo = true;
    for (int s = 0; s < plan.draws; ++s) {
        const uint32_t n = plan.range[plan.slotChannel[s]];
        powersOfTwo = powersOfTwo && (n & (n - 1)) == 0;
    }
    const int channels = (r ? 4 : 0) | (g ? 2 : 0) | (b ? 1 : 0);
    if (powersOfTwo) return rowsFor<true>(channels, plan, pixels, y0, y1);
    return rowsFor<false>(channels, plan, pixels, y0, y1);
}

}  // namespace nuvela::detail

#else  // not x86: no AVX2, and avx2Supported() says so; these are never called.

namespace nuvela::detail {

void noiseAvx2(uint64_t seed, uint64_t first, int draws, const uint32_t range[3], int count, int32_t* const out[3],
               int32_t* rejected)
{
    for (int p = 0; p < count; ++p) {
        for (int s = 0; s < draws; ++s)
            out[s][p] = random::boundedDraw(seed, first + static_cast<uint64_t>(draws) * p + s, range[s]);
        rejected[p] = 0;
    }
}

void renderRowsAvx2(const FramePlan& plan, uint32_t* pixels, int32_t y0, int32_t y1)
{
    renderRowsPortable(plan, pixels, y0, y1);
}

}  // namespace nuvela::detail

#endif
