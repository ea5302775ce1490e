// The end of the handle space: running out is reported, never wrapped.
// One test, since moving the counters forward cannot be undone.
#include <utility>

#include "core_support.hpp"

using namespace coretest;

namespace {

constexpr uint32_t kLast = 0x1FFFFFFF;  // the last counter of a kind

std::string exhausted(const char* operation, const char* kind) {
    return std::string(operation) + ": no more " + kind + " handles (all 536870911 were given out)";
}

TEST_F(CoreTest, RunningOutIsReportedNotWrapped) {
    FormatHandle early = FormatCreate(32, kRed, kGreen, kBlue, 0);
    ASSERT_NE(early, 0u);
    EXPECT_EQ(NvlInternal_SetNextHandle(kLast + 2), 0) << "past the end of the space";
    ASSERT_EQ(NvlInternal_SetNextHandle(kLast), 1);
    EXPECT_EQ(NvlInternal_SetNextHandle(kLast - 1), 0) << "would give out handles again";

    // The last handle of each kind, then none.
    FormatHandle f = FormatCreate(32, kRed, kGreen, kBlue, 0);
    EXPECT_EQ(f, kLast << 3 | 2);
    SurfaceHandle s = SurfaceCreate(2, 2, f);
    EXPECT_EQ(s, kLast << 3 | 3);
    ConsoleHandle c = ConsoleCreate();
    EXPECT_EQ(c, kLast << 3 | 1);
    expectNoReport();
    const int32_t live = NvlInternal_LiveObjects();

    EXPECT_EQ(FormatCreate(32, kRed, kGreen, kBlue, 0), 0u);
    EXPECT_EQ(SurfaceCreate(2, 2, f), 0u);
    EXPECT_EQ(ConsoleCreate(), 0u);
    EXPECT_EQ(ConsoleMode(c, 0), 0u) << "listing the modes needs mode handles";
    EXPECT_EQ(FormatCreate(8, 0, 0, 0, 0), 0u) << "still none: no wrap to small handles";
    expectReports({exhausted("FormatCreate", "format"), exhausted("SurfaceCreate", "surface"),
                   exhausted("ConsoleCreate", "console"), exhausted("ConsoleMode", "mode"),
                   exhausted("FormatCreate", "format")});
    EXPECT_EQ(NvlInternal_LiveObjects(), live) << "failed calls made nothing";

    // Old and last handles still work; destroying frees no handle for reuse.
    EXPECT_EQ(FormatBits(early), 32);
    EXPECT_EQ(SurfaceWidth(s), 2);
    EXPECT_EQ(FormatDestroy(early), 1);
    EXPECT_EQ(FormatCreate(32, kRed, kGreen, kBlue, 0), 0u);
    expectReports({exhausted("FormatCreate", "format")});
    EXPECT_EQ(FormatBits(early), 0);
    expectReports({"FormatBits: format " + hex(early) + " was destroyed"});

    EXPECT_EQ(SurfaceDestroy(s), 1);
    EXPECT_EQ(FormatDestroy(f), 1);
    EXPECT_EQ(ConsoleDestroy(c), 1);
    EXPECT_EQ(FormatBits(f), 0);
    expectReports({"FormatBits: format " + hex(f) + " was destroyed"});
}

TEST_F(CoreTest, ModeFormatRunsOutOfFormats) {
    ConsoleHandle c = ConsoleCreate();
    ModeHandle m = ConsoleMode(c, 0);
    ASSERT_NE(m, 0u);
    ASSERT_EQ(NvlInternal_SetNextHandle(kLast + 1), 1);  // no handle of any kind left
    EXPECT_EQ(ModeFormat(m), 0u);
    expectReports({exhausted("ModeFormat", "format")});
    EXPECT_EQ(ModeValid(m), 1);
    EXPECT_EQ(ConsoleDestroy(c), 1);
}

// Error handles live only while their procedure runs: their numbers come
// round after the last, so the procedure keeps being called for ever.
constexpr ErrorHandle errorHandle(uint32_t counter) { return counter << 3 | 5; }

struct Seen {
    ErrorHandle handle;
    std::string text;
};
std::vector<Seen> seen;
int nestBelow = 0;  // how many more reports to nest inside this one
uint32_t jumpTo = 0;  // where the error counter jumps inside the first report

void seeing(ErrorHandle error) {
    const char* text = ErrorText(error);
    const std::string mine = text ? text : "<null>";
    seen.push_back({error, mine});
    if (jumpTo) NvlInternal_SetNextErrorHandle(std::exchange(jumpTo, 0));
    if (nestBelow > 0) {
        --nestBelow;
        EXPECT_EQ(SurfaceWidth(0), 0);  // reported one level deeper
    }
    const char* again = ErrorText(error);
    EXPECT_EQ(again ? again : "<null>", mine) << "an error keeps its text while its procedure runs";
}

TEST_F(CoreTest, ErrorNumbersComeRoundAfterTheLast) {
    EXPECT_EQ(NvlInternal_SetNextErrorHandle(0), 0);
    EXPECT_EQ(NvlInternal_SetNextErrorHandle(kLast + 1), 0);
    ASSERT_EQ(NvlInternal_SetNextErrorHandle(kLast - 2), 1);
    seen.clear();
    ErrorSetHandler(&seeing);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(FormatBits(0), 0);
    ErrorSetHandler(&Reports::procedure);
    ASSERT_EQ(seen.size(), 6u) << "every report reached the procedure";
    const std::vector<uint32_t> counters = {kLast - 2, kLast - 1, kLast, 1, 2, 3};
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].handle, errorHandle(counters[i])) << i;
        EXPECT_EQ(seen[i].text, "FormatBits: no format (handle 0)");
    }
    // A number that was given out and released reads as destroyed, and
    // nothing is left alive.
    EXPECT_EQ(ErrorText(errorHandle(kLast)), nullptr);
    expectReports({"ErrorText: error " + hex(errorHandle(kLast)) + " was destroyed"});
}

TEST_F(CoreTest, ErrorNumbersComingRoundSkipLiveOnes) {
    // The first report gets number 1 and, while it is live, the counter
    // jumps to the last: the nested reports get the last and then 2, not 1.
    ASSERT_EQ(NvlInternal_SetNextErrorHandle(1), 1);
    seen.clear();
    nestBelow = 2;
    jumpTo = kLast;
    ErrorSetHandler(&seeing);
    EXPECT_EQ(SurfaceHeight(0), 0);
    ErrorSetHandler(&Reports::procedure);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].handle, errorHandle(1));
    EXPECT_EQ(seen[1].handle, errorHandle(kLast));
    EXPECT_EQ(seen[2].handle, errorHandle(2));
    EXPECT_EQ(seen[0].text, "SurfaceHeight: no surface (handle 0)");
    EXPECT_EQ(seen[1].text, "SurfaceWidth: no surface (handle 0)");
    EXPECT_EQ(seen[2].text, "SurfaceWidth: no surface (handle 0)");
}

}  // namespace
