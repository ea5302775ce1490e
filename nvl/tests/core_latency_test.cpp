// A call on one object never waits behind pixel work on another. One thread
// copies a large surface into a large console and updates it, over and over;
// the test's thread meanwhile asks a format's bits and the console's width.
// It prints how long those calls took (median and worst) beside how long one
// copy and update take; the bound it asserts is a sanity check, far above
// what the calls take, far below what waiting for pixel work would cost.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "core_support.hpp"

using namespace coretest;
using Clock = std::chrono::steady_clock;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int32_t kSide = 1024;  // unoptimised and checked, a copy takes 16 times as long
#else
constexpr int32_t kSide = 2048;
#endif
constexpr auto kMeasureFor = std::chrono::milliseconds(1500);
constexpr double kSaneWorstMs = 100;

struct Waits {
    std::vector<double> ms;

    double median() {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? 0 : ms[ms.size() / 2];
    }
    double worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

template <class F>
double timed(F f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TEST_F(CoreTest, QueriesDoNotWaitBehindPixelWork) {
    const FormatHandle xrgb = FormatCreate(32, kRed, kGreen, kBlue, 0);
    const FormatHandle rgb565 = FormatCreate(16, 0xF800, 0x07E0, 0x001F, 0);  // converted on every copy
    const ConsoleHandle c = ConsoleCreate();
    ASSERT_EQ(ConsoleOption(c, "windowed output"), 1);
    ASSERT_EQ(ConsoleOption(c, ("default width " + std::to_string(kSide)).c_str()), 1);
    ASSERT_EQ(ConsoleOption(c, ("default height " + std::to_string(kSide)).c_str()), 1);
    ASSERT_EQ(ConsoleOpen(c, "latency", xrgb, 0), 1);
    const SurfaceHandle s = SurfaceCreate(kSide, kSide, rgb565);
    ASSERT_NE(s, 0u);

    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::atomic<int> failed{0};
    Waits work;
    std::thread worker([&] {
        while (!stop) {
            work.ms.push_back(timed([&] {
                if (SurfaceCopy(s, c) != 1 || ConsoleUpdate(c) != 1) ++failed;
            }));
            ++rounds;
        }
    });
    while (rounds == 0) std::this_thread::yield();  // the work is under way

    Waits bits, width;
    const auto end = Clock::now() + kMeasureFor;
    while (Clock::now() < end) {
        bits.ms.push_back(timed([&] { EXPECT_EQ(FormatBits(rgb565), 16); }));
        width.ms.push_back(timed([&] { EXPECT_EQ(ConsoleWidth(c), kSide); }));
    }
    stop = true;
    worker.join();

    std::printf("%d x %d RGB565 -> XRGB8888, SurfaceCopy + ConsoleUpdate on another thread: %zu rounds, "
                "median %.2f ms, worst %.2f ms\n",
                kSide, kSide, work.ms.size(), work.median(), work.worst());
    std::printf("  FormatBits (another object): %zu calls, median %.4f ms, worst %.2f ms\n", bits.ms.size(),
                bits.median(), bits.worst());
    std::printf("  ConsoleWidth (the console being copied to): %zu calls, median %.4f ms, worst %.2f ms\n",
                width.ms.size(), width.median(), width.worst());
    EXPECT_EQ(failed.load(), 0);
    EXPECT_GT(rounds.load(), 1);
    EXPECT_LT(bits.worst(), kSaneWorstMs) << "FormatBits waited behind pixel work";
    EXPECT_LT(width.worst(), kSaneWorstMs) << "ConsoleWidth waited behind pixel work";

    EXPECT_EQ(SurfaceDestroy(s), 1);
    EXPECT_EQ(ConsoleDestroy(c), 1);
    EXPECT_EQ(FormatDestroy(rgb565), 1);
    EXPECT_EQ(FormatDestroy(xrgb), 1);
}

}  // namespace
