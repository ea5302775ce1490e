// The SDL display engine: one thread of the library owns SDL (video
// subsystem, windows, renderers, textures, the event pump); callers hand it
// requests and frames. See display.hpp for the contract.
#include "display.hpp"

#include "convert.hpp"
#include "trace.hpp"
#include "x11_placement.hpp"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include <pthread.h>
#include <sched.h>

namespace nvl::display {
namespace {

using Clock = std::chrono::steady_clock;

// Keys kept per window; when full, the oldest press is dropped so that the
// most recent ones (a close request's Escape among them) always get through.
constexpr size_t kKeyQueueLimit = 256;
constexpr int32_t kEscape = 27;
// While windows are open their events are served every few milliseconds
// (the README gives the figures per size). The thread sleeps at most
// kPumpPeriod between pumps (callers wake it at once; the window system's
// events do not), and in long work it pumps again between upload slices once
// kPumpSlice has passed, and before each pass over a window and its present,
// which cannot be sliced.
constexpr auto kPumpPeriod = std::chrono::microseconds(4000);
constexpr auto kPumpSlice = std::chrono::microseconds(1500);
// Frames are uploaded to their texture this many bytes at a time.
constexpr size_t kUploadSlice = size_t(1) << 20;

// Non-zero on the engine thread and on a caller thread while it is inside the
// engine. Xlib's error handlers end the process with exit() from inside the
// call that failed; the exit-time shutdown must then not wait for the thread
// (or take a lock this thread may hold): the process is ending anyway.
thread_local int insideEngine = 0;
struct InsideEngine {
    InsideEngine() { ++insideEngine; }
    ~InsideEngine() { --insideEngine; }
    InsideEngine(const InsideEngine&) = delete;
    InsideEngine& operator=(const InsideEngine&) = delete;
};
// The engine whose thread this is (null on every other thread).
thread_local const void* engineOfThisThread = nullptr;

// Test support: how the engine served events (see takePumpStats()).
std::atomic<uint64_t> pumpCount{0};
std::atomic<int64_t> longestPumpGapNs{0};
std::atomic<uint64_t> pumpGapsOver5ms{0};
std::atomic<size_t> windowCount{0};
std::atomic<bool> callerHelpersOn{true};  // see shareCallerCopies()

struct SdlDeleter {
    void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
    void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
    void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};
template <class T>
using SdlPtr = std::unique_ptr<T, SdlDeleter>;
using Bytes = std::unique_ptr<uint8_t[]>;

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

// Converts a frame in a window's layout to XRGB8888 by the library's own rule
// (convert.hpp: narrow channels widened by repeating their bits). SDL widens
// them its own way (565 white would show as 0xFFFEFF), so every layout whose
// colour channels are not all 8 bits wide is converted here.
void toXrgb(const PixelFormat& layout, int32_t width, int32_t height, const uint8_t* src, void* dst) {
    convertScaled({reinterpret_cast<const std::byte*>(src), width, height, layout}, static_cast<std::byte*>(dst),
                  width, height, PixelFormat{});  // XRGB8888
}

// What a Window (any thread) and the engine thread share about one window.
// Everything here is made before the window is handed out; afterwards nothing
// in it allocates.
struct Shared {
    // Fixed once the window is open.
    PixelFormat layout;
    int32_t width = 0, height = 0;
    bool convert = false;  // frames are converted to XRGB8888 as they come in
    size_t frameBytes = 0;

    // Three frame buffers circulate: a caller copies (or converts) into
    // `spare` holding only `presenting` (so the thread never waits for that
    // work), then swaps it with `mailbox` under `mutex`; the thread swaps
    // `mailbox` with its own.
    std::mutex presenting;
    Bytes spare;
    std::mutex mutex;
    Bytes mailbox;       // the newest frame not yet taken by the thread
    bool fresh = false;  // mailbox holds a frame to show
    bool again = false;  // the thread's own frame, the last one queued, is to be shown again
    std::array<int32_t, kKeyQueueLimit> keys{};  // a ring: keyCount presses from keyFirst on
    size_t keyFirst = 0, keyCount = 0;
    std::atomic<uint64_t> frames{0};
    // Its Window is gone but the window could not be closed then (see
    // ~Window); the thread closes it when it next serves its windows.
    std::atomic<bool> abandoned{false};

    // With `presenting` held: the frame in `spare` becomes the one to show.
    void queueSpare() noexcept {
        std::lock_guard lock(mutex);
        std::swap(spare, mailbox);  // an unshown frame is dropped
        fresh = true;
        again = false;
    }

    void pushKey(int32_t code) noexcept {
        std::lock_guard lock(mutex);
        if (keyCount == keys.size()) {
            keyFirst = (keyFirst + 1) % keys.size();
            --keyCount;
        }
        keys[(keyFirst + keyCount++) % keys.size()] = code;
    }

    int32_t popKey() noexcept {
        std::lock_guard lock(mutex);
        if (keyCount == 0) return 0;
        const int32_t code = keys[keyFirst];
        keyFirst = (keyFirst + 1) % keys.size();
        --keyCount;
        return code;
    }
};

// Whether SDL may take a layout's frames as they are: each colour channel is
// 8 bits wide, so no widening rule of SDL's is involved.
bool eightBitChannels(const PixelFormat& layout) {
    return std::popcount(layout.red) == 8 && std::popcount(layout.green) == 8 && std::popcount(layout.blue) == 8;
}

// The SDL pixel format that matches a layout exactly, or UNKNOWN.
Uint32 sdlFormatOf(const PixelFormat& layout) {
    const Uint32 format = SDL_MasksToPixelFormatEnum(layout.bits, layout.red, layout.green, layout.blue, layout.alpha);
    if (format == SDL_PIXELFORMAT_UNKNOWN || SDL_ISPIXELFORMAT_INDEXED(format) || SDL_ISPIXELFORMAT_FOURCC(format))
        return SDL_PIXELFORMAT_UNKNOWN;
    int bpp = 0;
    Uint32 r = 0, g = 0, b = 0, a = 0;
    if (!SDL_PixelFormatEnumToMasks(format, &bpp, &r, &g, &b, &a)) return SDL_PIXELFORMAT_UNKNOWN;
    if (r != layout.red || g != layout.green || b != layout.blue || a != layout.alpha ||
        int(SDL_BYTESPERPIXEL(format)) != layout.bytesPerPixel())
        return SDL_PIXELFORMAT_UNKNOWN;
    return format;
}

// How many bytes of a title fit the limit, cut before a character (UTF-8)
// rather than inside one.
size_t fittingTitleLength(const std::string& title) {
    if (title.size() <= kMaxTitleBytes) return title.size();
    size_t n = kMaxTitleBytes;  // title[n] is the first byte left out
    for (int back = 0; back < 3 && n > 0 && (uint8_t(title[n]) & 0xC0) == 0x80; ++back) --n;
    return n;
}

// One window as the engine thread holds it. Members are destroyed in reverse:
// texture, then renderer, then window.
struct Native {
    std::shared_ptr<Shared> shared;
    WindowOptions options;
    SdlPtr<SDL_Window> window;
    SdlPtr<SDL_Renderer> renderer;
    SdlPtr<SDL_Texture> texture;
    Uint32 textureFormat = SDL_PIXELFORMAT_UNKNOWN;
    bool convert = false;  // the texture is XRGB8888, fed converted frames
    Bytes frame;           // the frame last taken from the mailbox, in the texture's format
    bool haveFrame = false;
    // Set by the event pump, acted on when the thread next serves the
    // window: events may arrive in the middle of an upload or a render.
    bool dirty = false;  // exposed or resized: draw it again
    bool lost = false;   // the render device was reset: make the texture again
    // SDL 2.26 on Wayland: presents made before the compositor has mapped the
    // window can be lost (it shows black and asks for nothing more), so the
    // window is drawn again when it is placed and when it gains focus.
    bool onWayland = false;
    // SDL's software renderer draws into the window's framebuffer in plain
    // memory; a frame that fills the window 1:1 in the framebuffer's format
    // is copied straight there (showDirect), and the texture is brought up to
    // date only when something draws from it again (stale).
    bool software = false;
    bool stale = false;

    size_t pixelCount() const { return size_t(options.width) * size_t(options.height); }
    int pitch() const { return options.width * (convert ? 4 : options.layout.bytesPerPixel()); }

    // Where the console's pixels go in the output: scaled to fit, aspect kept,
    // centred between black bars.
    SDL_Rect destination(int& ow, int& oh) const {
        ow = oh = 0;
        SDL_GetRendererOutputSize(renderer.get(), &ow, &oh);
        const int w = options.width, h = options.height;
        if (ow <= 0 || oh <= 0) return {0, 0, w, h};
        SDL_Rect r;
        if (int64_t(ow) * h <= int64_t(oh) * w) {  // width limits
            r.w = ow;
            r.h = int(std::max<int64_t>(1, (int64_t(ow) * h + w / 2) / w));
        } else {
            r.h = oh;
            r.w = int(std::max<int64_t>(1, (int64_t(oh) * w + h / 2) / h));
        }
        r.x = (ow - r.w) / 2;
        r.y = (oh - r.h) / 2;
        return r;
    }
    SDL_Rect destination() const {
        int ow, oh;
        return destination(ow, oh);
    }

    // Draws the window's contents, calling before() ahead of each full pass
    // over the output (the bars, the frame), which SDL is made to do then.
    template <class Before>
    void draw(Before before) {
        int ow, oh;
        const SDL_Rect dst = destination(ow, oh);
        if (!haveFrame || dst.x > 0 || dst.y > 0 || dst.w < ow || dst.h < oh) {
            before();
            SDL_SetRenderDrawColor(renderer.get(), 0, 0, 0, 255);
            SDL_RenderClear(renderer.get());
            SDL_RenderFlush(renderer.get());
        }
        if (haveFrame) {
            before();
            SDL_RenderCopy(renderer.get(), texture.get(), nullptr, &dst);
            SDL_RenderFlush(renderer.get());
        }
    }

    // The texture in the format chosen when the window opened.
    bool makeTexture() {
        texture.reset(SDL_CreateTexture(renderer.get(), textureFormat, SDL_TEXTUREACCESS_STREAMING, options.width,
                                        options.height));
        if (!texture) return false;
        // The console shows colour only: an alpha channel must not blend.
        SDL_SetTextureBlendMode(texture.get(), SDL_BLENDMODE_NONE);
        return true;
    }

    // A streaming texture in the layout's own SDL format where its channels
    // are 8 bits wide and SDL has that format, or else in XRGB8888 fed by
    // toXrgb.
    bool chooseTexture() {
        textureFormat =
            eightBitChannels(options.layout) ? sdlFormatOf(options.layout) : Uint32(SDL_PIXELFORMAT_UNKNOWN);
        if (textureFormat != SDL_PIXELFORMAT_UNKNOWN && makeTexture()) return true;
        convert = true;
        textureFormat = SDL_PIXELFORMAT_XRGB8888;
        return makeTexture();
    }

    // Reads back what the window shows, at the console's size.
    bool readBack(std::vector<uint32_t>& out) {
        if (!haveFrame) return false;
        const int w = options.width, h = options.height;
        out.assign(pixelCount(), 0);
        const SDL_Rect dst = destination();
        bool ok = false;
        if (dst.w >= w && dst.h >= h) {
            // The window shows the frame at least 1:1: read the shown area and
            // sample each console pixel at its centre.
            std::vector<uint32_t> shown(size_t(dst.w) * size_t(dst.h));
            draw([] {});
            ok = SDL_RenderReadPixels(renderer.get(), &dst, SDL_PIXELFORMAT_XRGB8888, shown.data(), dst.w * 4) == 0;
            SDL_RenderPresent(renderer.get());  // a read-back must not leave the window half drawn
            if (ok) {
                for (int y = 0; y < h; ++y) {
                    const size_t sy = (size_t(2 * y + 1) * size_t(dst.h)) / size_t(2 * h);
                    for (int x = 0; x < w; ++x) {
                        const size_t sx = (size_t(2 * x + 1) * size_t(dst.w)) / size_t(2 * w);
                        out[size_t(y) * w + x] = shown[sy * size_t(dst.w) + sx] & 0x00FFFFFFu;
                    }
                }
            }
        }
        if (!ok) {
            // Window smaller than the console (or read-back unsupported):
            // render the frame 1:1 into a target texture and read that.
            SdlPtr<SDL_Texture> target(
                SDL_CreateTexture(renderer.get(), SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_TARGET, w, h));
            if (target && SDL_SetRenderTarget(renderer.get(), target.get()) == 0) {
                SDL_RenderCopy(renderer.get(), texture.get(), nullptr, nullptr);
                ok = SDL_RenderReadPixels(renderer.get(), nullptr, SDL_PIXELFORMAT_XRGB8888, out.data(), w * 4) == 0;
                SDL_SetRenderTarget(renderer.get(), nullptr);
                for (auto& p : out) p &= 0x00FFFFFFu;
            }
        }
        if (!ok) {
            // Last resort: the frame itself, converted.
            if (convert) {
                std::memcpy(out.data(), frame.get(), pixelCount() * 4);
            } else {
                toXrgb(options.layout, options.width, options.height, frame.get(), out.data());
            }
        }
        return true;
    }
};

// Copies a frame's rows on a few helper threads besides the calling one: at
// 3840 x 2160 one core's share of the memory bandwidth makes the engine's
// copy into a framebuffer a third of its work per frame. Owned by the engine
// thread (its run()); one thread at a time calls copy(). The helpers touch
// nothing but the rows they are given.
class FrameCopier {
public:
    // Frames below splitBytes are copied by the calling thread alone (waking
    // the helpers would cost about what they save), larger ones in parts of
    // about partBytes.
    struct Parts {
        size_t splitBytes, partBytes;
    };
    // The engine's framebuffer copy serves the events between its parts.
    static constexpr Parts kFramebuffer{size_t(4) << 20, kUploadSlice};
    // A caller's copy has no events to serve: a 640 x 480 frame (1.2 MB) is
    // shared too, in parts small enough for every helper to take one.
    static constexpr Parts kCallers{size_t(1) << 20, size_t(256) << 10};

    // Starts up to `helpers` threads (named as top -H shows them); fewer
    // (none) where they cannot be made.
    FrameCopier(unsigned helpers, Parts parts) noexcept : parts_(parts) {
        for (unsigned i = 0; i < helpers && i < threads_.size(); ++i) {
            try {
                threads_[started_] = std::thread([this] {
                    pthread_setname_np(pthread_self(), "nvl-copy");
                    help();
                });
                ++started_;
            } catch (...) {
                break;
            }
        }
    }
    ~FrameCopier() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (unsigned i = 0; i < started_; ++i) threads_[i].join();
    }
    FrameCopier(const FrameCopier&) = delete;
    FrameCopier& operator=(const FrameCopier&) = delete;

    // Copies `rows` rows of rowBytes each; the calling thread copies parts too
    // and calls between() after each of its own (the helpers may still be
    // copying then).
    template <class Between>
    void copy(const uint8_t* from, size_t fromPitch, uint8_t* to, size_t toPitch, size_t rowBytes, int rows,
              Between between) noexcept {
        const int partRows = int(std::max<size_t>(1, parts_.partBytes / std::max<size_t>(1, rowBytes)));
        const int parts = (rows + partRows - 1) / partRows;
        const bool split = started_ > 0 && parts > 1 && rowBytes * size_t(rows) >= parts_.splitBytes;
        if (split) {
            std::unique_lock lock(mutex_);
            done_.wait(lock, [this] { return active_ == 0; });  // a late helper has left the job before
            job_ = Job{from, fromPitch, to, toPitch, rowBytes, rows, partRows, parts};
            next_.store(0, std::memory_order_relaxed);
            finished_.store(0, std::memory_order_relaxed);
            ++generation_;
        }
        if (!split) {
            const Job job{from, fromPitch, to, toPitch, rowBytes, rows, partRows, parts};
            for (int part = 0; part < parts; ++part) {
                job.copyPart(part);
                between();
            }
            return;
        }
        wake_.notify_all();
        for (int part; (part = next_.fetch_add(1, std::memory_order_relaxed)) < parts;) {
            job_.copyPart(part);  // job_ changes only in the next copy()
            finished_.fetch_add(1, std::memory_order_release);
            between();
        }
        // The helpers' last parts: a part is at most parts_.partBytes.
        while (finished_.load(std::memory_order_acquire) < parts) std::this_thread::yield();
    }

private:
    struct Job {
        const uint8_t* from = nullptr;
        size_t fromPitch = 0;
        uint8_t* to = nullptr;
        size_t toPitch = 0, rowBytes = 0;
        int rows = 0, partRows = 1, parts = 0;

        void copyPart(int part) const noexcept {
            const int first = part * partRows, end = std::min(rows, first + partRows);
            if (fromPitch == rowBytes && toPitch == rowBytes) {
                copyBytes(to + size_t(first) * toPitch, from + size_t(first) * fromPitch,
                          size_t(end - first) * rowBytes);
                return;
            }
            for (int r = first; r < end; ++r)
                copyBytes(to + size_t(r) * toPitch, from + size_t(r) * fromPitch, rowBytes);
        }
    };

    void help() noexcept {
        uint64_t seen = 0;
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
                if (stopping_) return;
                seen = generation_;
                job = job_;
                ++active_;
            }
            for (int part; (part = next_.fetch_add(1, std::memory_order_relaxed)) < job.parts;) {
                job.copyPart(part);
                finished_.fetch_add(1, std::memory_order_release);
            }
            {
                std::lock_guard lock(mutex_);
                --active_;
            }
            done_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    bool stopping_ = false;
    uint64_t generation_ = 0;  // one per split copy
    Job job_;                  // changed only while no helper is active
    unsigned active_ = 0;      // helpers inside a job
    std::atomic<int> next_{0}, finished_{0};
    std::array<std::thread, 3> threads_;
    unsigned started_ = 0;
    Parts parts_;
};

// Helpers for the framebuffer copy: one per four cores this process may run
// on, up to three; none on a machine of fewer than four.
unsigned frameCopyHelpers() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return unsigned(std::clamp(cores / 4, 0, 3));
}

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
    // The engine, started on first use. Null once the process is shutting down.
    static std::shared_ptr<Engine> get();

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
        if (engineOfThisThread == this) return fallback;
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
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        condition_.notify_one();
    }

    // A caller's copy of a whole frame of `rows` rows, rowBytes each, on the
    // callers' helpers too when `split`: one core's share of the memory
    // bandwidth makes a 1920 x 1080 frame's copy about a millisecond. Frames
    // of different consoles are copied at the same time, but only one of
    // them on the helpers; the others alone, as are all once the engine has
    // stopped.
    void copyFrame(uint8_t* to, const uint8_t* from, size_t rowBytes, int rows, bool split) noexcept {
        std::unique_lock helpers(callerCopying_, std::defer_lock);
        if (split && callerHelpersOn.load(std::memory_order_relaxed) && helpers.try_lock() && callerCopier_)
            callerCopier_->copy(from, rowBytes, to, rowBytes, rowBytes, rows, [] {});
        else
            copyBytes(to, from, rowBytes * size_t(rows));
    }

    // Stops the thread: it closes what is still open and quits SDL. Returns
    // false, without waiting, when called from inside the engine (exit() from
    // the engine thread or from a thread in the middle of an engine call):
    // the thread cannot be joined from there, and this thread may hold the
    // lock. The engine must then be kept alive until the process ends.
    bool stop() {
        const bool first = !stopping_.exchange(true);
        if (insideEngine > 0) return false;
        {
            std::lock_guard lock(mutex_);  // a thread about to wait sees the flag
        }
        condition_.notify_one();
        if (first && thread_.joinable()) thread_.join();
        return true;
    }

    // Only the Owner makes engines (the key is private to it).
    class Key {
        explicit Key() = default;
        friend class Owner;
    };
    explicit Engine(Key) : thread_([this] { run(); }) {}

    static void stopFirstAtExit();

    // Thread-side operations (called only on the engine thread).
    bool ensureVideo(Failure& fail);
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
    void runTasks(Task* first) noexcept;
    void serve() noexcept;
    void pump() noexcept;
    void pumpIfDue() noexcept {
        if (Clock::now() - lastPump_ >= kPumpSlice) pump();
    }
    void handle(const SDL_Event& event) noexcept;
    void upload(Native& n) noexcept;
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
    // Thread-only state.
    bool videoUp_ = false;
    std::map<Uint32, std::unique_ptr<Native>> windows_;
    Clock::time_point lastPump_{};  // when the events were last served
    FrameCopier* copier_ = nullptr;  // run()'s, while it runs
    // Callers' frames (copyFrame) have helpers of their own, run()'s too, so
    // that no thread of the library outlives the engine's. Held by the one
    // caller on the helpers, and by run() to hand them out and take them back.
    std::mutex callerCopying_;
    FrameCopier* callerCopier_ = nullptr;
    std::thread thread_;  // last: starts after every other member exists
};

// The process's engine. Its owner's destructor runs at exit (or when the
// library is unloaded) and stops the thread; windows still open keep the
// engine object alive, but not its thread, until they are destroyed.
class Owner {
public:
    ~Owner() { shutdown(); }

    std::shared_ptr<Engine> engine() {
        std::lock_guard lock(mutex_);
        if (gone_) return nullptr;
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

private:
    // An engine whose thread was not joined (the process is ending from
    // inside it) must outlive every exit handler and static destructor: its
    // thread still runs on it. Held in storage that is never destroyed.
    static void keepForever(std::shared_ptr<Engine> e) {
        union Forever {
            Forever() {}
            ~Forever() {}
            std::shared_ptr<Engine> engine;
        };
        static Forever forever;
        static std::once_flag once;
        std::call_once(once, [&] { std::construct_at(&forever.engine, std::move(e)); });
    }

    std::mutex mutex_;
    std::shared_ptr<Engine> engine_;
    bool gone_ = false;
};

Owner& owner() {
    static Owner instance;
    return instance;
}

std::shared_ptr<Engine> Engine::get() { return owner().engine(); }

// Exit handlers run in reverse order of registration, and the libraries SDL
// loads for its first window (a GL driver, for one) register theirs then. The
// thread may still be drawing with them, so it must stop before they are torn
// down: a handler registered after the first window opened runs first.
void Engine::stopFirstAtExit() {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit([] { owner().shutdown(); }); });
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
    // Counted by SDL: a program that uses SDL itself keeps its own share.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return fail("cannot start the video subsystem: %s", SDL_GetError());
    }
    // A console reads key presses, not text: no input method in between.
    SDL_StopTextInput();
    videoUp_ = true;
    return true;
}

Native* Engine::add(std::unique_ptr<Native> native) {
    const Uint32 id = SDL_GetWindowID(native->window.get());
    auto* raw = native.get();
    auto& slot = windows_[id];  // may throw: the window then closes on the way out
    if (windows_.size() == 1) lastPump_ = Clock::now();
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
    windowCount.store(windows_.size());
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
    while (SDL_PollEvent(&event)) handle(event);
    lastPump_ = Clock::now();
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
    if (!n.texture) return;  // lost and not made again: nothing can be shown
    n.haveFrame = true;
    if (!showDirect(n)) {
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
    pump();
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (it->second->shared->abandoned.load()) {
            it = windows_.erase(it);
            windowCount.store(windows_.size());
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
                condition_.wait_until(lock, lastPump_ + kPumpPeriod, ready);
            woken_ = false;
            tasks = std::exchange(tasks_, nullptr);
            tasksLast_ = nullptr;
            stopping = stopping_;
        }
        runTasks(tasks);
        if (stopping) {
            std::lock_guard lock(mutex_);
            if (!tasks_) break;
            continue;
        }
        // After every wake or timeout: the windows' events, then new frames.
        if (!windows_.empty()) serve();
    }
    // Shutting down: close what is still open, then leave SDL.
    copier_ = nullptr;
    {
        std::lock_guard lock(callerCopying_);  // waits for a copy on the helpers to end
        callerCopier_ = nullptr;
    }
    windows_.clear();
    windowCount.store(0);
    if (std::exchange(videoUp_, false)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();  // nobody else uses SDL
    }
}

// Opens a window on the engine thread, with its frame buffers.
std::unique_ptr<Native> openNative(const WindowOptions& options, Shared& shared, Failure& fail) {
    auto native = std::make_unique<Native>();
    native->options = options;
    // A windowed console goes where the window manager places it (clear of
    // the windows already there, where it can) unless it asks for the
    // screen's centre; it is shown once the manager may place it.
    const bool managerPlaces = !options.fullscreen && !options.centred;
    Uint32 flags = managerPlaces ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
    const int anywhere = options.centred ? int(SDL_WINDOWPOS_CENTERED) : int(SDL_WINDOWPOS_UNDEFINED);
    SDL_Rect place{anywhere, anywhere, options.width, options.height};
    if (options.fullscreen) {
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        // On X11 the window manager makes a window fullscreen; where there is
        // none (a bare X server), the window keeps the geometry it was made
        // with, so it is made covering the desktop from the start.
        SDL_Rect desktop;
        if (SDL_GetDisplayBounds(0, &desktop) == 0 && desktop.w > 0 && desktop.h > 0) place = desktop;
    } else {
        flags |= SDL_WINDOW_RESIZABLE;
    }
    native->window.reset(SDL_CreateWindow(options.title.c_str(), place.x, place.y, place.w, place.h, flags));
    if (!native->window) {
        return fail("cannot create the window: %s", SDL_GetError());
    }
    if (managerPlaces) {
        letWindowManagerPlace(native->window.get());
        SDL_ShowWindow(native->window.get());
    }
    // SDL's software renderer where the video driver gives windows a
    // framebuffer in plain memory (X11: shared memory; offscreen): no GL stack
    // and its threads in the process, and the console scales only by nearest
    // neighbour. SDL 2.26's Wayland driver has none, so there SDL's first
    // accelerated renderer draws (OpenGL: a GPU's, or Mesa's llvmpipe on the
    // CPU). SDL_RENDER_DRIVER names another renderer for either.
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool framebuffer = !driver || std::strcmp(driver, "wayland") != 0;
    native->onWayland = !framebuffer;
    if (framebuffer) native->renderer.reset(SDL_CreateRenderer(native->window.get(), -1, SDL_RENDERER_SOFTWARE));
    if (!native->renderer) native->renderer.reset(SDL_CreateRenderer(native->window.get(), -1, 0));
    if (!native->renderer) {
        return fail("cannot create a renderer: %s", SDL_GetError());
    }
    SDL_RendererInfo info{};
    native->software = SDL_GetRendererInfo(native->renderer.get(), &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE);
    if (trace::enabled())
        trace::writeLine({"nvl trace: ConsoleOpen: video driver ", driver ? driver : "?", ", renderer ",
                          info.name ? info.name : "?"});
    if (!native->chooseTexture()) {
        return fail("cannot create the console's texture: %s", SDL_GetError());
    }
    // Three frames circulate (see Shared); their contents are written before
    // they are read, so they are not cleared.
    shared.layout = options.layout;
    shared.width = options.width;
    shared.height = options.height;
    shared.convert = native->convert;
    shared.frameBytes = native->pixelCount() * size_t(native->convert ? 4 : options.layout.bytesPerPixel());
    native->frame = std::make_unique_for_overwrite<uint8_t[]>(shared.frameBytes);
    shared.mailbox = std::make_unique_for_overwrite<uint8_t[]>(shared.frameBytes);
    shared.spare = std::make_unique_for_overwrite<uint8_t[]>(shared.frameBytes);
    native->dirty = true;  // black until the first frame
    Engine::stopFirstAtExit();
    return native;
}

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

// What a Window holds: its engine, what it shares with the engine thread,
// and its window as the engine thread holds it.
struct Window::State {
    std::shared_ptr<Engine> engine;
    std::shared_ptr<Shared> shared;
    Native* native = nullptr;  // owned by the engine thread; touched only there; set once it is open
};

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
    state_->engine->copyFrame(shared.spare.get(), static_cast<const uint8_t*>(pixels), rowBytes, shared.height,
                              !queued);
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

bool Window::keyWaiting() const {
    std::lock_guard lock(state_->shared->mutex);
    return state_->shared->keyCount > 0;
}

int32_t Window::readKey() { return state_->shared->popKey(); }

void Window::injectKey(int32_t code) { state_->shared->pushKey(code); }

bool Window::lastShown(std::vector<uint32_t>& xrgb) {
    State& s = *state_;
    return s.engine->call([&s, &xrgb] {
        s.engine->takeFrame(*s.native);  // a frame presented before this call is shown first
        s.engine->freshen(*s.native);
        return s.native->readBack(xrgb);
    }, false);
}

uint64_t Window::framesShown() const { return state_->shared->frames.load(std::memory_order_relaxed); }

bool listModes(std::vector<Mode>& modes, Failure& fail) {
    auto engine = Engine::get();
    if (!engine) return fail("the library is shutting down");
    // Listed into a vector of its own: modes is left alone when memory runs
    // out on the way.
    std::vector<Mode> listed;
    const bool ok = engine->call([&] {
        if (!engine->ensureVideo(fail)) return false;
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
        return true;
    }, false);
    if (ok) modes.swap(listed);
    return ok;
}

std::unique_ptr<Window> Window::open(const WindowOptions& options, Failure& fail) {
    if (options.width <= 0 || options.height <= 0) return fail("the console's size must be positive");
    auto engine = Engine::get();
    if (!engine) return fail("the library is shutting down");
    WindowOptions fitted = options;
    fitted.title.resize(fittingTitleLength(options.title));
    // Everything this side needs is made before the window exists: once it
    // is open nothing can fail and leave it open with no Window to close it.
    auto shared = std::make_shared<Shared>();
    auto window = std::make_unique<Window>(std::make_unique<Window::State>(Window::State{engine, shared, nullptr}));
    Failure why;
    Native* native = engine->call([&]() -> Native* {
        if (!engine->ensureVideo(why)) return nullptr;
        auto n = openNative(fitted, *shared, why);
        if (!n) return nullptr;
        n->shared = shared;
        return engine->add(std::move(n));
    }, static_cast<Native*>(nullptr));
    if (!native) {
        if (!why) return fail("the library is shutting down");
        fail = std::move(why);
        return nullptr;
    }
    window->state_->native = native;
    return window;
}

PumpStats takePumpStats() {
    return {pumpCount.exchange(0), longestPumpGapNs.exchange(0) / 1000, pumpGapsOver5ms.exchange(0)};
}

void shareCallerCopies(bool on) { callerHelpersOn.store(on); }

size_t openWindows() { return windowCount.load(); }

}  // namespace nvl::display
