// The frame copier: a frame's rows copied by the calling thread and a few
// helper threads. Internal to the display folder.
#pragma once

#include "convert.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace nvl::display::detail {

// Frames are uploaded to their texture (and copied to a framebuffer) this many
// bytes at a time.
constexpr size_t kUploadSlice = size_t(1) << 20;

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
    // With `stream`, whole parts are copied with non-temporal stores
    // (streamBytes): the frame goes to a reader on another core.
    struct Parts {
        size_t splitBytes, partBytes;
        bool stream;
    };
    // The engine's framebuffer copy serves the events between its parts.
    static constexpr Parts kFramebuffer{size_t(4) << 20, kUploadSlice, false};
    // A caller's copy has no events to serve: a 640 x 480 frame (1.2 MB) is
    // shared too, in parts small enough for every helper to take one.
    static constexpr Parts kCallers{size_t(1) << 20, size_t(256) << 10, true};

    // Starts up to `helpers` threads (named as top -H shows them); fewer
    // (none) where they cannot be made.
    FrameCopier(unsigned helpers, Parts parts) noexcept;
    ~FrameCopier();
    FrameCopier(const FrameCopier&) = delete;
    FrameCopier& operator=(const FrameCopier&) = delete;

    unsigned helpers() const noexcept { return started_; }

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
            job_ = Job{from, fromPitch, to, toPitch, rowBytes, rows, partRows, parts, parts_.stream};
            next_.store(0, std::memory_order_relaxed);
            finished_.store(0, std::memory_order_relaxed);
            ++generation_;
        }
        if (!split) {
            const Job job{from, fromPitch, to, toPitch, rowBytes, rows, partRows, parts, parts_.stream};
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
        bool stream = false;

        void copyPart(int part) const noexcept {
            const int first = part * partRows, end = std::min(rows, first + partRows);
            if (fromPitch == rowBytes && toPitch == rowBytes) {
                (stream ? streamBytes : copyBytes)(to + size_t(first) * toPitch, from + size_t(first) * fromPitch,
                                                   size_t(end - first) * rowBytes);
                return;
            }
            for (int r = first; r < end; ++r)
                copyBytes(to + size_t(r) * toPitch, from + size_t(r) * fromPitch, rowBytes);
        }
    };

    void help() noexcept;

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
unsigned frameCopyHelpers() noexcept;

}  // namespace nvl::display::detail
