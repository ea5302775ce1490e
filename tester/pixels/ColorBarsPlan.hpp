// Internal to the colour bars: what a frame needs once per frame (the cosine
// terms, the noise ranges, where its draws start), shared by the kernels.
#pragma once

#include <cstdint>
#include <vector>

#include "ColorBars.hpp"
#include "Random.hpp"

namespace nuvela::detail {

struct FramePlan {
    int32_t width = 0;
    int32_t height = 0;
    // Per channel (R, G, B): a*cos(col) + a + a per column, a*cos(row) per row.
    const double* column[3] = {};
    const double* row[3] = {};
    // Noise range per channel; channels with range <= 1 draw nothing.
    uint32_t range[3] = {};
    // The channels that draw, in drawing order, and their count: every pixel
    // takes `draws` consecutive draws of the sequence.
    int slotChannel[3] = {};
    int draws = 0;
    uint64_t seed = 0;
    uint64_t firstDraw = 0;  // draw number of the frame's first draw
    // True when no pixel can fault (bounded bars and noise, finite terms):
    // the kernels then skip every check.
    bool faultFree = false;

    // The same terms in fixed point (kFixedBits fraction bits), for the
    // AVX2 kernel: per channel, round(column * 2^f) + kFixedBias per column
    // and round(row * 2^f) per row; valid when fixedPoint is true
    // (addFixedPoint).
    const int32_t* fixedColumn[3] = {};
    const int32_t* fixedRow[3] = {};
    bool fixedPoint = false;
    // Per channel, the columns grouped by the top kFractionBucketBits of
    // their fixed-point term's fraction: bucket b holds
    // fractionColumns[c][fractionStart[c][b] .. fractionStart[c][b + 1]).
    // A row finds the columns whose bars it leaves undecided in one or two
    // buckets (forUndecidedColumns), without looking at every column.
    std::vector<int32_t> fractionStart[3];
    std::vector<int32_t> fractionColumns[3];

    std::vector<double> storage;
    std::vector<int32_t> fixedStorage;

    FramePlan() = default;
    // column and row point into storage: a move keeps them valid, a copy
    // would not.
    FramePlan(FramePlan&&) = default;
    FramePlan& operator=(FramePlan&&) = default;
    FramePlan(const FramePlan&) = delete;
    FramePlan& operator=(const FramePlan&) = delete;

    uint64_t drawOf(int32_t x, int32_t y) const
    {
        return firstDraw + static_cast<uint64_t>(draws) * (static_cast<uint64_t>(y) * static_cast<uint64_t>(width) + static_cast<uint64_t>(x));
    }
};

// The plan of a frame; its cosines split over `threads` threads (1: this
// one alone), with the same values whatever the split.
FramePlan planFrame(int32_t width, int32_t height, const ColorBarParams& params, unsigned threads = 1);

// Fixed-point bars. T = round(column * 2^f) + round(row * 2^f) is within 2
// of S * 2^f, S being the double sum column + row (each rounding to an
// integer is off by less than 1 in any rounding mode, the double sum by far
// less). So v = fixedColumn + fixedRow = T + 2^f / 2 + 3 gives the bar value
// round(S) = v >> f exactly whenever v mod 2^f >= kFixedUnsafe: S is then
// strictly between two halves. Otherwise S lies too close to a half to
// decide that way, and the pixel is computed in double (about 6 bars in
// 2^20).
inline constexpr int kFixedBits = 20;
inline constexpr int32_t kFixedBias = (1 << (kFixedBits - 1)) + 3;
inline constexpr int32_t kFixedUnsafe = 6;
// Terms up to this size keep every v within int32.
inline constexpr double kFixedTermLimit = 512.0;

inline constexpr int kFractionBucketBits = 10;

// Fills the fixed-point terms and their fraction buckets from the double
// terms (column, row, width, height), and sets fixedPoint if they all fit.
void addFixedPoint(FramePlan& plan);

// Calls undecided(x) for each column x whose channel-c bar in row y the
// fixed-point sum cannot decide (v mod 2^f < kFixedUnsafe), in no
// particular order; needs fixedPoint.
template <typename Undecided>
void forUndecidedColumns(const FramePlan& plan, int c, int32_t y, Undecided undecided)
{
    constexpr uint32_t kMask = (uint32_t{1} << kFixedBits) - 1;
    constexpr int kShift = kFixedBits - kFractionBucketBits;
    const auto row = static_cast<uint32_t>(plan.fixedRow[c][y]);
    // v mod 2^f < kFixedUnsafe for column fractions from `low` on, modulo
    // 2^f: a window of kFixedUnsafe that spans at most two buckets.
    const uint32_t low = (0u - row) & kMask;
    const uint32_t first = low >> kShift;
    const uint32_t last = ((low + kFixedUnsafe - 1) & kMask) >> kShift;
    const int32_t* start = plan.fractionStart[c].data();
    const int32_t* columns = plan.fractionColumns[c].data();
    for (uint32_t b = first;; b = (b + 1) & ((1u << kFractionBucketBits) - 1)) {
        for (int32_t i = start[b]; i < start[b + 1]; ++i) {
            const int32_t x = columns[i];
            if (((static_cast<uint32_t>(plan.fixedColumn[c][x]) + row) & kMask) < static_cast<uint32_t>(kFixedUnsafe))
                undecided(x);
        }
        if (b == last) break;
    }
}

// Rows [0, result) have every index y * width + x within int32.
int32_t indexSafeRows(int32_t width, int32_t height);

// Half-to-even rounding for values well inside int32 (|v| < 2^30): the
// truncation is exact there, so is the fraction left, and halves go to the
// even neighbour. No libm call, unlike floor or nearbyint without SSE4.1.
inline int32_t roundHalfEven(double v)
{
    const auto t = static_cast<int32_t>(v);
    const double frac = v - t;
    // Branch-free: the comparisons are as good as random along a row.
    return t + int32_t{frac > 0.5} - int32_t{frac < -0.5} + (int32_t{frac == 0.5} - int32_t{frac == -0.5}) * (t & 1);
}

inline int32_t clampChannel(int32_t v)
{
    if (v > 255) v = 255;
    if (v < 0) v = 0;
    return v;
}

// One pixel of a fault-free plan.
inline uint32_t planPixel(const FramePlan& plan, int32_t x, int32_t y)
{
    int32_t c[3];
    for (int i = 0; i < 3; ++i) c[i] = roundHalfEven(plan.column[i][x] + plan.row[i][y]);
    uint64_t k = plan.drawOf(x, y);
    for (int s = 0; s < plan.draws; ++s) {
        const int ch = plan.slotChannel[s];
        c[ch] += random::boundedDraw(plan.seed, k++, plan.range[ch]);
    }
    return static_cast<uint32_t>(clampChannel(c[0]) << 16 | clampChannel(c[1]) << 8 | clampChannel(c[2]));
}

// Pixels per block of the portable kernel's noise buffers.
inline constexpr int kNoiseBlock = 512;

// The AVX2 kernel's noise, for tests: out[s][p] is what its vector path
// gives for slot s (of `draws`) of pixel p, whose draw is number
// first + draws * p + s, and rejected[p] is nonzero where a draw of pixel p
// was rejected, which leaves the pixel to the scalar path. count is a
// multiple of 8, and all the draws lie in one block of the sequence.
void noiseAvx2(uint64_t seed, uint64_t first, int draws, const uint32_t range[3], int count, int32_t* const out[3],
               int32_t* rejected);

// Kernels: rows [y0, y1) of a fault-free plan, all indexes safe. The AVX2
// kernel needs fixedPoint and leaves plans without it to the portable one.
void renderRowsPortable(const FramePlan& plan, uint32_t* pixels, int32_t y0, int32_t y1);
void renderRowsAvx2(const FramePlan& plan, uint32_t* pixels, int32_t y0, int32_t y1);
bool avx2Supported();

}  // namespace nuvela::detail
