// Frames per second of the console against a plain SDL2 streaming-texture
// loop doing the same work, at 640 x 480 and 1920 x 1080 in windows of that
// size. Run on an X server, for example:
//   testkit/with-xvfb.sh --screen 2560x1440x24 build/normal/bench/console_bench [seconds] [rounds]
//
// Ours:  fill a surface -> SurfaceCopy -> ConsoleUpdate, counting the frames
//        the window actually showed (NvlInternal_FramesShown).
// Plain: fill a buffer -> SDL_UpdateTexture -> SDL_RenderCopy ->
//        SDL_RenderPresent, every iteration a shown frame. It runs in a child
//        process of this program, so that the two never share SDL.
#include <SDL.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nvl_internal.h"

// Measures how many frames per second two loops reach when they compute the same pixels. main
// starts either as the parent, which loops over sizes and rounds, or, when its arguments name a
// plain mode, as a child that runs the SDL loop once and prints one line. runPlain starts that
// child from the same executable and reads the line back through a pipe, while ours runs inside
// the parent. Both loops discard a 300 ms warm-up and divide by the time that really passed. A
// loop that fails reports 0, which carries through the median into the exit status.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The same fill for both loops: every pixel changes every frame.
void fill(uint32_t* pixels, int w, int h, uint32_t frame) {
    // The sums wrap as unsigned numbers, and the mask keeps the top byte zero, matching the 32-bit
    // layout both loops use. Pixel x=2, y=1 is 6+5+7=18 in frame 1 and 25 in frame 2. Rows lie
    // exactly w pixels apart, without padding.
    for (int y = 0; y < h; ++y) {
        uint32_t* row = pixels + size_t(y) * size_t(w);
        const uint32_t base = uint32_t(y) * 5u + frame * 7u;
        for (int x = 0; x < w; ++x) row[x] = (uint32_t(x) * 3u + base) & 0xFFFFFFu;
    }
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The plain loop (child process). Prints "<fps> <renderer>".
int plain(int w, int h, double duration, bool software) {
    // The hints have to be set before the video system and the renderer exist. Without the first,
    // SDL would turn Ctrl-C into a quit event, which the loop below discards; with vsync on, the
    // display's refresh rate would cap the result.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    if (software) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "plain: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("plain SDL2", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                          SDL_WINDOW_SHOWN);
    // Each step passes a null on to the next, so the one test of the texture catches a failed
    // window, renderer or texture.
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, software ? SDL_RENDERER_SOFTWARE : 0) : nullptr;
    SDL_Texture* texture =
        renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, w, h) : nullptr;
    if (!texture) {
        std::fprintf(stderr, "plain: %s\n", SDL_GetError());
        return 1;
    }
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer, &info);
    std::vector<uint32_t> pixels(size_t(w) * size_t(h));
    uint64_t frames = 0;
    const auto warm = Clock::now() + std::chrono::milliseconds(300);
    // The zero time point means "still warming up". The first pass at or after `warm` sets the
    // start and clears the count, while `frame` runs on so that the picture keeps changing.
    Clock::time_point start{};
    for (uint32_t frame = 0;; ++frame) {
        const auto now = Clock::now();
        if (start == Clock::time_point{} && now >= warm) {
            start = now;
            frames = 0;
        }
        if (start != Clock::time_point{} && seconds(now - start) >= duration) break;
        // The events are taken only to keep the queue empty; none is acted on.
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        fill(pixels.data(), w, h, frame);
        // The pitch is in bytes: 640 pixels make 2560.
        SDL_UpdateTexture(texture, nullptr, pixels.data(), w * 4);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
        ++frames;
    }
    // Taken after the loop, because the last frame may overrun the deadline; the frames are
    // divided by the real time, not by the requested one.
    const double elapsed = seconds(Clock::now() - start);
    // The name belongs to the renderer's driver, so it is printed before the teardown.
    std::printf("%.1f %s\n", double(frames) / elapsed, info.name);
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

// Runs the plain loop in a child process and gives its frames per second.
double runPlain(const char* self, int w, int h, double duration, bool software, std::string& renderer) {
    int out[2];
    if (pipe(out) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, so its printed line arrives here.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // These strings must outlive the spawn call, since argv only points into them.
    const std::string ws = std::to_string(w), hs = std::to_string(h), ds = std::to_string(duration);
    const char* mode = software ? "--plain-software" : "--plain";
    char* argv[] = {const_cast<char*>(self), const_cast<char*>(mode), const_cast<char*>(ws.c_str()),
                    const_cast<char*>(hs.c_str()), const_cast<char*>(ds.c_str()), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's own write end has to go before the reading starts: while it is open, read would
    // never report the end of the data.
    close(out[1]);
    std::string text;
    char buffer[256];
    // Reading to the end comes before waitpid, so the child can't block on a full pipe while the
    // parent waits for it to exit.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    close(out[0]);
    // If the spawn failed there is no child to wait for.
    if (spawned != 0) return 0;
    int status = 0;
    waitpid(child, &status, 0);
    double fps = 0;
    char name[64] = "";
    // Success is judged by the output, not by the exit status: a child that failed early printed
    // no number and gives 0. `renderer` then keeps its earlier value. The width 63 leaves room for
    // the terminating zero.
    if (std::sscanf(text.c_str(), "%lf %63s", &fps, name) < 1) return 0;
    renderer = name;
    return fps;
}

// Our loop. Gives frames shown per second.
double ours(int w, int h, double duration) {
    FormatHandle format = FormatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    ConsoleHandle console = ConsoleCreate();
    ConsoleOption(console, "windowed output");
    ConsoleOption(console, ("default width " + std::to_string(w)).c_str());
    ConsoleOption(console, ("default height " + std::to_string(h)).c_str());
    if (!ConsoleOpen(console, "nvl console", format, 0)) return 0;
    SurfaceHandle surface = SurfaceCreate(w, h, format);
    std::vector<uint32_t> shown(size_t(w) * size_t(h));
    const auto warm = Clock::now() + std::chrono::milliseconds(300);
    Clock::time_point start{};
    uint64_t before = 0;
    for (uint32_t frame = 0;; ++frame) {
        const auto now = Clock::now();
        if (start == Clock::time_point{} && now >= warm) {
            start = now;
            // The counter also holds the warm-up frames, so its value here is subtracted at the
            // end.
            before = NvlInternal_FramesShown(console);
        }
        if (start != Clock::time_point{} && seconds(now - start) >= duration) break;
        auto* pixels = static_cast<uint32_t*>(SurfaceLock(surface));
        fill(pixels, w, h, frame);
        SurfaceUnlock(surface);
        SurfaceCopy(surface, console);
        ConsoleUpdate(console);
    }
    // Wait for the last update to be shown, then count.
    NvlInternal_ShownFrame(console, shown.data(), int32_t(shown.size()));
    // Read after the wait, so the time covers the showing of the last frame that is counted.
    const double elapsed = seconds(Clock::now() - start);
    const uint64_t frames = NvlInternal_FramesShown(console) - before;
    SurfaceDestroy(surface);
    ConsoleDestroy(console);
    FormatDestroy(format);
    return double(frames) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    // The child mode is tested first; read as a duration, "--plain" would give 0 and end in the
    // usage message. The five arguments match what runPlain passes.
    if (argc == 5 && (std::strcmp(argv[1], "--plain") == 0 || std::strcmp(argv[1], "--plain-software") == 0))
        return plain(std::atoi(argv[2]), std::atoi(argv[3]), std::atof(argv[4]),
                     std::strcmp(argv[1], "--plain-software") == 0);
    const double duration = argc > 1 ? std::atof(argv[1]) : 2.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    // atof and atoi give 0 for text that isn't a number, so that lands here too. At least one
    // round is needed, as the median indexes its list.
    if (duration <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: %s [seconds per loop] [rounds]\n", argv[0]);
        return 2;
    }
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    std::printf("console benchmark: median of %d rounds, %.1f s per loop, SDL_VIDEODRIVER=%s\n", rounds, duration,
                driver ? driver : "(unset)");
    std::printf("%-10s %12s %14s %8s %18s %8s\n", "size", "nvl fps", "plain fps", "ratio", "plain sw fps", "ratio");
    // Sorts its own copy. Three values give the middle one; four give index 2, the upper of the
    // two middle ones.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    int status = 0;
    for (auto [w, h] : {std::pair{640, 480}, std::pair{1920, 1080}}) {
        // Rounds interleave the loops, so that a busy machine slows all alike.
        std::string defaultRenderer, softwareRenderer;
        std::vector<double> nvlRuns, plainRuns, softwareRuns;
        for (int round = 0; round < rounds; ++round) {
            plainRuns.push_back(runPlain(argv[0], w, h, duration, false, defaultRenderer));
            softwareRuns.push_back(runPlain(argv[0], w, h, duration, true, softwareRenderer));
            nvlRuns.push_back(ours(w, h, duration));
        }
        const double nvl = median(nvlRuns), plainDefault = median(plainRuns), plainSoftware = median(softwareRuns);
        // A median is 0 once enough rounds failed: of three, {0, 0, x} gives 0, but {0, x, y}
        // gives x and passes.
        if (nvl <= 0 || plainDefault <= 0 || plainSoftware <= 0) status = 1;
        // Renderer names are cut to four letters to keep the columns, so "software" shows as
        // "soft". A ratio with nothing to divide by prints as 0.00.
        std::printf("%4dx%-5d %12.1f %9.1f %-4.4s %8.2f %13.1f %-4.4s %8.2f\n", w, h, nvl, plainDefault,
                    defaultRenderer.c_str(), plainDefault > 0 ? nvl / plainDefault : 0.0, plainSoftware,
                    softwareRenderer.c_str(), plainSoftware > 0 ? nvl / plainSoftware : 0.0);
        // Shows each size's row as soon as it is done, even when the output goes to a file or pipe
        // and is buffered in blocks.
        std::fflush(stdout);
    }
    std::printf("nvl: fill -> SurfaceCopy -> ConsoleUpdate, frames shown; plain: SDL's default renderer;\n"
                "plain sw: SDL's software renderer with an unaccelerated framebuffer (what the console uses)\n");
    return status;
}
