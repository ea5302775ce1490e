// What a console shows and what it is typed, seen from the X server: the
// one way nvl-conform observes a library, whichever library it is. The
// parent may start an Xvfb of its own; a case's process finds the console's
// window by its title (and the process id the window names, where it names
// one), reads its pixels with XGetImage and types keys through XTEST.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace conform {

// An Xvfb started for the run: it ends with the object, and with
// nvl-conform itself however that ends (the kernel kills it when its parent
// dies, SIGKILL included).
class OwnXServer {
public:
    // Starts `Xvfb -displayfd` with one screen of `screen` ("WxHxD");
    // throws std::runtime_error when it does not come up.
    explicit OwnXServer(const std::string& screen);
    ~OwnXServer();
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;

    const std::string& display() const { return display_; }  // ":N"
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// The size of the screen of $DISPLAY, or {0, 0} when it cannot be asked.
struct ScreenSize {
    int width = 0, height = 0;
};
ScreenSize screenSize();

// A window on the display: its id and size.
struct XWindow {
    unsigned long id = 0;
    int width = 0, height = 0;
};

// XRGB8888 pixels of a window, row by row.
struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// The case process's connection to $DISPLAY. Every call throws
// std::runtime_error with the X error when the server refuses it.
class Observer {
public:
    // Null when there is no display to observe ($DISPLAY unset or refused).
    static Observer* get();

    // The viewable window titled `title` whose _NET_WM_PID, where set, is
    // this process; waits up to `seconds` for it. id 0 when none comes.
    XWindow find(const std::string& title, double seconds);
    // The window's size now (it may change after it was found).
    XWindow refresh(const XWindow& window);
    Image grab(const XWindow& window);

    // Gives `window` the keyboard focus and waits until the server says so.
    bool focus(const XWindow& window, double seconds);
    // Presses and releases each key in turn (X keysym names, "a", "Return",
    // "Shift_L+b" for b with Shift held).
    void type(const std::vector<std::string>& keys);
    // Holds `key` down for `seconds` (the server's auto-repeat runs), then
    // releases it.
    void hold(const std::string& key, double seconds);
    // Asks the window to close, as a window manager's close button does
    // (WM_DELETE_WINDOW).
    void requestClose(const XWindow& window);

    ~Observer();

private:
    Observer() = default;
    void* display_ = nullptr;
};

}  // namespace conform
