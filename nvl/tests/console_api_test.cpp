// The console's window through the public operations: what ConsoleUpdate
// shows, frame counting, reopening, keys, modes, and that the library's
// display thread keeps answering callers on any thread (offscreen driver).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "nvl_internal.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kRed = 0x00FF0000, kGreen = 0x0000FF00, kBlue = 0x000000FF;

// Every report, as "<Operation>: <reason>".
std::mutex reportsMutex;
std::vector<std::string> reports;
void record(ErrorHandle error) {
    const char* text = ErrorText(error);
    std::lock_guard lock(reportsMutex);
    reports.push_back(text ? text : "?");
}
std::vector<std::string> takeReports() {
    std::lock_guard lock(reportsMutex);
    return std::exchange(reports, {});
}

class Console : public ::testing::Test {
protected:
    void SetUp() override {
        ErrorSetHandler(&record);
        takeReports();
        live_ = NvlInternal_LiveObjects();
        format_ = FormatCreate(32, kRed, kGreen, kBlue, 0);
    }
    void TearDown() override {
        FormatDestroy(format_);
        ErrorSetHandler(nullptr);
        EXPECT_EQ(takeReports(), std::vector<std::string>{}) << "unexpected reports";
        EXPECT_EQ(NvlInternal_LiveObjects(), live_) << "objects left alive";
    }

    // A console opened in XRGB8888, windowed unless asked otherwise.
    ConsoleHandle open(int32_t w, int32_t h, bool fullscreen = false) {
        ConsoleHandle c = ConsoleCreate();
        EXPECT_EQ(1, ConsoleOption(c, fullscreen ? "fullscreen output" : "windowed output"));
        EXPECT_EQ(1, ConsoleOption(c, ("default width " + std::to_string(w)).c_str()));
        EXPECT_EQ(1, ConsoleOption(c, ("default height " + std::to_string(h)).c_str()));
        EXPECT_EQ(1, ConsoleOpen(c, "console test", format_, 0));
        return c;
    }

    // An XRGB8888 surface of random pixels; `pixels` gets them.
    SurfaceHandle randomSurface(int32_t w, int32_t h, uint32_t seed, std::vector<uint32_t>& pixels) {
        SurfaceHandle s = SurfaceCreate(w, h, format_);
        auto* p = static_cast<uint32_t*>(SurfaceLock(s));
        EXPECT_NE(nullptr, p);
        std::mt19937 gen(seed);
        pixels.resize(size_t(w) * h);
        for (auto& v : pixels) v = gen() & 0xFFFFFF;
        if (p) std::copy(pixels.begin(), pixels.end(), p);
        EXPECT_EQ(1, SurfaceUnlock(s));
        return s;
    }

    static std::vector<uint32_t> shown(ConsoleHandle c, int32_t w, int32_t h) {
        std::vector<uint32_t> frame(size_t(w) * h + 1, 0xDEADBEEF);
        EXPECT_EQ(w * h, NvlInternal_ShownFrame(c, frame.data(), int32_t(frame.size())));
        frame.resize(size_t(w) * h);
        return frame;
    }

    FormatHandle format_ = 0;
    int32_t live_ = 0;
};

// Runs fn on another thread; fails instead of hanging when it takes long.
template <class F>
void withinSeconds(int seconds, F fn) {
    auto done = std::async(std::launch::async, fn);
    ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(seconds))) << "no answer: deadlock?";
    done.get();
}

TEST_F(Console, UpdateShowsWhatWasCopiedWindowedAndFullscreen) {
    for (bool fullscreen : {false, true}) {
        SCOPED_TRACE(fullscreen ? "fullscreen" : "windowed");
        // 320 x 200 on the offscreen desktop: a non-integer scale with bars.
        ConsoleHandle c = open(320, 200, fullscreen);
        std::vector<uint32_t> pixels;
        SurfaceHandle s = randomSurface(320, 200, fullscreen ? 2 : 1, pixels);
        EXPECT_EQ(0, NvlInternal_ShownFrame(c, pixels.data(), 1)) << "nothing shown before the first update";
        EXPECT_EQ(1, SurfaceCopy(s, c));
        EXPECT_EQ(1, ConsoleUpdate(c));
        EXPECT_EQ(pixels, shown(c, 320, 200));
        EXPECT_EQ(1, SurfaceDestroy(s));
        EXPECT_EQ(1, ConsoleDestroy(c));
    }
}

TEST_F(Console, ScaledCopyShowsNearestPixels) {
    // Whole-number factors (up 3 x 2, down 4 x 2): the source is constant in
    // blocks of the down factor, so every nearest-neighbour rule agrees.
    struct Case {
        int32_t sw, sh, cw, ch;
    };
    for (Case k : {Case{20, 15, 60, 30}, Case{128, 64, 32, 32}}) {
        SCOPED_TRACE(std::to_string(k.sw) + "x" + std::to_string(k.sh) + " to " + std::to_string(k.cw) + "x" +
                     std::to_string(k.ch));
        const int32_t bx = std::max(1, k.sw / k.cw), by = std::max(1, k.sh / k.ch);
        std::vector<uint32_t> pixels;
        SurfaceHandle s = randomSurface(k.sw, k.sh, 3, pixels);
        auto* p = static_cast<uint32_t*>(SurfaceLock(s));
        ASSERT_NE(nullptr, p);
        for (int32_t y = 0; y < k.sh; ++y)
            for (int32_t x = 0; x < k.sw; ++x) p[y * k.sw + x] = pixels[(y / by * by) * k.sw + x / bx * bx];
        std::copy(p, p + pixels.size(), pixels.begin());
        EXPECT_EQ(1, SurfaceUnlock(s));

        ConsoleHandle c = open(k.cw, k.ch);
        EXPECT_EQ(1, SurfaceCopy(s, c));
        EXPECT_EQ(1, ConsoleUpdate(c));
        const auto frame = shown(c, k.cw, k.ch);
        int bad = 0;
        for (int32_t y = 0; y < k.ch; ++y)
            for (int32_t x = 0; x < k.cw; ++x) {
                const uint32_t want = pixels[size_t(y * k.sh / k.ch) * k.sw + size_t(x * k.sw / k.cw)];
                if (frame[size_t(y) * k.cw + x] != want && bad++ < 3)
                    ADD_FAILURE() << "(" << x << ", " << y << "): 0x" << std::hex << frame[size_t(y) * k.cw + x]
                                  << ", want 0x" << want;
            }
        EXPECT_EQ(1, SurfaceDestroy(s));
        EXPECT_EQ(1, ConsoleDestroy(c));
    }
}

TEST_F(Console, FramesShownCountsUpdatesAndRepeatedUpdatesShowTheSameFrame) {
    ConsoleHandle c = open(64, 48);
    EXPECT_EQ(0u, NvlInternal_FramesShown(c));
    std::vector<uint32_t> pixels;
    SurfaceHandle s = randomSurface(64, 48, 4, pixels);
    EXPECT_EQ(1, SurfaceCopy(s, c));
    for (uint64_t n = 1; n <= 5; ++n) {
        EXPECT_EQ(1, ConsoleUpdate(c));
        EXPECT_EQ(pixels, shown(c, 64, 48));  // waits until the update is shown
        EXPECT_EQ(n, NvlInternal_FramesShown(c));
    }
    // Updates faster than the display: none is lost from view, the last shows.
    for (int i = 0; i < 200; ++i) EXPECT_EQ(1, ConsoleUpdate(c));
    EXPECT_EQ(pixels, shown(c, 64, 48));
    EXPECT_GT(NvlInternal_FramesShown(c), 5u);
    EXPECT_LE(NvlInternal_FramesShown(c), 205u);
    EXPECT_EQ(1, SurfaceDestroy(s));
    EXPECT_EQ(1, ConsoleDestroy(c));
}

TEST_F(Console, ReopenAfterCloseShowsTheNewWindowsFrames) {
    ConsoleHandle c = open(40, 30);
    std::vector<uint32_t> first, second;
    SurfaceHandle s1 = randomSurface(40, 30, 5, first);
    EXPECT_EQ(1, SurfaceCopy(s1, c));
    EXPECT_EQ(1, ConsoleUpdate(c));
    EXPECT_EQ(first, shown(c, 40, 30));
    EXPECT_EQ(1, ConsoleClose(c));
    EXPECT_EQ(0, NvlInternal_ShownFrame(c, first.data(), int32_t(first.size())));
    EXPECT_EQ(0u, NvlInternal_FramesShown(c));

    // Reopened at another size in 16-bit: its own window, nothing shown yet.
    FormatHandle f565 = FormatCreate(16, 0xF800, 0x07E0, 0x001F, 0);
    EXPECT_EQ(1, ConsoleOption(c, "default width 50"));
    EXPECT_EQ(1, ConsoleOpen(c, "again", f565, 0));
    EXPECT_EQ(50, ConsoleWidth(c));
    EXPECT_EQ(30, ConsoleHeight(c));
    EXPECT_EQ(0u, NvlInternal_FramesShown(c));
    SurfaceHandle s2 = randomSurface(50, 30, 6, second);
    EXPECT_EQ(1, SurfaceCopy(s2, c));
    EXPECT_EQ(1, ConsoleUpdate(c));
    const auto frame = shown(c, 50, 30);
    for (size_t i = 0; i < frame.size(); ++i) {
        // 565 keeps the top 5/6/5 bits of each channel; the window shows them
        // widened by repeating their bits, as SurfaceCopy would.
        const uint32_t p = second[i];
        const uint32_t r = p >> 19 & 0x1F, g = p >> 10 & 0x3F, b = p >> 3 & 0x1F;
        const uint32_t want = (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
        ASSERT_EQ(want, frame[i]) << "pixel " << i << " from 0x" << std::hex << p;
    }
    EXPECT_EQ(1u, NvlInternal_FramesShown(c));
    EXPECT_EQ(1, FormatDestroy(f565));
    EXPECT_EQ(1, SurfaceDestroy(s1));
    EXPECT_EQ(1, SurfaceDestroy(s2));
    EXPECT_EQ(1, ConsoleDestroy(c));  // closes the open window first
}

// Where the window takes the console's format, SurfaceCopy writes into the
// window's next frame and ConsoleUpdate hands it over; elsewhere the back
// buffer is the console's own. Either way every update shows the last copy
// (black before the first), however copies and updates interleave.
TEST_F(Console, UpdatesShowTheLastCopyHoweverCopiesAndUpdatesInterleave) {
    constexpr int32_t w = 37, h = 23;  // odd sizes: rows are not a power of two apart
    FormatHandle bgr = FormatCreate(32, kBlue, kGreen, kRed, 0);
    FormatHandle f565 = FormatCreate(16, 0xF800, 0x07E0, 0x001F, 0);
    const auto same = [](uint32_t p) { return p; };
    const auto swapped = [](uint32_t p) { return (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF); };
    const auto to565 = [](uint32_t p) {
        const uint32_t r = p >> 19 & 0x1F, g = p >> 10 & 0x3F, b = p >> 3 & 0x1F;
        return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
    };
    struct Case {
        const char* name;
        FormatHandle console, surface;  // 0: XRGB8888
        uint32_t (*show)(uint32_t);     // a pixel (as XRGB8888) as the window shows it
    };
    for (const Case& k : {Case{"XRGB console, XRGB surface", 0, 0, same},
                          Case{"XRGB console, BGR surface (converted on the way)", 0, bgr, same},
                          Case{"565 console (the window converts: the console's own buffer)", f565, 0, to565}}) {
        SCOPED_TRACE(k.name);
        ConsoleHandle c = ConsoleCreate();
        EXPECT_EQ(1, ConsoleOption(c, "windowed output"));
        EXPECT_EQ(1, ConsoleOption(c, ("default width " + std::to_string(w)).c_str()));
        EXPECT_EQ(1, ConsoleOption(c, ("default height " + std::to_string(h)).c_str()));
        EXPECT_EQ(1, ConsoleOpen(c, "interleaved", k.console ? k.console : format_, 0));
        // Two surfaces in the case's format; `pixels` as XRGB8888.
        std::vector<uint32_t> pixels[2];
        SurfaceHandle s[2];
        for (int i = 0; i < 2; ++i) {
            s[i] = randomSurface(w, h, 20 + i, pixels[i]);
            if (!k.surface) continue;
            SurfaceHandle other = SurfaceCreate(w, h, k.surface);
            auto* q = static_cast<uint32_t*>(SurfaceLock(other));
            ASSERT_NE(nullptr, q);
            std::transform(pixels[i].begin(), pixels[i].end(), q, swapped);
            EXPECT_EQ(1, SurfaceUnlock(other));
            EXPECT_EQ(1, SurfaceDestroy(s[i]));
            s[i] = other;  // holds the pixels in BGR order
        }
        // a, b: copy that surface; u: update and read back what it shows.
        std::vector<uint32_t> want(size_t(w) * h, 0);
        uint64_t updates = 0;
        for (char op : std::string_view("uuauuabuubuaubbu")) {
            if (op == 'u') {
                EXPECT_EQ(1, ConsoleUpdate(c));
                ++updates;
                ASSERT_EQ(want, shown(c, w, h)) << "update " << updates;
                EXPECT_EQ(updates, NvlInternal_FramesShown(c)) << "every update waited for is shown once";
            } else {
                const int i = op - 'a';
                EXPECT_EQ(1, SurfaceCopy(s[i], c));
                std::transform(pixels[i].begin(), pixels[i].end(), want.begin(), k.show);
            }
        }
        for (SurfaceHandle one : s) EXPECT_EQ(1, SurfaceDestroy(one));
        EXPECT_EQ(1, ConsoleDestroy(c));
    }
    EXPECT_EQ(1, FormatDestroy(bgr));
    EXPECT_EQ(1, FormatDestroy(f565));
}

// Frames of 1 MiB and more are copied into the window on helper threads
// while the display waits for one, and by the caller alone while a frame is
// still queued (and always with the helpers switched off). Either way the
// window shows the last copy, also while two consoles' frames are copied at
// the same time.
TEST_F(Console, LargeFramesShowTheLastCopyQueuedOrNot) {
    constexpr int32_t w = 1031, h = 1033;  // 4.26 MB: odd sizes, and not a whole number of the copy's parts
    std::vector<uint32_t> pixels[2];
    const SurfaceHandle s[2] = {randomSurface(w, h, 40, pixels[0]), randomSurface(w, h, 41, pixels[1])};
    const ConsoleHandle c[2] = {open(w, h), open(w, h)};
    for (int32_t helpers : {1, 0}) withinSeconds(120, [&] {
        NvlInternal_ShareCallerCopies(helpers);
        const auto run = [&](int k) {
            for (int round = 0; round < 10; ++round) {
                SCOPED_TRACE("helpers " + std::to_string(helpers) + ", console " + std::to_string(k) + ", round " +
                             std::to_string(round));
                // Back to back: the later copies find frames queued.
                for (int i : {0, 1, 0, 1, k}) {
                    EXPECT_EQ(1, SurfaceCopy(s[i], c[k]));
                    EXPECT_EQ(1, ConsoleUpdate(c[k]));
                }
                EXPECT_TRUE(pixels[k] == shown(c[k], w, h));
                // After that frame was shown: nothing is queued.
                EXPECT_EQ(1, SurfaceCopy(s[1 - k], c[k]));
                EXPECT_EQ(1, ConsoleUpdate(c[k]));
                EXPECT_TRUE(pixels[1 - k] == shown(c[k], w, h));
            }
        };
        std::thread other(run, 1);
        run(0);
        other.join();
        NvlInternal_ShareCallerCopies(1);
    });
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(1, SurfaceDestroy(s[k]));
        EXPECT_EQ(1, ConsoleDestroy(c[k]));
    }
}

// A frame written into the window but not yet shown, or handed over and not
// yet shown, dies with the window; the reopened console starts black.
TEST_F(Console, CloseOrDestroyWithAFrameHandedOver) {
    std::vector<uint32_t> pixels;
    SurfaceHandle s = randomSurface(64, 40, 30, pixels);
    const std::vector<uint32_t> black(pixels.size(), 0);
    for (const char* before : {"c", "cu", "cuu", "cuc"}) {
        SCOPED_TRACE(before);
        for (bool destroy : {false, true}) {
            ConsoleHandle c = open(64, 40);
            for (const char* op = before; *op; ++op) EXPECT_EQ(1, *op == 'c' ? SurfaceCopy(s, c) : ConsoleUpdate(c));
            if (destroy) {
                EXPECT_EQ(1, ConsoleDestroy(c));
                continue;
            }
            EXPECT_EQ(1, ConsoleClose(c));
            EXPECT_EQ(1, ConsoleOpen(c, "reopened", format_, 0));
            EXPECT_EQ(1, ConsoleUpdate(c));
            EXPECT_EQ(black, shown(c, 64, 40));
            EXPECT_EQ(1, SurfaceCopy(s, c));
            EXPECT_EQ(1, ConsoleUpdate(c));
            EXPECT_EQ(pixels, shown(c, 64, 40));
            EXPECT_EQ(2u, NvlInternal_FramesShown(c));
            EXPECT_EQ(1, ConsoleDestroy(c));
        }
    }
    EXPECT_EQ(1, SurfaceDestroy(s));
}

// Another thread copies and updates while the console is closed, reopened
// and destroyed under it: its calls either work or fail as calls on a closed
// or dead console do.
TEST_F(Console, CloseAndDestroyWhileAnotherThreadCopiesAndUpdates) {
    std::vector<uint32_t> pixels;
    SurfaceHandle s = randomSurface(320, 240, 31, pixels);
    ConsoleHandle c = open(320, 240);
    std::atomic<int> rounds{0};
    std::atomic<bool> stop{false};
    withinSeconds(60, [&] {
        std::thread updater([&] {
            while (!stop) {
                SurfaceCopy(s, c);
                ConsoleUpdate(c);
                if (rounds.fetch_add(1) % 2) ConsoleUpdate(c);  // a repeat now and then
            }
        });
        const auto waitRounds = [&](int more) {
            const int until = rounds + more;
            while (rounds < until) std::this_thread::yield();
        };
        for (int i = 0; i < 20; ++i) {
            waitRounds(3);
            EXPECT_EQ(1, ConsoleClose(c));
            waitRounds(3);  // calls on the closed console fail
            EXPECT_EQ(1, ConsoleOpen(c, "reopened", format_, 0));
        }
        waitRounds(3);
        EXPECT_EQ(pixels, shown(c, 320, 240));
        EXPECT_EQ(1, ConsoleDestroy(c));
        waitRounds(3);
        stop = true;
        updater.join();
    });
    for (const std::string& report : takeReports()) {
        const bool copyOrUpdate = report.starts_with("SurfaceCopy: ") || report.starts_with("ConsoleUpdate: ");
        const bool closedOrDead = report.find("is not open") != std::string::npos ||
                                  report.find("being opened") != std::string::npos ||
                                  report.find("destroyed") != std::string::npos;
        EXPECT_TRUE(copyOrUpdate && closedOrDead) << report;
    }
    EXPECT_EQ(1, SurfaceDestroy(s));
}

TEST_F(Console, KeysAreQueuedBoundedAndOldestFirst) {
    ConsoleHandle c = open(16, 16);
    EXPECT_EQ(0, ConsoleKey(c));
    EXPECT_EQ(1, NvlInternal_InjectKey(c, 'x'));
    EXPECT_NE(0, ConsoleKey(c));
    EXPECT_EQ('x', ConsoleRead(c));
    EXPECT_EQ(0, ConsoleKey(c));
    // More presses than the queue holds: the newest 256 are kept.
    for (int32_t k = 1; k <= 1000; ++k) EXPECT_EQ(1, NvlInternal_InjectKey(c, k));
    std::vector<int32_t> read;
    while (ConsoleKey(c)) read.push_back(ConsoleRead(c));
    ASSERT_EQ(256u, read.size());
    EXPECT_EQ(745, read.front());
    EXPECT_EQ(1000, read.back());
    EXPECT_EQ(0, ConsoleRead(c));
    EXPECT_EQ(1, ConsoleDestroy(c));
}

TEST_F(Console, ModesAreListedWhileConsolesAreOpenAndEnd) {
    ConsoleHandle open1 = open(32, 32);
    ConsoleHandle c = ConsoleCreate();
    int32_t n = 0;
    while (n < 1000 && ModeValid(ConsoleMode(c, n))) {
        FormatHandle f = ModeFormat(ConsoleMode(c, n));
        EXPECT_GT(FormatBits(f), 0) << "mode " << n << ": a mode SDL cannot describe is not listed";
        ++n;
    }
    EXPECT_GT(n, 0);
    EXPECT_LT(n, 1000);
    EXPECT_EQ(0, ModeValid(ConsoleMode(c, n)));
    EXPECT_EQ(1, ConsoleDestroy(c));  // its modes die with it
    EXPECT_EQ(1, ConsoleDestroy(open1));
}

TEST_F(Console, IdleConsoleStillAnswers) {
    ConsoleHandle c = open(80, 60);
    std::vector<uint32_t> pixels;
    SurfaceHandle s = randomSurface(80, 60, 7, pixels);
    EXPECT_EQ(1, SurfaceCopy(s, c));
    EXPECT_EQ(1, ConsoleUpdate(c));
    std::this_thread::sleep_for(3s);
    withinSeconds(10, [&] {
        EXPECT_EQ(pixels, shown(c, 80, 60));
        EXPECT_EQ(1, ConsoleUpdate(c));
        EXPECT_EQ(pixels, shown(c, 80, 60));
        EXPECT_EQ(0, ConsoleKey(c));
        EXPECT_EQ(1, ModeValid(ConsoleMode(c, 0)));
        EXPECT_EQ(1, ConsoleClose(c));
    });
    EXPECT_EQ(1, SurfaceDestroy(s));
    EXPECT_EQ(1, ConsoleDestroy(c));
}

TEST_F(Console, CallsFromManyThreadsWhileFramesFlow) {
    ConsoleHandle c = open(100, 80);
    std::vector<uint32_t> pixels;
    SurfaceHandle s = randomSurface(100, 80, 8, pixels);
    EXPECT_EQ(1, SurfaceCopy(s, c));
    EXPECT_EQ(1, ConsoleUpdate(c));  // something is shown before the reader asks
    std::atomic<bool> stop{false};
    withinSeconds(60, [&] {
        std::thread updater([&] {
            while (!stop) {
                SurfaceCopy(s, c);
                ConsoleUpdate(c);
            }
        });
        std::thread keys([&] {
            for (int i = 0; i < 2000; ++i) {
                NvlInternal_InjectKey(c, 'k');
                ConsoleKey(c);
                ConsoleRead(c);
            }
        });
        std::vector<uint32_t> frame(pixels.size());
        for (int i = 0; i < 50; ++i) {
            EXPECT_EQ(int32_t(frame.size()), NvlInternal_ShownFrame(c, frame.data(), int32_t(frame.size())));
            EXPECT_EQ(pixels, frame);
        }
        keys.join();
        stop = true;
        updater.join();
    });
    EXPECT_GT(NvlInternal_FramesShown(c), 0u);
    EXPECT_EQ(1, SurfaceDestroy(s));
    EXPECT_EQ(1, ConsoleDestroy(c));
}

// The error procedure may use the console, window and all, from inside a
// failing call.
ConsoleHandle reentrantConsole = 0;
std::vector<uint32_t>* reentrantFrame = nullptr;
int reentrantCalls = 0;
void showFromInsideTheReport(ErrorHandle) {
    ++reentrantCalls;
    ConsoleUpdate(reentrantConsole);
    NvlInternal_ShownFrame(reentrantConsole, reentrantFrame->data(), int32_t(reentrantFrame->size()));
}

TEST_F(Console, ErrorProcedureCanShowFrames) {
    ConsoleHandle c = open(24, 24);
    std::vector<uint32_t> pixels, frame(24 * 24);
    SurfaceHandle s = randomSurface(24, 24, 9, pixels);
    EXPECT_EQ(1, SurfaceCopy(s, c));
    reentrantConsole = c;
    reentrantFrame = &frame;
    ErrorSetHandler(&showFromInsideTheReport);
    withinSeconds(10, [&] { EXPECT_EQ(0, ConsoleOpen(c, "already open", format_, 0)); });
    ErrorSetHandler(&record);
    EXPECT_EQ(1, reentrantCalls);
    EXPECT_EQ(pixels, frame);
    EXPECT_EQ(1, SurfaceDestroy(s));
    EXPECT_EQ(1, ConsoleDestroy(c));
}

TEST(ConsoleDeathTest, ExitWithAnOpenConsoleIsClean) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FormatHandle f = FormatCreate(32, kRed, kGreen, kBlue, 0);
            ConsoleHandle c = ConsoleCreate();
            ConsoleOption(c, "windowed output");
            if (!ConsoleOpen(c, "left open", f, 0)) std::_Exit(3);
            ConsoleUpdate(c);
            NvlInternal_InjectKey(c, 'q');
            std::exit(0);  // as the tester does: nothing closed or destroyed
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
