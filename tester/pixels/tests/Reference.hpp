// The colour bar formula written out per pixel, as plainly as possible (six
// cosines per pixel, amplitudes read per pixel, 64-bit sums range-checked),
// to compare the optimised frames with.
#pragma once

#include <cstdint>
#include <vector>

#include "ColorBars.hpp"

namespace reference {

// Like renderColorBars, drawing with nuvela::random::rand.
void colorBars(uint32_t* pixels, int32_t width, int32_t height, const nuvela::ColorBarParams& params);

// The phases after `frames` frames of a run, accumulated as the loop does.
nuvela::ColorBarParams afterFrames(nuvela::ColorBarParams params, int frames);

}  // namespace reference
