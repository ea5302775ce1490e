// The display engine's thread: its life from first use to the process's
// end, the event pump, and how frames reach the windows.
#include "engine.hpp"

#include <algorithm>
#include <cstdlib>

#include <pthread.h>

namespace nvl::display {
namespace detail {

thread_local int insideEngine = 0;
thread_local const void* engineOfThisThread = nullptr;
std::atomic<uint64_t> pumpCount{0};
std::atomic<int64_t> longestPumpGapNs{0};
std::atomic<uint64_t> pumpGapsOver5ms{0};
std::atomic<size_t> windowCount{0};
std::atomic<bool> callerHelpersOn{true};

namespace {

// A press of a modifier or lock key alone is no key a user typed: Shift+b
// queues 'b' only, and Alt+Tab away from the console leaves nothing behind.
bool modifierOnly(SDL_Keycode key) {
    switch (key) {
    case SDLK_LSHIFT: case SDLK_RSHIFT: case SDLK_LCTRL: case SDLK_RCTRL:
    case SDLK_LALT: case SDLK_RALT: case SDLK_LGUI: case SDLK_RGUI:
    case SDLK_MODE: case SDLK_CAPSLOCK: case SDLK_NUMLOCKCLEAR: case SDLK_SCROLLLOCK:
        return true;
    default:
        return false;
    }
}

}  // namespace

Native* Engine::add(std::unique_ptr<Native> native) {
    const Uint32 id = SDL_GetWindowID(native->window.get());
    auto* raw = native.get();
    auto& slot = windows_[id];  // may throw: the window then closes on the way out
    if (windows_.size() == 1) lastPump_ = lastActivity_ = lastEvent_ = Clock::now();
    slot = std::move(native);
    windowCount.store(windows_.size());
    return raw;
}

void Engine::remove(Native* native) noexcept {
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
        if (it->second.get() == native) {
            windows_.erase(it);
            break;
        }
    }
    windowClosed();
}

Native* Engine::find(Uint32 windowId) {
    const auto it = windows_.find(windowId);
    return it == windows_.end() ? nullptr : it->second.get();
}

// Events may come in the middle of an upload or a render: they only note
// what is to be done, and serve() does it.
void Engine::handle(const SDL_Event& event) noexcept {
    switch (event.type) {
    case SDL_QUIT:  // the desktop asks the program to quit: tell every console
        for (auto& [id, native] : windows_) native->shared->pushKey(kEscape);
        break;
    case SDL_RENDER_TARGETS_RESET:  // GPU renderers only
        for (auto& [id, native] : windows_) native->dirty = true;
        break;
    case SDL_RENDER_DEVICE_RESET:
        for (auto& [id, native] : windows_) native->lost = true;
        break;
    case SDL_KEYDOWN:  // auto-repeat of a held key queues its repeats, as a keyboard buffer does
        if (modifierOnly(event.key.keysym.sym)) break;
        if (Native* n = find(event.key.windowID)) n->shared->pushKey(event.key.keysym.sym);
        break;
    case SDL_WINDOWEVENT:
        if (Native* n = find(event.window.windowID)) {
            switch (event.window.event) {
            case SDL_WINDOWEVENT_CLOSE:
                n->shared->pushKey(kEscape);
                break;
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_SIZE_CHANGED:
            case SDL_WINDOWEVENT_RESTORED:
                n->dirty = true;
                break;
            case SDL_WINDOWEVENT_MOVED:
            case SDL_WINDOWEVENT_FOCUS_GAINED:
                if (n->onWayland) n->dirty = true;
                break;
            default:
                break;
            }
        }
        break;
    default:
        break;
    }
}

void Engine::pump() noexcept {
    const auto start = Clock::now();
    const int64_t gap = std::chrono::duration_cast<std::chrono::nanoseconds>(start - lastPump_).count();
    for (int64_t longest = longestPumpGapNs.load(std::memory_order_relaxed);
         gap > longest && !longestPumpGapNs.compare_exchange_weak(longest, gap, std::memory_order_relaxed);) {
    }
    pumpCount.fetch_add(1, std::memory_order_relaxed);
    if (gap > 5'000'000) pumpGapsOver5ms.fetch_add(1, std::memory_order_relaxed);
    SDL_Event event;
    bool any = false;
    while (SDL_PollEvent(&event)) {
        handle(event);
        any = true;
    }
    lastPump_ = Clock::now();
    if (any) lastActivity_ = lastEvent_ = lastPump_;
}

Clock::duration Engine::pumpPeriod() const noexcept {
    if (lastPump_ - lastEvent_ < kIdleAfter) return kPumpPeriod;
    if (lastPump_ - lastActivity_ < kIdleAfter) return kQuietPumpPeriod;
    return kIdlePumpPeriod;
}

// Uploads the frame in slices of rows, serving events between them.
void Engine::upload(Native& n) noexcept {
    const int pitch = n.pitch();
    const int rows = int(std::max<size_t>(1, kUploadSlice / size_t(pitch)));
    for (int y = 0; y < n.options.height; y += rows) {
        const SDL_Rect band{0, y, n.options.width, std::min(rows, n.options.height - y)};
        SDL_UpdateTexture(n.texture.get(), &band, n.frame.get() + size_t(y) * size_t(pitch), pitch);
        pumpIfDue();
    }
}

// Copies the frame straight into the window's framebuffer and shows it, in
// slices of rows with the events served between them, where the software
// renderer draws into that framebuffer and the frame fills it 1:1 in its
// format: one pass over the frame instead of an upload and a pass over the
// window. False (nothing shown) where that does not hold.
bool Engine::showDirect(Native& n) noexcept {
    if (!n.software || n.dirty) return false;
    int ow = 0, oh = 0;
    const SDL_Rect dst = n.destination(ow, oh);
    if (dst.x != 0 || dst.y != 0 || dst.w != n.options.width || dst.h != n.options.height || ow != dst.w ||
        oh != dst.h)
        return false;
    SDL_Surface* screen = SDL_GetWindowSurface(n.window.get());
    if (!screen || !screen->format || screen->format->format != n.textureFormat || screen->w != ow ||
        screen->h != oh || SDL_MUSTLOCK(screen))
        return false;
    const size_t pitch = size_t(n.pitch());
    copier_->copy(n.frame.get(), pitch, static_cast<uint8_t*>(screen->pixels), size_t(screen->pitch), pitch,
                  n.options.height, [this] { pumpIfDue(); });
    n.stale = true;
    pump();
    // A resize served in between leaves the framebuffer invalid: nothing is
    // shown then, and the window, dirty, is drawn again from the texture.
    SDL_UpdateWindowSurface(n.window.get());
    pumpIfDue();
    return true;
}

// Shows the frame from the memory it shares with the X server, where the
// frame fills the window 1:1: nothing is copied on this side at all. False
// (nothing shown) where that does not hold.
bool Engine::showShared(Native& n) noexcept {
    if (!n.x11 || n.dirty) return false;
    int ow = 0, oh = 0;
    const SDL_Rect dst = n.destination(ow, oh);
    if (dst.x != 0 || dst.y != 0 || dst.w != n.options.width || dst.h != n.options.height || ow != dst.w ||
        oh != dst.h)
        return false;
    if (!n.x11->put(n.frame.get())) return false;
    n.stale = true;
    pumpIfDue();
    return true;
}

// Each pass over the window and its present take a few milliseconds at
// 1920 x 1080 and cannot be sliced: the events are served right before each.
void Engine::paint(Native& n) noexcept {
    freshen(n);
    n.dirty = false;
    n.draw([this] { pump(); });
    pump();
    SDL_RenderPresent(n.renderer.get());
    pumpIfDue();
}

void Engine::takeFrame(Native& n) noexcept {
    {
        std::lock_guard lock(n.shared->mutex);
        if (n.shared->fresh) {
            std::swap(n.shared->mailbox, n.frame);
        } else if (!n.shared->again) {
            return;
        }
        n.shared->fresh = n.shared->again = false;
    }
    n.shared->taken.notify_all();
    lastActivity_ = Clock::now();
    if (!n.texture) return;  // lost and not made again: nothing can be shown
    n.haveFrame = true;
    if (!showShared(n) && !showDirect(n)) {
        upload(n);
        n.stale = false;
        paint(n);
    }
    n.shared->frames.fetch_add(1, std::memory_order_relaxed);
}

// A GPU renderer lost its textures: make the texture again from the frame.
void Engine::restore(Native& n) noexcept {
    n.lost = false;
    if (!n.makeTexture()) {
        n.haveFrame = false;  // shows black rather than a dead texture
    } else if (n.haveFrame) {
        upload(n);
    }
    n.stale = false;
    paint(n);
}

void Engine::serve() noexcept {
    // Woken by a frame, the events are served only if due: at thousands of
    // frames a second a pump for each cost the display thread a tenth of
    // its time. After a timed wait they are always due.
    pumpIfDue();
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (it->second->shared->abandoned.load()) {
            it = windows_.erase(it);
            windowClosed();
        } else {
            ++it;
        }
    }
    for (auto& [id, native] : windows_) {
        if (native->lost) restore(*native);
        takeFrame(*native);
        if (native->dirty) paint(*native);
    }
}

void Engine::runTasks(Task* task) noexcept {
    while (task) {
        Task* next = task->next;  // the caller may be gone once its task is done
        task->run();
        {
            std::lock_guard lock(mutex_);
            task->done = true;
        }
        answered_.notify_all();
        task = next;
        if (task && !windows_.empty()) pumpIfDue();
    }
}

void Engine::run() {
    pthread_setname_np(pthread_self(), "nvl-display");
    InsideEngine inside;  // all its life
    engineOfThisThread = this;
    const unsigned helpers = frameCopyHelpers();
    FrameCopier copier(helpers, FrameCopier::kFramebuffer);
    copier_ = &copier;
    FrameCopier callers(helpers, FrameCopier::kCallers);
    {
        std::lock_guard lock(callerCopying_);
        callerCopier_ = &callers;
        callerHelpers_.store(callers.helpers());
    }
    for (;;) {
        Task* tasks = nullptr;
        bool stopping = false;
        {
            std::unique_lock lock(mutex_);
            const auto ready = [this] { return stopping_ || woken_ || tasks_; };
            // Without a window there are no events to serve: sleep until asked.
            if (windows_.empty())
                condition_.wait(lock, ready);
            else
                condition_.wait_until(lock, lastPump_ + pumpPeriod(), ready);
            woken_ = false;
            tasks = std::exchange(tasks_, nullptr);
            tasksLast_ = nullptr;
            stopping = stopping_;
        }
        if (tasks) lastActivity_ = Clock::now();
        runTasks(tasks);
        if (stopping) {
            std::lock_guard lock(mutex_);
            if (!tasks_) break;
            continue;
        }
        // After every wake or timeout: the windows' events, then new frames.
        if (!windows_.empty()) serve();
    }
    // Shutting down: the windows and SDL are closed by the thread that
    // stopped this one (teardown()), once it has ended. A GL context still
    // current here would stay bound to a thread that no longer exists, and
    // SDL frees a thread's own state only when asked on that thread.
    copier_ = nullptr;
    {
        std::lock_guard lock(callerCopying_);  // waits for a copy on the helpers to end
        callerCopier_ = nullptr;
        callerHelpers_.store(0);
    }
    if (videoUp_) SDL_GL_MakeCurrent(nullptr, nullptr);
    SDL_TLSCleanup();  // SDL's per-thread state (its error text) goes with this thread
}


}  // namespace detail

using detail::Engine;

namespace {

bool describe(const SDL_DisplayMode& sdl, Mode& mode) {
    if (sdl.format == SDL_PIXELFORMAT_UNKNOWN) return false;
    mode = Mode{};
    mode.width = sdl.w;
    mode.height = sdl.h;
    PixelFormat& format = mode.format;
    if (SDL_ISPIXELFORMAT_INDEXED(sdl.format)) {
        format = {int32_t(SDL_BITSPERPIXEL(sdl.format)), 0, 0, 0, 0, false};
        return format.bits > 0;
    }
    int bpp = 0;
    if (!SDL_PixelFormatEnumToMasks(sdl.format, &bpp, &format.red, &format.green, &format.blue, &format.alpha) ||
        bpp <= 0)
        return false;
    // SDL counts only the used bits (24 for XRGB8888); a mode's bits are its
    // pixel's storage size, as a format's are.
    format.bits = int32_t(SDL_BYTESPERPIXEL(sdl.format)) * 8;
    if (format.bits == 0) format.bits = bpp;
    return true;
}

}  // namespace

bool listModes(std::vector<Mode>& modes, Failure& fail) {
    auto engine = Engine::get(fail);
    if (!engine) return false;
    // Listed into a vector of its own: modes is left alone when memory runs
    // out on the way.
    std::vector<Mode> listed;
    const bool ok = engine->call([&] {
        if (!engine->ensureVideo(fail)) return false;
        engine->watchX();
        const int count = SDL_GetNumDisplayModes(0);
        for (int i = 0; i < count; ++i) {
            SDL_DisplayMode sdl{};
            Mode mode;
            if (SDL_GetDisplayMode(0, i, &sdl) == 0 && describe(sdl, mode)) listed.push_back(mode);
        }
        if (listed.empty()) {
            SDL_DisplayMode sdl{};
            Mode mode;
            if (SDL_GetDesktopDisplayMode(0, &sdl) == 0 && describe(sdl, mode)) {
                listed.push_back(mode);
            } else {
                // The display describes no format (SDL's offscreen driver): the
                // one mode is the desktop's size (640 x 480 if that is unknown
                // too) in XRGB8888, the format SDL's framebuffers use.
                SDL_Rect desktop{0, 0, 640, 480};
                if (SDL_GetDisplayBounds(0, &desktop) != 0 || desktop.w <= 0 || desktop.h <= 0)
                    desktop = {0, 0, 640, 480};
                listed.push_back(Mode{desktop.w, desktop.h, PixelFormat{}});
            }
        }
        return engine->checkX(nullptr, fail);
    }, false);
    if (!ok && !fail) fail("the library is shutting down");
    if (ok) modes.swap(listed);
    return ok;
}

}  // namespace nvl::display
