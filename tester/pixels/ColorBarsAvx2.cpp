// The AVX2 kernel of the colour bars: eight pixels per step. The bars are
// the same double additions as the plain formula, rounded half to even
// whatever MXCSR's rounding mode is; the noise draws are the generator's own
// SplitMix64 words, computed four at a time, and Lemire's bounded draw.
// Compiled for AVX2 by function attribute only (not for the whole file), so
// no inline function shared with other files gets AVX2 code by accident.
#include <algorithm>

#include "ColorBarsPlan.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace nuvela::detail {
namespace {

#define NVL_AVX2 __attribute__((target("avx2")))

// z * c for four 64-bit lanes (AVX2 has no 64-bit multiply).
NVL_AVX2 inline __m256i mul64(__m256i z, __m256i cLo, __m256i cHi)
{
    const __m256i lo = _mm256_mul_epu32(z, cLo);
    const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(z, 32), cLo), _mm256_mul_epu32(z, cHi));
    return _mm256_add_epi64(lo, _mm256_slli_epi64(cross, 32));
}

// Writes the SplitMix64 words first .. first+count-1 (rounded up to four) of
// `seed` to out: seen as 32-bit values, the sequence's raw draws in order.
NVL_AVX2 void fillWords(uint64_t seed, uint64_t first, int count, uint64_t* out)
{
    constexpr uint64_t m1 = 0xBF58'476D'1CE4'E5B9ull;
    constexpr uint64_t m2 = 0x94D0'49BB'1331'11EBull;
    const __m256i m1Lo = _mm256_set1_epi64x(static_cast<int64_t>(m1 & 0xFFFF'FFFFu));
    const __m256i m1Hi = _mm256_set1_epi64x(static_cast<int64_t>(m1 >> 32));
    const __m256i m2Lo = _mm256_set1_epi64x(static_cast<int64_t>(m2 & 0xFFFF'FFFFu));
    const __m256i m2Hi = _mm256_set1_epi64x(static_cast<int64_t>(m2 >> 32));
    const uint64_t g = random::kGamma;
    const uint64_t start = seed + (first + 1) * g;
    __m256i z = _mm256_set_epi64x(static_cast<int64_t>(start + 3 * g), static_cast<int64_t>(start + 2 * g),
                                  static_cast<int64_t>(start + g), static_cast<int64_t>(start));
    const __m256i step = _mm256_set1_epi64x(static_cast<int64_t>(4 * g));
    for (int i = 0; i < count; i += 4) {
        __m256i v = z;
        v = mul64(_mm256_xor_si256(v, _mm256_srli_epi64(v, 30)), m1Lo, m1Hi);
        v = mul64(_mm256_xor_si256(v, _mm256_srli_epi64(v, 27)), m2Lo, m2Hi);
        v = _mm256_xor_si256(v, _mm256_srli_epi64(v, 31));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
        z = _mm256_add_epi64(z, step);
    }
}

// How one slot's raw draws become rand(n): a shift when n is a power of
// two (Lemire's method then never rejects), otherwise the high half of
// raw * n, rejecting lanes whose low half is below 2^32 mod n.
struct SlotBound {
    bool powerOfTwo;
    __m128i shift;             // 32 - log2(n)
    __m256i range;             // n
    __m256i thresholdMinus1;   // (2^32 mod n) - 1
};

NVL_AVX2 inline SlotBound slotBound(uint32_t n)
{
    SlotBound s;
    s.powerOfTwo = (n & (n - 1)) == 0;
    s.shift = _mm_cvtsi32_si128(32 - __builtin_ctz(n));
    s.range = _mm256_set1_epi32(static_cast<int32_t>(n));
    s.thresholdMinus1 = _mm256_set1_epi32(static_cast<int32_t>(random::rejectThreshold(n) - 1));
    return s;
}

// Bounded draws for eight raw draws; ORs the rejected lanes into *rejected.
NVL_AVX2 inline __m256i bound(__m256i raw, const SlotBound& s, __m256i* rejected)
{
    if (s.powerOfTwo) return _mm256_srl_epi32(raw, s.shift);
    const __m256i even = _mm256_mul_epu32(raw, s.range);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(raw, 32), s.range);
    const __m256i low = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
    // low < threshold, unsigned, as min(low, threshold - 1) == low.
    *rejected = _mm256_or_si256(*rejected, _mm256_cmpeq_epi32(_mm256_min_epu32(low, s.thresholdMinus1), low));
    return _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
}

// drawNoiseAvx2 for a fixed number of draws per pixel.
template <int kDraws>
NVL_AVX2 void noiseBlocks(uint64_t seed, uint64_t firstDraw, const uint32_t range[3], int count, int32_t* const out[3])
{
    SlotBound slots[kDraws];
    bool anyReject = false;
    for (int s = 0; s < kDraws; ++s) {
        slots[s] = slotBound(range[s]);
        anyReject = anyReject || !slots[s].powerOfTwo;
    }
    const __m256i perm3a = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
    const __m256i perm3b = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
    const __m256i perm3c = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
    const __m256i perm2 = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);

    // Two raw draws per word, plus slack for an odd first draw and the
    // rounding up to four words.
    alignas(32) uint64_t words[(3 * kNoiseBlock) / 2 + 8];

    for (int p0 = 0; p0 < count; p0 += kNoiseBlock) {
        const int pixels = std::min(kNoiseBlock, count - p0);
        const uint64_t first = firstDraw + static_cast<uint64_t>(kDraws) * static_cast<uint64_t>(p0);
        const uint32_t* raw = reinterpret_cast<const uint32_t*>(words) + (first & 1);
        fillWords(seed, first >> 1, static_cast<int>(((first & 1) + static_cast<uint64_t>(kDraws * pixels) + 1) / 2), words);
        for (int i = 0; i < pixels; i += 8) {
            const auto* r = reinterpret_cast<const __m256i*>(raw + kDraws * i);
            __m256i slot[kDraws];
            if constexpr (kDraws == 3) {
                const __m256i a = _mm256_loadu_si256(r);
                const __m256i b = _mm256_loadu_si256(r + 1);
                const __m256i d = _mm256_loadu_si256(r + 2);
                // Lane l of a, b, d holds draw l, 8+l, 16+l; pixel p's draws
                // are 3p, 3p+1, 3p+2: gather each slot's lanes, then order them.
                slot[0] = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x92), d, 0x24), perm3a);
                slot[1] = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x24), d, 0x49), perm3b);
                slot[2] = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x49), d, 0x92), perm3c);
            } else if constexpr (kDraws == 2) {
                const __m256i a = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(r), perm2);
                const __m256i b = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(r + 1), perm2);
                slot[0] = _mm256_permute2x128_si256(a, b, 0x20);
                slot[1] = _mm256_permute2x128_si256(a, b, 0x31);
            } else {
                slot[0] = _mm256_loadu_si256(r);
            }
            __m256i rejected = _mm256_setzero_si256();
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[0] + p0 + i), bound(slot[0], slots[0], &rejected));
            if constexpr (kDraws > 1)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[1] + p0 + i), bound(slot[1], slots[1], &rejected));
            if constexpr (kDraws > 2)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[2] + p0 + i), bound(slot[2], slots[2], &rejected));
            if (anyReject && !_mm256_testz_si256(rejected, rejected)) {
                // Rare: the rejected lanes take their replacement draws.
                alignas(32) int32_t mask[8];
                _mm256_store_si256(reinterpret_cast<__m256i*>(mask), rejected);
                for (int l = 0; l < 8; ++l) {
                    if (mask[l] == 0) continue;
                    const uint64_t k = first + static_cast<uint64_t>(kDraws) * static_cast<uint64_t>(i + l);
                    for (int s = 0; s < kDraws; ++s) out[s][p0 + i + l] = random::boundedDraw(seed, k + s, range[s]);
                }
            }
        }
    }
}

// Eight bar values of one channel: column terms + the row's term, rounded
// half to even. With the default rounding mode in MXCSR the conversion
// itself rounds; otherwise the rounding mode is given explicitly.
template <bool kMxcsrNearest>
NVL_AVX2 inline __m256i bars(const double* column, __m256d rowTerm)
{
    const __m256d lo = _mm256_add_pd(_mm256_loadu_pd(column), rowTerm);
    const __m256d hi = _mm256_add_pd(_mm256_loadu_pd(column + 4), rowTerm);
    if constexpr (kMxcsrNearest) {
        return _mm256_set_m128i(_mm256_cvtpd_epi32(hi), _mm256_cvtpd_epi32(lo));
    } else {
        constexpr int mode = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
        return _mm256_set_m128i(_mm256_cvttpd_epi32(_mm256_round_pd(hi, mode)),
                                _mm256_cvttpd_epi32(_mm256_round_pd(lo, mode)));
    }
}

// The pixel loop, for each combination of drawing channels, so that the
// per-pixel work has no branches and the channels stay in registers.
template <bool kMxcsrNearest, bool kNoiseR, bool kNoiseG, bool kNoiseB>
NVL_AVX2 void rowsWith(const FramePlan& plan, uint32_t* pixels, int32_t y0, int32_t y1)
{
    const int width = plan.width;
    const int draws = plan.draws;
    uint32_t range[3] = {};
    for (int s = 0; s < draws; ++s) range[s] = plan.range[plan.slotChannel[s]];
    const __m256i zero = _mm256_setzero_si256();
    const __m256i toPixels =
        _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);

    // Noise of one block, per channel; slot s of the draws goes to its
    // channel's buffer.
    alignas(32) int32_t noise[3][kNoiseBlock];
    int32_t* slotOut[3] = {};
    for (int s = 0; s < draws; ++s) slotOut[s] = noise[plan.slotChannel[s]];

    for (int32_t y = y0; y < y1; ++y) {
        const __m256d rowR = _mm256_set1_pd(plan.row[0][y]);
        const __m256d rowG = _mm256_set1_pd(plan.row[1][y]);
        const __m256d rowB = _mm256_set1_pd(plan.row[2][y]);
        const double* colR = plan.column[0];
        const double* colG = plan.column[1];
        const double* colB = plan.column[2];
        uint32_t* out = pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x0 = 0; x0 < width; x0 += kNoiseBlock) {
            const int count = std::min(kNoiseBlock, width - x0);
            const int vectorCount = count & ~7;
            if (draws > 0 && vectorCount > 0) drawNoiseAvx2(plan.seed, plan.drawOf(x0, y), draws, range, vectorCount, slotOut);
            for (int i = 0; i < vectorCount; i += 8) {
                const int x = x0 + i;
                __m256i r = bars<kMxcsrNearest>(colR + x, rowR);
                __m256i g = bars<kMxcsrNearest>(colG + x, rowG);
                __m256i b = bars<kMxcsrNearest>(colB + x, rowB);
                if constexpr (kNoiseR) r = _mm256_add_epi32(r, _mm256_load_si256(reinterpret_cast<const __m256i*>(noise[0] + i)));
                if constexpr (kNoiseG) g = _mm256_add_epi32(g, _mm256_load_si256(reinterpret_cast<const __m256i*>(noise[1] + i)));
                if constexpr (kNoiseB) b = _mm256_add_epi32(b, _mm256_load_si256(reinterpret_cast<const __m256i*>(noise[2] + i)));
                // Clamp by saturation: int32 -> int16 (signed) -> uint8 is
                // min(v, 255) and then max(v, 0). Within each 128-bit lane
                // the bytes come out as B0-3 G0-3 R0-3 0000; the shuffle
                // makes them pixels B G R 0.
                const __m256i bg = _mm256_packs_epi32(b, g);
                const __m256i r0 = _mm256_packs_epi32(r, zero);
                const __m256i bytes = _mm256_packus_epi16(bg, r0);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_shuffle_epi8(bytes, toPixels));
            }
            for (int x = x0 + vectorCount; x < x0 + count; ++x) out[x] = planPixel(plan, x, y);
        }
    }
}

template <bool kMxcsrNearest>
NVL_AVX2 void rowsDispatch(const FramePlan& plan, uint32_t* pixels, int32_t y0, int32_t y1)
{
    const bool r = plan.range[0] > 1, g = plan.range[1] > 1, b = plan.range[2] > 1;
    switch ((r ? 4 : 0) | (g ? 2 : 0) | (b ? 1 : 0)) {
    case 0: return rowsWith<kMxcsrNearest, false, false, false>(plan, pixels, y0, y1);
    case 1: return rowsWith<kMxcsrNearest, false, false, true>(plan, pixels, y0, y1);
    case 2: return rowsWith<kMxcsrNearest, false, true, false>(plan, pixels, y0, y1);
    case 3: return rowsWith<kMxcsrNearest, false, true, true>(plan, pixels, y0, y1);
    case 4: return rowsWith<kMxcsrNearest, true, false, false>(plan, pixels, y0, y1);
    case 5: return rowsWith<kMxcsrNearest, true, false, true>(plan, pixels, y0, y1);
    case 6: return rowsWith<kMxcsrNearest, true, true, false>(plan, pixels, y0, y1);
    default: return rowsWith<kMxcsrNearest, true, true, true>(plan, pixels, y0, y1);
    }
}

}  // namespace

NVL_AVX2 void drawNoiseAvx2(uint64_t seed, uint64_t firstDraw, int draws, const uint32_t range[3], int count,
                            int32_t* const out[3])
{
    switch (draws) {
    case 1: return noiseBlocks<1>(seed, firstDraw, range, count, out);
    case 2: return noiseBlocks<2>(seed, firstDraw, range, count, out);
    case 3: return noiseBlocks<3>(seed, firstDraw, range, count, out);
    default: return;
    }
}

NVL_AVX2 void renderRowsAvx2(const FramePlan& plan, uint32_t* pixels, int32_t y0, int32_t y1)
{
    // Round-to-nearest (ties to even) is MXCSR's default; the RC bits 13-14
    // are then zero.
    if ((_mm_getcsr() & 0x6000u) == 0)
        rowsDispatch<true>(plan, pixels, y0, y1);
    else
        rowsDispatch<false>(plan, pixels, y0, y1);
}

}  // namespace nuvela::detail

#else  // not x86: no AVX2, and avx2Supported() says so; these are never called.

namespace nuvela::detail {

void drawNoiseAvx2(uint64_t seed, uint64_t firstDraw, int draws, const uint32_t range[3], int count,
                   int32_t* const out[3])
{
    for (int p = 0; p < count; ++p)
        for (int s = 0; s < draws; ++s)
            out[s][p] = random::boundedDraw(seed, firstDraw + static_cast<uint64_t>(draws) * p + s, range[s]);
}

void renderRowsAvx2(const FramePlan& plan, uint32_t* pixels, int32_t y0, int32_t y1)
{
    renderRowsPortable(plan, pixels, y0, y1);
}

}  // namespace nuvela::detail

#endif
