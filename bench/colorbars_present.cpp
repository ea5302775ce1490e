// The colour bar frame loop on the real library, in frames actually shown
// per second (NvlInternal_FramesShown), against the library's own present
// path alone on a ready frame. Run on an X server, for example:
//   testkit/with-xvfb.sh --screen 3840x2160x24 build/normal/bench/colorbars_present [seconds [WxH]]
// (WxH: that size only, for profiling one size; by default 640 x 480,
// 1920 x 1080 and 3840 x 2160)
//
// present only: lock -> unlock -> copy -> update (the surface keeps a frame)
// frame loop:   lock -> renderColorBars -> unlock -> copy -> update -> pump,
//               as the tester's "start kick ass" does, every trackbar at
//               256; the pump is Qt's processEvents, here on a
//               QCoreApplication without windows
// The loop runs with renderColorBars's default threads (one or the split
// it offers, whichever it finds faster), with 1, 2, 4 and 8, and with the
// default threads but SurfaceCopy on this thread alone; each line ends with
// where that loop's time goes, in means per iteration.
#include "machine.hpp"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "ColorBars.hpp"
#include "ColorBarsDetail.hpp"
#include "nvl_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

struct Console {
    FormatHandle format = 0;
    ConsoleHandle console = 0;
    SurfaceHandle surface = 0;
    int w = 0, h = 0;
    std::vector<uint32_t> shown;

    Console(int width, int height) : w(width), h(height), shown(size_t(width) * size_t(height))
    {
        format = FormatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
        console = ConsoleCreate();
        ConsoleOption(console, "windowed output");
        ConsoleOption(console, ("default width " + std::to_string(w)).c_str());
        ConsoleOption(console, ("default height " + std::to_string(h)).c_str());
        if (!ConsoleOpen(console, "colour bars", format, 0)) {
            std::fprintf(stderr, "colorbars_present: the console does not open (no X server?)\n");
            std::exit(2);
        }
        surface = SurfaceCreate(w, h, format);
    }
    ~Console()
    {
        SurfaceDestroy(surface);
        ConsoleClose(console);
        ConsoleDestroy(console);
        FormatDestroy(format);
    }
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
};

struct Rate {
    double shown;  // frames shown per second
    double calls;  // loop iterations per second
};

// Runs frame(i) for `duration` seconds after a short warm-up.
template <typename Frame>
Rate measure(Console& c, double duration, Frame frame)
{
    const auto warm = Clock::now() + std::chrono::milliseconds(200);
    Clock::time_point start{};
    uint64_t before = 0, iterations = 0;
    for (int i = 0;; ++i) {
        const auto now = Clock::now();
        if (start == Clock::time_point{} && now >= warm) {
            start = now;
            before = NvlInternal_FramesShown(c.console);
            iterations = 0;
        }
        if (start != Clock::time_point{} && seconds(now - start) >= duration) break;
        frame(i);
        ++iterations;
    }
    // Wait for the last update to be shown, then count.
    NvlInternal_ShownFrame(c.console, c.shown.data(), int32_t(c.shown.size()));
    const double elapsed = seconds(Clock::now() - start);
    return {double(NvlInternal_FramesShown(c.console) - before) / elapsed, double(iterations) / elapsed};
}

nuvela::ColorBarParams paramsAt(int frame)
{
    return {256, 256, 256, 256, 256, 256, frame * 0.07, frame * 0.11, frame * 0.13};
}

void run(int w, int h, double duration)
{
    Console c(w, h);
    auto* ready = static_cast<uint32_t*>(SurfaceLock(c.surface));
    nuvela::renderColorBars(ready, w, h, paramsAt(0));
    SurfaceUnlock(c.surface);

    auto presentOnly = [&](int) {
        SurfaceLock(c.surface);
        SurfaceUnlock(c.surface);
        SurfaceCopy(c.surface, c.console);
        ConsoleUpdate(c.console);
    };
    // The frame, the copy and the whole iteration timed, summed per thread
    // count over its rounds.
    struct Phases {
        double bars = 0, copy = 0, all = 0;
        uint64_t iterations = 0;
    };
    auto frameLoop = [&](unsigned threads, Phases& phases) {
        return [&c, threads, &phases](int i) {
            Clock::time_point t[6];
            t[0] = Clock::now();
            auto* px = static_cast<uint32_t*>(SurfaceLock(c.surface));
            const int32_t sw = SurfaceWidth(c.surface), sh = SurfaceHeight(c.surface);
            t[1] = Clock::now();
            if (px) {
                if (threads == 0)
                    nuvela::renderColorBars(px, sw, sh, paramsAt(i));
                else
                    nuvela::detail::renderColorBarsWith(nuvela::detail::defaultKernel(), threads, px, sw, sh,
                                                        paramsAt(i));
            }
            t[2] = Clock::now();
            SurfaceUnlock(c.surface);
            t[3] = Clock::now();
            SurfaceCopy(c.surface, c.console);
            t[4] = Clock::now();
            ConsoleUpdate(c.console);
            QCoreApplication::processEvents();
            t[5] = Clock::now();
            phases.bars += seconds(t[2] - t[1]);
            phases.copy += seconds(t[4] - t[3]);
            phases.all += seconds(t[5] - t[0]);
            ++phases.iterations;
        };
    };

    // Interleaved rounds, median of each, so that a busy moment of the
    // machine does not fall on one side only.
    const unsigned defaultThreads = nuvela::detail::defaultThreads(w, h);
    // Threads 0: the default. Last, the default loop with every copy on
    // this thread alone (the library's copy helpers off), the plain copy.
    struct Loop {
        unsigned threads;
        bool copyHelpers;
    };
    const std::vector<Loop> kinds{{0, true}, {1, true}, {2, true}, {4, true}, {8, true}, {0, false}};
    std::vector<std::vector<Rate>> loops(kinds.size());
    std::vector<Phases> phases(kinds.size());
    std::vector<Rate> present;
    for (int round = 0; round < kRounds; ++round) {
        present.push_back(measure(c, duration, presentOnly));
        for (size_t k = 0; k < kinds.size(); ++k) {
            NvlInternal_ShareCallerCopies(kinds[k].copyHelpers ? 1 : 0);
            loops[k].push_back(measure(c, duration, frameLoop(kinds[k].threads, phases[k])));
            NvlInternal_ShareCallerCopies(1);
        }
    }
    auto median = [](std::vector<Rate> v) {
        std::sort(v.begin(), v.end(), [](const Rate& a, const Rate& b) { return a.shown < b.shown; });
        return v[v.size() / 2];
    };
    const Rate p = median(present);
    std::printf("%4dx%-4d %-37s %8.1f frames shown/s (%8.1f calls/s)\n", w, h, "present only", p.shown, p.calls);
    for (size_t k = 0; k < kinds.size(); ++k) {
        const Rate l = median(loops[k]);
        const unsigned threads = kinds[k].threads;
        std::string what = threads == 0
                               ? "frame loop, default (1|" + std::to_string(defaultThreads) + ")"
                               : "frame loop, " + std::to_string(threads) + " thread" + (threads > 1 ? "s" : "");
        if (!kinds[k].copyHelpers) what += ", copy alone";
        // Where its time goes: the mean of the frame and of the copy per
        // iteration, and of everything else together.
        const Phases& ph = phases[k];
        const double perIteration = 1e6 / double(std::max<uint64_t>(1, ph.iterations));
        std::printf("%4dx%-4d %-37s %8.1f frames shown/s (%8.1f calls/s)   loop/present %.2f   "
                    "us/iteration: bars %.0f copy %.0f rest %.0f\n",
                    w, h, what.c_str(), l.shown, l.calls, l.shown / p.shown, ph.bars * perIteration,
                    ph.copy * perIteration, (ph.all - ph.bars - ph.copy) * perIteration);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double duration = argc > 1 ? std::atof(argv[1]) : 1.5;
    std::printf("colour bars on libnvl: frames shown per second, median of %d interleaved rounds of %.1f s\n", kRounds,
                duration);
    bench::printCpu();
    int w = 0, h = 0;
    if (argc > 2) {
        if (std::sscanf(argv[2], "%dx%d", &w, &h) != 2 || w < 1 || h < 1 || w > 16384 || h > 16384) {
            std::fprintf(stderr, "colorbars_present: size %s is not WxH (1 to 16384 each)\n", argv[2]);
            return 2;
        }
        run(w, h, duration);
        return 0;
    }
    run(640, 480, duration);
    run(1920, 1080, duration);
    run(3840, 2160, duration);
    return 0;
}
