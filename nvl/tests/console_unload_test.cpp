// Unloading the library while a console is open stops its display thread,
// closes the window, releases every object and leaves SDL; loading it again
// starts afresh. The library is loaded with dlopen (this program does not
// link it), path from NVL_LIBRARY_PATH. This program's operator new and
// delete (exported, so the library's allocations come here too) count the
// blocks that are live.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "nvl.h"
#include "proc_status.hpp"
#include "replace_new.hpp"

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapCountsMeanSomething = false;  // the sanitizer's allocator keeps no such counts
#else
constexpr bool kHeapCountsMeanSomething = true;
#endif

namespace {
std::atomic<long> liveBlocks{0};

}  // namespace

void* testAllocate(std::size_t size, std::size_t alignment) noexcept {
    void* p = allocateBlock(size, alignment);
    if (p) ++liveBlocks;
    return p;
}
void testRelease(void* p) noexcept {
    if (!p) return;
    --liveBlocks;
    std::free(p);
}

namespace {

long residentKiB() { return testkit::procStatus("VmRSS"); }

// Bytes malloc has handed out and not had back (its arenas and its own maps).
long heapInUseKiB() {
    const struct mallinfo2 m = mallinfo2();
    return long((m.uordblks + m.hblkhd) / 1024);
}

int threadCount() { return int(testkit::procStatus("Threads")); }

// The thread count once threads that were joined have left it too: a joined
// thread's task can still be counted for a moment, on a loaded machine
// (Wayland's GL driver ends a dozen at unload).
int threadCountSettlingTo(int expected) {
    int count = threadCount();
    for (int i = 0; i < 200 && count != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = threadCount();
    }
    return count;
}

bool libraryMapped() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("libnvl.so") != std::string::npos) return true;
    return false;
}

template <class F>
F symbol(void* library, const char* name) {
    return reinterpret_cast<F>(dlsym(library, name));
}

// The operations the cycles use, looked up in one loaded copy of the library.
struct Loaded {
    void* library;
    decltype(&FormatCreate) formatCreate = symbol<decltype(&FormatCreate)>(library, "FormatCreate");
    decltype(&FormatDestroy) formatDestroy = symbol<decltype(&FormatDestroy)>(library, "FormatDestroy");
    decltype(&ConsoleCreate) consoleCreate = symbol<decltype(&ConsoleCreate)>(library, "ConsoleCreate");
    decltype(&ConsoleOption) consoleOption = symbol<decltype(&ConsoleOption)>(library, "ConsoleOption");
    decltype(&ConsoleOpen) consoleOpen = symbol<decltype(&ConsoleOpen)>(library, "ConsoleOpen");
    decltype(&ConsoleClose) consoleClose = symbol<decltype(&ConsoleClose)>(library, "ConsoleClose");
    decltype(&ConsoleUpdate) consoleUpdate = symbol<decltype(&ConsoleUpdate)>(library, "ConsoleUpdate");
    decltype(&ConsoleMode) consoleMode = symbol<decltype(&ConsoleMode)>(library, "ConsoleMode");
    decltype(&ConsoleDestroy) consoleDestroy = symbol<decltype(&ConsoleDestroy)>(library, "ConsoleDestroy");
    decltype(&ModeFormat) modeFormat = symbol<decltype(&ModeFormat)>(library, "ModeFormat");
    decltype(&SurfaceCreate) surfaceCreate = symbol<decltype(&SurfaceCreate)>(library, "SurfaceCreate");
    decltype(&SurfaceCopy) surfaceCopy = symbol<decltype(&SurfaceCopy)>(library, "SurfaceCopy");
    decltype(&SurfaceDestroy) surfaceDestroy = symbol<decltype(&SurfaceDestroy)>(library, "SurfaceDestroy");
    int32_t (*shownFrame)(ConsoleHandle, uint32_t*, int32_t) =
        symbol<int32_t (*)(ConsoleHandle, uint32_t*, int32_t)>(library, "NvlInternal_ShownFrame");

    bool complete() const {
        return formatCreate && formatDestroy && consoleCreate && consoleOption && consoleOpen && consoleClose &&
               consoleUpdate && consoleMode && consoleDestroy && modeFormat && surfaceCreate && surfaceCopy &&
               surfaceDestroy && shownFrame;
    }
};

// Loads the library, opens a console (windowed, width x height), shows a
// frame, makes and lists more objects, and unloads it, with all of them
// still live or after destroying everything.
void openShowAndUnload(bool leaveOpen, int32_t width = 64, int32_t height = 48) {
    void* library = dlopen(NVL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << dlerror();
    const Loaded op{library};
    ASSERT_TRUE(op.complete());

    FormatHandle format = op.formatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    ConsoleHandle console = op.consoleCreate();
    ASSERT_EQ(1, op.consoleOption(console, "windowed output"));
    ASSERT_EQ(1, op.consoleOption(console, ("default width " + std::to_string(width)).c_str()));
    ASSERT_EQ(1, op.consoleOption(console, ("default height " + std::to_string(height)).c_str()));
    ASSERT_EQ(1, op.consoleOpen(console, "unload", format, 0));
    ASSERT_EQ(1, op.consoleUpdate(console));
    const size_t pixels = size_t(width) * size_t(height);
    std::vector<uint32_t> frame(pixels, 1);
    ASSERT_EQ(int32_t(pixels), op.shownFrame(console, frame.data(), int32_t(frame.size())));
    EXPECT_EQ(std::vector<uint32_t>(pixels, 0), frame) << "an update before any copy shows black";
    EXPECT_GT(threadCount(), 1) << "the display thread runs";
    SurfaceHandle surface = op.surfaceCreate(width, height, format);
    ASSERT_EQ(1, op.surfaceCopy(surface, console));
    ASSERT_NE(0u, op.modeFormat(op.consoleMode(console, 0)));
    // A burst of formats, so that the handle table has grown its buckets.
    std::vector<FormatHandle> burst;
    for (int i = 0; i < 100; ++i) burst.push_back(op.formatCreate(16, 0xF800, 0x07E0, 0x001F, 0));

    if (!leaveOpen) {
        for (FormatHandle f : burst) EXPECT_EQ(1, op.formatDestroy(f));
        EXPECT_EQ(1, op.surfaceDestroy(surface));
        EXPECT_EQ(1, op.consoleDestroy(console));
        EXPECT_EQ(1, op.formatDestroy(format));
    }
    EXPECT_EQ(0, dlclose(library));
}

TEST(ConsoleUnload, UnloadingStopsTheThreadAndReloadWorks) {
    const int threadsBefore = threadCount();
    ASSERT_FALSE(libraryMapped());
    for (bool leaveOpen : {true, false, true}) {
        SCOPED_TRACE(leaveOpen ? "console left open" : "everything destroyed");
        openShowAndUnload(leaveOpen);
        EXPECT_FALSE(libraryMapped()) << "dlclose unloaded the library";
        EXPECT_EQ(threadsBefore, threadCountSettlingTo(threadsBefore)) << "no thread of the library is left";
    }
}

// Cycles of loading, using and unloading leave nothing behind: every block
// the library allocated is freed at unload, its objects and its handle
// table's buckets among them, and an open console's window and frames.
TEST(ConsoleUnload, UnloadingReleasesEverything) {
    for (bool leaveOpen : {true, false}) {
        SCOPED_TRACE(leaveOpen ? "console left open" : "everything destroyed");
        openShowAndUnload(leaveOpen, 640, 480);  // the first load's one-time allocations (C++ runtime, SDL)
        const long blocks = liveBlocks, heap = heapInUseKiB();
        constexpr int kCycles = 4;
        for (int i = 0; i < kCycles; ++i) openShowAndUnload(leaveOpen, 640, 480);
        std::printf("%s: after %d cycles with a 640 x 480 console, %+ld live blocks, heap in use %+ld KiB\n",
                    leaveOpen ? "console left open" : "everything destroyed", kCycles, liveBlocks - blocks,
                    heapInUseKiB() - heap);
        EXPECT_EQ(liveBlocks.load(), blocks) << "blocks the library allocated stay live after unloading it";
    }
}

TEST(ConsoleUnload, CyclesDoNotGrowTheHeap) {
    // A 640 x 480 console's frames are 1.2 MB each: what one cycle leaves
    // behind shows in the heap's bytes in use, including memory that does not
    // come through operator new (SDL's window and renderer). The resident
    // size is printed too, but it goes up and down with what malloc keeps.
    for (bool leaveOpen : {false, true}) {
        SCOPED_TRACE(leaveOpen ? "console left open" : "everything destroyed");
        openShowAndUnload(leaveOpen, 640, 480);  // the first load maps what stays mapped (SDL's libraries)
        const long before = heapInUseKiB(), residentBefore = residentKiB();
        constexpr int kCycles = 6;
        for (int i = 0; i < kCycles; ++i) openShowAndUnload(leaveOpen, 640, 480);
        const double perCycle = double(heapInUseKiB() - before) / kCycles;
        std::printf("unload cycles, %s: heap in use %+.1f KiB per cycle, resident %+.0f KiB per cycle\n",
                    leaveOpen ? "console left open" : "all destroyed", perCycle,
                    double(residentKiB() - residentBefore) / kCycles);
        if (kHeapCountsMeanSomething) {
            EXPECT_LT(perCycle, 64.0);
        }
    }
}


// How a cycle uses the library before unloading it.
enum class Use {
    Modes,      // a console's display modes listed: the engine and SDL's video are up, no window
    Open,       // a console left open, a frame shown
    Closed,     // a console opened and closed again
    Destroyed,  // a console opened, shown and destroyed with everything else
};
const char* name(Use use) {
    switch (use) {
    case Use::Modes: return "modes listed";
    case Use::Open: return "console left open";
    case Use::Closed: return "console closed";
    case Use::Destroyed: return "everything destroyed";
    }
    return "?";
}

// Where the cycle runs: all on this thread, all on another, or the use on
// this one and dlclose on another.
enum class Where { ThisThread, AnotherThread, UnloadedElsewhere };

// A dlclose that never returns ends the test with a message instead of its
// time limit, so that a hang says what it was.
void onAlarm(int) {
    static const char message[] = "console_unload_test: dlclose did not return within 20 s\n";
    (void)!write(2, message, sizeof message - 1);
    _exit(3);
}

// One load-use-unload cycle; the time dlclose took, in milliseconds.
double cycle(Use use, Where where) {
    void* library = dlopen(NVL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(nullptr, library) << dlerror();
    if (!library) return 0;
    const auto use_ = [&] {
        const Loaded op{library};
        ASSERT_TRUE(op.complete());
        ConsoleHandle console = op.consoleCreate();
        if (use == Use::Modes) {
            ASSERT_NE(0u, op.consoleMode(console, 0));
            return;
        }
        FormatHandle format = op.formatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
        ASSERT_EQ(1, op.consoleOption(console, "windowed output"));
        ASSERT_EQ(1, op.consoleOption(console, "default width 64"));
        ASSERT_EQ(1, op.consoleOption(console, "default height 48"));
        ASSERT_EQ(1, op.consoleOpen(console, "unload", format, 0));
        ASSERT_EQ(1, op.consoleUpdate(console));
        std::vector<uint32_t> frame(64 * 48);
        ASSERT_EQ(64 * 48, op.shownFrame(console, frame.data(), int32_t(frame.size())));
        if (use == Use::Closed) {
            ASSERT_EQ(1, op.consoleClose(console));
        }
        if (use == Use::Destroyed) {
            ASSERT_EQ(1, op.consoleDestroy(console));
            ASSERT_EQ(1, op.formatDestroy(format));
        }
    };
    double ms = 0;
    const auto unload = [&] {
        const auto start = std::chrono::steady_clock::now();
        alarm(20);
        EXPECT_EQ(0, dlclose(library));
        alarm(0);
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    switch (where) {
    case Where::ThisThread:
        use_();
        unload();
        break;
    case Where::AnotherThread:
        std::thread([&] {
            use_();
            unload();
        }).join();
        break;
    case Where::UnloadedElsewhere:
        use_();
        std::thread(unload).join();
        break;
    }
    return ms;
}

// On a desktop SDL loads libraries of its own once its video is up (libdbus
// when there is a session bus, a GL driver for a Wayland window) and
// unloads them when it quits: with the library's unloading holding the
// loader's lock, that quit must not happen on a thread it waits for. Run
// under with-xvfb.sh --dbus and with-weston.sh --dbus (and offscreen).
TEST(ConsoleUnload, DlcloseReturnsPromptlyAfterAnyUseFromAnyThread) {
    signal(SIGALRM, onAlarm);
    const int threadsBefore = threadCount();
    for (Where where : {Where::ThisThread, Where::AnotherThread, Where::UnloadedElsewhere}) {
        const char* whereName = where == Where::ThisThread      ? "on this thread"
                                : where == Where::AnotherThread ? "on another thread"
                                                                : "unloaded by another thread";
        double longest = 0;
        int cycles = 0;
        for (int round = 0; round < 6; ++round) {
            for (Use use : {Use::Modes, Use::Open, Use::Closed, Use::Destroyed}) {
                SCOPED_TRACE(std::string(name(use)) + ", " + whereName);
                longest = std::max(longest, cycle(use, where));
                ++cycles;
                EXPECT_FALSE(libraryMapped()) << "dlclose unloaded the library";
                EXPECT_EQ(threadsBefore, threadCountSettlingTo(threadsBefore)) << "no thread of the library is left";
                if (HasFailure()) return;
            }
        }
        std::printf("%d load-use-unload cycles %s (video driver %s): longest dlclose %.1f ms\n", cycles, whereName,
                    std::getenv("SDL_VIDEODRIVER") ? std::getenv("SDL_VIDEODRIVER") : "unset", longest);
    }
}

}  // namespace
