// Error procedures that call back into the library, reports from many
// threads, and surfaces used concurrently.
#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include "core_support.hpp"

using namespace coretest;

namespace {

// What the nesting procedure saw, per depth.
struct Nesting {
    std::vector<std::string> texts;   // ErrorText of each report, in the order they began
    std::vector<std::string> after;   // ErrorText of the outer error after the nested report returned
    std::vector<ErrorHandle> handles;
    int depth = 0;
};
Nesting nesting;

// Calls more operations from inside a report: one that works, one that fails
// (a nested report), two levels deep.
void nestingProcedure(ErrorHandle error) {
    const char* text = ErrorText(error);
    nesting.texts.push_back(text ? text : "<null>");
    nesting.handles.push_back(error);
    if (nesting.depth < 2) {
        ++nesting.depth;
        FormatHandle f = FormatCreate(32, kRed, kGreen, kBlue, 0);  // works inside a report
        EXPECT_NE(f, 0u);
        EXPECT_EQ(FormatBits(f), 32);
        EXPECT_EQ(SurfaceLock(f), nullptr);  // fails: a nested report
        EXPECT_EQ(FormatDestroy(f), 1);
        --nesting.depth;
    }
    const char* again = ErrorText(error);  // still valid after the nested report
    nesting.after.push_back(again ? again : "<null>");
}

TEST_F(CoreTest, ProcedureMayCallTheLibraryAndFailAgain) {
    nesting = {};
    ErrorSetHandler(&nestingProcedure);
    ErrorSetHandler(&nestingProcedure);  // the same procedure again is fine
    const int32_t live = NvlInternal_LiveObjects();
    EXPECT_EQ(SurfaceUnlock(0), 0);
    ErrorSetHandler(&Reports::procedure);

    ASSERT_EQ(nesting.texts.size(), 3u) << "one outer report and one nested per level";
    EXPECT_EQ(nesting.texts[0], "SurfaceUnlock: no surface (handle 0)");
    EXPECT_TRUE(nesting.texts[1].starts_with("SurfaceLock: handle ")) << nesting.texts[1];
    EXPECT_TRUE(nesting.texts[1].ends_with(" is not a surface (it is a format)")) << nesting.texts[1];
    EXPECT_TRUE(nesting.texts[2].ends_with(" is not a surface (it is a format)")) << nesting.texts[2];
    // Innermost first: each report's text outlives the reports nested in it.
    EXPECT_EQ(nesting.after, (std::vector<std::string>{nesting.texts[2], nesting.texts[1], nesting.texts[0]}));
    EXPECT_EQ(std::set<ErrorHandle>(nesting.handles.begin(), nesting.handles.end()).size(), 3u);
    EXPECT_EQ(NvlInternal_LiveObjects(), live) << "every error died with its report";
    for (ErrorHandle e : nesting.handles) EXPECT_EQ(ErrorText(e), nullptr);
    EXPECT_EQ(Reports::get().take().size(), 3u) << "stale error handles are reported";
}

// A procedure that installs another procedure and changes objects.
SurfaceHandle victim;
void rudeProcedure(ErrorHandle) {
    ErrorSetHandler(&Reports::procedure);
    EXPECT_EQ(SurfaceUnlock(victim), 1);
    EXPECT_EQ(SurfaceDestroy(victim), 1);
}

TEST_F(CoreTest, ProcedureMayChangeTheLibraryUnderTheFailingCall) {
    FormatHandle f = FormatCreate(32, kRed, kGreen, kBlue, 0);
    victim = SurfaceCreate(4, 4, f);
    ASSERT_NE(SurfaceLock(victim), nullptr);
    ErrorSetHandler(&rudeProcedure);
    EXPECT_EQ(SurfaceDestroy(victim), 0);  // reported to rudeProcedure, which destroys it
    EXPECT_EQ(SurfaceWidth(victim), 0);
    expectReports({"SurfaceWidth: surface " + hex(victim) + " was destroyed"});
    EXPECT_EQ(FormatDestroy(f), 1);
}

TEST_F(CoreTest, ReportsArriveOnTheCallersThread) {
    static std::atomic<int> wrongThread{0};
    static thread_local bool insideWorker = false;
    ErrorSetHandler([](ErrorHandle e) {
        if (!insideWorker) ++wrongThread;
        Reports::procedure(e);
    });
    constexpr int kThreads = 6, kCalls = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            insideWorker = true;
            for (int i = 0; i < kCalls; ++i) EXPECT_EQ(FormatBits(0x1236), 0);
        });
    for (auto& t : threads) t.join();
    ErrorSetHandler(&Reports::procedure);
    EXPECT_EQ(wrongThread.load(), 0);
    auto reports = Reports::get().take();
    EXPECT_EQ(reports.size(), size_t(kThreads * kCalls)) << "exactly one report per failing call";
    for (const auto& r : reports) ASSERT_EQ(r, "FormatBits: handle 0x00001236 is unknown");
}

// Several threads create, lock, fill, unlock, copy and destroy surfaces at
// once, and misuse each other's; the sanitizer build checks for races on
// memory and leaks.
TEST_F(CoreTest, SurfacesFromManyThreads) {
    FormatHandle shared = FormatCreate(32, kRed, kGreen, kBlue, 0);
    std::atomic<int> wrong{0};
    constexpr int kThreads = 8, kRounds = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            FormatHandle own = FormatCreate(16, 0xF800, 0x07E0, 0x001F, 0);
            for (int i = 0; i < kRounds; ++i) {
                const int32_t w = 1 + (t * 7 + i) % 61, h = 1 + (i * 3) % 37;
                SurfaceHandle s = SurfaceCreate(w, h, i % 2 ? shared : own);
                auto* p = static_cast<unsigned char*>(SurfaceLock(s));
                if (!p) {
                    ++wrong;
                    continue;
                }
                const size_t bytes = size_t(w) * size_t(h) * (i % 2 ? 4 : 2);
                std::memset(p, t + 1, bytes);
                if (SurfaceLock(s) != nullptr) ++wrong;  // a report from this thread
                if (SurfaceWidth(s) != w || SurfaceHeight(s) != h) ++wrong;
                for (size_t k = 0; k < bytes; ++k)
                    if (p[k] != t + 1) {
                        ++wrong;
                        break;
                    }
                if (SurfaceUnlock(s) != 1 || SurfaceDestroy(s) != 1) ++wrong;
                if (SurfaceDestroy(s) != 0) ++wrong;  // and another
            }
            if (FormatDestroy(own) != 1) ++wrong;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    auto reports = Reports::get().take();
    EXPECT_EQ(reports.size(), size_t(2 * kThreads * kRounds));
    EXPECT_EQ(FormatDestroy(shared), 1);
}

// Consoles opened, fed and closed from several threads at once, with one
// thread asking a shared console the whole time.
TEST_F(CoreTest, ConsolesFromManyThreads) {
    FormatHandle f = FormatCreate(32, kRed, kGreen, kBlue, 0);
    ConsoleHandle shared = ConsoleCreate();
    ASSERT_EQ(ConsoleOption(shared, "windowed output"), 1);
    ASSERT_EQ(ConsoleOption(shared, "default width 32"), 1);
    ASSERT_EQ(ConsoleOption(shared, "default height 32"), 1);
    std::atomic<bool> done{false};
    std::atomic<int> opened{0};
    std::thread asker([&] {
        while (!done) {
            ConsoleWidth(shared);  // open or not: either answer or a report
            ConsoleKey(shared);
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            SurfaceHandle s = SurfaceCreate(16, 16, f);
            for (int i = 0; i < 5; ++i) {
                if (ConsoleOpen(shared, "race", f, 0) == 1) {
                    ++opened;
                    SurfaceCopy(s, shared);
                    ConsoleUpdate(shared);
                    ConsoleClose(shared);
                }
            }
            SurfaceDestroy(s);
        });
    for (auto& t : threads) t.join();
    done = true;
    asker.join();
    EXPECT_GT(opened.load(), 0);
    for (const auto& r : Reports::get().take())
        EXPECT_TRUE(r.find("is not open") != std::string::npos || r.find("is already open") != std::string::npos ||
                    r.find("is being opened by another call") != std::string::npos)
            << r;
    EXPECT_EQ(ConsoleDestroy(shared), 1);
    EXPECT_EQ(FormatDestroy(f), 1);
}

}  // namespace
