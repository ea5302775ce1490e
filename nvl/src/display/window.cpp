// The Window front end: what callers' threads do with a console window.
// They copy frames and hand requests to the engine thread, never calling SDL
// themselves.
#include "engine.hpp"
#include "trace.hpp"

#include <cstdio>

namespace nvl::display {

using namespace detail;

Window::Window(std::unique_ptr<State> state) : state_(std::move(state)) {}

Window::~Window() {
    State& s = *state_;
    if (!s.native) return;
    const bool closed = s.engine->call([&s]() noexcept {
        s.engine->remove(s.native);
        return true;
    }, false);
    // Not closed: the engine has stopped (it closed every window), or this is
    // the engine thread itself, where the window is left to the thread's next
    // round (if the process is ending, to the process).
    if (!closed) s.shared->abandoned.store(true);
}

void Window::present(const void* pixels) {
    Shared& shared = *state_->shared;
    InsideEngine inside;
    {
        std::lock_guard presenting(shared.presenting);
        // Converted here, on the caller's thread, not on the thread that
        // serves the windows' events.
        if (shared.convert)
            toXrgb(shared.layout, shared.width, shared.height, static_cast<const uint8_t*>(pixels), shared.spare.get());
        else
            copyBytes(shared.spare.get(), pixels, shared.frameBytes);
        shared.queueSpare();
    }
    state_->engine->wake();
}

std::byte* Window::nextFrame() {
    Shared& shared = *state_->shared;
    if (shared.convert) return nullptr;
    std::lock_guard presenting(shared.presenting);
    return reinterpret_cast<std::byte*>(shared.spare.get());
}

bool Window::writeNext(const void* pixels) {
    Shared& shared = *state_->shared;
    if (shared.convert) return false;
    std::lock_guard presenting(shared.presenting);
    bool queued = false;
    {
        std::lock_guard lock(shared.mutex);
        queued = shared.fresh;
    }
    const size_t rowBytes = shared.frameBytes / size_t(shared.height);
    // Which way a copy goes is measured (CopyChoice); the helpers only take
    // frames that the display waits for.
    auto way = shared.copyChoice.choose(Clock::now(), shared.frameBytes < CopyChoice::kPlainBelow,
                                        state_->engine->canSplit(shared.frameBytes));
    if (shared.copyChoice.decided() && trace::enabled()) {
        static constexpr const char* kNames[] = {"streamed", "with plain stores", "split over the helpers"};
        char line[200];
        std::snprintf(line, sizeof line,
                      "nvl trace: SurfaceCopy: frame copies %s (copies/s: %.0f streamed, %.0f plain, %.0f split)",
                      kNames[way], shared.copyChoice.rate(CopyChoice::kStream),
                      shared.copyChoice.rate(CopyChoice::kPlain), shared.copyChoice.rate(CopyChoice::kSplit));
        trace::writeLine({line});
    }
    if (way == CopyChoice::kSplit && queued) way = CopyChoice::kStream;
    state_->engine->copyFrame(shared.spare.get(), static_cast<const uint8_t*>(pixels), rowBytes, shared.height, way);
    return true;
}

void Window::presentNext() {
    Shared& shared = *state_->shared;
    InsideEngine inside;
    {
        std::lock_guard presenting(shared.presenting);
        shared.queueSpare();
    }
    state_->engine->wake();
}

void Window::presentAgain() {
    Shared& shared = *state_->shared;
    InsideEngine inside;
    {
        std::lock_guard lock(shared.mutex);
        // Not yet taken: the thread shows it anyway, once. Else the thread's
        // own frame is the one last queued.
        if (shared.fresh) return;
        shared.again = true;
    }
    state_->engine->wake();
}

bool Window::syncsToDisplay() const { return state_->shared->vsync; }

int32_t Window::refreshRate() const { return state_->shared->refreshRate; }

void Window::waitTaken(std::chrono::steady_clock::time_point deadline) {
    // Nothing takes frames on the engine thread itself (the process ending
    // from inside SDL) or once the engine has stopped.
    if (engineOfThisThread == state_->engine.get() || state_->engine->stopped()) return;
    Shared& shared = *state_->shared;
    std::unique_lock lock(shared.mutex);
    shared.taken.wait_until(lock, deadline, [&] { return !shared.fresh; });
}

bool Window::keyWaiting() const {
    std::lock_guard lock(state_->shared->mutex);
    return state_->shared->keyCount > 0;
}

int32_t Window::readKey() { return state_->shared->popKey(); }

bool Window::ownedByParent() const { return state_->engine->orphaned(); }

std::unique_ptr<Window> Window::open(const WindowOptions& options, Failure& fail) {
    if (options.width <= 0 || options.height <= 0) return fail("the console's size must be positive");
    auto engine = Engine::get(fail);
    if (!engine) return nullptr;
    WindowOptions fitted = options;
    fitted.title.resize(fittingTitleLength(options.title));
    // Everything this side needs is made before the window exists: once it
    // is open nothing can fail and leave it open with no Window to close it.
    auto shared = std::make_shared<Shared>();
    auto window = std::make_unique<Window>(std::make_unique<Window::State>(Window::State{engine, shared, nullptr}));
    Failure why;
    Native* native = engine->call([&]() -> Native* {
        if (!engine->ensureVideo(why)) return nullptr;
        // A window made and closed again on the way counts as one closed.
        struct Made {
            Engine& engine;
            bool added = false;
            ~Made() {
                if (!added) engine.windowClosed();
            }
        } made{*engine};
        engine->watchX();
        auto n = openNative(fitted, *shared, why);
        if (!n) return nullptr;
        if (!engine->checkX(n->window.get(), why)) return nullptr;
        Engine::stopFirstAtExit();
        n->shared = shared;
        Native* added = engine->add(std::move(n));
        made.added = true;
        return added;
    }, static_cast<Native*>(nullptr));
    if (!native) {
        if (!why) return fail("the library is shutting down");
        fail = std::move(why);
        return nullptr;
    }
    window->state_->native = native;
    return window;
}

}  // namespace nvl::display
