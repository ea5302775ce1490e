/*
 * Helpers sleep until copy() publishes a job under the mutex, then claim part numbers from a
 * counter shared with the calling thread until none remain.
 */
#include "frame_copier.hpp"

#include <pthread.h>
#include <sched.h>

namespace nvl::display::detail {

FrameCopier::FrameCopier(unsigned helpers, Parts parts) noexcept : parts_(parts) {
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

FrameCopier::~FrameCopier() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (unsigned i = 0; i < started_; ++i) threads_[i].join();
}

void FrameCopier::help() noexcept {
    uint64_t seen = 0;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            // A helper that wakes after its copy has ended finds next_ past the last part and
            // touches no rows.
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
            job = job_;
            // Counted under the same lock that read job_, so copy() cannot reset next_ while a
            // helper still holds the old pointers.
            ++active_;
        }
        for (int part; (part = next_.fetch_add(1, std::memory_order_relaxed)) < job.parts;) {
            job.copyPart(part);
            // Pairs with the acquire load in copy(): the copied rows are visible before it
            // returns.
            finished_.fetch_add(1, std::memory_order_release);
        }
        {
            std::lock_guard lock(mutex_);
            --active_;
        }
        done_.notify_one();
    }
}

unsigned frameCopyHelpers() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    // A failed query counts as one core, so no helpers; 10 cores give 2.
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return unsigned(std::clamp(cores / 4, 0, 3));
}

}  // namespace nvl::display::detail
