// The colour bar frame split over row workers, as a frame loop asks for it:
// one frame, then a gap in which the loop copies and presents (the calling
// thread busy, the workers idle), then the next frame. Prints the frame's
// median time per thread count and gap, so that what a wake-up of the
// workers costs against what their share saves shows at small frames.
//   build/<dir>/bench/colorbars_split [WxH]
#include "machine.hpp"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ColorBars.hpp"
#include "ColorBarsDetail.hpp"

namespace {

using Clock = std::chrono::steady_clock;

void busyFor(std::chrono::microseconds d)
{
    const auto until = Clock::now() + d;
    while (Clock::now() < until) {
    }
}

}  // namespace

int main(int argc, char** argv)
{
    int w = 640, h = 480;
    if (argc > 1 && std::sscanf(argv[1], "%dx%d", &w, &h) != 2) {
        std::fprintf(stderr, "usage: colorbars_split [WxH]\n");
        return 2;
    }
    std::printf("colour bar frame split over threads, %dx%d: median ms per frame over 5 rounds of 0.5 s\n", w, h);
    bench::printCpu();
    std::vector<uint32_t> frame(static_cast<size_t>(w) * static_cast<size_t>(h));
    const nuvela::ColorBarParams p{256, 256, 256, 256, 256, 256, 0.0, 0.0, 0.0};
    const unsigned threads[] = {1, 2, 4, 8};
    const int gapsUs[] = {0, 150, 1000};
    for (int gap : gapsUs) {
        std::printf("gap %5d us:", gap);
        for (unsigned t : threads) {
            std::vector<double> rounds;
            for (int r = 0; r < 5; ++r) {
                double total = 0;
                int frames = 0;
                const auto end = Clock::now() + std::chrono::milliseconds(500);
                while (Clock::now() < end) {
                    busyFor(std::chrono::microseconds(gap));
                    const auto t0 = Clock::now();
                    nuvela::detail::renderColorBarsWith(nuvela::detail::defaultKernel(), t, frame.data(), w, h, p);
                    total += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                    ++frames;
                }
                rounds.push_back(total / frames);
            }
            std::sort(rounds.begin(), rounds.end());
            std::printf("   %u thread%s %.3f ms", t, t == 1 ? " " : "s", rounds[2]);
        }
        std::printf("\n");
    }
    return 0;
}
