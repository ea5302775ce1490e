// End to end under a window manager that draws frames (with-xvfb.sh --wm
// openbox), as a user's desktop is: the manager places a windowed console
// clear of the windows already there (the option "centred window" puts it in
// the middle instead); its close command (Alt+F4) queues Escape once; and
// only keys the user typed are queued: modifier and lock keys alone are not,
// Alt+Tab away leaves nothing behind, a held key repeats.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console_desktop_support.hpp"
#include "nvl_internal.h"

using namespace desktop;
using namespace std::chrono_literals;

namespace {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool intersects(const Rect& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
};

// A window's outer rectangle: its client area widened by the frame the
// manager says it drew (_NET_FRAME_EXTENTS: left, right, top, bottom).
Rect outerRect(const std::string& window) {
    Rect r;
    std::istringstream info(run("xwininfo -id " + window + " | awk '/Absolute upper-left X/ {print $4} "
                                "/Absolute upper-left Y/ {print $4} /Width:/ {print $2} /Height:/ {print $2}'"));
    info >> r.x >> r.y >> r.w >> r.h;
    int left = 0, right = 0, top = 0, bottom = 0;
    std::istringstream extents(
        run("xprop -id " + window + " _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ','"));
    extents >> left >> right >> top >> bottom;
    return {r.x - left, r.y - top, r.w + left + right, r.h + top + bottom};
}

// Another client's window at a given place, the tester's for one.
class OtherWindow {
public:
    OtherWindow(const std::string& geometry) {
        pid_ = fork();
        if (pid_ == 0) {
            execlp("xlogo", "xlogo", "-geometry", geometry.c_str(), "-title", "other window", nullptr);
            _exit(127);
        }
        id = windowNamed("other window");
        for (int i = 0; i < 50 && run("xwininfo -id " + id + " 2>/dev/null | grep -c IsViewable") != "1\n"; ++i)
            std::this_thread::sleep_for(50ms);
    }
    ~OtherWindow() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    OtherWindow(const OtherWindow&) = delete;
    OtherWindow& operator=(const OtherWindow&) = delete;
    std::string id;

private:
    pid_t pid_;
};

// A windowed console of w x h with a title of its own, its window mapped.
struct Console {
    FormatHandle format = FormatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    ConsoleHandle handle = ConsoleCreate();
    std::string title;
    std::string window;

    Console(const std::string& name, int32_t w, int32_t h, const std::vector<const char*>& options = {}) {
        EXPECT_EQ(1, ConsoleOption(handle, "windowed output"));
        EXPECT_EQ(1, ConsoleOption(handle, ("default width " + std::to_string(w)).c_str()));
        EXPECT_EQ(1, ConsoleOption(handle, ("default height " + std::to_string(h)).c_str()));
        for (const char* o : options) EXPECT_EQ(1, ConsoleOption(handle, o));
        title = "nvl " + name + " " + std::to_string(getpid());
        EXPECT_EQ(1, ConsoleOpen(handle, title.c_str(), format, 0));
        window = windowNamed(title);
        // Placed and framed once the manager has told its frame.
        for (int i = 0; i < 100 && run("xprop -id " + window + " _NET_FRAME_EXTENTS | grep -c =") != "1\n"; ++i)
            std::this_thread::sleep_for(20ms);
        std::this_thread::sleep_for(100ms);
    }
    ~Console() {
        ConsoleDestroy(handle);
        FormatDestroy(format);
    }
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    void focus() const {
        run("xdotool windowactivate --sync " + window + " 2>/dev/null; xdotool windowfocus --sync " + window +
            " 2>/dev/null");
        std::this_thread::sleep_for(100ms);
    }
};

bool underWindowManager() { return run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; }

TEST(ConsoleUnderAWindowManager, IsPlacedClearOfTheWindowsThereOrCentredWhenAsked) {
    ASSERT_TRUE(underWindowManager()) << "run under with-xvfb.sh --wm openbox";
    // The tester's window, outer 736 x 563 at 30, 39, leaves room for the
    // console on its right (run on a 1600 x 1200 screen).
    OtherWindow tester("734x538+30+39");
    ASSERT_FALSE(tester.id.empty());
    const Rect taken = outerRect(tester.id);
    {
        Console console("placed", 640, 480);
        ASSERT_FALSE(console.window.empty());
        const Rect placed = outerRect(console.window);
        EXPECT_FALSE(placed.intersects(taken)) << "console at " << placed.x << "," << placed.y << " " << placed.w
                                               << "x" << placed.h << " covers the window at " << taken.x << ","
                                               << taken.y << " " << taken.w << "x" << taken.h;
    }
    {
        Console console("centred", 640, 480, {"centred window"});
        ASSERT_FALSE(console.window.empty());
        // On the 1600 x 1200 screen, the middle of the window is the
        // screen's, give or take the manager's frame.
        const Rect centred = outerRect(console.window);
        EXPECT_NEAR(centred.x + centred.w / 2, 800, 25);
        EXPECT_NEAR(centred.y + centred.h / 2, 600, 25);
    }
}

TEST(ConsoleUnderAWindowManager, CloseCommandQueuesEscapeOnce) {
    ASSERT_TRUE(underWindowManager()) << "run under with-xvfb.sh --wm openbox";
    Console console("close", 320, 240);
    ASSERT_FALSE(console.window.empty());
    // openbox: Alt+F4 closes the active window. A busy openbox that has not
    // yet taken the console as its active window lets the key through to it
    // (F4 arrives instead): the command is given again then.
    int32_t key = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        console.focus();
        run("xdotool key alt+F4");
        key = awaitKey(console.handle);
        if (key != NVL_KEY_F4) break;
        drainKeys(console.handle);
    }
    EXPECT_EQ(27, key);
    EXPECT_EQ(std::vector<int32_t>{}, drainKeys(console.handle)) << "Escape once, and Alt queues nothing";
    EXPECT_EQ(320, ConsoleWidth(console.handle)) << "and closes nothing";
}

TEST(ConsoleUnderAWindowManager, QueuesTypedKeysOnly) {
    ASSERT_TRUE(underWindowManager()) << "run under with-xvfb.sh --wm openbox";
    OtherWindow other("200x100+900+700");
    Console console("keys", 320, 240);
    ASSERT_FALSE(console.window.empty());
    console.focus();
    // Shift+b is one key, 'b'; modifier and lock keys alone are none (each
    // lock key twice, to leave its state as it was).
    run("xdotool key a shift+b Shift_L Shift_R Control_L Control_R Alt_L Super_L ISO_Level3_Shift "
        "Caps_Lock Caps_Lock Num_Lock Num_Lock Scroll_Lock Scroll_Lock");
    EXPECT_EQ((std::vector<int32_t>{'a', 'b'}), drainKeys(console.handle));

    // Alt+Tab away from the console: the manager takes Tab, Alt is nothing.
    run("xdotool key alt+Tab");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(0, ConsoleKey(console.handle)) << "Alt+Tab left a key: " << ConsoleRead(console.handle);

    // A held key repeats as a keyboard buffer does (the server's auto-repeat:
    // after 660 ms, 25 a second).
    console.focus();
    run("xdotool keydown x; sleep 1.2; xdotool keyup x");
    const auto held = drainKeys(console.handle);
    EXPECT_GE(held.size(), 5u) << "a key held for a second repeats";
    EXPECT_EQ(std::count(held.begin(), held.end(), 'x'), std::ptrdiff_t(held.size())) << "only the held key";
}

}  // namespace
