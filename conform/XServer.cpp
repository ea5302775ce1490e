/*
 * Starts a private Xvfb and, as a client of its own, finds, reads and drives windows on the
 * display that DISPLAY names. OwnXServer forks the server, waits for the display number it reports
 * and ends it in the destructor. Observer::get opens one connection on first use and keeps the
 * result, even a null one, so DISPLAY must be set before that. find yields the XWindow that the
 * other calls take, with the size it had then; refresh reads the size again. Errors on the
 * connection go to a shared handler, so a window that vanishes gives an empty or failed result and
 * does not end the process.
 */
#include "XServer.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>

namespace conform {

// ------------------------------------------------------------ own server

OwnXServer::OwnXServer(const std::string& screen) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    // Read before the fork, so that the child can tell whether its parent died before prctl took
    // effect. In that case no death signal would ever come.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    if (pid_ == 0) {
        // Dies with nvl-conform, even when that is killed outright.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        setpgid(0, 0);  // a Ctrl-C at the terminal is nvl-conform's to handle
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        dup2(fds[1], 3);  // not close-on-exec: the server writes its display there
        // With -displayfd the server picks a free display number itself and writes it, with a
        // newline, once it is ready. -noreset keeps it from resetting when its last client
        // disconnects.
        const char* argv[] = {"Xvfb",         "-displayfd", "3",   "-screen",  "0",
                              screen.c_str(), "-nolisten",  "tcp", "-noreset", nullptr};
        execvp("Xvfb", const_cast<char* const*>(argv));
        // Reached only if execvp failed; the parent takes status 127 to mean that there is no Xvfb
        // to run.
        _exit(127);
    }
    // With this end closed, read returns 0 as soon as a failed server is gone, and the constructor
    // need not wait out the 20 seconds.
    close(fds[1]);
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The number may arrive in pieces, so only the newline shows that it is complete.
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{fds[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, int(left)) <= 0) break;
        char buffer[64];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, size_t(n));
    }
    close(fds[0]);
    if (line.find('\n') == std::string::npos) {
        // If the child has already exited, the signal changes nothing and waitpid still yields its
        // own status, 127 included. The reaping has to happen here, because the destructor does
        // not run for a constructor that throws.
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        throw std::runtime_error(WIFEXITED(status) && WEXITSTATUS(status) == 127 ? "Xvfb is not installed"
                                                                                 : "Xvfb did not start");
    }
    // "99" and a newline become ":99".
    display_ = ":" + line.substr(0, line.find('\n'));
}

OwnXServer::~OwnXServer() {
    // A pid of 0 or -1 must not reach kill, which would signal this process's own group or every
    // process it may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // SIGTERM lets the server remove its socket and lock file. It gets 200 waits of 5 ms, about
    // one second, before SIGKILL.
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        usleep(5000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

// -------------------------------------------------------------- observer

namespace {

Display* dpy(void* d) { return static_cast<Display*>(d); }

// X errors of our own requests are kept here, not fatal: a window can go
// away between finding it and reading it.
int lastXError = 0;
int onXError(Display*, XErrorEvent* e) {
    lastXError = e->error_code;
    return 0;
}

std::string windowTitle(Display* d, Window w) {
    // Atoms belong to a server, so caching them relies on d being the same connection each time,
    // as it is with the single Observer.
    static const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    static const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The length is counted in 32-bit units, so up to 256 KiB are read. A property of another type
    // also returns Success, hence the checks on type and format. Without a UTF-8 title the older
    // WM_NAME is used.
    if (XGetWindowProperty(d, w, netName, 0, 1 << 16, False, utf8, &type, &format, &count, &after, &data) == Success &&
        data && type == utf8 && format == 8) {
        title.assign(reinterpret_cast<char*>(data), count);
    } else {
        char* name = nullptr;
        if (XFetchName(d, w, &name) && name) {
            title = name;
            XFree(name);
        }
    }
    if (data) XFree(data);
    return title;
}

// The window's _NET_WM_PID, 0 where it sets none.
unsigned long windowPid(Display* d, Window w) {
    static const Atom netPid = XInternAtom(d, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long pid = 0;
    // Xlib hands out format 32 data as an array of C longs, even where a long has 64 bits, so the
    // value is read as unsigned long.
    if (XGetWindowProperty(d, w, netPid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && type == XA_CARDINAL && format == 32 && count == 1)
        pid = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return pid;
}

// Visits everything below top, but not top itself, each window before its children, until visit
// returns true. If A holds A1 and B follows A, the order is A, A1, B. A window that has gone away
// makes XQueryTree fail, and its branch is passed over.
void eachWindow(Display* d, Window top, const std::function<bool(Window)>& visit) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, top, &root, &parent, &children, &n)) return;
    bool stop = false;
    for (unsigned int i = 0; i < n && !stop; ++i) {
        stop = visit(children[i]);
        // The lambda also stores the answer in this level's stop, so a hit deep in the tree ends
        // the loop at every level above it.
        if (!stop) eachWindow(d, children[i], [&](Window w) { return stop = visit(w); });
    }
    if (children) XFree(children);
}

}  // namespace

// Call it first in the process that will use it: an Xlib connection cannot be shared by both sides
// of a fork.
Observer* Observer::get() {
    static std::unique_ptr<Observer> observer = [] {
        std::unique_ptr<Observer> o;
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) return o;
        Display* d = XOpenDisplay(name);
        if (!d) return o;
        // The handler holds for the whole process, so errors on other Xlib connections come to it
        // too. Xlib's default one would print the error and exit.
        XSetErrorHandler(onXError);
        o.reset(new Observer);
        o->display_ = d;
        return o;
    }();
    return observer.get();
}

Observer::~Observer() {
    if (display_) XCloseDisplay(dpy(display_));
}

// Xlib learns the size when it connects, so a fresh connection gives the present one. Without a
// display the result is an empty ScreenSize.
ScreenSize screenSize() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return {};
    Display* d = XOpenDisplay(name);
    if (!d) return {};
    const ScreenSize size{DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
    XCloseDisplay(d);
    return size;
}

XWindow Observer::find(const std::string& title, double seconds) {
    Display* d = dpy(display_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const auto self = static_cast<unsigned long>(getpid());
    for (;;) {
        XWindow found;
        eachWindow(d, DefaultRootWindow(d), [&](Window w) {
            if (windowTitle(d, w) != title) return false;
            const unsigned long pid = windowPid(d, w);
            // A window that names no process is accepted on its title alone; one that names
            // another process is not ours, even with the same title.
            if (pid != 0 && pid != self) return false;
            XWindowAttributes a{};
            // IsViewable requires the window and all its ancestors to be mapped, so a window that
            // is created but not yet shown keeps the search going.
            if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
            found = {w, a.width, a.height};
            return true;
        });
        // Tested after the search, so even 0 seconds gives one full look. On timeout the returned
        // window has id 0.
        if (found.id || std::chrono::steady_clock::now() >= deadline) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

XWindow Observer::refresh(const XWindow& window) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy(display_), Window(window.id), &a)) return {};
    return {window.id, a.width, a.height};
}

// The size comes from `window`, and XGetImage fails if that area reaches outside the real window,
// so call refresh first when the window may have been resized.
Image Observer::grab(const XWindow& window) {
    Display* d = dpy(display_);
    lastXError = 0;
    XImage* image =
        XGetImage(d, Window(window.id), 0, 0, unsigned(window.width), unsigned(window.height), AllPlanes, ZPixmap);
    if (!image)
        throw std::runtime_error("XGetImage of window " + std::to_string(window.id) + " failed (X error " +
                                 std::to_string(lastXError) + ")");
    Image out{window.width, window.height, std::vector<uint32_t>(size_t(window.width) * size_t(window.height))};
    // Brings a channel of any width to 8 bits. A 5-bit red under mask 0xF800 has shift 11, and its
    // maximum 31 becomes 31 << 3 = 248, not 255; a 10-bit 1023 becomes 1023 >> 2 = 255. An empty
    // mask returns early because __builtin_ctzl(0) is undefined.
    const auto channel = [](unsigned long pixel, unsigned long mask) -> uint32_t {
        if (!mask) return 0;
        const int shift = __builtin_ctzl(mask), bits = __builtin_popcountl(mask);
        const uint32_t v = uint32_t((pixel & mask) >> shift);
        return bits >= 8 ? v >> (bits - 8) : v << (8 - bits);
    };
    // Here the pixels already have the 0xRRGGBB layout of the result and can be copied as whole
    // words. Other layouts go through XGetPixel, which is slower but handles each depth and byte
    // order.
    const bool plain = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 &&
                       image->blue_mask == 0xFF && image->byte_order == LSBFirst;
    for (int y = 0; y < window.height; ++y) {
        uint32_t* row = out.pixels.data() + size_t(y) * size_t(window.width);
        if (plain) {
            // Rows are bytes_per_line apart, which may be more than the width needs.
            const auto* src =
                reinterpret_cast<const uint32_t*>(image->data + size_t(y) * size_t(image->bytes_per_line));
            // Clears the top byte, which carries no colour under these masks.
            for (int x = 0; x < window.width; ++x) row[x] = src[x] & 0xFFFFFFu;
            continue;
        }
        for (int x = 0; x < window.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            row[x] =
                channel(p, image->red_mask) << 16 | channel(p, image->green_mask) << 8 | channel(p, image->blue_mask);
        }
    }
    XDestroyImage(image);
    return out;
}

bool Observer::focus(const XWindow& window, double seconds) {
    Display* d = dpy(display_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // Asked again on each turn: the server refuses focus for a window that is not viewable
        // yet, and a window manager may move it elsewhere. Only what XGetInputFocus answers counts
        // as success.
        XSetInputFocus(d, Window(window.id), RevertToParent, CurrentTime);
        XSync(d, False);
        Window now = 0;
        int revert = 0;
        XGetInputFocus(d, &now, &revert);
        if (now == Window(window.id)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The keys go to whichever window has the focus, so call focus first. Each entry is one key or a
// chord: "Control_L+c" is split at index 9 into Control_L and c.
void Observer::type(const std::vector<std::string>& keys) {
    Display* d = dpy(display_);
    for (const std::string& key : keys) {
        std::vector<KeyCode> held;
        size_t at = 0;
        for (;;) {
            const size_t plus = key.find('+', at + 1);  // "+" alone is a key
            const std::string name = key.substr(at, plus == std::string::npos ? std::string::npos : plus - at);
            const KeySym sym = XStringToKeysym(name.c_str());
            const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
            // Thrown while the codes are still being collected, before any key of this entry is
            // pressed, so no key is left down.
            if (!code) throw std::runtime_error("the X server has no key " + name);
            held.push_back(code);
            if (plus == std::string::npos) break;
            at = plus + 1;
        }
        for (const KeyCode code : held) XTestFakeKeyEvent(d, code, True, CurrentTime);
        // Released in reverse order, so that a modifier named first is down for as long as the
        // keys after it.
        for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
        XSync(d, False);
    }
}

// Takes a single key name; a chord with "+" is not split here.
void Observer::hold(const std::string& key, double seconds) {
    Display* d = dpy(display_);
    const KeySym sym = XStringToKeysym(key.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (!code) throw std::runtime_error("the X server has no key " + key);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    // Without this the press could sit in Xlib's output buffer during the sleep and reach the
    // server together with the release.
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XSync(d, False);
}

// Sends the message a window manager sends for its close button. It is only a request, and the
// window's owner decides what to do with it.
void Observer::requestClose(const XWindow& window) {
    Display* d = dpy(display_);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = Window(window.id);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events it has selected.
    XSendEvent(d, Window(window.id), False, NoEventMask, &e);
    XSync(d, False);
}

}  // namespace conform
