// Out of memory, one allocation at a time. For each sequence of the table,
// the k-th allocation made on the test's thread fails (operator new throws
// std::bad_alloc, its nothrow forms give null), for k = 1, 2, ... until the
// sequence runs without reaching a k-th allocation. The call that met the
// failure must either succeed untouched or fail with exactly one report
// ending in "out of memory" and change nothing: the library's state is then
// checked against a small model of what the sequence made so far, the call
// is made again (now it must work) and the sequence goes on to its end.
//
// Only this thread's allocations fail: the display thread's are not the
// library's calls. While a failure is armed the test itself allocates
// nothing (fixed arrays, no gtest output unless something is wrong).
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "nvl_internal.h"
#include "replace_new.hpp"
#include "text.hpp"

// ----------------------------------------------------------- failing allocator

namespace {

using testkit::hex;

// > 0 while armed: the allocation that brings it to 0 fails.
thread_local long countdown = 0;
thread_local bool fired = false;

void arm(long k) {
    fired = false;
    countdown = k;
}
bool disarm() {
    countdown = 0;
    return fired;
}

}  // namespace

void* testAllocate(std::size_t size, std::size_t alignment) noexcept {
    if (countdown > 0 && --countdown == 0) {
        fired = true;
        return nullptr;
    }
    return allocateBlock(size, alignment);
}
void testRelease(void* p) noexcept { std::free(p); }

namespace {

constexpr uint32_t kRed = 0x00FF0000, kGreen = 0x0000FF00, kBlue = 0x000000FF;
constexpr int32_t kWidth = 32, kHeight = 24;  // the console's and the surface's size

// ----------------------------------------------------------- reports

// Every report with the depth of the procedure that got it (1: a report of
// the sequence's own call), in fixed storage.
struct Record {
    int depth;
    char text[160];
};
std::array<Record, 4096> records;
int recordCount = 0;
std::array<int, 128> reportsAt{};  // reports per depth
int depth = 0;

// How deep the procedure makes calls of its own (and fails again there), and
// how often a call inside it broke "one report per failing call".
int nestTo = 0;
int nestedFaults = 0;

void nest(ErrorHandle error);

void procedure(ErrorHandle error) {
    ++depth;
    ++reportsAt[size_t(depth)];
    const char* text = ErrorText(error);
    if (recordCount < int(records.size())) {
        Record& r = records[size_t(recordCount++)];
        r.depth = depth;
        std::snprintf(r.text, sizeof r.text, "%s", text ? text : "<ErrorText failed>");
    }
    if (depth <= nestTo) nest(error);
    --depth;
}

// Inside a report: a format made, asked and destroyed, and a misuse that is
// reported one level deeper. Each call must give one report if it failed and
// none if it worked.
void nest(ErrorHandle error) {
    const size_t below = size_t(depth) + 1;
    int before = reportsAt[below];
    auto checked = [&](bool worked) {
        const int reports = reportsAt[below] - before;
        if (reports != (worked ? 0 : 1)) ++nestedFaults;
        before = reportsAt[below];
    };
    FormatHandle f = FormatCreate(32, kRed, kGreen, kBlue, 0);
    checked(f != 0);
    if (f) checked(FormatBits(f) == 32);
    const bool locked = SurfaceLock(f) != nullptr;  // a format is not a surface
    if (locked) ++nestedFaults;
    checked(locked);
    if (f) checked(FormatDestroy(f) == 1);
    if (ErrorText(error) == nullptr) ++nestedFaults;  // still live after the nested reports
}

void clearReports() {
    recordCount = 0;
    reportsAt.fill(0);
}

std::vector<std::string> topReports() {
    std::vector<std::string> texts;
    for (int i = 0; i < recordCount; ++i)
        if (records[size_t(i)].depth == 1) texts.push_back(records[size_t(i)].text);
    return texts;
}

// ----------------------------------------------------------- model

// What the sequence has made so far, as the library must have it.
struct World {
    FormatHandle format = 0;
    SurfaceHandle surface = 0;
    bool locked = false;
    ConsoleHandle console = 0;
    bool open = false;
    ModeHandle mode = 0;  // mode 0, once the modes are listed
    FormatHandle modeFormat = 0;
    std::array<FormatHandle, 128> burst{};  // formats made in a burst
    int burstCount = 0;
    int32_t modesPerListing = 0;  // the display's modes plus the "end" mode

    int32_t live() const {
        return (format != 0) + (surface != 0) + (console != 0) + (mode ? modesPerListing : 0) + (modeFormat != 0) +
               burstCount;
    }
};

struct Step {
    const char* operation;
    std::function<bool(World&)> run;  // the call; true if it worked (then the world is updated)
    bool misuse = false;              // fails on purpose, with one report
    // Destroys and closes never fail for want of memory: a caller could not
    // make them succeed, and what they would release stays.
    bool releases = false;
};

// ----------------------------------------------------------- steps

Step createFormat() {
    return {"FormatCreate", [](World& w) {
                const FormatHandle f = FormatCreate(32, kRed, kGreen, kBlue, 0);
                if (f) w.format = f;
                return f != 0;
            }};
}
Step createSurface() {
    return {"SurfaceCreate", [](World& w) {
                const SurfaceHandle s = SurfaceCreate(kWidth, kHeight, w.format);
                if (s) w.surface = s;
                return s != 0;
            }};
}
Step lockSurface() {
    return {"SurfaceLock", [](World& w) {
                void* p = SurfaceLock(w.surface);
                if (p) w.locked = true;
                return p != nullptr;
            }};
}
Step unlockSurface() {
    return {"SurfaceUnlock", [](World& w) {
                const bool ok = SurfaceUnlock(w.surface) == 1;
                if (ok) w.locked = false;
                return ok;
            }};
}
Step destroySurface() {
    return {"SurfaceDestroy", [](World& w) {
                const bool ok = SurfaceDestroy(w.surface) == 1;
                if (ok) w.surface = 0;
                return ok;
            }, false, true};
}
Step destroyFormat() {
    return {"FormatDestroy", [](World& w) {
                const bool ok = FormatDestroy(w.format) == 1;
                if (ok) w.format = 0;
                return ok;
            }, false, true};
}
Step createConsole() {
    return {"ConsoleCreate", [](World& w) {
                const ConsoleHandle c = ConsoleCreate();
                if (c) w.console = c;
                return c != 0;
            }};
}
Step option(const char* text) {
    return {"ConsoleOption", [text](World& w) { return ConsoleOption(w.console, text) == 1; }};
}
Step openConsole() {
    return {"ConsoleOpen", [](World& w) {
                const bool ok = ConsoleOpen(w.console, "out of memory", w.format, 0) == 1;
                if (ok) w.open = true;
                return ok;
            }};
}
Step listModes() {
    return {"ConsoleMode", [](World& w) {
                const ModeHandle m = ConsoleMode(w.console, 0);
                if (m) w.mode = m;
                return m != 0;
            }};
}
Step modeFormat() {
    return {"ModeFormat", [](World& w) {
                const FormatHandle f = ModeFormat(w.mode);
                if (f) w.modeFormat = f;
                return f != 0;
            }};
}
Step copy() {
    return {"SurfaceCopy", [](World& w) { return SurfaceCopy(w.surface, w.console) == 1; }};
}
Step update() {
    return {"ConsoleUpdate", [](World& w) { return ConsoleUpdate(w.console) == 1; }};
}
Step closeConsole() {
    return {"ConsoleClose",
            [](World& w) {
                const bool ok = ConsoleClose(w.console) == 1;
                if (ok) w.open = false;
                return ok;
            }, false, true};
}
Step destroyConsole() {
    return {"ConsoleDestroy",
            [](World& w) {
                const bool ok = ConsoleDestroy(w.console) == 1;
                if (ok) w.console = 0, w.open = false, w.mode = 0, w.modeFormat = 0;
                return ok;
            }, false, true};
}
// A misuse whose report runs the nesting procedure `levels` deep.
Step nestedReports(int levels) {
    return {"SurfaceUnlock",
            [levels](World&) {
                nestTo = levels;
                const bool ok = SurfaceUnlock(0) == 1;
                nestTo = 0;
                return ok;
            },
            true};
}
Step burstFormat() {
    return {"FormatCreate", [](World& w) {
                const FormatHandle f = FormatCreate(16, 0xF800, 0x07E0, 0x001F, 0);
                if (f) w.burst[size_t(w.burstCount++)] = f;
                return f != 0;
            }};
}
Step burstDestroy() {
    return {"FormatDestroy", [](World& w) {
                const bool ok = FormatDestroy(w.burst[size_t(w.burstCount - 1)]) == 1;
                if (ok) --w.burstCount;
                return ok;
            }, false, true};
}

std::vector<Step> openConsoleSteps() {
    return {createConsole(), option("windowed output"), option("default width 32"), option("default height 24")};
}

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

std::vector<Sequence> sequences() {
    std::vector<Sequence> table;
    table.push_back({"surface lifecycle",
                     {createFormat(), createSurface(), lockSurface(), unlockSurface(), destroySurface(),
                      destroyFormat()}});
    {
        std::vector<Step> s = openConsoleSteps();
        for (Step step : {listModes(), modeFormat(), destroyConsole()}) s.push_back(step);
        table.push_back({"modes of a closed console", s});
    }
    {
        std::vector<Step> s = {createFormat(), createSurface()};
        for (Step step : openConsoleSteps()) s.push_back(step);
        for (Step step : {openConsole(), copy(), update(), closeConsole(), openConsole(), listModes(), modeFormat(),
                          lockSurface(), destroyConsole(), unlockSurface(), destroySurface(), destroyFormat()})
            s.push_back(step);
        table.push_back({"console lifecycle, destroyed open with its modes", s});
    }
    table.push_back({"reports nested in the procedure", {createFormat(), nestedReports(3), destroyFormat()}});
    // Past 64 live errors their table grows, and shrinks again as they die.
    table.push_back({"reports nested 70 deep", {nestedReports(70)}});
    {
        // 100 formats and back: the table's buckets grow and shrink again.
        std::vector<Step> s;
        for (int i = 0; i < 100; ++i) s.push_back(burstFormat());
        for (int i = 0; i < 100; ++i) s.push_back(burstDestroy());
        table.push_back({"a burst of formats", s});
    }
    return table;
}

// ----------------------------------------------------------- checks

class OutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        ErrorSetHandler(&procedure);
        clearReports();
        baseline_ = NvlInternal_LiveObjects();
        // How many mode objects a listing makes (the display's modes and
        // the "end" mode).
        ConsoleHandle c = ConsoleCreate();
        ASSERT_NE(ConsoleMode(c, 0), 0u);
        modesPerListing_ = NvlInternal_LiveObjects() - baseline_ - 1;
        ASSERT_EQ(ConsoleDestroy(c), 1);
        ASSERT_EQ(recordCount, 0);
    }
    void TearDown() override { ErrorSetHandler(nullptr); }

    // The library holds what the world says, in the states it says.
    void expectWorld(const World& w) {
        clearReports();
        EXPECT_EQ(NvlInternal_LiveObjects() - baseline_, w.live()) << "live objects";
        std::vector<std::string> expected;
        if (w.format) {
            EXPECT_EQ(FormatBits(w.format), 32);
        }
        for (int i = 0; i < w.burstCount; ++i) EXPECT_EQ(FormatBits(w.burst[size_t(i)]), 16);
        if (w.surface) {
            EXPECT_EQ(SurfaceWidth(w.surface), kWidth);
            void* p = SurfaceLock(w.surface);
            if (w.locked) {
                EXPECT_EQ(p, nullptr) << "the surface is still locked";
                expected.push_back("SurfaceLock: surface " + hex(w.surface) + " is already locked");
            } else {
                EXPECT_NE(p, nullptr) << "the surface is unlocked";
                EXPECT_EQ(SurfaceUnlock(w.surface), 1);
            }
        }
        if (w.console) {
            EXPECT_EQ(ConsoleWidth(w.console), w.open ? kWidth : 0) << "open state";
            if (!w.open) expected.push_back("ConsoleWidth: console " + hex(w.console) + " is not open");
            if (w.mode) {
                EXPECT_EQ(ConsoleMode(w.console, 0), w.mode) << "the same modes";
            }
        }
        if (w.modeFormat) {
            EXPECT_EQ(ModeFormat(w.mode), w.modeFormat);
        }
        EXPECT_EQ(topReports(), expected);
        clearReports();
    }

    // Destroys what the world holds, without failures.
    void release(World& w) {
        if (w.locked) SurfaceUnlock(w.surface);
        if (w.surface) SurfaceDestroy(w.surface);
        if (w.console) ConsoleDestroy(w.console);
        if (w.format) FormatDestroy(w.format);
        for (int i = 0; i < w.burstCount; ++i) FormatDestroy(w.burst[size_t(i)]);
        w = World{};
        EXPECT_EQ(recordCount, 0) << (recordCount ? records[0].text : "");
        EXPECT_EQ(NvlInternal_LiveObjects(), baseline_) << "objects left alive";
        clearReports();
    }

    // Runs the sequence with the k-th allocation failing; false once the
    // sequence made fewer than k allocations (it ran untouched).
    bool runWithFailure(const Sequence& sequence, long k) {
        World w;
        w.modesPerListing = modesPerListing_;
        clearReports();
        nestedFaults = 0;
        bool met = false;
        arm(k);
        for (const Step& step : sequence.steps) {
            const bool worked = step.run(w);
            if (met || !fired) {  // the failure is behind or still ahead: the call is as usual
                const int reports = reportsAt[1];
                clearReports();
                if (worked == step.misuse || reports != (step.misuse ? 1 : 0)) {
                    disarm();
                    ADD_FAILURE() << sequence.name << ", allocation " << k << ": " << step.operation
                                  << (worked ? " worked" : " failed") << " with " << reports << " reports";
                    release(w);
                    return false;
                }
                continue;
            }
            met = true;
            disarm();
            // This call met the failing allocation.
            const std::vector<std::string> reports = topReports();
            SCOPED_TRACE(std::string(sequence.name) + ", allocation " + std::to_string(k) + " fails in " +
                         step.operation);
            if (step.releases) {
                EXPECT_TRUE(worked) << "refused for want of memory";
            }
            if (worked && !step.misuse) {
                EXPECT_EQ(reports, std::vector<std::string>{}) << "a call that worked reported";
            } else {
                EXPECT_EQ(reports.size(), 1u) << "one report for the failed call";
                for (const std::string& report : reports) {
                    EXPECT_TRUE(report.starts_with(std::string(step.operation) + ": ")) << report;
                    if (!step.misuse) {
                        EXPECT_TRUE(report.ends_with("out of memory")) << report;
                    }
                }
            }
            EXPECT_EQ(nestedFaults, 0) << "a call inside the procedure broke one report per failure";
            expectWorld(w);  // as before the call if it failed, as after it if it worked
            if (!worked && !step.misuse) {
                EXPECT_TRUE(step.run(w)) << "the call works once memory is back";
                clearReports();
            }
        }
        disarm();
        EXPECT_EQ(nestedFaults, 0);
        expectWorld(w);
        release(w);
        return met;
    }

    int32_t baseline_ = 0;
    int32_t modesPerListing_ = 0;
};

TEST_F(OutOfMemory, EveryAllocationOfTypicalSequences) {
    for (const Sequence& sequence : sequences()) {
        long k = 1;
        while (runWithFailure(sequence, k) && !HasFatalFailure() && k < 100000) ++k;
        std::printf("%-50s %5ld allocations, each failed once\n", sequence.name, k - 1);
        ASSERT_GT(k, 1) << sequence.name << " made no allocation at all";
        if (HasFailure()) return;  // one sequence's findings at a time
    }
}

}  // namespace
