// Shows that the library's memory stays flat over many object lifetimes:
// every cycle creates a format and a surface, locks the surface, fills all
// of its pixels, unlocks and destroys both, and makes two misuse reports.
// Prints the process's resident memory (from /proc/self/statm) and the
// library's live objects at 0, 10k, 50k and 100k cycles.
//
// Then, as many console cycles as asked (default 2000): create, windowed
// 64 x 48, open, copy, update, close, destroy -- under whatever video
// driver SDL_VIDEODRIVER names (offscreen when unset).
//
//   resources_bench [cycles=100000] [width=256] [height=256] [console cycles=2000]
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nvl.h"
#include "nvl_internal.h"

namespace {

uint64_t reports = 0;
extern "C" void countReport(ErrorHandle error) {
    // Read the message too, as a program that shows it would.
    if (const char* text = ErrorText(error)) reports += text[0] != '\0';
}

long residentKiB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long argument(int argc, char** argv, int i, long fallback) {
    return argc > i ? std::strtol(argv[i], nullptr, 10) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const long cycles = argument(argc, argv, 1, 100000);
    const int32_t width = int32_t(argument(argc, argv, 2, 256)), height = int32_t(argument(argc, argv, 3, 256));
    const long consoleCycles = argument(argc, argv, 4, 2000);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    ErrorSetHandler(countReport);

    std::printf("resources_bench: %ld cycles of FormatCreate, SurfaceCreate %dx%d, SurfaceLock, fill, SurfaceUnlock,\n"
                "  SurfaceDestroy, FormatDestroy and two reported misuses (SurfaceLock(0), destroyed format)\n",
                cycles, width, height);
    std::printf("%10s %12s %14s %12s %10s\n", "cycles", "RSS KiB", "live objects", "reports", "seconds");
    const auto start = std::chrono::steady_clock::now();
    auto print = [&](long done) {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%10ld %12ld %14d %12llu %10.2f\n", done, residentKiB(), NvlInternal_LiveObjects(),
                    static_cast<unsigned long long>(reports), seconds);
        std::fflush(stdout);
    };
    print(0);
    long failures = 0;
    for (long i = 1; i <= cycles; ++i) {
        FormatHandle format = FormatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
        SurfaceHandle surface = SurfaceCreate(width, height, format);
        if (auto* pixels = static_cast<uint32_t*>(SurfaceLock(surface))) {
            const uint32_t colour = uint32_t(i) * 0x010203u;
            for (size_t p = 0, n = size_t(width) * size_t(height); p < n; ++p) pixels[p] = colour;
        } else {
            ++failures;
        }
        SurfaceUnlock(surface);
        SurfaceDestroy(surface);
        FormatDestroy(format);
        SurfaceLock(0);         // reported: no surface
        FormatBits(format);     // reported: destroyed
        if (i == 10000 || i == 50000 || i == cycles) print(i);
    }
    if (failures) std::printf("resources_bench: %ld cycles failed to lock\n", failures);

    std::printf("resources_bench: %ld cycles of ConsoleCreate, \"windowed output\" 64x48, ConsoleOpen, SurfaceCopy,\n"
                "  ConsoleUpdate, ConsoleClose, ConsoleDestroy\n", consoleCycles);
    FormatHandle format = FormatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    SurfaceHandle surface = SurfaceCreate(64, 48, format);
    const auto consoleStart = std::chrono::steady_clock::now();
    auto printConsoles = [&](long done) {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - consoleStart).count();
        std::printf("%10ld %12ld %14d %12llu %10.2f\n", done, residentKiB(), NvlInternal_LiveObjects(),
                    static_cast<unsigned long long>(reports), seconds);
        std::fflush(stdout);
    };
    printConsoles(0);
    for (long i = 1; i <= consoleCycles; ++i) {
        ConsoleHandle console = ConsoleCreate();
        ConsoleOption(console, "windowed output");
        ConsoleOption(console, "default width 64");
        ConsoleOption(console, "default height 48");
        if (ConsoleOpen(console, "resources_bench", format, 0) != 1) ++failures;
        SurfaceCopy(surface, console);
        ConsoleUpdate(console);
        ConsoleClose(console);
        ConsoleDestroy(console);
        if (i == consoleCycles / 10 || i == consoleCycles / 2 || i == consoleCycles) printConsoles(i);
    }
    SurfaceDestroy(surface);
    FormatDestroy(format);
    printConsoles(consoleCycles);
    if (failures) std::printf("resources_bench: %ld cycles failed\n", failures);
    return failures ? 1 : 0;
}
