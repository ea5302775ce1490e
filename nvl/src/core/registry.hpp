// The handle table: every object the library hands out, by kind.
//
// A handle is counter << 3 | kind, with one monotonic counter per kind, so a
// handle tells its kind by itself and "destroyed" needs no memory of its own:
// a handle of a kind whose counter has passed it, but that is not live, was
// destroyed. Object handles are never reused; a kind whose counter runs out
// reports it instead of wrapping. Error handles live only while their
// procedure runs, so their counter comes round again, skipping live ones.
#pragma once

#include "failure.hpp"
#include "objects.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nvl.h"

namespace nvl {

constexpr uint32_t kKindBits = 3;
constexpr uint32_t kKindMask = (1u << kKindBits) - 1;
constexpr uint32_t kLastCounter = UINT32_MAX >> kKindBits;  // counters run 1 .. kLastCounter

constexpr Kind kindOf(uint32_t handle) { return static_cast<Kind>(handle & kKindMask); }
constexpr uint32_t counterOf(uint32_t handle) { return handle >> kKindBits; }
constexpr uint32_t makeHandle(uint32_t counter, Kind kind) {
    return counter << kKindBits | static_cast<uint32_t>(kind);
}
const char* kindName(Kind kind);  // "console", ...; null for no kind

// Objects are held by shared pointers: pixel work pins the objects it works
// on, so that destroying one meanwhile only removes its handle, and its memory
// goes when the work is done.
//
// Every member that changes the table either completes or, when memory runs
// out (std::bad_alloc), leaves the table as it was; removing never throws.
template <class T>
class Table {
public:
    static constexpr Kind kind = T::kind;
    // Error handles come round again; all others are given out once.
    static constexpr bool wraps = kind == Kind::Error;

    // Adds the object and returns its new handle, or 0 (object dropped) when
    // this kind has run out of handles.
    uint32_t add(std::shared_ptr<T> object) {
        const uint32_t counter = nextFree();
        if (counter == 0) return 0;
        const uint32_t handle = makeHandle(counter, kind);
        live_.emplace(handle, std::move(object));  // may throw: nothing changed yet
        if (counter < next_) wrapped_ = true;  // came round
        next_ = counter + 1;
        return handle;
    }
    // Adds all of them or none: their handles in order, or empty when this
    // kind has no room for them all.
    std::vector<uint32_t> addAll(std::vector<std::shared_ptr<T>>& objects) {
        std::vector<uint32_t> handles;
        if (!hasRoomFor(objects.size())) return handles;
        handles.reserve(objects.size());
        live_.reserve(live_.size() + objects.size());
        const uint32_t next = next_;
        try {
            for (auto& object : objects) handles.push_back(add(std::move(object)));
        } catch (...) {
            for (size_t i = 0; i < handles.size(); ++i) objects[i] = take(handles[i]);
            next_ = next;  // none of these handles was ever handed out
            throw;
        }
        return handles;
    }
    T* get(uint32_t handle) const {
        auto it = live_.find(handle);
        return it == live_.end() ? nullptr : it->second.get();
    }
    std::shared_ptr<T> share(uint32_t handle) const {
        auto it = live_.find(handle);
        return it == live_.end() ? nullptr : it->second;
    }
    bool live(uint32_t handle) const { return live_.contains(handle); }
    bool issued(uint32_t handle) const {
        return kindOf(handle) == kind && counterOf(handle) != 0 &&
               (wrapped_ ? counterOf(handle) <= kLastCounter : counterOf(handle) < next_);
    }
    std::shared_ptr<T> take(uint32_t handle) noexcept {
        auto it = live_.find(handle);
        if (it == live_.end()) return nullptr;
        std::shared_ptr<T> object = std::move(it->second);
        live_.erase(it);
        shrink();
        return object;
    }
    void erase(uint32_t handle) noexcept {
        live_.erase(handle);
        shrink();
    }
    // Removes every object and frees the buckets too; the counter stays.
    std::unordered_map<uint32_t, std::shared_ptr<T>> takeAll() noexcept { return std::exchange(live_, {}); }
    size_t size() const { return live_.size(); }
    bool exhausted() const { return !wraps && next_ > kLastCounter; }
    bool hasRoomFor(size_t count) const {
        return wraps ? count <= kLastCounter - live_.size() : next_ <= kLastCounter && kLastCounter - next_ + 1 >= count;
    }
    uint32_t next() const { return next_; }
    void setNext(uint32_t next) { next_ = next; }
    template <class F>
    void forEach(F&& f) {
        for (auto& [handle, object] : live_) f(*object);
    }

private:
    // The next counter to give out, or 0 when none is left. A wrapping kind
    // starts again at 1 past the last, skipping live handles (there are
    // never that many live at once that none is free).
    uint32_t nextFree() const {
        if (!wraps) return next_ <= kLastCounter ? next_ : 0;
        if (live_.size() >= kLastCounter) return 0;
        uint32_t counter = next_;
        for (;;) {
            if (counter > kLastCounter || counter == 0) counter = 1;
            if (!live_.contains(makeHandle(counter, kind))) return counter;
            ++counter;
        }
    }

    // The buckets follow the live objects down, so that a burst of objects
    // leaves nothing behind once they are gone (amortised: only after the
    // count has fallen eightfold). Without memory for fewer buckets the
    // table keeps the ones it has.
    void shrink() noexcept {
        if (live_.bucket_count() > 64 && live_.size() < live_.bucket_count() / 8) {
            try {
                live_.rehash(0);
            } catch (const std::bad_alloc&) {
            }
        }
    }

    std::unordered_map<uint32_t, std::shared_ptr<T>> live_;
    uint32_t next_ = 1;
    bool wrapped_ = false;  // a wrapping kind came round: every counter has been given out
};

// All of the library's handles, guarded by one mutex.
//
// Locks, in the order they are taken (never the other way round):
//   1. a console's `work` lock, then 2. a surface's `work` lock: held through
//      pixel work on that object (SurfaceCopy's conversion, ConsoleUpdate's
//      hand-over of the frame) and by whatever changes the memory that work
//      uses (closing, destroying, locking a surface);
//   3. the registry's `mutex`: handle lookup, object lifetime and every
//      object's state (locked, open, options, modes), only ever held briefly;
//   4. the display engine's own locks (display/).
// Pixel work thus never holds the registry's mutex: a call on one object
// never waits behind pixel work on another. Work on an object runs with the
// object pinned (a shared pointer) and its state checked again once its own
// lock is held. No lock is held while the error procedure runs, nor while
// the display thread is waited on for longer than handing it a frame.
class Registry {
public:
    std::mutex mutex;
    Table<Console> consoles;
    Table<Format> formats;
    Table<Surface> surfaces;
    Table<Mode> modes;
    Table<Error> errors;
    std::atomic<ErrorProcedure> procedure{nullptr};

    [[nodiscard]] std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex); }

    // Looks up a live object of T's kind; on any other handle records why in
    // `fail` ("no surface (handle 0)", "surface 0x… was destroyed", "handle
    // 0x… is not a surface (it is a console)", "handle 0x… is unknown") and
    // gives null. Caller holds the mutex.
    template <class T>
    T* find(uint32_t handle, Failure& fail) {
        Table<T>& table = tableOf<T>();
        if (T* object = table.get(handle)) return object;
        explain(handle, T::kind, fail);
        return nullptr;
    }
    // The same, pinned: takes and releases the mutex itself.
    template <class T>
    std::shared_ptr<T> pin(uint32_t handle, Failure& fail) {
        auto held = lock();
        std::shared_ptr<T> object = tableOf<T>().share(handle);
        if (!object) explain(handle, T::kind, fail);
        return object;
    }

    // Why a kind has no new handle: "no more surface handles ...".
    static std::string exhaustedReason(Kind kind);

    int32_t liveObjects() const;
    bool setNextHandle(uint32_t next);  // every kind but errors

    // Releases every object and the tables' buckets: runs when the library
    // is unloaded (or the process ends). Consoles still open are closed.
    // Calls made afterwards find no objects, as after destroying them all.
    void releaseAll() noexcept;

    // In the child of a fork(), with the mutex held: the `work` locks that
    // the parent's other threads held at the fork are copies that no thread
    // of this process will release, so every one is made free again, and a
    // console that such a thread was opening is closed (its window, if any,
    // is the parent's).
    void afterForkInChild() noexcept;

    template <class T> Table<T>& tableOf();

private:
    void explain(uint32_t handle, Kind wanted, Failure& fail) const;
    bool liveAnyKind(uint32_t handle) const;
    bool issuedAnyKind(uint32_t handle) const;
};

template <> inline Table<Console>& Registry::tableOf<Console>() { return consoles; }
template <> inline Table<Format>& Registry::tableOf<Format>() { return formats; }
template <> inline Table<Surface>& Registry::tableOf<Surface>() { return surfaces; }
template <> inline Table<Mode>& Registry::tableOf<Mode>() { return modes; }
template <> inline Table<Error>& Registry::tableOf<Error>() { return errors; }

// An object pinned with its own `work` lock held (the lock is released
// before the pin). The object may have been destroyed or changed before the
// lock was had: look it up again under the registry's mutex.
template <class T>
struct Held {
    std::shared_ptr<T> object;
    std::unique_lock<std::mutex> work;

    explicit operator bool() const { return bool(object); }
    void hold() { work = std::unique_lock(object->work); }
};

Registry& registry();

template <class T>
Held<T> hold(Registry& reg, uint32_t handle, Failure& fail) {
    Held<T> held{reg.pin<T>(handle, fail), {}};
    if (held) held.hold();
    return held;
}


// "0x0000001B": how messages and traces show a handle.
std::string hex(uint32_t value);

}  // namespace nvl
