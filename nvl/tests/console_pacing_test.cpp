// Paced consoles: "frame rate N" and "vsync" make ConsoleUpdate wait for its
// slot, sleeping (not spinning), from the next update on; late updates do not
// make the next ones hurry; failing updates do not wait. Runs on SDL's
// offscreen driver, whose software renderer has no vsync of its own.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "nvl_internal.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class Pacing : public testing::Test {
protected:
    void SetUp() override {
        format_ = FormatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
        console_ = ConsoleCreate();
        ASSERT_EQ(1, ConsoleOption(console_, "windowed output"));
        ASSERT_EQ(1, ConsoleOption(console_, "default width 64"));
        ASSERT_EQ(1, ConsoleOption(console_, "default height 48"));
        surface_ = SurfaceCreate(64, 48, format_);
    }
    void TearDown() override {
        EXPECT_EQ(1, SurfaceDestroy(surface_));
        EXPECT_EQ(1, ConsoleDestroy(console_));
        EXPECT_EQ(1, FormatDestroy(format_));
    }
    void open() { ASSERT_EQ(1, ConsoleOpen(console_, "pacing", format_, 0)); }
    // Seconds that `n` frames (copy and update) take.
    double frames(int n) {
        const auto start = Clock::now();
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(1, SurfaceCopy(surface_, console_));
            EXPECT_EQ(1, ConsoleUpdate(console_));
        }
        return secondsSince(start);
    }

    FormatHandle format_ = 0;
    ConsoleHandle console_ = 0;
    SurfaceHandle surface_ = 0;
};

}  // namespace

TEST_F(Pacing, FrameRateSpacesUpdatesOneSlotApartAsleep) {
    ASSERT_EQ(1, ConsoleOption(console_, "frame rate 50"));  // set before the open: it stays
    ASSERT_NO_FATAL_FAILURE(open());
    const double cpuBefore = threadCpuSeconds();
    const double took = frames(11);  // the first goes at once, then 10 slots of 20 ms
    const double cpu = threadCpuSeconds() - cpuBefore;
    EXPECT_GE(took, 0.195);
    EXPECT_LT(took, 2.0);
    EXPECT_LT(cpu, 0.25 * took) << "the waits spin";
}

TEST_F(Pacing, FrameRateChangesFromTheNextUpdateOn) {
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_LT(frames(100), 1.0) << "uncapped by default";
    ASSERT_EQ(1, ConsoleOption(console_, "frame rate 20"));  // on an open console
    EXPECT_GE(frames(3), 0.095);
    ASSERT_EQ(1, ConsoleOption(console_, "frame rate 0"));
    EXPECT_LT(frames(100), 1.0) << "0 is uncapped again (20 a second would take 5 s)";
}

TEST_F(Pacing, ALateUpdateDoesNotMakeTheNextOnesHurry) {
    ASSERT_EQ(1, ConsoleOption(console_, "frame rate 20"));
    ASSERT_NO_FATAL_FAILURE(open());
    frames(1);
    std::this_thread::sleep_for(300ms);  // six slots missed
    auto start = Clock::now();
    frames(1);
    EXPECT_LT(secondsSince(start), 0.04) << "late: it goes at once";
    start = Clock::now();
    frames(2);
    EXPECT_GE(secondsSince(start), 0.095) << "and the next ones keep their spacing from it";
}

TEST_F(Pacing, VsyncWithoutTheRenderersPacesAtTheRefreshRate) {
    ASSERT_EQ(1, ConsoleOption(console_, "vsync"));
    ASSERT_NO_FATAL_FAILURE(open());
    // Some refresh rate of 240 or less (60 where the display names none).
    const double slot = frames(7) / 6;
    EXPECT_GE(slot, 1.0 / 240 - 0.0003);
    // "frame rate N" overrides it.
    ASSERT_EQ(1, ConsoleOption(console_, "frame rate 1000"));
    EXPECT_LT(frames(20), 0.6 * 19 * slot);
    // "no vsync" takes effect at the next open.
    ASSERT_EQ(1, ConsoleOption(console_, "frame rate 0"));
    ASSERT_EQ(1, ConsoleOption(console_, "no vsync"));
    EXPECT_GE(frames(7), 6.0 / 240 - 0.002) << "still open with vsync";
    ASSERT_EQ(1, ConsoleClose(console_));
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_LT(frames(100), 1.0);
}

// Uncapped, an update waits for the display to take the frame before it
// rather than replace it: every frame is shown.
TEST_F(Pacing, UncappedUpdatesDoNotOutrunTheDisplay) {
    ASSERT_NO_FATAL_FAILURE(open());
    std::vector<uint32_t> shown(64 * 48);
    ASSERT_EQ(0, NvlInternal_ShownFrame(console_, shown.data(), int32_t(shown.size())));
    frames(1);
    ASSERT_EQ(64 * 48, NvlInternal_ShownFrame(console_, shown.data(), int32_t(shown.size())));
    const uint64_t before = NvlInternal_FramesShown(console_);
    frames(200);
    ASSERT_EQ(64 * 48, NvlInternal_ShownFrame(console_, shown.data(), int32_t(shown.size())));
    // (A display stalled for 0.1 s, on a loaded machine, lets one go.)
    EXPECT_GE(NvlInternal_FramesShown(console_) - before, 198u);
}

TEST_F(Pacing, FailingUpdatesDoNotWait) {
    ASSERT_EQ(1, ConsoleOption(console_, "frame rate 1"));
    ErrorSetHandler([](ErrorHandle) {});
    const auto start = Clock::now();
    EXPECT_EQ(0, ConsoleUpdate(console_));  // closed
    EXPECT_EQ(0, ConsoleUpdate(console_));
    EXPECT_EQ(0, ConsoleUpdate(0));
    ErrorSetHandler(nullptr);
    EXPECT_LT(secondsSince(start), 0.5);
}
