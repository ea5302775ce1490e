// How long a query waits while another thread does pixel work. One thread
// loops SurfaceCopy (an RGB565 surface into an XRGB8888 console of the same
// size, converted on every copy) or ConsoleUpdate of that console; the main
// thread meanwhile calls FormatBits on a format nothing else uses and
// ConsoleWidth on the console being worked on. Prints, per side and work,
// one round of the work and the queries' median, 99th percentile and worst
// wait. Built with the tests, not run by them:
//   SDL_VIDEODRIVER=offscreen build/normal/bench/wait_bench [seconds] [side...]
// Sides default to 640 4096 16384 (the largest needs some 3 GiB).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "machine.hpp"
#include "nvl_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Waits {
    std::vector<double> ms;

    double at(double fraction) {
        if (ms.empty()) return 0;
        std::sort(ms.begin(), ms.end());
        return ms[std::min(ms.size() - 1, size_t(fraction * double(ms.size())))];
    }
    double worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

template <class F>
double timed(F f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

enum class Work { Copy, Update };

bool measure(int32_t side, Work kind, double seconds) {
    const FormatHandle xrgb = FormatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    const FormatHandle rgb565 = FormatCreate(16, 0xF800, 0x07E0, 0x001F, 0);
    const FormatHandle other = FormatCreate(16, 0xF800, 0x07E0, 0x001F, 0);  // touched by nothing else
    const ConsoleHandle c = ConsoleCreate();
    ConsoleOption(c, "windowed output");
    ConsoleOption(c, ("default width " + std::to_string(side)).c_str());
    ConsoleOption(c, ("default height " + std::to_string(side)).c_str());
    const SurfaceHandle s = SurfaceCreate(side, side, rgb565);
    const bool ready = ConsoleOpen(c, "wait bench", xrgb, 0) == 1 && s != 0 && SurfaceCopy(s, c) == 1;
    if (ready) {
        std::atomic<bool> stop{false};
        std::atomic<int> failed{0};
        Waits work;
        std::thread worker([&] {
            while (!stop) work.ms.push_back(timed([&] {
                const int32_t ok = kind == Work::Copy ? SurfaceCopy(s, c) : ConsoleUpdate(c);
                if (ok != 1) ++failed;
            }));
        });
        // The first round under way, then the queries for the time asked.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Waits bits, width;
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            bits.ms.push_back(timed([&] {
                if (FormatBits(other) != 16) ++failed;
            }));
            width.ms.push_back(timed([&] {
                if (ConsoleWidth(c) != side) ++failed;
            }));
        }
        stop = true;
        worker.join();
        std::printf("%5d x %-5d %-13s %6zu rounds of %9.3f ms | FormatBits %9zu calls: median %.4f ms, "
                    "99%% %.4f ms, worst %7.3f ms | ConsoleWidth: median %.4f ms, 99%% %.4f ms, worst %7.3f ms%s\n",
                    side, side, kind == Work::Copy ? "SurfaceCopy" : "ConsoleUpdate", work.ms.size(), work.at(0.5),
                    bits.ms.size(), bits.at(0.5), bits.at(0.99), bits.worst(), width.at(0.5), width.at(0.99),
                    width.worst(), failed ? " (some calls failed)" : "");
    } else {
        std::printf("%5d x %-5d cannot open the console or make the surface\n", side, side);
    }
    SurfaceDestroy(s);
    ConsoleDestroy(c);
    FormatDestroy(other);
    FormatDestroy(rgb565);
    FormatDestroy(xrgb);
    return ready;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    std::vector<int32_t> sides;
    for (int i = 2; i < argc; ++i) sides.push_back(int32_t(std::atoi(argv[i])));
    if (sides.empty()) sides = {640, 4096, 16384};
    bench::printCpu();
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    std::printf("SDL_VIDEODRIVER=%s, %.1f s per case\n", driver ? driver : "(unset)", seconds);
    bool all = true;
    for (int32_t side : sides)
        for (Work kind : {Work::Copy, Work::Update}) all = measure(side, kind, seconds) && all;
    return all ? 0 : 1;
}
