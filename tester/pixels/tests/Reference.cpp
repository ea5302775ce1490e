/*
 * Works a frame out row by row, left to right: each pixel's three bar values are rounded, one
 * noise draw per channel is added in red, green, blue order, and the clamped sums are packed with
 * red in bits 16 to 23. The draws advance a shared generator, so a comparable run must start from
 * the same position. A fault leaves earlier pixels written and their draws spent.
 */
#include "Reference.hpp"

#include <cfenv>
#include <cmath>

#include "Checked.hpp"
#include "Random.hpp"

namespace reference {
namespace {

using nuvela::Fault;
using nuvela::FaultKind;

int32_t roundBar(double v)
{
    // Ties to even is the default rounding mode.
    const double r = std::nearbyint(v);
    // NaN needs its own test because comparisons with it are false. The range is tested after
    // rounding, so 2147483647.4 passes and 2147483647.5 faults.
    if (std::isnan(r) || r < INT32_MIN || r > INT32_MAX) throw Fault(FaultKind::RangeCheck);
    return static_cast<int32_t>(r);
}

int32_t fit(int64_t v)
{
    if (v < INT32_MIN || v > INT32_MAX) throw Fault(FaultKind::IntegerOverflow);
    return static_cast<int32_t>(v);
}

}  // namespace

void colorBars(uint32_t* pixels, int32_t W, int32_t H, const nuvela::ColorBarParams& p)
{
    if (pixels == nullptr || W <= 0 || H <= 0) return;
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            const double aR = p.barRed / 4.0, aG = p.barGreen / 4.0, aB = p.barBlue / 4.0;
            int32_t R = roundBar(aR * std::cos(p.phaseRed + x / (W / 13.0)) + aR + aR +
                                 aR * std::cos(p.phaseRed + y / (H / 7.0)));
            int32_t G = roundBar(aG * std::cos(p.phaseGreen + x / (W / 11.0)) + aG + aG +
                                 aG * std::cos(p.phaseGreen + y / (H / 11.0)));
            int32_t B = roundBar(aB * std::cos(p.phaseBlue + x / (W / 7.0)) + aB + aB +
                                 aB * std::cos(p.phaseBlue + y / (H / 13.0)));
            R = fit(int64_t{R} + nuvela::random::rand(p.noiseRed));
            G = fit(int64_t{G} + nuvela::random::rand(p.noiseGreen));
            B = fit(int64_t{B} + nuvela::random::rand(p.noiseBlue));
            if (R > 255) R = 255;
            if (G > 255) G = 255;
            if (B > 255) B = 255;
            if (R < 0) R = 0;
            if (G < 0) G = 0;
            if (B < 0) B = 0;
            const int32_t value = fit(int64_t{R} * 65536 + int64_t{G} * 256 + B);
            // The index faults once it passes INT32_MAX: with W = 65536, row 32768 starts at
            // 2147483648.
            pixels[fit(int64_t{y} * W + x)] = static_cast<uint32_t>(value);
        }
    }
}

nuvela::ColorBarParams afterFrames(nuvela::ColorBarParams p, int frames)
{
    for (int i = 0; i < frames; ++i) {
        // Added step by step because 0.07 * frames could round differently.
        p.phaseRed += 0.07;
        p.phaseGreen += 0.11;
        p.phaseBlue += 0.13;
    }
    return p;
}

}  // namespace reference
