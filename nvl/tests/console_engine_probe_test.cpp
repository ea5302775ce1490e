// Only the engine thread may talk to SDL: a caller thread inside SDL can meet
// an X error there, and Xlib's handler then ends the process in the middle of
// the engine's work. This program defines the SDL functions the engine uses
// (and those of SDL's event queue) itself, so that the engine's calls, which
// are linked into it, come here first: each notes which thread it came from
// and goes on to SDL's own function.
#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <thread>
#include <vector>

#include "display/display.hpp"
#include "display/test_support.hpp"

namespace {

std::atomic<bool> watching{false};
std::atomic<int> fromEngine{0}, fromCallers{0};
std::mutex firstMutex;
std::string firstFromCaller;

bool onEngineThread() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::strcmp(name, "nvl-display") == 0;
}

// Set in a death test: the engine's next SDL_RenderPresent ends the process
// with this code from the engine thread, as Xlib's default error handler
// does with 1 from inside the SDL call that met an X error.
std::atomic<int> exitInRenderPresent{-1};

void entered(const char* function) {
    if (exitInRenderPresent.load() >= 0 && std::strcmp(function, "SDL_RenderPresent") == 0 && onEngineThread())
        std::exit(exitInRenderPresent.load());
    if (!watching.load()) return;
    if (onEngineThread()) {
        ++fromEngine;
    } else if (fromCallers++ == 0) {
        std::lock_guard lock(firstMutex);
        firstFromCaller = function;
    }
}

template <class F>
F next(const char* function) {
    void* f = dlsym(RTLD_NEXT, function);
    if (!f) {
        std::fprintf(stderr, "probe: no SDL function %s after this program's (%s)\n", function, dlerror());
        std::abort();
    }
    return reinterpret_cast<F>(f);
}

}  // namespace

#define NVL_PROBE(ret, name, params, args)                                \
    extern "C" ret name params {                                          \
        entered(#name);                                                   \
        static const auto real = next<decltype(&name)>(#name);            \
        return real args;                                                 \
    }

NVL_PROBE(SDL_Renderer*, SDL_CreateRenderer, (SDL_Window * w, int i, Uint32 f), (w, i, f))
NVL_PROBE(SDL_Texture*, SDL_CreateTexture, (SDL_Renderer * r, Uint32 f, int a, int w, int h), (r, f, a, w, h))
NVL_PROBE(SDL_Window*, SDL_CreateWindow, (const char* t, int x, int y, int w, int h, Uint32 f), (t, x, y, w, h, f))
NVL_PROBE(void, SDL_DestroyRenderer, (SDL_Renderer * r), (r))
NVL_PROBE(void, SDL_DestroyTexture, (SDL_Texture * t), (t))
NVL_PROBE(void, SDL_DestroyWindow, (SDL_Window * w), (w))
NVL_PROBE(int, SDL_GetDesktopDisplayMode, (int d, SDL_DisplayMode* m), (d, m))
NVL_PROBE(int, SDL_GetDisplayBounds, (int d, SDL_Rect* r), (d, r))
NVL_PROBE(int, SDL_GetDisplayMode, (int d, int i, SDL_DisplayMode* m), (d, i, m))
NVL_PROBE(const char*, SDL_GetError, (void), ())
NVL_PROBE(int, SDL_GetNumDisplayModes, (int d), (d))
NVL_PROBE(int, SDL_GetRendererInfo, (SDL_Renderer * r, SDL_RendererInfo* i), (r, i))
NVL_PROBE(int, SDL_GetRendererOutputSize, (SDL_Renderer * r, int* w, int* h), (r, w, h))
NVL_PROBE(Uint32, SDL_GetWindowID, (SDL_Window * w), (w))
NVL_PROBE(SDL_Surface*, SDL_GetWindowSurface, (SDL_Window * w), (w))
NVL_PROBE(int, SDL_InitSubSystem, (Uint32 f), (f))
NVL_PROBE(Uint32, SDL_MasksToPixelFormatEnum, (int b, Uint32 r, Uint32 g, Uint32 bl, Uint32 a), (b, r, g, bl, a))
NVL_PROBE(SDL_bool, SDL_PixelFormatEnumToMasks, (Uint32 f, int* b, Uint32* r, Uint32* g, Uint32* bl, Uint32* a),
          (f, b, r, g, bl, a))
NVL_PROBE(void, SDL_Quit, (void), ())
NVL_PROBE(void, SDL_QuitSubSystem, (Uint32 f), (f))
NVL_PROBE(int, SDL_RenderClear, (SDL_Renderer * r), (r))
NVL_PROBE(int, SDL_RenderCopy, (SDL_Renderer * r, SDL_Texture* t, const SDL_Rect* s, const SDL_Rect* d), (r, t, s, d))
NVL_PROBE(int, SDL_RenderFlush, (SDL_Renderer * r), (r))
NVL_PROBE(void, SDL_RenderPresent, (SDL_Renderer * r), (r))
NVL_PROBE(int, SDL_RenderReadPixels, (SDL_Renderer * r, const SDL_Rect* re, Uint32 f, void* p, int pi),
          (r, re, f, p, pi))
NVL_PROBE(SDL_bool, SDL_SetHint, (const char* n, const char* v), (n, v))
NVL_PROBE(int, SDL_SetRenderDrawColor, (SDL_Renderer * r, Uint8 re, Uint8 g, Uint8 b, Uint8 a), (r, re, g, b, a))
NVL_PROBE(int, SDL_SetRenderTarget, (SDL_Renderer * r, SDL_Texture* t), (r, t))
NVL_PROBE(int, SDL_SetTextureBlendMode, (SDL_Texture * t, SDL_BlendMode m), (t, m))
NVL_PROBE(void, SDL_StopTextInput, (void), ())
NVL_PROBE(int, SDL_UpdateTexture, (SDL_Texture * t, const SDL_Rect* r, const void* p, int pi), (t, r, p, pi))
NVL_PROBE(int, SDL_UpdateWindowSurface, (SDL_Window * w), (w))
NVL_PROBE(Uint32, SDL_WasInit, (Uint32 f), (f))
// The event queue: what a caller would use to wake a thread waiting in SDL.
NVL_PROBE(int, SDL_PushEvent, (SDL_Event * e), (e))
NVL_PROBE(int, SDL_PeepEvents, (SDL_Event * e, int n, SDL_eventaction a, Uint32 lo, Uint32 hi), (e, n, a, lo, hi))
NVL_PROBE(void, SDL_PumpEvents, (void), ())
NVL_PROBE(int, SDL_PollEvent, (SDL_Event * e), (e))
NVL_PROBE(int, SDL_WaitEvent, (SDL_Event * e), (e))
NVL_PROBE(int, SDL_WaitEventTimeout, (SDL_Event * e, int t), (e, t))
NVL_PROBE(Uint32, SDL_RegisterEvents, (int n), (n))

namespace {

namespace display = nvl::display;

// Everything a program does with a console, from one caller thread.
void useAWindow(nvl::PixelFormat layout, int seed, std::atomic<int>& failures) {
    display::WindowOptions o;
    o.title = "probe";
    o.width = 40 + seed;
    o.height = 30;
    o.fullscreen = false;
    o.layout = layout;
    nvl::Failure reason;
    auto w = display::Window::open(o, reason);
    if (!w) {
        ++failures;
        return;
    }
    std::vector<uint8_t> frame(size_t(o.width) * o.height * layout.bytesPerPixel());
    std::vector<uint32_t> shown;
    for (int i = 0; i < 100; ++i) {
        std::fill(frame.begin(), frame.end(), uint8_t(seed * 31 + i));
        w->present(frame.data());
        injectKey(*w, i + 1);
        if (!w->keyWaiting() || w->readKey() != i + 1) ++failures;
        if (i % 25 == 0 && !lastShown(*w, shown)) ++failures;
        (void)framesShown(*w);
    }
    std::vector<display::Mode> modes;
    if (!display::listModes(modes, reason)) ++failures;
}

TEST(EngineThread, CallersNeverEnterSdl) {
    fromEngine = 0;
    fromCallers = 0;
    watching = true;
    std::atomic<int> failures{0};
    {
        // Two callers at once, one of them in a layout the engine converts.
        std::thread a(useAWindow, nvl::PixelFormat{}, 1, std::ref(failures));
        std::thread b(useAWindow, nvl::PixelFormat{16, 0xF800, 0x07E0, 0x001F, 0}, 2, std::ref(failures));
        a.join();
        b.join();
    }
    useAWindow(nvl::PixelFormat{}, 3, failures);  // and from the test's own thread
    watching = false;
    EXPECT_EQ(0, failures.load());
    EXPECT_GT(fromEngine.load(), 0) << "the probes did not see the engine's SDL calls";
    std::lock_guard lock(firstMutex);
    EXPECT_EQ(0, fromCallers.load()) << "SDL entered from a caller's thread, first " << firstFromCaller;
}

TEST(EngineThreadDeathTest, ExitFromTheEngineThreadEndsTheProcessCleanly) {
    // The exit-time shutdown runs on the engine thread itself: it must neither
    // wait for that thread nor throw (joining oneself), and the process ends
    // with the code given to exit().
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            display::WindowOptions o;
            o.title = "probe";
            o.width = 16;
            o.height = 16;
            o.fullscreen = false;
            nvl::Failure reason;
            auto w = display::Window::open(o, reason);
            if (!w) std::_Exit(3);
            exitInRenderPresent = 7;
            const std::vector<uint8_t> frame(16 * 16 * 4, 0x42);
            w->present(frame.data());
            std::vector<uint32_t> shown;
            lastShown(*w, shown);  // answered or not: the process is ending
            for (;;) pause();
        },
        ::testing::ExitedWithCode(7), "");
}

}  // namespace
