// Internal entry points of the colour bars for tests and benchmarks: run a
// frame on a chosen kernel and with a chosen number of threads.
#pragma once

#include <cstdint>
#include <vector>

#include "ColorBars.hpp"

namespace nuvela::detail {

enum class Kernel { Portable, Avx2 };

// The kernels this CPU can run, the portable one first.
std::vector<Kernel> availableKernels();
const char* kernelName(Kernel kernel);

// renderColorBars on `kernel`, with its rows split over `threads` threads
// (1: the calling thread alone).
void renderColorBarsWith(Kernel kernel, unsigned threads, uint32_t* pixels, int32_t width, int32_t height,
                         const ColorBarParams& params);

// What renderColorBars uses by default.
Kernel defaultKernel();
unsigned defaultThreads(int32_t width, int32_t height);

}  // namespace nuvela::detail
