// The handle table: every object the library hands out, by kind.
//
// A handle is counter << 3 | kind, with one monotonic counter per kind, so a
// handle tells its kind by itself and "destroyed" needs no memory of its own:
// a handle of a kind whose counter has passed it, but that is not live, was
// destroyed. Handles are never reused; a kind whose counter runs out reports
// it instead of wrapping.
#pragma once

#include "failure.hpp"
#include "objects.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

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

template <class T>
class Table {
public:
    static constexpr Kind kind = T::kind;

    // Adds the object and returns its new handle, or 0 (object dropped) when
    // this kind has run out of handles.
    uint32_t add(std::unique_ptr<T> object) {
        if (next_ > kLastCounter) return 0;
        uint32_t handle = makeHandle(next_++, kind);
        live_.emplace(handle, std::move(object));
        return handle;
    }
    T* get(uint32_t handle) const {
        auto it = live_.find(handle);
        return it == live_.end() ? nullptr : it->second.get();
    }
    bool live(uint32_t handle) const { return live_.contains(handle); }
    bool issued(uint32_t handle) const {
        return kindOf(handle) == kind && counterOf(handle) != 0 && counterOf(handle) < next_;
    }
    std::unique_ptr<T> take(uint32_t handle) {
        auto it = live_.find(handle);
        if (it == live_.end()) return nullptr;
        std::unique_ptr<T> object = std::move(it->second);
        live_.erase(it);
        shrink();
        return object;
    }
    void erase(uint32_t handle) {
        live_.erase(handle);
        shrink();
    }
    size_t size() const { return live_.size(); }
    bool exhausted() const { return next_ > kLastCounter; }
    bool hasRoomFor(size_t count) const { return next_ <= kLastCounter && kLastCounter - next_ + 1 >= count; }
    uint32_t next() const { return next_; }
    void setNext(uint32_t next) { next_ = next; }

private:
    // The buckets follow the live objects down, so that a burst of objects
    // leaves nothing behind once they are gone (amortised: only after the
    // count has fallen eightfold).
    void shrink() {
        if (live_.bucket_count() > 64 && live_.size() < live_.bucket_count() / 8) live_.rehash(0);
    }

    std::unordered_map<uint32_t, std::unique_ptr<T>> live_;
    uint32_t next_ = 1;
};

// All of the library's state, guarded by one mutex. The mutex is never held
// while the error procedure runs or while the display thread is waited on
// for longer than handing it a frame or a key.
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

    // Why a kind has no new handle: "no more surface handles ...".
    static std::string exhaustedReason(Kind kind);

    int32_t liveObjects() const;
    bool setNextHandle(uint32_t next);  // every kind but errors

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

Registry& registry();

// "0x0000001B": how messages and traces show a handle.
std::string hex(uint32_t value);

}  // namespace nvl
