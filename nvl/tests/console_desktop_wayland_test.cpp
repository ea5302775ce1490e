// End to end on Wayland (with-weston.sh: weston 10, SDL's wayland driver):
// the console opens with a title bar drawn by libdecor, shows its pixels
// exactly, takes a typed key, and its title bar's close button queues
// Escape once; with "vsync" its updates keep to the output's refresh.
// Input goes in and screenshots come out through weston's output window on
// the Xvfb it runs in.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "console_desktop_support.hpp"
#include "nvl_internal.h"

using namespace desktop;
using namespace std::chrono_literals;

namespace {

constexpr int32_t kW = 320, kH = 240;
constexpr int32_t kScreenW = 1024, kScreenH = 768;  // with-weston.sh's output
constexpr uint32_t kMarker = 0x20C040;

uint32_t patternPixel(int32_t x, int32_t y) {
    return uint32_t(x * 255 / (kW - 1)) << 16 | uint32_t(y * 255 / (kH - 1)) << 8 | uint32_t((x ^ y) * 7 & 0xFF);
}

struct Box {
    int x = -1, y = -1, w = 0, h = 0;
};

// Where weston's output shows pixels of one colour: their bounding box.
Box boxOf(const std::vector<uint32_t>& screen, uint32_t colour) {
    int left = kScreenW, right = -1, top = kScreenH, bottom = -1;
    for (int y = 0; y < kScreenH; ++y)
        for (int x = 0; x < kScreenW; ++x)
            if (screen[size_t(y) * kScreenW + x] == colour) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    if (right < 0) return {};
    return {left, top, right + 1 - left, bottom + 1 - top};
}

void show(SurfaceHandle s, ConsoleHandle c, uint32_t (*pixel)(int32_t, int32_t)) {
    auto* p = static_cast<uint32_t*>(SurfaceLock(s));
    ASSERT_NE(nullptr, p);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) p[y * kW + x] = pixel(x, y);
    ASSERT_EQ(1, SurfaceUnlock(s));
    ASSERT_EQ(1, SurfaceCopy(s, c));
    ASSERT_EQ(1, ConsoleUpdate(c));
}

TEST(ConsoleOnWayland, OpensWithItsTitleBarShowsThePatternAndTakesKeys) {
    ASSERT_NE(nullptr, std::getenv("WAYLAND_DISPLAY")) << "run under with-weston.sh";
    std::string output = run("xwininfo -root -tree | awk '/\"Weston Compositor - screen0\"/ {print $1; exit}'");
    while (!output.empty() && output.back() == '\n') output.pop_back();
    ASSERT_FALSE(output.empty()) << "weston's output window";
    FormatHandle format = FormatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    ConsoleHandle c = ConsoleCreate();
    ASSERT_EQ(1, ConsoleOption(c, "windowed output"));
    ASSERT_EQ(1, ConsoleOption(c, ("default width " + std::to_string(kW)).c_str()));
    ASSERT_EQ(1, ConsoleOption(c, ("default height " + std::to_string(kH)).c_str()));
    ASSERT_EQ(1, ConsoleOpen(c, "Orvane example", format, 0));
    SurfaceHandle s = SurfaceCreate(kW, kH, format);
    show(s, c, [](int32_t, int32_t) { return kMarker; });

    Box box;
    std::vector<uint32_t> screen;
    for (int attempt = 0; attempt < 50 && box.w != kW; ++attempt) {
        std::this_thread::sleep_for(100ms);
        screen = screenshot("root", kScreenW, kScreenH);
        if (!screen.empty()) box = boxOf(screen, kMarker);
    }
    ASSERT_EQ(kW, box.w) << "the console's pixels on weston's output";
    ASSERT_EQ(kH, box.h);

    // Its title bar: a band of one colour above the pixels (weston's desktop
    // behind is patterned), with the title and the buttons on it.
    const auto at = [&](int x, int y) { return screen[size_t(y) * kScreenW + x]; };
    ASSERT_GE(box.y, 24);
    const uint32_t bar = at(box.x + 2, box.y - 4);
    int uniform = 0;
    for (int y = box.y - 20; y < box.y - 2; ++y)
        for (int x = box.x + 1; x < box.x + 12; ++x) uniform += at(x, y) == bar;
    EXPECT_EQ(18 * 11, uniform) << "no title bar above the console (libdecor's plugin missing?)";
    EXPECT_NE(kMarker, bar);

    // The pattern, pixel for pixel.
    show(s, c, patternPixel);
    std::vector<uint32_t> want(size_t(kW) * kH), got(want.size());
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) want[size_t(y) * kW + x] = patternPixel(x, y);
    for (int attempt = 0; attempt < 50 && got != want; ++attempt) {
        std::this_thread::sleep_for(100ms);
        screen = screenshot("root", kScreenW, kScreenH);
        if (screen.empty()) continue;
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) got[size_t(y) * kW + x] = at(box.x + x, box.y + y);
    }
    EXPECT_EQ(0u, differing(want, got)) << "pixels on weston's output that differ from the pattern";

    // Focused by a click, it takes typed keys; modifiers alone and the
    // compositor's Super+Tab leave nothing. On a busy machine weston now and
    // then takes a click before the pointer's move to it, and the click lands
    // beside the console: it is made again (up to three times) while nothing
    // arrives.
    const std::string centre = std::to_string(box.x + kW / 2) + " " + std::to_string(box.y + kH / 2);
    std::vector<int32_t> typed;
    for (int attempt = 0; attempt < 3 && typed.empty(); ++attempt) {
        run("xdotool windowfocus " + output + " mousemove --sync " + centre + " sleep 0.2 click 1");
        std::this_thread::sleep_for(300ms);
        run("xdotool key a shift+b Shift_L Control_L Alt_L Super_L super+Tab");
        typed = drainKeys(c);
    }
    EXPECT_EQ((std::vector<int32_t>{'a', 'b'}), typed);

    // The title bar's close button (the rightmost, in its middle) queues
    // Escape, once, and closes nothing. The pointer comes from the desktop
    // across the title bar and moves on the button before the click, so the
    // decoration has seen it enter (the way taken again, up to three times,
    // while no Escape arrives).
    const std::string away = std::to_string(box.x + kW + 100) + " " + std::to_string(box.y - 12);
    const std::string onBar = std::to_string(box.x + kW / 2) + " " + std::to_string(box.y - 12);
    const std::string close = std::to_string(box.x + kW - 16) + " " + std::to_string(box.y - 12);
    int32_t closeKey = 0;
    for (int attempt = 0; attempt < 3 && !closeKey; ++attempt) {
        run("xdotool mousemove --sync " + away + " sleep 0.3 mousemove --sync " + onBar + " sleep 0.3 mousemove --sync " +
            close + " sleep 0.2 mousemove_relative 1 1 sleep 0.1 mousemove_relative -- -1 -1 sleep 0.2 click 1");
        closeKey = awaitKey(c);
    }
    // Weston's x11 backend takes pointer input only once the X pointer has
    // entered its output window, which with-weston.sh makes sure of before
    // the test starts (without it, now and then no pointer event at all
    // reached the client).
    EXPECT_EQ(27, closeKey) << "the title bar's close button took no click in three tries";
    EXPECT_EQ(std::vector<int32_t>{}, drainKeys(c)) << "Escape once";
    EXPECT_EQ(kW, ConsoleWidth(c));

    ASSERT_EQ(1, SurfaceDestroy(s));
    ASSERT_EQ(1, ConsoleDestroy(c));
    ASSERT_EQ(1, FormatDestroy(format));
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Updates a second over `n` frames (draw, copy, update), after one frame
// that waits for the window to be mapped; `busy`: the share of that time
// this thread was on a CPU.
double updateRate(SurfaceHandle s, ConsoleHandle c, int n, double* busy = nullptr) {
    show(s, c, [](int32_t, int32_t) { return kMarker; });
    const auto start = std::chrono::steady_clock::now();
    const double cpu = threadCpuSeconds();
    for (int i = 0; i < n; ++i) show(s, c, patternPixel);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (busy) *busy = (threadCpuSeconds() - cpu) / elapsed;
    return n / elapsed;
}

// "vsync" on Wayland: SDL's OpenGL renderer waits for the compositor's frame
// callbacks in its presents, and an update waits for the frame before it to
// be taken, so the console runs no faster than the output's refresh
// (weston's x11 backend: 60 Hz), without spinning. "frame rate 1000" tells the two ways of
// pacing apart: it overrides the library's own pacing, not the renderer's.
TEST(ConsoleOnWayland, VsyncKeepsUpdatesToTheOutputsRefresh) {
    ASSERT_NE(nullptr, std::getenv("WAYLAND_DISPLAY")) << "run under with-weston.sh";
    FormatHandle format = FormatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    ConsoleHandle c = ConsoleCreate();
    ASSERT_EQ(1, ConsoleOption(c, "windowed output"));
    ASSERT_EQ(1, ConsoleOption(c, ("default width " + std::to_string(kW)).c_str()));
    ASSERT_EQ(1, ConsoleOption(c, ("default height " + std::to_string(kH)).c_str()));
    SurfaceHandle s = SurfaceCreate(kW, kH, format);

    ASSERT_EQ(1, ConsoleOption(c, "vsync"));
    ASSERT_EQ(1, ConsoleOpen(c, "vsync", format, 0));
    const uint64_t before = NvlInternal_FramesShown(c);
    double busy = 0;
    const double paced = updateRate(s, c, 60, &busy);
    // (Presents wait for weston's repaints, which in Xvfb on llvmpipe come
    // at 30-60 a second; one that waits longer than an update does, 0.1 s,
    // has its frame replaced.)
    EXPECT_GE(NvlInternal_FramesShown(c) - before, 55u) << "frames shown of 61";
    EXPECT_GT(paced, 10.0) << "updates a second with vsync";
    EXPECT_LT(paced, 75.0) << "updates a second with vsync, at a refresh of 60 Hz";
    EXPECT_LT(busy, 0.25) << "of a core for the updates: they wait asleep";
    ASSERT_EQ(1, ConsoleOption(c, "frame rate 1000"));
    const double overridden = updateRate(s, c, 60);
    const bool renderersVsync = overridden < 75.0;
    std::printf("vsync: %.1f updates/s; with \"frame rate 1000\" %.1f: %s\n", paced, overridden,
                renderersVsync ? "the renderer waits for the refresh"
                               : "the renderer has no vsync here, the library paced the updates");
    RecordProperty("renderer_vsync", renderersVsync ? "yes" : "no");
    ASSERT_EQ(1, ConsoleClose(c));

    // Without it the same updates are not held to the refresh.
    ASSERT_EQ(1, ConsoleOption(c, "frame rate 0"));
    ASSERT_EQ(1, ConsoleOption(c, "no vsync"));
    ASSERT_EQ(1, ConsoleOpen(c, "no vsync", format, 0));
    const double free = updateRate(s, c, 200);
    std::printf("no vsync: %.1f updates/s\n", free);
    EXPECT_GT(free, 1.5 * paced) << "updates a second without vsync";

    ASSERT_EQ(1, SurfaceDestroy(s));
    ASSERT_EQ(1, ConsoleDestroy(c));
    ASSERT_EQ(1, FormatDestroy(format));
}

}  // namespace
