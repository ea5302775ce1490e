// The library through a real process's life: fork() with a console open, no
// display to reach, an address-space limit, and consoles opened and closed
// over and over in one process.
//
// The fork, no-display and memory cases run as scenarios in child processes
// of their own (this program again: `console_process_test --scenario NAME`),
// each with a fresh library and the environment its case needs; the test
// only starts them, bounds their time and reads what they print. A scenario
// prints one line per fault and exits with the number of faults.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "nvl_internal.h"
#include "proc_status.hpp"

using namespace std::chrono_literals;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // built with AddressSanitizer
#else
constexpr bool kSanitized = false;
#endif

constexpr int32_t kW = 64, kH = 48;

// ------------------------------------------------------------ in a scenario

std::vector<std::string> reports;
int faults = 0;

// Off on a scenario's helper threads, whose refusals are expected and whose
// pushes would race the scenario's own.
thread_local bool recording = true;

void record(ErrorHandle error) {
    if (!recording) return;
    const char* text = ErrorText(error);
    reports.push_back(text ? text : "<no text>");
}

void fault(const std::string& what) {
    std::printf("FAULT %s\n", what.c_str());
    std::fflush(stdout);
    ++faults;
}

// `result` from a call that must work without a report.
template <class T>
void works(const char* call, T result) {
    if (!result) fault(std::string(call) + " failed");
    for (const std::string& r : reports) fault(std::string(call) + " reported: " + r);
    reports.clear();
}

// A call that must fail with exactly one report that begins with `starts`
// and contains `has`.
template <class T>
void refused(const char* call, T result, const std::string& starts, const std::string& has) {
    if (result) fault(std::string(call) + " did not fail");
    if (reports.size() != 1) fault(std::string(call) + ": " + std::to_string(reports.size()) + " reports, not 1");
    for (const std::string& r : reports)
        if (!r.starts_with(starts) || r.find(has) == std::string::npos)
            fault(std::string(call) + " reported \"" + r + "\", not \"" + starts + "...\" naming \"" + has + "\"");
    reports.clear();
}

uint32_t patternPixel(int32_t x, int32_t y, int round) {
    return uint32_t((x * 4 + round * 16) & 0xFF) << 16 | uint32_t((y * 5) & 0xFF) << 8 | uint32_t(round * 37 & 0xFF);
}

struct Console {
    FormatHandle format = 0;
    ConsoleHandle console = 0;
    SurfaceHandle surface = 0;
};

ConsoleHandle windowedConsole() {
    ConsoleHandle c = ConsoleCreate();
    works("ConsoleOption", ConsoleOption(c, "windowed output"));
    works("ConsoleOption", ConsoleOption(c, ("default width " + std::to_string(kW)).c_str()));
    works("ConsoleOption", ConsoleOption(c, ("default height " + std::to_string(kH)).c_str()));
    return c;
}

// Copies round's pattern to the console, shows it and reads the shown frame
// back: true when the window shows it.
bool showsPattern(const Console& k, int round) {
    auto* p = static_cast<uint32_t*>(SurfaceLock(k.surface));
    if (!p) return false;
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) p[y * kW + x] = patternPixel(x, y, round);
    if (SurfaceUnlock(k.surface) != 1 || SurfaceCopy(k.surface, k.console) != 1 || ConsoleUpdate(k.console) != 1)
        return false;
    std::vector<uint32_t> shown(size_t(kW) * kH);
    if (NvlInternal_ShownFrame(k.console, shown.data(), int32_t(shown.size())) != kW * kH) return false;
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
            if (shown[size_t(y) * kW + x] != patternPixel(x, y, round)) return false;
    return true;
}

Console openConsole() {
    Console k;
    k.format = FormatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    k.console = windowedConsole();
    works("ConsoleOpen", ConsoleOpen(k.console, "process test", k.format, 0));
    k.surface = SurfaceCreate(kW, kH, k.format);
    works("SurfaceCreate", k.surface);
    return k;
}

// Waits up to `limit` for a child; kills it if it has not ended. True if it
// ended by itself with exit status 0.
bool endsCleanly(pid_t pid, std::chrono::milliseconds limit, std::string& how) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            how = "still running after " + std::to_string(limit.count()) + " ms";
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    if (WIFSIGNALED(status)) {
        how = std::string("ended by ") + strsignal(WTERMSIG(status));
        return false;
    }
    how = "exit status " + std::to_string(WEXITSTATUS(status));
    return WEXITSTATUS(status) == 0;
}

// In a child of a process with a console open: queries answer, everything
// that needs the display fails at once saying whose it is, and releasing
// works (the window stays the parent's).
int childUsesTheParentsConsole(const Console& k, ModeHandle mode) {
    alarm(10);  // "at once": a call that waits for the parent's thread ends the child here
    reports.clear();
    faults = 0;
    works("ConsoleWidth", ConsoleWidth(k.console) == kW);
    works("ConsoleHeight", ConsoleHeight(k.console) == kH);
    works("SurfaceWidth", SurfaceWidth(k.surface) == kW);
    works("FormatBits", FormatBits(k.format) == 32);
    works("ConsoleMode (listed before the fork)", ConsoleMode(k.console, 0) == mode);
    works("ModeFormat", ModeFormat(mode));
    const std::string parents = "belongs to the parent process";
    refused("ConsoleUpdate", ConsoleUpdate(k.console), "ConsoleUpdate: console ", parents);
    refused("SurfaceCopy", SurfaceCopy(k.surface, k.console), "SurfaceCopy: console ", parents);
    refused("ConsoleKey", ConsoleKey(k.console), "ConsoleKey: console ", parents);
    refused("ConsoleRead", ConsoleRead(k.console), "ConsoleRead: console ", parents);
    refused("ConsoleClose", ConsoleClose(k.console), "ConsoleClose: console ", parents);
    ConsoleHandle mine = windowedConsole();
    refused("ConsoleOpen", ConsoleOpen(mine, "child", k.format, 0), "ConsoleOpen: the display ", parents);
    refused("ConsoleMode", ConsoleMode(mine, 0), "ConsoleMode: the display ", parents);
    works("ConsoleDestroy (the parent's)", ConsoleDestroy(k.console));
    works("ConsoleDestroy (its own)", ConsoleDestroy(mine));
    works("SurfaceDestroy", SurfaceDestroy(k.surface));
    works("FormatDestroy", FormatDestroy(k.format));
    if (NvlInternal_LiveObjects() != 0) fault(std::to_string(NvlInternal_LiveObjects()) + " objects left");
    return faults;
}

int scenarioFork() {
    ErrorSetHandler(record);
    Console k = openConsole();
    const ModeHandle mode = ConsoleMode(k.console, 0);
    works("ConsoleMode", mode);
    if (!showsPattern(k, 0)) fault("the console does not show its first frame");
    if (faults) return faults;
    constexpr int kForks = 24;
    int battery = 0;
    for (int i = 0; i < kForks; ++i) {
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // a child that hangs goes with the scenario
            // Most children call nothing and exit, as a program's helper
            // process does; every fourth tries the parent's console.
            std::exit(i % 4 == 0 ? childUsesTheParentsConsole(k, mode) : 0);
        }
        if (pid < 0) return fault("fork failed"), faults;
        battery += i % 4 == 0;
        std::string how;
        if (!endsCleanly(pid, 10s, how)) fault("child " + std::to_string(i) + ": " + how);
        if (!showsPattern(k, i + 1)) fault("after child " + std::to_string(i) + " the parent's console shows no frame");
    }
    // The parent's display is whole: a second window opens, modes list.
    Console second = openConsole();
    if (!showsPattern(second, 99)) fault("a second console of the parent's shows no frame");
    works("ConsoleMode", ConsoleMode(second.console, 0));
    for (const Console* c : {&k, &second}) {
        works("ConsoleDestroy", ConsoleDestroy(c->console));
        works("SurfaceDestroy", SurfaceDestroy(c->surface));
        works("FormatDestroy", FormatDestroy(c->format));
    }
    std::printf("%d forks with a console open (%d children tried its operations); the parent's console showed every "
                "frame after each\n",
                kForks, battery);
    return faults;
}

// fork() while another thread copies and shows frames without a pause: the
// locks it holds at that moment must not be held for good in the child.
int scenarioForkWhileDrawing() {
    ErrorSetHandler(record);
    Console k = openConsole();
    if (faults) return faults;
    // A console that stays closed: copying to it fails, with its lock and
    // the surface's held for a moment.
    const ConsoleHandle closed = windowedConsole();
    // A large console and a surface in another format: each copy converts
    // every pixel, with both locks held, for a millisecond or so.
    const ConsoleHandle wide = ConsoleCreate();
    works("ConsoleOption", ConsoleOption(wide, "windowed output"));
    works("ConsoleOption", ConsoleOption(wide, "default width 1024"));
    works("ConsoleOption", ConsoleOption(wide, "default height 768"));
    works("ConsoleOpen", ConsoleOpen(wide, "process test (large)", k.format, 0));
    const FormatHandle rgb565 = FormatCreate(16, 0xF800, 0x07E0, 0x001F, 0);
    const SurfaceHandle large = SurfaceCreate(1024, 768, rgb565);
    works("SurfaceCreate", large);
    std::atomic<bool> stop{false};
    std::atomic<long> frames{0};
    std::thread drawer([&] {
        recording = false;
        while (!stop.load()) {
            SurfaceCopy(large, wide);
            SurfaceCopy(k.surface, k.console);
            ConsoleUpdate(k.console);
            ConsoleKey(k.console);
            SurfaceCopy(k.surface, closed);
            ++frames;
        }
    });
    // And a console opened and closed over and over: a fork may come while
    // it is being opened.
    const ConsoleHandle reopened = windowedConsole();
    std::atomic<long> opened{0};
    std::thread opener([&] {
        recording = false;
        while (!stop.load()) {
            opened += ConsoleOpen(reopened, "process test (reopened)", k.format, 0);
            ConsoleClose(reopened);
        }
    });
    constexpr int kForks = 20;
    for (int i = 0; i < kForks; ++i) {
        std::this_thread::sleep_for(3ms);
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            alarm(10);
            reports.clear();
            faults = 0;
            works("ConsoleWidth", ConsoleWidth(k.console) == kW);
            // The surface is the child's to draw in, whatever the parent's
            // threads were doing with it at the fork.
            for (const SurfaceHandle s : {k.surface, large}) {
                auto* p = static_cast<std::byte*>(SurfaceLock(s));
                works("SurfaceLock", p);
                if (p) std::fill(p, p + SurfaceWidth(s) * SurfaceHeight(s) * 2, std::byte{0x5A});
                works("SurfaceUnlock", SurfaceUnlock(s));
            }
            refused("SurfaceCopy (to a closed console)", SurfaceCopy(k.surface, closed), "SurfaceCopy: console ",
                    "is not open");
            FormatHandle f = FormatCreate(16, 0xF800, 0x07E0, 0x001F, 0);
            works("FormatCreate", f);
            works("FormatDestroy", FormatDestroy(f));
            works("ConsoleDestroy", ConsoleDestroy(k.console));
            works("SurfaceDestroy", SurfaceDestroy(k.surface));
            works("ConsoleDestroy (a closed one)", ConsoleDestroy(closed));
            works("ConsoleDestroy (one being opened, open or closed)", ConsoleDestroy(reopened));
            works("SurfaceDestroy", SurfaceDestroy(large));
            refused("ConsoleUpdate (the parent's large one)", ConsoleUpdate(wide), "ConsoleUpdate: console ",
                    "belongs to the parent process");
            std::exit(faults);
        }
        std::string how;
        if (!endsCleanly(pid, 10s, how)) fault("child " + std::to_string(i) + ": " + how);
    }
    stop = true;
    drawer.join();
    opener.join();
    works("ConsoleDestroy", ConsoleDestroy(reopened));
    reports.clear();
    if (!showsPattern(k, 7)) fault("the parent's console shows no frame after the forks");
    works("ConsoleDestroy", ConsoleDestroy(k.console));
    works("ConsoleDestroy", ConsoleDestroy(closed));
    works("SurfaceDestroy", SurfaceDestroy(large));
    works("ConsoleDestroy", ConsoleDestroy(wide));
    works("FormatDestroy", FormatDestroy(rgb565));
    std::printf("%d forks while another thread showed %ld frames and a third opened a console %ld times\n", kForks,
                frames.load(), opened.load());
    return faults;
}

// Run without a display (the runner clears DISPLAY and WAYLAND_DISPLAY, or
// points DISPLAY at no server): opening and listing fail with one report
// each, every time; the offscreen driver, asked for, works.
int scenarioNoDisplay() {
    ErrorSetHandler(record);
    FormatHandle f = FormatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    ConsoleHandle c = windowedConsole();
    for (int attempt = 0; attempt < 2; ++attempt) {
        refused("ConsoleOpen", ConsoleOpen(c, "nowhere", f, 0), "ConsoleOpen: no display: ", "SDL_VIDEODRIVER=offscreen");
        refused("ConsoleMode", ConsoleMode(c, 0), "ConsoleMode: no display: ", "SDL_VIDEODRIVER=offscreen");
        refused("ConsoleWidth", ConsoleWidth(c), "ConsoleWidth: console ", "is not open");
    }
    if (faults) return faults;
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    works("ConsoleOpen (offscreen asked for)", ConsoleOpen(c, "offscreen", f, 0));
    works("ConsoleMode (offscreen asked for)", ConsoleMode(c, 0));
    works("ConsoleDestroy", ConsoleDestroy(c));
    works("FormatDestroy", FormatDestroy(f));
    return faults;
}

long virtualKiB() { return testkit::procStatus("VmSize"); }

// Under an address-space limit a large console either opens or fails with
// one report ending in "out of memory"; nothing ends the process, and its
// destroy works. Each limit in a child of its own, which has not used the
// library before it sets the limit.
int scenarioAddressSpace() {
    const long base = virtualKiB();
    std::vector<long> limits;
    for (long extra : {16L << 10, 64L << 10, 128L << 10, 256L << 10, 384L << 10, 512L << 10, 768L << 10, 1024L << 10,
                       1536L << 10, 2048L << 10, 3072L << 10})
        limits.push_back(base + extra);
    for (long absolute : {400000L, 700000L})
        if (absolute > base) limits.push_back(absolute);
    std::map<std::string, int> outcomes;
    for (long limit : limits) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return fault("pipe failed"), faults;
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(pipeFds[0]);
            dup2(pipeFds[1], 1);
            alarm(60);
            faults = 0;
            const rlimit r{rlim_t(limit) * 1024, rlim_t(limit) * 1024};
            setrlimit(RLIMIT_AS, &r);
            ErrorSetHandler(record);
            FormatHandle f = FormatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
            ConsoleHandle c = ConsoleCreate();
            ConsoleOption(c, "windowed output");
            ConsoleOption(c, "default width 8192");
            ConsoleOption(c, "default height 8192");
            reports.clear();
            const int32_t opened = ConsoleOpen(c, "address space", f, 0);
            if (opened) {
                std::printf("OUTCOME opened\n");
                works("ConsoleUpdate", ConsoleUpdate(c));
            } else if (reports.size() == 1 && reports[0].ends_with("out of memory")) {
                std::printf("OUTCOME %s\n", reports[0].c_str());
            } else {
                fault("ConsoleOpen failed with " + std::to_string(reports.size()) + " reports, not one ending in "
                      "\"out of memory\": " + (reports.empty() ? std::string() : reports[0]));
            }
            reports.clear();
            works("ConsoleDestroy", ConsoleDestroy(c));
            works("FormatDestroy", FormatDestroy(f));
            std::fflush(stdout);
            std::exit(faults);
        }
        close(pipeFds[1]);
        std::string how;
        const bool clean = endsCleanly(pid, 60s, how);
        std::string said;
        char buffer[4096];
        for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(n));
        close(pipeFds[0]);
        const std::string at = "limit " + std::to_string(limit) + " KiB (" + std::to_string(limit - base) +
                               " KiB above the start): ";
        if (!clean) fault(at + how + "; it said: " + said);
        for (size_t p = 0; (p = said.find("FAULT ", p)) != std::string::npos; ++p)
            fault(at + said.substr(p + 6, said.find('\n', p) - p - 6));
        const size_t o = said.find("OUTCOME ");
        const std::string outcome = o == std::string::npos ? "?" : said.substr(o + 8, said.find('\n', o) - o - 8);
        std::printf("%s%s\n", at.c_str(), outcome.c_str());
        ++outcomes[outcome == "opened" ? "opened" : "failed: out of memory"];
    }
    for (const auto& [outcome, count] : outcomes) std::printf("%d of %zu limits: %s\n", count, limits.size(), outcome.c_str());
    return faults;
}

// ------------------------------------------------------------ the test side

std::string self;

struct Outcome {
    bool clean = false;
    std::string how, said;
};

// Runs `self --scenario name` with the environment changed (value null:
// unset) and gives what it printed.
Outcome runScenario(const std::string& name, const std::map<std::string, const char*>& env,
                    std::chrono::seconds limit) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return {false, "pipe failed", ""};
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // nothing outlives the test
        dup2(pipeFds[1], 1);
        for (const auto& [key, value] : env) {
            if (value)
                setenv(key.c_str(), value, 1);
            else
                unsetenv(key.c_str());
        }
        execl(self.c_str(), self.c_str(), "--scenario", name.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    Outcome out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{pipeFds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) break;
        char buffer[4096];
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        out.said.append(buffer, size_t(n));
    }
    close(pipeFds[0]);
    out.clean = endsCleanly(pid, 1s, out.how);
    return out;
}

void expectScenario(const std::string& name, const std::map<std::string, const char*>& env = {},
                    std::chrono::seconds limit = 120s) {
    const Outcome o = runScenario(name, env, limit);
    std::printf("%s", o.said.c_str());
    EXPECT_TRUE(o.clean) << name << ": " << o.how << "\n" << o.said;
}

bool haveX() {
    const char* d = std::getenv("DISPLAY");
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return d && *d && driver && std::strcmp(driver, "x11") == 0;
}

bool haveWayland() {
    const char* d = std::getenv("WAYLAND_DISPLAY");
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return d && *d && driver && std::strcmp(driver, "wayland") == 0;
}

TEST(Fork, TheChildLeavesTheParentsDisplayAloneAndTheParentGoesOn) {
    if (!haveX() && !haveWayland()) GTEST_SKIP() << "needs a display (with-xvfb.sh, with-weston.sh)";
    expectScenario("fork");
}

TEST(Fork, AChildForkedWhileAnotherThreadDrawsHangsOnNoLock) {
    if (!haveX() && !haveWayland()) GTEST_SKIP() << "needs a display (with-xvfb.sh, with-weston.sh)";
    // GCC 12's AddressSanitizer takes its allocator's locks without fork
    // handlers: a child forked while another thread allocates can wait for
    // ever inside the sanitizer's malloc. The normal build runs this case.
    if (kSanitized) GTEST_SKIP() << "AddressSanitizer's allocator is not fork-safe (a child may hang in its malloc)";
    expectScenario("fork-while-drawing");
}

TEST(NoDisplay, OpeningFailsWithOneReportUnlessOffscreenIsAskedFor) {
    const char* none = nullptr;
    // XDG_RUNTIME_DIR unset too, so that no Wayland socket of the host's is found.
    SCOPED_TRACE("nothing set");
    expectScenario("no-display", {{"DISPLAY", none}, {"WAYLAND_DISPLAY", none}, {"SDL_VIDEODRIVER", none},
                                  {"XDG_RUNTIME_DIR", none}});
    SCOPED_TRACE("DISPLAY names no server");
    expectScenario("no-display", {{"DISPLAY", ":4242"}, {"WAYLAND_DISPLAY", none}, {"SDL_VIDEODRIVER", none},
                                  {"XDG_RUNTIME_DIR", none}});
    SCOPED_TRACE("x11 asked for, no DISPLAY");
    expectScenario("no-display", {{"DISPLAY", none}, {"WAYLAND_DISPLAY", none}, {"SDL_VIDEODRIVER", "x11"},
                                  {"XDG_RUNTIME_DIR", none}});
}

TEST(OutOfMemory, AnAddressSpaceLimitEndsNoProcessAndIsReportedAsOutOfMemory) {
    if (kSanitized) GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
    if (!haveX()) GTEST_SKIP() << "needs an X server (with-xvfb.sh)";
    expectScenario("address-space", {}, 300s);
}

// Open, show, close, over and over in one process, as the tester's "open
// console" and "close console" do: on weston SDL 2.26 crashed at the first
// or second reopen when its video stayed up between windows.
TEST(Reopen, FiftyOpenCloseCyclesShowEveryFrame) {
    ErrorSetHandler(record);
    reports.clear();
    faults = 0;
    Console k;
    k.format = FormatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    k.console = windowedConsole();
    k.surface = SurfaceCreate(kW, kH, k.format);
    constexpr int kCycles = 50;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCycles && !faults; ++i) {
        works("ConsoleOpen", ConsoleOpen(k.console, "reopen", k.format, 0));
        if (!showsPattern(k, i)) fault("cycle " + std::to_string(i) + ": the frame was not shown");
        works("ConsoleClose", ConsoleClose(k.console));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d open/show/close cycles (video driver %s): %.1f ms a cycle\n", kCycles,
                std::getenv("SDL_VIDEODRIVER") ? std::getenv("SDL_VIDEODRIVER") : "unset", seconds * 1000 / kCycles);
    EXPECT_EQ(0, faults);
    EXPECT_EQ(1, ConsoleDestroy(k.console));
    EXPECT_EQ(1, SurfaceDestroy(k.surface));
    EXPECT_EQ(1, FormatDestroy(k.format));
    ErrorSetHandler(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--scenario") == 0) {
        const std::string name = argv[2];
        if (name == "fork") return scenarioFork();
        if (name == "fork-while-drawing") return scenarioForkWhileDrawing();
        if (name == "no-display") return scenarioNoDisplay();
        if (name == "address-space") return scenarioAddressSpace();
        std::printf("FAULT no scenario %s\n", name.c_str());
        return 1;
    }
    char path[4096] = {};
    self = readlink("/proc/self/exe", path, sizeof path - 1) > 0 ? path : argv[0];
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
