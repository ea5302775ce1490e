// How often the display thread serves the windows' events under load, on a
// real X server (run under with-xvfb.sh). Each case prints the longest gap
// between two event pumps; the bounds checked are sanity bounds only (a
// loaded machine may preempt the thread), the figures are what counts.
//
// The windowed 8192 x 8192 and 16384 x 16384 cases need several GiB and run
// only when asked: NVL_LATENCY_LARGE=1.
#include "display/display.hpp"
#include "display/test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace display = nvl::display;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
    double longestMs = 0;
    uint64_t pumps = 0;
    uint64_t over5ms = 0;  // gaps longer than 5 ms
    double framesPerSecond = 0;
};

void print(const char* name, const Figures& f) {
    std::printf("latency: %-44s longest gap %8.2f ms  over 5 ms %4llu of %6llu  shown %6.1f frames/s\n", name,
                f.longestMs, static_cast<unsigned long long>(f.over5ms), static_cast<unsigned long long>(f.pumps),
                f.framesPerSecond);
    std::fflush(stdout);
}

display::WindowOptions options(int32_t w, int32_t h, bool fullscreen, nvl::PixelFormat layout = {}) {
    display::WindowOptions o;
    o.title = "latency";
    o.width = w;
    o.height = h;
    o.fullscreen = fullscreen;
    o.layout = layout;
    return o;
}

std::unique_ptr<display::Window> open(const display::WindowOptions& o) {
    nvl::Failure reason;
    auto w = display::Window::open(o, reason);
    EXPECT_TRUE(w) << reason.reason();
    return w;
}

// Measures for `duration` while `load` runs on a thread of its own (a
// program's frame loop) until told to stop.
template <class Load>
Figures measure(display::Window& window, std::chrono::milliseconds duration, Load load) {
    // The window's first frames are shown before the count starts.
    std::vector<uint32_t> shown;
    lastShown(window, shown);
    const uint64_t framesBefore = framesShown(window);
    display::takePumpStats();
    const auto start = Clock::now();
    std::atomic<bool> stop{false};
    std::thread loader([&] { load(stop); });
    std::this_thread::sleep_for(duration);
    stop = true;
    loader.join();
    const auto stats = display::takePumpStats();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {stats.longestGapMicros / 1000.0, stats.pumps, stats.gapsOver5ms,
            double(framesShown(window) - framesBefore) / seconds};
}

// A program that updates the window as fast as it can.
auto everyFrame(display::Window& window, const display::WindowOptions& o) {
    return [&window, bytes = size_t(o.width) * size_t(o.height) * size_t(o.layout.bytesPerPixel())](
               std::atomic<bool>& stop) {
        std::vector<uint8_t> frame(bytes);
        for (uint8_t n = 0; !stop; ++n) {
            frame[size_t(n) * 4099 % frame.size()] = n;
            window.present(frame.data());
        }
    };
}

// The sanity bound: far above the promise, far below a stuck thread.
constexpr double kSaneMs = 250;

TEST(ConsoleLatency, IdleWindow) {
    ASSERT_NE(nullptr, std::getenv("DISPLAY")) << "run under with-xvfb.sh";
    const auto o = options(640, 480, false);
    auto w = open(o);
    ASSERT_TRUE(w);
    std::vector<uint8_t> frame(size_t(640) * 480 * 4, 0x40);
    w->present(frame.data());
    const auto f = measure(*w, 1500ms, [](std::atomic<bool>&) {});
    print("idle 640x480 windowed", f);
    EXPECT_GT(f.pumps, 100u);
    EXPECT_LT(f.longestMs, kSaneMs);
}

struct LoadCase {
    const char* name;
    int32_t width, height;
    bool fullscreen;
    nvl::PixelFormat layout;
};

class ConsoleLatencyUnderLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ConsoleLatencyUnderLoad, UpdatedEveryFrame) {
    ASSERT_NE(nullptr, std::getenv("DISPLAY")) << "run under with-xvfb.sh";
    const auto& c = GetParam();
    const auto o = options(c.width, c.height, c.fullscreen, c.layout);
    auto w = open(o);
    ASSERT_TRUE(w);
    const auto f = measure(*w, 1500ms, everyFrame(*w, o));
    print(c.name, f);
    // Frames shown are not checked: a sanitizer build converts too slowly.
    EXPECT_GT(f.pumps, 100u);
    EXPECT_LT(f.longestMs, kSaneMs);
}

const nvl::PixelFormat kRgb565{16, 0xF800, 0x07E0, 0x001F, 0};

INSTANTIATE_TEST_SUITE_P(
    Sizes, ConsoleLatencyUnderLoad,
    ::testing::Values(LoadCase{"1920x1080 XRGB8888 windowed", 1920, 1080, false, {}},
                      LoadCase{"1920x1080 RGB565 windowed", 1920, 1080, false, kRgb565},
                      LoadCase{"1920x1080 XRGB8888 fullscreen", 1920, 1080, true, {}},
                      LoadCase{"4096x4096 XRGB8888 fullscreen", 4096, 4096, true, {}},
                      LoadCase{"4096x4096 RGB565 fullscreen", 4096, 4096, true, kRgb565}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ConsoleLatency, FullscreenOpenAndCloseOfASecondConsole) {
    ASSERT_NE(nullptr, std::getenv("DISPLAY")) << "run under with-xvfb.sh";
    const auto o = options(640, 480, false);
    auto w = open(o);
    ASSERT_TRUE(w);
    const auto f = measure(*w, 100ms, [](std::atomic<bool>& stop) {
        for (int i = 0; i < 3; ++i) {
            nvl::Failure reason;
            auto second = display::Window::open(options(320, 240, true), reason);
            EXPECT_TRUE(second) << reason.reason();
        }
        while (!stop) std::this_thread::sleep_for(1ms);
    });
    print("idle window, 3 fullscreen opens+closes", f);
    EXPECT_LT(f.longestMs, 2 * kSaneMs);
}

TEST(ConsoleLatency, LargeWindowedConsoles) {
    ASSERT_NE(nullptr, std::getenv("DISPLAY")) << "run under with-xvfb.sh";
    if (!std::getenv("NVL_LATENCY_LARGE")) GTEST_SKIP() << "needs several GiB: set NVL_LATENCY_LARGE=1";
    // A small window stays open throughout, so that the opening counts too.
    auto idle = open(options(64, 48, false));
    ASSERT_TRUE(idle);
    for (int32_t side : {8192, 16384}) {
        const auto o = options(side, side, false);
        display::takePumpStats();
        const auto opened = Clock::now();
        auto w = open(o);
        ASSERT_TRUE(w);
        const double openMs = std::chrono::duration<double, std::milli>(Clock::now() - opened).count();
        const auto atOpen = display::takePumpStats();
        const auto f = measure(*w, side > 8192 ? 10000ms : 3000ms, everyFrame(*w, o));
        const std::string name = std::to_string(side) + "x" + std::to_string(side) + " windowed (open " +
                                 std::to_string(int(openMs)) + " ms, gap " +
                                 std::to_string(atOpen.longestGapMicros / 1000) + " ms)";
        print(name.c_str(), f);
    }
}

}  // namespace
