// The X server goes away under a program with a console open, and the
// program's exit handler destroys the console. Xlib then ends the process
// with exit() on the library's display thread, so the handler runs there: the
// process must still end, at once, with the handler's calls answered.
//
// The test starts its own Xvfb (it must kill it) and runs this program again
// as the child that owns the console: `console_exit_test --child <when>`,
// <when> telling whether the exit handler is registered before or after the
// console opens (exit handlers run in reverse order, the library's own among
// them).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "nvl.h"

using namespace std::chrono_literals;

namespace {

ConsoleHandle console = 0;
FormatHandle format = 0;

void cleanup() {
    const int32_t destroyed = ConsoleDestroy(console);
    const int32_t formatDestroyed = FormatDestroy(format);
    std::printf("cleanup %d %d\n", destroyed, formatDestroyed);
    std::fflush(stdout);
}

// The child: opens a console, says so, and updates it until the X server
// goes away.
int child(const std::string& when) {
    if (when == "before") std::atexit(cleanup);
    format = FormatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    console = ConsoleCreate();
    if (ConsoleOption(console, "windowed output") != 1 || ConsoleOpen(console, "exit test", format, 0) != 1)
        return 3;
    if (when == "after") std::atexit(cleanup);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        ConsoleUpdate(console);
        std::this_thread::sleep_for(1ms);
    }
}

// Reads what a child wrote until it closes its end or `deadline` passes.
std::string readUntil(int fd, const std::string& want, std::chrono::steady_clock::time_point deadline) {
    std::string got;
    while (got.find(want) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) break;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, size_t(n));
    }
    return got;
}

struct Child {
    pid_t pid = -1;
    int out = -1;  // its standard output
};

// Starts argv with its standard output on a pipe; the child dies with this
// process (setpriv), so nothing outlives the test.
Child spawn(std::vector<std::string> argv, const std::string& display = {}) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    argv.insert(argv.begin(), {"setpriv", "--pdeathsig", "KILL"});
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        if (!display.empty()) {
            setenv("DISPLAY", display.c_str(), 1);
            setenv("SDL_VIDEODRIVER", "x11", 1);
            unsetenv("WAYLAND_DISPLAY");
        }
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipeFds[1]);
    return {pid, pipeFds[0]};
}

// Waits up to `limit` for a child to end; kills it if it does not.
bool endsWithin(pid_t pid, std::chrono::milliseconds limit, int& status) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

std::string self;

class ConsoleExit : public ::testing::TestWithParam<const char*> {};

TEST_P(ConsoleExit, TheXServerGoingAwayEndsTheProcessAndTheExitHandlerRuns) {
    // Xvfb writes its display number to standard output (-displayfd 1).
    Child xvfb = spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
    ASSERT_GT(xvfb.pid, 0);
    std::string number = readUntil(xvfb.out, "\n", std::chrono::steady_clock::now() + 20s);
    ASSERT_NE(std::string::npos, number.find('\n')) << "Xvfb did not start";
    number.erase(number.find('\n'));

    Child program = spawn({self, "--child", GetParam()}, ":" + number);
    ASSERT_GT(program.pid, 0);
    const std::string ready = readUntil(program.out, "ready\n", std::chrono::steady_clock::now() + 20s);
    if (ready.find("ready\n") == std::string::npos) {
        kill(program.pid, SIGKILL);
        kill(xvfb.pid, SIGKILL);
        FAIL() << "the child did not open its console: " << ready;
    }

    kill(xvfb.pid, SIGKILL);
    int status = 0;
    waitpid(xvfb.pid, &status, 0);
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(endsWithin(program.pid, 10s, status)) << "still running 10 s after the X server went away";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    std::printf("the child ended %.2f s after the X server\n", seconds);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    const std::string said = readUntil(program.out, "\n", std::chrono::steady_clock::now() + 1s);
    EXPECT_NE(std::string::npos, said.find("cleanup 1 1")) << "the exit handler's calls: " << said;
    close(program.out);
    close(xvfb.out);
}

INSTANTIATE_TEST_SUITE_P(ExitHandler, ConsoleExit, ::testing::Values("before", "after"),
                         [](const auto& info) { return std::string(info.param) + "TheConsoleOpens"; });

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return child(argv[2]);
    char path[4096] = {};
    self = readlink("/proc/self/exe", path, sizeof path - 1) > 0 ? path : argv[0];
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
