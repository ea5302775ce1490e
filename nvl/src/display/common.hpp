// What the display engine's files share: its constants, the thread markers
// that tell whether a thread is inside the engine, SDL ownership and the
// state a Window and the engine thread share about one window. Internal to
// the display folder.
#pragma once

#include "display.hpp"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace nvl::display::detail {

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
// That short period holds while the window system sends events (within
// kIdleAfter of the last one: moves, resizes, typing). Windows that only
// receive frames are pumped with each frame and at least every
// kQuietPumpPeriod, and windows that have had no frame, event or request
// for kIdleAfter every kIdlePumpPeriod, so that an idle console costs next
// to no CPU (a pump every 4 ms cost 1.5 % of a core, a third of a program
// showing 60 frames a second); the first event brings the short period back.
constexpr auto kIdleAfter = std::chrono::seconds(1);
constexpr auto kQuietPumpPeriod = std::chrono::milliseconds(16);
constexpr auto kIdlePumpPeriod = std::chrono::milliseconds(50);
constexpr auto kPumpSlice = std::chrono::microseconds(1500);

// Non-zero on the engine thread and on a caller thread while it is inside the
// engine. Xlib's error handlers end the process with exit() from inside the
// call that failed; the exit-time shutdown must then not wait for the thread
// (or take a lock this thread may hold): the process is ending anyway.
extern thread_local int insideEngine;
struct InsideEngine {
    InsideEngine() { ++insideEngine; }
    ~InsideEngine() { --insideEngine; }
    InsideEngine(const InsideEngine&) = delete;
    InsideEngine& operator=(const InsideEngine&) = delete;
};
// The engine whose thread this is (null on every other thread).
extern thread_local const void* engineOfThisThread;

// Test support: how the engine served events (see takePumpStats()).
extern std::atomic<uint64_t> pumpCount;
extern std::atomic<int64_t> longestPumpGapNs;
extern std::atomic<uint64_t> pumpGapsOver5ms;
extern std::atomic<size_t> windowCount;
extern std::atomic<bool> callerHelpersOn;  // see shareCallerCopies()

// SDL_GetError()'s text as a reason: SDL says "Out of memory" where the
// library's reasons end in "out of memory", the words callers look for.
std::string sdlReason();
// Whether a reason is memory running out.
bool sdlOutOfMemory(const std::string& reason);

struct SdlDeleter {
    void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
    void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
    void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};
template <class T>
using SdlPtr = std::unique_ptr<T, SdlDeleter>;
// A frame buffer: the library's own memory, or memory that another object
// owns (the X server's shared segments, see x11_frames.hpp).
struct FrameDelete {
    bool owned = true;
    void operator()(uint8_t* p) const noexcept {
        if (owned) delete[] p;
    }
};
using Bytes = std::unique_ptr<uint8_t[], FrameDelete>;
inline Bytes ownedFrame(size_t bytes) { return Bytes(new uint8_t[bytes], FrameDelete{true}); }
inline Bytes borrowedFrame(uint8_t* memory) { return Bytes(memory, FrameDelete{false}); }

// Converts a frame in a window's layout to XRGB8888 by the library's own rule
// (convert.hpp: narrow channels widened by repeating their bits). SDL widens
// them its own way (565 white would show as 0xFFFEFF), so every layout whose
// colour channels are not all 8 bits wide is converted here.
void toXrgb(const PixelFormat& layout, int32_t width, int32_t height, const uint8_t* src, void* dst);

// How a caller's frame copy goes, where the display waits for it: with
// non-temporal stores (the default), with plain stores, or split over the
// copy helpers too (streamed). Where the frame goes on to the X server,
// which way is fastest depends on where the server runs: with the server on
// cores of their own, streamed stores save the copy reading lines that the
// server's core holds (640 x 480 on 15 cores: 6100 frames/s against 4200
// with plain stores), while on two cores shared by the caller, the display
// thread and the server, a frame written with plain stores is still in the
// cache the server reads it from (9500 frames/s against 6800, and a third
// less of the server's CPU a frame). Helpers cost CPU (waking them, and the
// rows moving to their cores), so they are used only where they raise the
// rate by a fifth or more (at 3840 x 2160 with a frame drawn on several
// threads they raise it by a third). So the ways are measured: the caller's
// copies per second with each (while the display waits for frames, that is
// the rate frames are shown at), in short runs taking turns, four runs
// each; plain stores (offered for frames below kPlainBelow) are taken where
// they raise the rate by a twentieth.
// The choice is measured again after 5 s, and after twice as long each time
// it comes out the same (up to 80 s). Used by one thread at a time.
class CopyChoice {
public:
    enum Way { kStream, kPlain, kSplit, kWays };

    // Frames this large do not stay in the cache for the X server: plain
    // stores are offered only below it (1920 x 1080, 8 MB, on two cores:
    // 1150 frames/s streamed against 630 with plain stores).
    static constexpr size_t kPlainBelow = size_t(4) << 20;

    // The way the copy about to be made goes: kStream, or kPlain where
    // `plainOffered`, or kSplit where `splitOffered` (helpers exist, switched
    // on, and the frame is large enough). A choice made while a way was
    // offered gives kStream while it is not; a change of what is offered in
    // the middle of a measurement starts it again.
    Way choose(Clock::time_point now, bool plainOffered, bool splitOffered) noexcept {
        decided_ = false;
        const unsigned offered = 1u << kStream | unsigned(plainOffered) << kPlain | unsigned(splitOffered) << kSplit;
        if (phase_ == kSettled) {
            if (now < retry_) return offered & 1u << chosen_ ? chosen_ : kStream;
            startMeasuring(now, offered);
        } else if (offered != offered_) {
            startMeasuring(now, offered);
        }
        if (++copies_ > kRunCopies && now - runStart_ >= kRunTime) {
            const double seconds = std::chrono::duration<double>(now - runStart_).count();
            rates_[size_t(phase_)] = double(copies_ - 1) / seconds;
            if (++phase_ == kRunsEach * count_) {
                const Way before = chosen_;
                chosen_ = rate(kPlain) >= kPlainGain * rate(kStream) ? kPlain : kStream;
                if (rate(kSplit) >= kSplitGain * rate(chosen_)) chosen_ = kSplit;
                decided_ = true;
                phase_ = kSettled;
                // The same choice again: measured less often (the runs cost
                // a loop ways it does not need).
                settle_ = chosen_ == before ? std::min(2 * settle_, kLongestSettle) : kSettle;
                retry_ = now + settle_;
                return chosen_;
            }
            startRun(now);
            copies_ = 1;
        }
        return ways_[size_t(phase_ % count_)];  // runs take turns: streamed, plain, split, streamed, ...
    }

    // Whether the last choose() made a choice, and the rates it compared
    // (copies per second, the median of each way's runs; 0 for a way not
    // offered).
    bool decided() const noexcept { return decided_; }
    double rate(Way way) const noexcept {
        for (int k = 0; k < count_; ++k) {
            if (ways_[size_t(k)] != way) continue;
            std::array<double, kRunsEach> v{};
            for (int i = 0; i < kRunsEach; ++i) v[size_t(i)] = rates_[size_t(i * count_ + k)];
            std::sort(v.begin(), v.end());
            return (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
        }
        return 0;
    }

private:
    static constexpr int kRunsEach = 4, kSettled = -1;
    static constexpr uint64_t kRunCopies = 24;
    static constexpr auto kRunTime = std::chrono::milliseconds(60);
    static constexpr Clock::duration kSettle = std::chrono::seconds(5);
    static constexpr Clock::duration kLongestSettle = std::chrono::seconds(80);
    static constexpr double kPlainGain = 1.05, kSplitGain = 1.2;

    void startMeasuring(Clock::time_point now, unsigned offered) noexcept {
        offered_ = offered;
        count_ = 0;
        for (int way = 0; way < kWays; ++way)
            if (offered & 1u << way) ways_[size_t(count_++)] = Way(way);
        phase_ = 0;
        startRun(now);
    }
    void startRun(Clock::time_point now) noexcept {
        runStart_ = now;
        copies_ = 0;
    }

    int phase_ = kSettled;
    bool decided_ = false;
    unsigned offered_ = 0;           // of the measurement: 1 << way for each way offered
    std::array<Way, kWays> ways_{};  // those ways, in turn
    int count_ = 0;
    Way chosen_ = kStream;
    Clock::duration settle_ = kSettle / 2;  // the first choice settles for kSettle
    Clock::time_point retry_{};  // the first copy starts the first measurement
    Clock::time_point runStart_{};
    uint64_t copies_ = 0;
    std::array<double, kRunsEach * kWays> rates_{};
};

// What a Window (any thread) and the engine thread share about one window.
// Everything here is made before the window is handed out; afterwards nothing
// in it allocates.
struct Shared {
    // Fixed once the window is open.
    PixelFormat layout;
    int32_t width = 0, height = 0;
    bool convert = false;  // frames are converted to XRGB8888 as they come in
    size_t frameBytes = 0;
    bool vsync = false;        // the renderer's presents wait for the display's refresh
    int32_t refreshRate = 60;  // the display's, in frames per second

    // Three frame buffers circulate: a caller copies (or converts) into
    // `spare` holding only `presenting` (so the thread never waits for that
    // work), then swaps it with `mailbox` under `mutex`; the thread swaps
    // `mailbox` with its own. Where they are the X server's shared memory,
    // `frameMemory` owns it (the buffers only point into it).
    std::shared_ptr<void> frameMemory;
    std::mutex presenting;
    CopyChoice copyChoice;  // guarded by `presenting`
    Bytes spare;
    std::mutex mutex;
    Bytes mailbox;       // the newest frame not yet taken by the thread
    bool fresh = false;  // mailbox holds a frame to show
    std::condition_variable taken;  // the thread took the mailbox's frame (see Window::waitTaken)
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

}  // namespace nvl::display::detail
