// A windowed 640 x 480 console showing one frame and otherwise idle, for
// renderer_cost.sh to measure what an open console costs at rest.
// Usage: console_idle [seconds]
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "nvl.h"

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5;
    const FormatHandle format = FormatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    const ConsoleHandle console = ConsoleCreate();
    ConsoleOption(console, "windowed output");
    if (!ConsoleOpen(console, "console idle", format, 0)) return 1;
    const SurfaceHandle surface = SurfaceCreate(640, 480, format);
    if (auto* p = static_cast<uint32_t*>(SurfaceLock(surface)))
        for (int i = 0; i < 640 * 480; ++i) p[i] = uint32_t(i) & 0x00FFFFFFu;
    SurfaceUnlock(surface);
    SurfaceCopy(surface, console);
    ConsoleUpdate(console);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    SurfaceDestroy(surface);
    ConsoleDestroy(console);
    FormatDestroy(format);
    return 0;
}
