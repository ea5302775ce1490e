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
// (1: the calling thread alone) and its plan over planThreads (0: as many
// as the rows).
void renderColorBarsWith(Kernel kernel, unsigned threads, uint32_t* pixels, int32_t width, int32_t height,
                         const ColorBarParams& params, unsigned planThreads = 0);

// What renderColorBars uses by default: the kernel, and the split it
// offers to ThreadChooser.
Kernel defaultKernel();
unsigned defaultThreads(int32_t width, int32_t height);

// Chooses, frame by frame, between one thread and the split on offer:
// whichever has lately taken less time per frame. On a quiet machine the
// split is faster; on a busy one, workers that wake late or lose their core
// in mid-frame can make it slower than one thread. Both are timed again now
// and then, so the choice follows the machine.
//
// A frame loop is timed from one frame's start to the next (startedAt()),
// not over the frame alone: what the loop does with the frame counts too.
// Rows written on other cores take the loop's copy of the frame several
// times longer (at 640 x 480 a split saving 0.05 ms cost the copy 0.2 ms).
class ThreadChooser {
public:
    // Frames of each kind timed before choosing (the first of each is
    // not counted: it may start the workers), and how often the other kind
    // is timed again after that.
    static constexpr unsigned kWarmUp = 4;
    static constexpr uint64_t kRetryEvery = 16;

    // Threads for the next frame of `pixels` pixels, `offered` being the
    // split on offer; a new size or offer starts the choice afresh.
    unsigned next(int64_t pixels, unsigned offered);
    // How long the frame that next() was asked for took.
    void took(double seconds);
    // The next frame starts at `seconds` on a steady clock: the frame before
    // it took the time since its own start, where that is at most
    // kLongestPeriod (a longer one was no loop: the frame is not timed).
    static constexpr double kLongestPeriod = 1.0;
    void startedAt(double seconds);

private:
    int64_t pixels_ = -1;
    unsigned offered_ = 1;
    double average_[2] = {};  // seconds per frame: one thread, the split
    unsigned timed_[2] = {};
    uint64_t frames_ = 0;
    int current_ = 0;
    double started_ = -1;  // the last frame's start, < 0 before the first
};

}  // namespace nuvela::detail
