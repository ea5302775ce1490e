// CPU time per frame shown: a libnvl program against the raw SDL2 loop an
// application developer would write for the same work, side by side in one
// run. Run on an X server, for example:
//   testkit/with-xvfb.sh --screen 2560x1440x24 build/normal/bench/frame_cost [seconds] [rounds] [only]
// (only: the cases whose name contains it, "640x480 uncapped", "idle", ...)
//   taskset -c 0,1 testkit/with-xvfb.sh --screen 2560x1440x24 build/normal/bench/frame_cost
//
// libnvl:   lock -> draw a gradient -> unlock -> SurfaceCopy -> ConsoleUpdate
//           -> ConsoleKey, frames shown counted by the window
//           (NvlInternal_FramesShown); capped with the option "frame rate 60".
// raw SDL2: poll events -> draw the gradient into its own buffer -> copy it
//           into the window surface -> SDL_UpdateWindowSurface, with
//           SDL_HINT_FRAMEBUFFER_ACCELERATION=0; every update a frame shown;
//           capped by sleeping until the next 1/60 s slot.
// idle:     one frame shown, then nothing for the round (libnvl: the program
//           sleeps; raw SDL2: SDL_WaitEvent).
//
// Each loop runs in a child process of its own (a fresh library, SDL to
// itself), one after the other in every round, so that the machine's load
// falls on all of them alike; the figures are medians over the rounds. CPU
// is every thread of the child (CLOCK_PROCESS_CPUTIME_ID) over the measured
// window, and per thread from /proc/self/task/*/schedstat. The X server's
// CPU over the same window (its process found from the connection's peer,
// its threads' schedstat) is printed beside it, not counted in the
// program's: where the cores are few and shared, the program and the
// server together set the rate.
#include <SDL.h>
#include <X11/Xlib.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "machine.hpp"
#include "nvl_internal.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The same drawing for both: every pixel changes every frame.
void draw(uint32_t* pixels, int w, int h, uint32_t frame) {
    for (int y = 0; y < h; ++y) {
        uint32_t* row = pixels + size_t(y) * size_t(w);
        const uint32_t base = uint32_t(y) * 5u + frame * 7u;
        for (int x = 0; x < w; ++x) row[x] = (uint32_t(x) * 3u + base) & 0xFFFFFFu;
    }
}

double processCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Every thread of this process: name and CPU seconds so far, in thread-id
// order (the order the threads were made in).
struct ThreadCpu {
    long tid;
    std::string name;
    double cpu;
};
std::vector<ThreadCpu> threadCpu() {
    std::vector<ThreadCpu> out;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return out;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        ThreadCpu t{std::atol(e->d_name), "?", 0};
        if (FILE* f = std::fopen((base + "/comm").c_str(), "r")) {
            char name[64] = "";
            if (std::fgets(name, sizeof name, f)) t.name.assign(name, std::strcspn(name, "\n"));
            std::fclose(f);
        }
        if (FILE* f = std::fopen((base + "/schedstat").c_str(), "r")) {
            unsigned long long ns = 0;
            if (std::fscanf(f, "%llu", &ns) == 1) t.cpu = double(ns) * 1e-9;
            std::fclose(f);
        }
        out.push_back(t);
    }
    closedir(dir);
    std::sort(out.begin(), out.end(), [](const ThreadCpu& a, const ThreadCpu& b) { return a.tid < b.tid; });
    return out;
}

// The X server's process, from the peer of a connection of this process's
// own (0 where the server is remote or does not say).
pid_t xServerPid() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 0;
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool known = getsockopt(ConnectionNumber(display), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    XCloseDisplay(display);
    return known ? peer.pid : 0;
}

// CPU seconds of every thread of a process so far (0 where it cannot be read).
double processThreadsCpu(pid_t pid) {
    double total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = pid > 0 ? opendir(tasks.c_str()) : nullptr;
    if (!dir) return 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        if (FILE* f = std::fopen((tasks + "/" + e->d_name + "/schedstat").c_str(), "r")) {
            unsigned long long ns = 0;
            if (std::fscanf(f, "%llu", &ns) == 1) total += double(ns) * 1e-9;
            std::fclose(f);
        }
    }
    closedir(dir);
    return total;
}

// What a child measured over its window, printed as one line for the parent.
struct Sample {
    double fps = 0, cpuPerFrameMs = 0, cpuPercent = 0, xPerFrameMs = 0;
    std::vector<std::pair<std::string, double>> threads;  // name, per cent of a core
};

// The measured window: from start() to finish(frames shown in it).
class Window {
public:
    void start() {
        begin_ = Clock::now();
        cpu_ = processCpu();
        threads_ = threadCpu();
        xCpu_ = processThreadsCpu(xServer_);
    }
    void finish(uint64_t frames) {
        const double elapsed = seconds(Clock::now() - begin_);
        const double cpu = processCpu() - cpu_;
        const double x = processThreadsCpu(xServer_) - xCpu_;
        std::printf("result %.3f %.6f %.6f %.6f", double(frames) / elapsed, frames ? cpu / double(frames) * 1e3 : 0.0,
                    cpu / elapsed * 100, frames ? x / double(frames) * 1e3 : 0.0);
        std::map<long, double> before;
        for (const auto& t : threads_) before[t.tid] = t.cpu;
        for (const auto& t : threadCpu()) {
            const auto it = before.find(t.tid);
            std::string name = t.name;
            std::replace(name.begin(), name.end(), ' ', '_');
            std::printf(" %s=%.3f", name.c_str(), (t.cpu - (it == before.end() ? 0.0 : it->second)) / elapsed * 100);
        }
        std::printf("\n");
        std::fflush(stdout);
    }

private:
    Clock::time_point begin_;
    double cpu_ = 0, xCpu_ = 0;
    std::vector<ThreadCpu> threads_;
    pid_t xServer_ = xServerPid();
};

// Frames at most `rate` per second (0: no cap), slept for as a program
// without a frame-rate option would.
class Pacer {
public:
    explicit Pacer(int rate) : period_(rate > 0 ? std::chrono::nanoseconds(1'000'000'000 / rate) : Clock::duration{}) {}
    void wait() {
        if (period_ == Clock::duration{}) return;
        const auto now = Clock::now();
        next_ = std::max(next_ + period_, now - period_);  // a late frame does not make the next ones hurry
        if (next_ > now) std::this_thread::sleep_until(next_);
    }

private:
    Clock::duration period_;
    Clock::time_point next_{};
};

struct Plan {
    int w, h, rate;
    double warm, duration;
    bool idle;
};

struct AlignedFree {
    void operator()(uint32_t* p) const { std::free(p); }
};

int rawSdl(const Plan& plan) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "raw SDL2: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("raw SDL2", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, plan.w,
                                          plan.h, SDL_WINDOW_SHOWN);
    SDL_Surface* screen = window ? SDL_GetWindowSurface(window) : nullptr;
    if (!screen) {
        std::fprintf(stderr, "raw SDL2: %s\n", SDL_GetError());
        return 1;
    }
    // The program's own frame, page-aligned as the window surface is (a
    // buffer 16 bytes off it would make glibc's memcpy slow: no slowed
    // baseline).
    const size_t rowBytes = size_t(plan.w) * 4;
    std::unique_ptr<uint32_t, AlignedFree> buffer(
        static_cast<uint32_t*>(std::aligned_alloc(4096, (rowBytes * size_t(plan.h) + 4095) / 4096 * 4096)));
    Pacer pacer(plan.rate);
    Window measured;
    uint64_t frames = 0;
    auto show = [&](uint32_t frame) {
        draw(buffer.get(), plan.w, plan.h, frame);
        auto* to = static_cast<uint8_t*>(screen->pixels);
        const auto* from = reinterpret_cast<const uint8_t*>(buffer.get());
        if (size_t(screen->pitch) == rowBytes)
            std::memcpy(to, from, rowBytes * size_t(plan.h));
        else
            for (int y = 0; y < plan.h; ++y)
                std::memcpy(to + size_t(y) * size_t(screen->pitch), from + size_t(y) * rowBytes, rowBytes);
        SDL_UpdateWindowSurface(window);
        ++frames;
    };
    const auto warmEnd = Clock::now() + std::chrono::duration<double>(plan.warm);
    const auto end = warmEnd + std::chrono::duration<double>(plan.duration);
    bool started = false;
    if (plan.idle) {
        show(0);
        while (Clock::now() < end) {
            if (!started && Clock::now() >= warmEnd) {
                measured.start();
                started = true;
            }
            SDL_Event event;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                (started ? end : warmEnd) - Clock::now());
            if (SDL_WaitEventTimeout(&event, int(std::max<int64_t>(1, left.count()))) &&
                event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED)
                SDL_UpdateWindowSurface(window);
        }
        measured.finish(0);
    } else {
        uint64_t first = 0;
        for (uint32_t frame = 0;; ++frame) {
            const auto now = Clock::now();
            if (!started && now >= warmEnd) {
                measured.start();
                first = frames;
                started = true;
            }
            if (now >= end) break;
            SDL_Event event;
            while (SDL_PollEvent(&event))
                if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                    screen = SDL_GetWindowSurface(window);
            show(frame);
            pacer.wait();
        }
        measured.finish(frames - first);
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

int libnvl(const Plan& plan) {
    // FRAME_COST_COPY_ALONE=1: every SurfaceCopy on the caller's thread alone.
    if (const char* alone = std::getenv("FRAME_COST_COPY_ALONE"); alone && std::strcmp(alone, "1") == 0)
        NvlInternal_ShareCallerCopies(0);
    const FormatHandle format = FormatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    const ConsoleHandle console = ConsoleCreate();
    ConsoleOption(console, "windowed output");
    ConsoleOption(console, ("default width " + std::to_string(plan.w)).c_str());
    ConsoleOption(console, ("default height " + std::to_string(plan.h)).c_str());
    // A library without the option: the program sleeps itself.
    const bool option = plan.rate > 0 && ConsoleOption(console, ("frame rate " + std::to_string(plan.rate)).c_str());
    Pacer pacer(option ? 0 : plan.rate);
    if (!ConsoleOpen(console, "libnvl", format, 0)) {
        std::fprintf(stderr, "libnvl: the console does not open (no X server?)\n");
        return 1;
    }
    const SurfaceHandle surface = SurfaceCreate(plan.w, plan.h, format);
    auto show = [&](uint32_t frame) {
        if (auto* pixels = static_cast<uint32_t*>(SurfaceLock(surface))) draw(pixels, plan.w, plan.h, frame);
        SurfaceUnlock(surface);
        SurfaceCopy(surface, console);
        ConsoleUpdate(console);
        ConsoleKey(console);
    };
    Window measured;
    const auto warmEnd = Clock::now() + std::chrono::duration<double>(plan.warm);
    const auto end = warmEnd + std::chrono::duration<double>(plan.duration);
    if (plan.idle) {
        show(0);
        std::this_thread::sleep_until(warmEnd);
        measured.start();
        std::this_thread::sleep_until(end);
        measured.finish(0);
    } else {
        bool started = false;
        uint64_t first = 0;
        for (uint32_t frame = 0;; ++frame) {
            const auto now = Clock::now();
            if (!started && now >= warmEnd) {
                measured.start();
                first = NvlInternal_FramesShown(console);
                started = true;
            }
            if (now >= end) break;
            show(frame);
            pacer.wait();
        }
        measured.finish(NvlInternal_FramesShown(console) - first);
    }
    SurfaceDestroy(surface);
    ConsoleDestroy(console);
    FormatDestroy(format);
    return 0;
}

// Runs one loop in a child process and reads its result line.
bool runChild(const char* self, const char* which, const Plan& plan, Sample& out) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<std::string> args{self,
                                  "--child",
                                  which,
                                  std::to_string(plan.w),
                                  std::to_string(plan.h),
                                  std::to_string(plan.rate),
                                  std::to_string(plan.warm),
                                  std::to_string(plan.duration),
                                  plan.idle ? "idle" : "loop"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string text;
    char chunk[512];
    for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(n));
    close(pipeFds[0]);
    if (spawned != 0) return false;
    int status = 0;
    waitpid(child, &status, 0);
    const size_t at = text.find("result ");
    if (at == std::string::npos || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    const char* p = text.c_str() + at + 7;
    int used = 0;
    if (std::sscanf(p, "%lf %lf %lf %lf%n", &out.fps, &out.cpuPerFrameMs, &out.cpuPercent, &out.xPerFrameMs,
                    &used) != 4)
        return false;
    p += used;
    out.threads.clear();
    char name[64];
    double percent = 0;
    while (std::sscanf(p, " %63[^=]=%lf%n", name, &percent, &used) == 2) {
        out.threads.emplace_back(name, percent);
        p += used;
    }
    return true;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The medians of a program's rounds; per thread by place (the same threads
// in every round).
Sample medianOf(const std::vector<Sample>& rounds) {
    Sample m;
    std::vector<double> fps, cpu, percent, x;
    for (const auto& r : rounds) {
        fps.push_back(r.fps);
        cpu.push_back(r.cpuPerFrameMs);
        percent.push_back(r.cpuPercent);
        x.push_back(r.xPerFrameMs);
    }
    m.fps = median(fps);
    m.cpuPerFrameMs = median(cpu);
    m.cpuPercent = median(percent);
    m.xPerFrameMs = median(x);
    if (rounds.empty()) return m;
    for (size_t i = 0; i < rounds.front().threads.size(); ++i) {
        std::vector<double> v;
        for (const auto& r : rounds)
            if (i < r.threads.size()) v.push_back(r.threads[i].second);
        m.threads.emplace_back(rounds.front().threads[i].first, median(v));
    }
    return m;
}

std::string perThread(const Sample& s) {
    std::string out;
    char part[96];
    for (const auto& [name, percent] : s.threads) {
        std::snprintf(part, sizeof part, "%s%s %.1f", out.empty() ? "" : ", ", name.c_str(), percent);
        out += part;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 9 && std::strcmp(argv[1], "--child") == 0) {
        const Plan plan{std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atof(argv[6]),
                        std::atof(argv[7]), std::strcmp(argv[8], "idle") == 0};
        return std::strcmp(argv[2], "sdl") == 0 ? rawSdl(plan) : libnvl(plan);
    }
    const double duration = argc > 1 ? std::atof(argv[1]) : 2.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string only = argc > 3 ? argv[3] : "";
    if (duration <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: %s [seconds per loop] [rounds]\n", argv[0]);
        return 2;
    }
    std::printf("CPU per frame shown, libnvl against raw SDL2: median of %d interleaved rounds of %.1f s "
                "(after 0.5 s of warm-up)\n",
                rounds, duration);
    bench::printCpu();
    std::printf("%-9s %-12s %-9s %10s %12s %7s %10s   %s\n", "size", "loop", "program", "frames/s", "CPU ms/frame",
                "CPU %", "X ms/frame", "CPU % per thread");
    struct Case {
        int w, h, rate;
        bool idle;
    };
    const Case cases[] = {{640, 480, 0, false},   {1920, 1080, 0, false}, {640, 480, 60, false},
                          {1920, 1080, 60, false}, {640, 480, 0, true}};
    int status = 0;
    for (const Case& c : cases) {
        char size[16];
        std::snprintf(size, sizeof size, "%dx%d", c.w, c.h);
        const std::string loop = c.idle ? "idle" : c.rate > 0 ? "capped " + std::to_string(c.rate) : "uncapped";
        if ((std::string(size) + " " + loop).find(only) == std::string::npos) continue;
        const Plan plan{c.w, c.h, c.rate, 0.5, duration, c.idle};
        std::vector<Sample> nvlRounds, sdlRounds;
        for (int round = 0; round < rounds; ++round) {
            Sample s;
            if (runChild(argv[0], "nvl", plan, s)) nvlRounds.push_back(s);
            if (runChild(argv[0], "sdl", plan, s)) sdlRounds.push_back(s);
        }
        if (nvlRounds.empty() || sdlRounds.empty()) {
            std::fprintf(stderr, "frame_cost: a loop did not run (no X server?)\n");
            status = 1;
            continue;
        }
        const Sample nvl = medianOf(nvlRounds), sdl = medianOf(sdlRounds);
        for (const auto& [name, s] : {std::pair{"libnvl", &nvl}, std::pair{"raw SDL2", &sdl}})
            std::printf("%-9s %-12s %-9s %10.1f %12.4f %7.1f %10.4f   %s\n", size, loop.c_str(), name, s->fps,
                        s->cpuPerFrameMs, s->cpuPercent, s->xPerFrameMs, perThread(*s).c_str());
        if (c.idle)
            std::printf("%-9s %-12s %-9s CPU %% libnvl / raw SDL2: %.1f / %.1f\n", size, loop.c_str(), "ratio",
                        nvl.cpuPercent, sdl.cpuPercent);
        else
            std::printf("%-9s %-12s %-9s frames/s %.2f   CPU per frame %.2f   with the X server's %.2f\n", size,
                        loop.c_str(), "ratio", sdl.fps > 0 ? nvl.fps / sdl.fps : 0.0,
                        sdl.cpuPerFrameMs > 0 ? nvl.cpuPerFrameMs / sdl.cpuPerFrameMs : 0.0,
                        sdl.cpuPerFrameMs + sdl.xPerFrameMs > 0
                            ? (nvl.cpuPerFrameMs + nvl.xPerFrameMs) / (sdl.cpuPerFrameMs + sdl.xPerFrameMs)
                            : 0.0);
        std::fflush(stdout);
    }
    return status;
}
