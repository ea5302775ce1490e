// The display engine through the process's life: who owns the engine, when
// its thread starts and stops, SDL's video subsystem coming up and going
// down, the library's X error handler, and what a forked child inherits.
#include "engine.hpp"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <pthread.h>

namespace nvl::display {
namespace detail {

// This is a child forked after the engine started (see inForkedChild()).
std::atomic<bool> forkedChild{false};

// The process's engine. Its owner's destructor runs at exit (or when the
// library is unloaded) and stops the thread; windows still open keep the
// engine object alive, but not its thread, until they are destroyed.
class Owner {
public:
    ~Owner() { shutdown(); }

    std::shared_ptr<Engine> engine(Failure& fail) {
        std::lock_guard lock(mutex_);
        if (forkedChild.load()) {
            fail("the display belongs to the parent process (this process was forked after the library "
                 "started its display; a child can use consoles after exec)");
            return nullptr;
        }
        if (gone_) {
            fail("the library is shutting down");
            return nullptr;
        }
        if (!engine_) engine_ = std::make_shared<Engine>(Engine::Key{});
        return engine_;
    }

    void shutdown() {
        std::shared_ptr<Engine> e;
        {
            std::lock_guard lock(mutex_);
            gone_ = true;
            e = std::move(engine_);
        }
        if (e && !e->stop()) keepForever(std::move(e));
    }

    // fork(): the child gets a copy of the engine but not its thread, and a
    // copy of SDL's state whose display connection is the parent's socket.
    // The child must never use it: a window it destroyed would be destroyed
    // for the parent too. So the child orphans the engine (its exit handler
    // then leaves it alone) and opens no display of its own. The owner's
    // lock is held across fork(), so that the child's copy is unlocked.
    static void beforeFork() noexcept { owner().mutex_.lock(); }
    static void afterForkInParent() noexcept { owner().mutex_.unlock(); }
    static void afterForkInChild() noexcept {
        Owner& o = owner();
        if (o.engine_) {
            o.engine_->orphan();
            forkedChild.store(true);
            keepForever(std::move(o.engine_));
        }
        o.mutex_.unlock();
    }

    static Owner& owner() {
        static Owner instance;
        return instance;
    }

private:
    // An engine whose thread was not joined (the process is ending from
    // inside it, or it is a forked child's copy) must outlive every exit
    // handler and static destructor: its thread may still run on it, and its
    // windows must not be destroyed. Held in storage that is never destroyed.
    static void keepForever(std::shared_ptr<Engine> e) noexcept {
        union Forever {
            Forever() {}
            ~Forever() {}
            std::shared_ptr<Engine> engine;
        };
        // One a process at most (the one it ends with from inside the engine,
        // or a child's copy of the parent's: a child makes none of its own);
        // a second slot to spare.
        static Forever forever[2];
        static std::atomic<int> kept{0};
        const int slot = kept.fetch_add(1);
        if (slot < 2) std::construct_at(&forever[slot].engine, std::move(e));
    }

    std::mutex mutex_;
    std::shared_ptr<Engine> engine_;
    bool gone_ = false;
};

std::string sdlReason() {
    std::string reason = SDL_GetError();
    static constexpr std::string_view kSdl = "Out of memory";
    if (reason.size() >= kSdl.size() && reason.compare(reason.size() - kSdl.size(), kSdl.size(), kSdl) == 0)
        reason[reason.size() - kSdl.size()] = 'o';
    if (reason.empty()) reason = "SDL gave no reason";
    return reason;
}

bool sdlOutOfMemory(const std::string& reason) {
    static constexpr std::string_view kOut = "out of memory";
    return reason.size() >= kOut.size() && reason.compare(reason.size() - kOut.size(), kOut.size(), kOut) == 0;
}

namespace {

// Registered when the library is loaded (and unregistered by the loader when
// it is unloaded).
struct ForkHandlers {
    ForkHandlers() {
        pthread_atfork(&Owner::beforeFork, &Owner::afterForkInParent, &Owner::afterForkInChild);
    }
} forkHandlers;

// Drivers that show nothing: a program gets one only by asking for it.
bool drawsNowhere(const char* driver) {
    return std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0 ||
           std::strcmp(driver, "evdev") == 0;
}

// Whether `asked` names one of SDL's drivers that show something.
bool showsSomething(const char* asked) {
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        const char* driver = SDL_GetVideoDriver(i);
        if (driver && SDL_strcasecmp(driver, asked) == 0) return !drawsNowhere(driver);
    }
    return false;
}

bool waylandReachable() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return (display && display[0] == '/') || (runtime && *runtime);
}

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(name) + "=" + value : std::string(name) + " unset";
}

// ---------------------------------------------------------------- X errors

// The X error seen on the engine thread while watched (error_code 0: none).
// Engine-thread only: Xlib calls the handler on the thread that reads the
// error, and only the engine thread uses the library's connection.
bool xWatching = false;
XErrorEvent xError{};
int (*previousXHandler)(Display*, XErrorEvent*) = nullptr;
bool xHandlerInstalled = false;

int onXError(Display* display, XErrorEvent* error) {
    if (engineOfThisThread) {
        // Xlib's default handler would end the process here. The error
        // makes the engine's call fail instead (first one wins).
        if (xWatching && xError.error_code == 0) xError = *error;
        return 0;
    }
    // Another thread's connection: its program's own handler decides.
    return previousXHandler ? previousXHandler(display, error) : 0;
}

void installXHandler() {
    if (xHandlerInstalled) return;
    previousXHandler = XSetErrorHandler(&onXError);
    xHandlerInstalled = true;
}

void removeXHandler() {
    if (!xHandlerInstalled) return;
    // Put back the one it replaced, unless someone installed theirs since.
    auto current = XSetErrorHandler(previousXHandler);
    if (current != &onXError) XSetErrorHandler(current);
    xHandlerInstalled = false;
}

}  // namespace

std::shared_ptr<Engine> Engine::get(Failure& fail) { return Owner::owner().engine(fail); }

// Exit handlers run in reverse order of registration, and the libraries SDL
// loads for its first window (a GL driver, for one) register theirs then. The
// thread may still be drawing with them, so it must stop before they are torn
// down: a handler registered after the first window opened runs first.
void Engine::stopFirstAtExit() {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit([] { Owner::owner().shutdown(); }); });
}

bool Engine::ensureVideo(Failure& fail) {
    if (videoUp_) return true;  // written only by this thread
    // SDL must leave the process's signal handlers alone; a console shows
    // frames as fast as they come; the close button is a key, not a quit.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    // The window's framebuffer in plain memory, not in a GL texture: see
    // openNative() on the choice of the software renderer.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Listing modes or showing a window is no reason to stop the screensaver.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // Without a driver asked for (SDL_VIDEODRIVER, or the program's own hint),
    // SDL would fall back on its offscreen driver when no display answers,
    // and every console would draw into nothing while its calls succeed.
    // So only drivers that show something are tried then.
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    const bool chosen = asked && *asked;
    if (!chosen) {
        std::string showing;
        for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
            const char* driver = SDL_GetVideoDriver(i);
            if (!driver || drawsNowhere(driver)) continue;
            // Without a runtime directory no Wayland socket can be found (and
            // libwayland would say so on standard error).
            if (std::strcmp(driver, "wayland") == 0 && !waylandReachable()) continue;
            if (!showing.empty()) showing += ',';
            showing += driver;
        }
        SDL_SetHint(SDL_HINT_VIDEODRIVER, showing.c_str());
    }
    // Counted by SDL: a program that uses SDL itself keeps its own share.
    const bool up = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!chosen) SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    if (!up) {
        // Neither X11 nor Wayland (nor a console's DRM device) answered, or
        // the one display asked for did not.
        if (!chosen || showsSomething(asked))
            return fail("no display: none could be reached (%s, %s; SDL: %s); SDL_VIDEODRIVER=offscreen draws "
                        "without one",
                        environmentValue("DISPLAY").c_str(), environmentValue("WAYLAND_DISPLAY").c_str(),
                        sdlReason().c_str());
        return fail("cannot start the video subsystem: %s", sdlReason().c_str());
    }
    // A console reads key presses, not text: no input method in between.
    SDL_StopTextInput();
    const char* driver = SDL_GetCurrentVideoDriver();
    videoOnWayland_ = driver && std::strcmp(driver, "wayland") == 0;
    if (driver && std::strcmp(driver, "x11") == 0) installXHandler();
    videoUp_ = true;
    return true;
}

void Engine::quitVideo() noexcept {
    if (!std::exchange(videoUp_, false)) return;
    removeXHandler();  // before SDL puts back the handler it replaced
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();  // nobody else uses SDL
}

void Engine::teardown() noexcept {
    // This thread speaks for the engine's ended one now: X errors met while
    // the windows close are the library's (dropped), not the program's.
    const void* before = std::exchange(engineOfThisThread, this);
    windows_.clear();
    windowCount.store(0);
    quitVideo();
    engineOfThisThread = before;
}

void Engine::windowClosed() noexcept {
    windowCount.store(windows_.size());
    if (windows_.empty() && videoOnWayland_) quitVideo();
}

bool Engine::provokeXError(bool watched, Failure& fail) {
    if (!xHandlerInstalled || windows_.empty()) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    SDL_Window* window = windows_.begin()->second->window.get();
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    if (watched) watchX();
    XSetInputFocus(info.info.x11.display, None, 99, CurrentTime);  // BadValue: no such revert-to
    if (watched) return !checkX(window, fail);
    XSync(info.info.x11.display, False);
    return true;
}

void Engine::watchX() noexcept {
    xWatching = xHandlerInstalled;
    xError = XErrorEvent{};
}

bool Engine::checkX(SDL_Window* window, Failure& fail) {
    if (!xWatching) return true;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11 && info.info.x11.display)
        XSync(info.info.x11.display, False);  // the server's answers (and errors) to what was asked so far
    xWatching = false;
    if (xError.error_code == 0) return true;
    const XErrorEvent e = xError;
    xError = XErrorEvent{};
    // BadAlloc is the server (or the client's shared memory) running out.
    if (e.error_code == BadAlloc)
        return fail("the X server refused request %d.%d (BadAlloc): out of memory", e.request_code, e.minor_code);
    char text[128] = "";
    if (window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
        XGetErrorText(info.info.x11.display, e.error_code, text, sizeof text);
    return fail("the X server refused request %d.%d: %s (error %d)", e.request_code, e.minor_code,
                *text ? text : "X error", e.error_code);
}

}  // namespace detail

bool provokeXError(bool watched, Failure& fail) {
    using detail::Engine;
    auto engine = Engine::get(fail);
    if (!engine) return false;
    return engine->call([&] { return engine->provokeXError(watched, fail); }, false);
}

bool inForkedChild() { return detail::forkedChild.load(std::memory_order_relaxed); }

}  // namespace nvl::display
