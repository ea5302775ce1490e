// One frame of the animated colour bars: moving cosine bars per channel,
// plus noise from the process-wide generator (Random.hpp).
#pragma once

#include <cstdint>

namespace nuvela {

struct ColorBarParams {
    // Positions of the " Color bars: " trackbars; amplitude = position / 4.
    int32_t barRed, barGreen, barBlue;
    // Positions of the " Random colors: " trackbars; noise = rand(position).
    int32_t noiseRed, noiseGreen, noiseBlue;
    // The run's phases, in radians.
    double phaseRed, phaseGreen, phaseBlue;
};

// Computes one frame into pixels[y * width + x] (0x00RRGGBB). For each
// pixel, in rows-outer, columns-inner order:
//   R = round(aR*cos(pR + x/(W/13)) + aR + aR + aR*cos(pR + y/(H/7)))
//   G = round(aG*cos(pG + x/(W/11)) + aG + aG + aG*cos(pG + y/(H/11)))
//   B = round(aB*cos(pB + x/(W/7))  + aB + aB + aB*cos(pB + y/(H/13)))
// rounded half to even, then R += rand(noiseRed), G += rand(noiseGreen),
// B += rand(noiseBlue) in that order, each channel clamped to 255 from above
// and then to 0 from below.
//
// Does nothing if pixels is null or width or height is <= 0. Throws Fault
// where the per-pixel arithmetic would fail: RangeCheck if a rounded bar
// value does not fit int32, IntegerOverflow if a noise sum, the pixel value
// or the index y * width + x overflows int32. Pixels and draws before the
// failing one are then done, and none after it.
void renderColorBars(uint32_t* pixels, int32_t width, int32_t height, const ColorBarParams& params);

}  // namespace nuvela
