// The display engine's thread: it owns SDL (video subsystem, windows,
// renderers, textures, the event pump) and runs the requests callers hand
// it. Internal to the display folder; display.hpp gives the contract.
#pragma once

#include "common.hpp"
#include "frame_copier.hpp"
#include "native.hpp"

#include <condition_variable>
#include <exception>
#include <map>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace nvl::display::detail {

// A request for the engine thread. It lives on the stack of the caller, who
// waits for it, and is linked into the engine's list: handing one over
// allocates nothing, so even a window's close works when memory runs out.
struct Task {
    Task* next = nullptr;
    bool done = false;  // guarded by the engine's mutex
    virtual void run() noexcept = 0;

protected:
    ~Task() = default;
};

class Engine {
public:
    // The engine, started on first use. Null, with the reason in `fail`, once
    // the process is shutting down, and in a child process forked after the
    // engine started (its display connection is the parent's).
    static std::shared_ptr<Engine> get(Failure& fail);

    // Not destroyed while its thread runs: stop() joins it, and the Owner
    // keeps an engine whose thread could not be joined until the process ends.
    ~Engine() {
        if (!stop() && thread_.joinable()) thread_.detach();  // never returns to it: the process is ending
    }

    // Runs fn on the engine thread and waits for its result; an exception fn
    // throws there is thrown here. Gives fallback, without running fn, when
    // the engine has stopped, and when called on the engine thread itself:
    // that happens only when the process ends from inside SDL (Xlib's error
    // handlers call exit(), and the program's exit handlers then run on this
    // thread), where SDL must not be entered again and nothing may wait for
    // this thread. Allocates nothing.
    template <class F, class R = std::invoke_result_t<F&>>
    R call(F&& fn, R fallback) {
        if (engineOfThisThread == this || orphaned()) return fallback;
        InsideEngine inside;
        struct Call final : Task {
            explicit Call(F& f) : fn(f) {}
            F& fn;
            std::optional<R> result;
            std::exception_ptr error;
            void run() noexcept override {
                try {
                    result.emplace(fn());
                } catch (...) {
                    error = std::current_exception();
                }
            }
        } task(fn);
        {
            std::unique_lock lock(mutex_);
            if (stopping_) return fallback;
            (tasksLast_ ? tasksLast_->next : tasks_) = &task;
            tasksLast_ = &task;
            condition_.notify_one();
            answered_.wait(lock, [&] { return task.done; });
        }
        if (task.error) std::rethrow_exception(task.error);
        return std::move(*task.result);
    }

    // Tells the thread that something (a frame) waits for it. Callers never
    // touch SDL: only the engine thread does, so no SDL or X failure can end
    // the process from a caller's thread, in the middle of the engine's work.
    void wake() {
        if (orphaned()) return;  // its mutex may have been copied locked
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        condition_.notify_one();
    }

    // A caller's copy of a whole frame of `rows` rows, rowBytes each, the
    // way asked for (see CopyChoice): split, on the callers' helpers too,
    // because one core's share of the memory bandwidth makes a 1920 x 1080
    // frame's copy about a millisecond. Frames of different consoles are
    // copied at the same time, but only one of them on the helpers; the
    // others are streamed alone, as are all once the engine has stopped.
    // Whether copyFrame() may split a frame of `bytes`: it is large enough,
    // and the callers' helpers exist and are not switched off.
    bool canSplit(size_t bytes) const noexcept {
        return bytes >= FrameCopier::kCallers.splitBytes && callerHelpersOn.load(std::memory_order_relaxed) &&
               callerHelpers_.load(std::memory_order_relaxed) > 0;
    }
    void copyFrame(uint8_t* to, const uint8_t* from, size_t rowBytes, int rows, CopyChoice::Way way) noexcept {
        const size_t bytes = rowBytes * size_t(rows);
        if (way == CopyChoice::kPlain) return copyBytes(to, from, bytes);
        std::unique_lock helpers(callerCopying_, std::defer_lock);
        if (way == CopyChoice::kSplit && callerHelpersOn.load(std::memory_order_relaxed) && helpers.try_lock() &&
            callerCopier_)
            callerCopier_->copy(from, rowBytes, to, rowBytes, rowBytes, rows, [] {});
        else
            streamBytes(to, from, bytes);
    }

    // Stops the thread, then closes what is still open and quits SDL on the
    // calling thread (see teardown()). Returns false, without waiting, when
    // called from inside the engine (exit() from the engine thread or from a
    // thread in the middle of an engine call): the thread cannot be joined
    // from there, and this thread may hold the lock; and in a forked child,
    // where the thread does not exist. The engine must then be kept alive
    // until the process ends.
    bool stop() {
        if (orphaned()) return false;
        const bool first = !stopping_.exchange(true);
        if (insideEngine > 0) return false;
        {
            std::lock_guard lock(mutex_);  // a thread about to wait sees the flag
        }
        condition_.notify_one();
        if (first && thread_.joinable()) {
            thread_.join();
            teardown();
        }
        return true;
    }

    // In a child process forked from this one: the thread is the parent's,
    // and so are SDL's state and the display connection. From here on
    // nothing waits for the thread or touches SDL; windows are left alone.
    // Only sets flags: the child's copies of the locks may be held by
    // threads that the child does not have.
    void orphan() noexcept {
        orphaned_.store(true);
        stopping_.store(true);
    }
    bool orphaned() const noexcept { return orphaned_.load(std::memory_order_relaxed); }

    // Only the Owner makes engines (the key is private to it).
    class Key {
        explicit Key() = default;
        friend class Owner;
    };
    explicit Engine(Key) : thread_([this] { run(); }) {}

    static void stopFirstAtExit();

    // Whether stop() was called: the thread takes no more frames.
    bool stopped() const noexcept { return stopping_.load(); }

    // Thread-side operations (called only on the engine thread).
    // Starts SDL's video subsystem if it is not up. Without a display to
    // reach it fails with "no display: ...", unless the offscreen driver was
    // asked for (SDL_VIDEODRIVER). On X11 the library's own X error handler
    // is installed then (see watchX()).
    bool ensureVideo(Failure& fail);
    // Leaves SDL's video subsystem (and SDL, if nobody else uses it).
    void quitVideo() noexcept;
    // X errors on the engine thread end no process: from watchX() to
    // checkX() they make the work in between fail (checkX() records the
    // reason and gives false); at other times they are dropped. checkX()
    // first waits for the server's answers to `window`'s requests.
    void watchX() noexcept;
    bool checkX(SDL_Window* window, Failure& fail);
    bool provokeXError(bool watched, Failure& fail);  // see display.hpp
    // A window was closed: on Wayland the video subsystem is left once the
    // last one is (SDL 2.26 crashes in a later window's event pump when a
    // window is destroyed and another made on the same connection).
    void windowClosed() noexcept;
    Native* add(std::unique_ptr<Native> native);
    void remove(Native* native) noexcept;
    // Shows the mailbox's frame if a new one waits there.
    void takeFrame(Native& n) noexcept;
    // Uploads the frame if the texture is behind it (see Native::stale).
    void freshen(Native& n) noexcept {
        if (n.stale && n.texture) upload(n);
        n.stale = false;
    }

private:
    void run();
    // After the thread has ended: closes the windows and quits SDL on the
    // calling thread. The thread never quits SDL itself: that unloads
    // libraries (dlclose), and when the library is being unloaded the
    // caller of stop() holds the loader's lock, which the thread would wait
    // for while that caller waits for the thread.
    void teardown() noexcept;
    void runTasks(Task* first) noexcept;
    void serve() noexcept;
    void pump() noexcept;
    Clock::duration pumpPeriod() const noexcept;
    void pumpIfDue() noexcept {
        if (Clock::now() - lastPump_ >= kPumpSlice) pump();
    }
    void handle(const SDL_Event& event) noexcept;
    void upload(Native& n) noexcept;
    bool showShared(Native& n) noexcept;
    bool showDirect(Native& n) noexcept;
    void paint(Native& n) noexcept;
    void restore(Native& n) noexcept;
    Native* find(Uint32 windowId);

    // Guards the task list, done flags and woken_. Never held while calling
    // SDL (or anything else that may end in exit()).
    std::mutex mutex_;
    std::condition_variable condition_;  // the thread waits for work
    std::condition_variable answered_;   // callers wait for their task
    Task* tasks_ = nullptr;              // oldest first
    Task* tasksLast_ = nullptr;
    bool woken_ = false;  // a frame waits to be shown
    // Set once; written without the lock when the process ends from inside
    // the engine.
    std::atomic<bool> stopping_{false};
    std::atomic<bool> orphaned_{false};  // see orphan()
    // Thread-only state.
    bool videoUp_ = false;
    bool videoOnWayland_ = false;  // the driver SDL's video runs on
    std::map<Uint32, std::unique_ptr<Native>> windows_;
    Clock::time_point lastPump_{};  // when the events were last served
    Clock::time_point lastActivity_{};  // the last frame, event or request (see kIdleAfter)
    Clock::time_point lastEvent_{};     // the last event
    FrameCopier* copier_ = nullptr;  // run()'s, while it runs
    // Callers' frames (copyFrame) have helpers of their own, run()'s too, so
    // that no thread of the library outlives the engine's. Held by the one
    // caller on the helpers, and by run() to hand them out and take them back.
    std::mutex callerCopying_;
    FrameCopier* callerCopier_ = nullptr;
    std::atomic<unsigned> callerHelpers_{0};  // the helpers callerCopier_ started
    std::thread thread_;  // last: starts after every other member exists
};

}  // namespace nvl::display::detail

namespace nvl::display {

// What a Window holds: its engine, what it shares with the engine thread,
// and its window as the engine thread holds it.
struct Window::State {
    std::shared_ptr<detail::Engine> engine;
    std::shared_ptr<detail::Shared> shared;
    detail::Native* native = nullptr;  // owned by the engine thread; touched only there; set once it is open
};

}  // namespace nvl::display
