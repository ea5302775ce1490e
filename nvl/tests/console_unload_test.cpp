// Unloading the library while a console is open stops its display thread and
// leaves SDL; loading it again starts afresh. The library is loaded with
// dlopen (this program does not link it), path from NVL_LIBRARY_PATH.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "nvl.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// The library's handle registry is never destroyed (it must outlive exit-time
// teardown), so unloading leaves its tables behind, and a console left open
// is the program's own leak: this test checks threads and the mapping, not
// memory, so the library's allocations here are not leak-checked.
struct Unchecked {
    Unchecked() { __lsan_disable(); }
    ~Unchecked() { __lsan_enable(); }
};
#else
struct Unchecked {};
#endif
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeMeansSomething = false;  // the sanitizer's quarantine holds freed memory
#else
constexpr bool kResidentSizeMeansSomething = true;
#endif

namespace {

int threadCount() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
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

// Loads the library, opens a console, shows a frame and unloads it, with the
// console still open or after destroying everything.
void openShowAndUnload(bool leaveOpen, int32_t width = 64, int32_t height = 48) {
    void* library = dlopen(NVL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << dlerror();
    auto formatCreate = symbol<decltype(&FormatCreate)>(library, "FormatCreate");
    auto consoleCreate = symbol<decltype(&ConsoleCreate)>(library, "ConsoleCreate");
    auto consoleOption = symbol<decltype(&ConsoleOption)>(library, "ConsoleOption");
    auto consoleOpen = symbol<decltype(&ConsoleOpen)>(library, "ConsoleOpen");
    auto consoleUpdate = symbol<decltype(&ConsoleUpdate)>(library, "ConsoleUpdate");
    auto shownFrame = symbol<int32_t (*)(ConsoleHandle, uint32_t*, int32_t)>(library, "NvlInternal_ShownFrame");
    auto consoleDestroy = symbol<decltype(&ConsoleDestroy)>(library, "ConsoleDestroy");
    auto formatDestroy = symbol<decltype(&FormatDestroy)>(library, "FormatDestroy");
    ASSERT_TRUE(formatCreate && consoleCreate && consoleOption && consoleOpen && consoleUpdate && shownFrame &&
                consoleDestroy && formatDestroy);

    [[maybe_unused]] Unchecked unchecked;
    FormatHandle format = formatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    ConsoleHandle console = consoleCreate();
    ASSERT_EQ(1, consoleOption(console, "windowed output"));
    ASSERT_EQ(1, consoleOption(console, ("default width " + std::to_string(width)).c_str()));
    ASSERT_EQ(1, consoleOption(console, ("default height " + std::to_string(height)).c_str()));
    ASSERT_EQ(1, consoleOpen(console, "unload", format, 0));
    ASSERT_EQ(1, consoleUpdate(console));
    std::vector<uint32_t> frame(size_t(width) * size_t(height), 1);
    ASSERT_EQ(width * height, shownFrame(console, frame.data(), int32_t(frame.size())));
    EXPECT_EQ(std::vector<uint32_t>(frame.size(), 0), frame) << "an update before any copy shows black";
    EXPECT_GT(threadCount(), 1) << "the display thread runs";

    if (!leaveOpen) {
        EXPECT_EQ(1, consoleDestroy(console));
        EXPECT_EQ(1, formatDestroy(format));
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
        EXPECT_EQ(threadsBefore, threadCount()) << "no thread of the library is left";
    }
}

TEST(ConsoleUnload, CyclesDoNotGrowTheProcess) {
    // A 640 x 480 console's frames are 1.2 MB each: what one cycle leaves
    // behind shows in the process's resident size.
    for (bool leaveOpen : {false, true}) {
        SCOPED_TRACE(leaveOpen ? "console left open" : "everything destroyed");
        openShowAndUnload(leaveOpen, 640, 480);  // the first load maps what stays mapped (SDL's libraries)
        const long before = residentKiB();
        constexpr int kCycles = 6;
        for (int i = 0; i < kCycles; ++i) openShowAndUnload(leaveOpen, 640, 480);
        const double perCycle = double(residentKiB() - before) / kCycles;
        std::printf("unload cycles, %s: %.0f KiB per cycle\n", leaveOpen ? "console left open" : "all destroyed",
                    perCycle);
        if (!leaveOpen && kResidentSizeMeansSomething) {
            EXPECT_LT(perCycle, 256.0);
        }
    }
}

}  // namespace
