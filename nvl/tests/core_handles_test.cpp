// The end of the handle space: running out is reported, never wrapped.
// One test, since moving the counters forward cannot be undone.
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

}  // namespace
