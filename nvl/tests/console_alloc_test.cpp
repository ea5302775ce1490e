// The display engine when memory runs out. This program replaces operator
// new so that the k-th allocation from some point on fails (or every one
// does, for a while), and drives the engine's operations (open, present,
// read back, list modes, close) through each k: every call either succeeds
// or fails cleanly (a reason, or std::bad_alloc for the caller to report),
// the process stays alive, and no window is left open that nobody owns.
// Runs under SDL's offscreen driver; the engine's sources are compiled in.
#include "display/display.hpp"
#include "display/test_support.hpp"
#include "replace_new.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

namespace {

std::atomic<long> allocations{0};
std::atomic<long> failAt{0};  // > 0: the allocation with this number fails
std::atomic<bool> failAll{false};

bool failNow() {
    const long n = allocations.fetch_add(1, std::memory_order_relaxed) + 1;
    return failAll.load(std::memory_order_relaxed) || n == failAt.load(std::memory_order_relaxed);
}

}  // namespace

// Every form of operator new comes here (replace_new.hpp); deletes free.
void* testAllocate(std::size_t size, std::size_t alignment) noexcept {
    return failNow() ? nullptr : allocateBlock(size, alignment);
}
void testRelease(void* p) noexcept { std::free(p); }

namespace {

namespace display = nvl::display;
using namespace std::chrono_literals;

// Fails the k-th allocation made while it lives (counted from its start).
struct FailingAt {
    explicit FailingAt(long k) {
        allocations = 0;
        failAt = k;
    }
    ~FailingAt() { failAt = 0; }
    bool reached() const { return allocations.load() >= failAt.load(); }
};

// Allocations made while it lives.
struct Counting {
    Counting() { allocations = 0; }
    long count() const { return allocations.load(); }
};

display::WindowOptions windowed(nvl::PixelFormat layout = {}) {
    display::WindowOptions o;
    o.title = "allocation test";
    o.width = 24;
    o.height = 16;
    o.fullscreen = false;
    o.layout = layout;
    return o;
}

std::vector<uint8_t> frameOf(const display::WindowOptions& o, uint8_t value) {
    return std::vector<uint8_t>(size_t(o.width) * o.height * o.layout.bytesPerPixel(), value);
}

// The window shows this frame (all of its pixels one value, 0x00RRGGBB).
void expectShows(display::Window& w, const display::WindowOptions& o, uint8_t value, uint32_t xrgb) {
    const auto frame = frameOf(o, value);
    w.present(frame.data());
    std::vector<uint32_t> shown;
    ASSERT_TRUE(lastShown(w, shown));
    EXPECT_EQ(std::vector<uint32_t>(size_t(o.width) * o.height, xrgb), shown);
}

const nvl::PixelFormat kRgb565{16, 0xF800, 0x07E0, 0x001F, 0};

TEST(EngineOutOfMemory, OpenFailsCleanlyAtEveryAllocation) {
    // Both the layout SDL takes as it is and one the engine converts.
    for (const auto layout : {nvl::PixelFormat{}, kRgb565}) {
        const auto o = windowed(layout);
        const size_t before = display::openWindows();
        long k = 1;
        for (;; ++k) {
            std::unique_ptr<display::Window> w;
            nvl::Failure reason;
            bool threw = false;
            bool reached = false;
            {
                FailingAt failing(k);
                try {
                    w = display::Window::open(o, reason);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                reached = failing.reached();
            }
            SCOPED_TRACE("allocation " + std::to_string(k));
            if (w) {
                EXPECT_EQ(before + 1, display::openWindows());
                expectShows(*w, o, 0xFF, 0xFFFFFF);
            } else {
                EXPECT_TRUE(threw || bool(reason)) << "a failure with no reason";
                EXPECT_EQ(before, display::openWindows()) << "a window left open that nobody owns";
            }
            w.reset();
            EXPECT_EQ(before, display::openWindows());
            if (!reached) break;  // the k-th allocation never came: the sweep is through
        }
        EXPECT_GT(k, 3);
        std::printf("open: %ld allocations swept\n", k - 1);
    }
}

TEST(EngineOutOfMemory, PresentKeysAndCloseAllocateNothing) {
    const auto o = windowed(kRgb565);
    const size_t before = display::openWindows();
    nvl::Failure reason;
    auto w = display::Window::open(o, reason);
    ASSERT_TRUE(w) << reason.reason();
    const auto frame = frameOf(o, 0xFF);
    {
        Counting counting;
        for (int i = 0; i < 20; ++i) {
            w->present(frame.data());
            injectKey(*w, i + 1);
        }
        while (w->keyWaiting()) w->readKey();
        w.reset();
        EXPECT_EQ(0, counting.count()) << "present, keys and close made allocations (close runs in destructors)";
    }
    EXPECT_EQ(before, display::openWindows());
}

TEST(EngineOutOfMemory, ReadBackAndModeListingFailCleanly) {
    const auto o = windowed();
    nvl::Failure reason;
    auto w = display::Window::open(o, reason);
    ASSERT_TRUE(w) << reason.reason();
    for (long k = 1;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        std::vector<display::Mode> modes(1);
        modes[0].width = 12345;  // left alone by a listing that fails
        std::vector<uint32_t> shown;
        bool listed = false, threw = false, reached = false;
        {
            FailingAt failing(k);
            try {
                listed = display::listModes(modes, reason);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            reached = failing.reached();
        }
        if (threw) {
            ASSERT_EQ(1u, modes.size());
            EXPECT_EQ(12345, modes[0].width);
        } else {
            EXPECT_TRUE(listed) << reason.reason();
            EXPECT_FALSE(modes.empty());
        }
        if (!reached) break;
    }
    const auto frame = frameOf(o, 0x80);
    w->present(frame.data());
    for (long k = 1;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        std::vector<uint32_t> shown;
        bool ok = false, threw = false, reached = false;
        {
            FailingAt failing(k);
            try {
                ok = lastShown(*w, shown);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            reached = failing.reached();
        }
        EXPECT_TRUE(ok || threw);
        if (!reached) break;
    }
    expectShows(*w, o, 0x20, 0x202020);
}

TEST(EngineOutOfMemory, TheThreadKeepsServingWhileEveryAllocationFails) {
    const auto o = windowed();
    nvl::Failure reason;
    auto w = display::Window::open(o, reason);
    ASSERT_TRUE(w) << reason.reason();
    std::vector<SDL_Event> events;
    for (Uint32 id = 1; id < 1024; ++id) {  // every window id in use so far: one of them is this window
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = id;
        e.window.event = SDL_WINDOWEVENT_EXPOSED;
        events.push_back(e);
        e = SDL_Event{};
        e.type = SDL_KEYDOWN;
        e.key.windowID = id;
        e.key.keysym.sym = SDLK_k;
        events.push_back(e);
    }
    const auto frame = frameOf(o, 0x33);
    display::takePumpStats();
    failAll = true;
    for (auto& e : events) SDL_PushEvent(&e);
    for (int i = 0; i < 50; ++i) {
        w->present(frame.data());
        std::this_thread::sleep_for(2ms);
    }
    failAll = false;
    EXPECT_GT(display::takePumpStats().pumps, 5u) << "the thread stopped serving events";
    for (int i = 0; i < 300 && !w->keyWaiting(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(SDLK_k, w->readKey()) << "the key pressed while memory ran out";
    expectShows(*w, o, 0x44, 0x444444);
}

}  // namespace
