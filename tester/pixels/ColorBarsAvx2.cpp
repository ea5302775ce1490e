// The AVX2 kernel of the colour bars: eight pixels per step. The bars are
// the same double additions as the plain formula, rounded half to even with
// an explicit rounding mode; the noise draws are the generator's own
// SplitMix64 words, computed four at a time, and Lemire's bounded draw.
// Compiled for AVX2 by function attribute only (not for the whole file), so
// no inline function shared with other files gets AVX2 code by accident.
#include <immintrin.h>

#include <algorithm>

#include "ColorBarsPlan.hpp"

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

// Lemire's bounded draw for eight raw draws: the high product halves, and
// a mask of the lanes whose low half falls below the rejection threshold.
struct Bounded {
    __m256i value;
    __m256i rejected;
};

NVL_AVX2 inline Bounded bound(__m256i raw, __m256i range, __m256i thresholdMinus1, bool mayReject)
{
    const __m256i even = _mm256_mul_epu32(raw, range);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(raw, 32), range);
    Bounded b;
    b.value = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
    if (mayReject) {
        const __m256i low = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
        // low < threshold, unsigned, as min(low, threshold - 1) == low.
        b.rejected = _mm256_cmpeq_epi32(_mm256_min_epu32(low, thresholdMinus1), low);
    } else {
        b.rejected = _mm256_setzero_si256();
    }
    return b;
}

// Eight bar values of one channel: column terms + the row's term, rounded.
NVL_AVX2 inline __m256i bars(const double* column, __m256d rowTerm)
{
    constexpr int mode = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
    const __m256d lo = _mm256_round_pd(_mm256_add_pd(_mm256_loadu_pd(column), rowTerm), mode);
    const __m256d hi = _mm256_round_pd(_mm256_add_pd(_mm256_loadu_pd(column + 4), rowTerm), mode);
    return _mm256_set_m128i(_mm256_cvttpd_epi32(hi), _mm256_cvttpd_epi32(lo));
}

}  // namespace

NVL_AVX2 void drawNoiseAvx2(uint64_t seed, uint64_t firstDraw, int draws, const uint32_t range[3], int count,
                            int32_t* const out[3])
{
    __m256i n[3], thresholdMinus1[3];
    bool mayReject[3] = {};
    bool anyReject = false;
    for (int s = 0; s < draws; ++s) {
        const uint32_t t = random::rejectThreshold(range[s]);
        n[s] = _mm256_set1_epi32(static_cast<int32_t>(range[s]));
        thresholdMinus1[s] = _mm256_set1_epi32(static_cast<int32_t>(t - 1));
        mayReject[s] = t != 0;
        anyReject = anyReject || mayReject[s];
    }
    const __m256i perm3[3] = {_mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5), _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6),
                              _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7)};
    const __m256i perm2 = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);

    // Two raw draws per word, plus slack for an odd first draw and the
    // rounding up to four words.
    alignas(32) uint64_t words[(3 * kNoiseBlock) / 2 + 8];

    for (int p0 = 0; p0 < count; p0 += kNoiseBlock) {
        const int pixels = std::min(kNoiseBlock, count - p0);
        const uint64_t first = firstDraw + static_cast<uint64_t>(draws) * static_cast<uint64_t>(p0);
        const uint32_t* raw = reinterpret_cast<const uint32_t*>(words) + (first & 1);
        fillWords(seed, first >> 1, static_cast<int>(((first & 1) + static_cast<uint64_t>(draws * pixels) + 1) / 2), words);
        for (int i = 0; i < pixels; i += 8) {
            const uint32_t* r = raw + draws * i;
            __m256i slot[3];
            if (draws == 3) {
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r));
                const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + 8));
                const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + 16));
                // Lane l of a, b, d holds draw l, 8+l, 16+l; pixel p's draws
                // are 3p, 3p+1, 3p+2: gather each slot's lanes, then order them.
                slot[0] =
                    _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x92), d, 0x24), perm3[0]);
                slot[1] =
                    _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x24), d, 0x49), perm3[1]);
                slot[2] =
                    _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x49), d, 0x92), perm3[2]);
            } else if (draws == 2) {
                const __m256i a =
                    _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r)), perm2);
                const __m256i b =
                    _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + 8)), perm2);
                slot[0] = _mm256_permute2x128_si256(a, b, 0x20);
                slot[1] = _mm256_permute2x128_si256(a, b, 0x31);
            } else {
                slot[0] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r));
            }
            __m256i rejected = _mm256_setzero_si256();
            for (int s = 0; s < draws; ++s) {
                const Bounded b = bound(slot[s], n[s], thresholdMinus1[s], mayReject[s]);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[s] + p0 + i), b.value);
                rejected = _mm256_or_si256(rejected, b.rejected);
            }
            if (anyReject && !_mm256_testz_si256(rejected, rejected)) {
                // Rare: the rejected lanes take their replacement draws.
                alignas(32) int32_t mask[8];
                _mm256_store_si256(reinterpret_cast<__m256i*>(mask), rejected);
                for (int l = 0; l < 8; ++l) {
                    if (mask[l] == 0) continue;
                    const uint64_t k = first + static_cast<uint64_t>(draws) * static_cast<uint64_t>(i + l);
                    for (int s = 0; s < draws; ++s) out[s][p0 + i + l] = random::boundedDraw(seed, k + s, range[s]);
                }
            }
        }
    }
}

NVL_AVX2 void renderRowsAvx2(const FramePlan& plan, uint32_t* pixels, int32_t y0, int32_t y1)
{
    const int width = plan.width;
    const int draws = plan.draws;
    uint32_t range[3] = {};
    for (int s = 0; s < draws; ++s) range[s] = plan.range[plan.slotChannel[s]];
    const __m256i zero = _mm256_setzero_si256();
    const __m256i max255 = _mm256_set1_epi32(255);

    alignas(32) int32_t noise[3][kNoiseBlock];
    int32_t* const noiseOut[3] = {noise[0], noise[1], noise[2]};

    for (int32_t y = y0; y < y1; ++y) {
        const __m256d rowTerm[3] = {_mm256_set1_pd(plan.row[0][y]), _mm256_set1_pd(plan.row[1][y]),
                                    _mm256_set1_pd(plan.row[2][y])};
        uint32_t* out = pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x0 = 0; x0 < width; x0 += kNoiseBlock) {
            const int count = std::min(kNoiseBlock, width - x0);
            const int vectorCount = count & ~7;
            if (draws > 0 && vectorCount > 0) drawNoiseAvx2(plan.seed, plan.drawOf(x0, y), draws, range, vectorCount, noiseOut);
            for (int i = 0; i < vectorCount; i += 8) {
                const int x = x0 + i;
                __m256i c[3] = {bars(plan.column[0] + x, rowTerm[0]), bars(plan.column[1] + x, rowTerm[1]),
                                bars(plan.column[2] + x, rowTerm[2])};
                for (int s = 0; s < draws; ++s) {
                    const int ch = plan.slotChannel[s];
                    c[ch] = _mm256_add_epi32(c[ch], _mm256_load_si256(reinterpret_cast<const __m256i*>(noise[s] + i)));
                }
                for (auto& v : c) v = _mm256_max_epi32(_mm256_min_epi32(v, max255), zero);
                const __m256i pixel =
                    _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(c[0], 16), _mm256_slli_epi32(c[1], 8)), c[2]);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), pixel);
            }
            for (int x = x0 + vectorCount; x < x0 + count; ++x) out[x] = planPixel(plan, x, y);
        }
    }
}

}  // namespace nuvela::detail
