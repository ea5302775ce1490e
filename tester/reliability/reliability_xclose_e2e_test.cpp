// The real program on the real library, on a real X server with no window
// manager (run under with-xvfb.sh): a window manager's close request during a
// colour-bar run leaves the window up and the frames going, and stopping the
// run then ends the program with status 0. Buttons are pressed with xdotool
// at their places in the window; the close request comes from
// x_close_request; frames are counted in the library's call trace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const kTitle = "Orvane Nuvela Tester";

// A command's standard output, and whether it exited 0.
struct Output {
    bool ok;
    std::string text;
};

Output shell(const std::string& command) {
    Output out{false, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.text.append(buffer, n);
    out.ok = pclose(pipe) == 0;
    return out;
}

// The program under test, ended (if it has not ended) when this goes.
class Program {
public:
    Program(const char* path, const std::string& log) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            env.emplace_back(*e);
            // libxkbcommon-x11 strndup()s keymap names out of X replies that are
            // not zero-terminated: legal, but strict string checks read past them.
            if (env.back().rfind("ASAN_OPTIONS=", 0) == 0) env.back() += ":strict_string_checks=0";
        }
        env.emplace_back("NVL_TRACE=1");
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char* argv[] = {const_cast<char*>(path), nullptr};
        if (posix_spawn(&pid_, path, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() const { return pid_ > 0; }
    bool running() {
        if (pid_ <= 0 || status_) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return !status_;
    }
    // The exit status once the program has ended within `limit`.
    std::optional<int> waitForExit(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (running() && Clock::now() < end) std::this_thread::sleep_for(20ms);
        if (running()) return std::nullopt;
        return status_;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

class WindowCloseRequest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under with-xvfb.sh";
        log = ::testing::TempDir() + "xclose_e2e_trace." + std::to_string(getpid()) + ".log";
    }
    void TearDown() override {
        if (!HasFailure())
            std::remove(log.c_str());
        else
            std::printf("the program's trace: %s\n", log.c_str());
    }

    // Window id of the visible window with exactly this title, waiting for it.
    static std::string window(const char* title, bool wait = true) {
        const Output out = shell(std::string("timeout 20 xdotool search ") + (wait ? "--sync " : "") +
                                 "--onlyvisible --name '^" + title + "$' 2>/dev/null");
        return out.text.substr(0, out.text.find('\n'));
    }

    // Whether a window with this title exists within a few seconds (the
    // console's window is made by the library's own thread).
    static bool appears(const char* title) {
        const auto end = Clock::now() + 10s;
        do {
            if (shell(std::string("xwininfo -name '") + title + "' >/dev/null 2>&1").ok) return true;
            std::this_thread::sleep_for(100ms);
        } while (Clock::now() < end);
        return false;
    }

    // A click in the middle of a control, by its place in the window's client
    // area; the program gets a moment to handle it.
    void click(int x, int y) {
        ASSERT_TRUE(
            shell("xdotool mousemove --window " + form + " " + std::to_string(x) + " " + std::to_string(y) + " click 1")
                .ok);
        std::this_thread::sleep_for(150ms);
    }
    void clickKickAss() { click(336 + 113 / 2, 176 + 25 / 2); }

    // Frames the run has presented so far, from the library's trace.
    long frames() const {
        std::ifstream in(log);
        std::string line;
        long n = 0;
        while (std::getline(in, line))
            if (line.find("ConsoleUpdate(") != std::string::npos) ++n;
        return n;
    }
    // The count grows within a few seconds (a loaded machine is slow to
    // handle a click).
    bool framesGoOn() {
        const long before = frames();
        const auto end = Clock::now() + 5s;
        do std::this_thread::sleep_for(100ms);
        while (frames() == before && Clock::now() < end);
        return frames() > before;
    }
    // The count stands still for a while, within a few seconds.
    bool framesStop() {
        const auto end = Clock::now() + 5s;
        for (long last = frames(); Clock::now() < end;) {
            std::this_thread::sleep_for(400ms);
            const long now = frames();
            if (now == last) return true;
            last = now;
        }
        return false;
    }

    std::string log;
    std::string form;
};

TEST_F(WindowCloseRequest, DuringARunKeepsTheWindowUntilTheRunIsStopped) {
    Program program(TESTER_EXE, log);
    ASSERT_TRUE(program.started());
    form = window(kTitle);
    ASSERT_FALSE(form.empty()) << "the tester's window did not appear";
    // create console, create format, set console option, open console.
    for (int top : {48, 112, 144, 176}) click(8 + 137 / 2, top + 25 / 2);
    ASSERT_TRUE(appears("Orvane example")) << "the console did not open";
    click(8 + 137 / 2, 208 + 25 / 2);  // create surface

    // Without a close request, a stopped run leaves the program running.
    clickKickAss();
    ASSERT_TRUE(framesGoOn());
    clickKickAss();
    ASSERT_TRUE(framesStop());
    ASSERT_TRUE(program.running());

    clickKickAss();
    ASSERT_TRUE(framesGoOn());
    ASSERT_TRUE(shell(std::string(X_CLOSE_REQUEST_EXE) + " " + form).ok);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(program.running());
    EXPECT_EQ(window(kTitle, false), form) << "the window went away during the run";
    EXPECT_TRUE(framesGoOn()) << "the frames stopped after the close request";

    clickKickAss();
    const std::optional<int> status = program.waitForExit(5s);
    ASSERT_TRUE(status.has_value()) << "the program went on after the run was stopped";
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
