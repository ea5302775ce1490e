#include "registry.hpp"

#include <cstdio>
#include <memory>
#include <new>

#include <pthread.h>

namespace nvl {

const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::Console: return "console";
    case Kind::Format: return "format";
    case Kind::Surface: return "surface";
    case Kind::Mode: return "mode";
    case Kind::Error: return "error";
    }
    return nullptr;
}

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

void AlignedDelete::operator()(std::byte* p) const {
    ::operator delete[](p, std::align_val_t{kPixelAlignment});
}

bool Registry::liveAnyKind(uint32_t handle) const {
    switch (kindOf(handle)) {
    case Kind::Console: return consoles.live(handle);
    case Kind::Format: return formats.live(handle);
    case Kind::Surface: return surfaces.live(handle);
    case Kind::Mode: return modes.live(handle);
    case Kind::Error: return errors.live(handle);
    }
    return false;
}

bool Registry::issuedAnyKind(uint32_t handle) const {
    switch (kindOf(handle)) {
    case Kind::Console: return consoles.issued(handle);
    case Kind::Format: return formats.issued(handle);
    case Kind::Surface: return surfaces.issued(handle);
    case Kind::Mode: return modes.issued(handle);
    case Kind::Error: return errors.issued(handle);
    }
    return false;
}

void Registry::explain(uint32_t handle, Kind wanted, Failure& fail) const {
    const char* want = kindName(wanted);
    if (handle == 0) {
        fail("no %s (handle 0)", want);
    } else if (!issuedAnyKind(handle)) {
        fail("handle %s is unknown", hex(handle).c_str());
    } else if (kindOf(handle) == wanted) {
        fail("%s %s was destroyed", want, hex(handle).c_str());
    } else {
        const Kind is = kindOf(handle);
        fail("handle %s is not %s %s (it is %s %s)", hex(handle).c_str(), wanted == Kind::Error ? "an" : "a",
             want, liveAnyKind(handle) ? (is == Kind::Error ? "an" : "a") : "a destroyed", kindName(is));
    }
}

std::string Registry::exhaustedReason(Kind kind) {
    return std::string("no more ") + kindName(kind) + " handles (all " + std::to_string(kLastCounter) +
           " were given out)";
}

int32_t Registry::liveObjects() const {
    return int32_t(consoles.size() + formats.size() + surfaces.size() + modes.size() + errors.size());
}

bool Registry::setNextHandle(uint32_t next) {
    if (next > kLastCounter + 1) return false;
    if (next < consoles.next() || next < formats.next() || next < surfaces.next() || next < modes.next())
        return false;
    consoles.setNext(next);
    formats.setNext(next);
    surfaces.setNext(next);
    modes.setNext(next);
    return true;
}

void Registry::releaseAll() noexcept {
    // Taken out under the mutex, destroyed after it (open consoles close
    // their windows then). An object pinned by a call still running goes
    // when that call is done with it.
    auto held = lock();
    auto deadConsoles = consoles.takeAll();
    auto deadFormats = formats.takeAll();
    auto deadSurfaces = surfaces.takeAll();
    auto deadModes = modes.takeAll();
    // An error lives while its procedure runs (on another thread, if the
    // process ends meanwhile); with none live, its buckets go too.
    if (errors.size() == 0) errors.takeAll();
    held.unlock();
}

Registry& registry() {
    // Never destroyed: a call on another thread while the process ends must
    // still find a mutex and tables (empty ones, once releaseAll() has run).
    union Immortal {
        Registry registry;
        Immortal() : registry() {}
        ~Immortal() {}
    };
    static Immortal holder;
    return holder.registry;
}

void Registry::afterForkInChild() noexcept {
    // Only the thread that forked lives on here, and it held no `work` lock:
    // none is held across a return to the caller or while the error
    // procedure runs. Made anew, in place: the old one has no owner left.
    consoles.forEach([](Console& c) {
        std::construct_at(&c.work);
        if (c.state == Console::State::Opening) c.state = Console::State::Closed;
    });
    surfaces.forEach([](Surface& s) { std::construct_at(&s.work); });
}

namespace {

// Made when the library is loaded, so it is destroyed after every static the
// library makes later (the display engine's owner among them): at unload,
// and at exit, what is still live is released.
//
// The registry's mutex is held across fork(), so that a child's copy of it
// is free (a thread of the parent's may hold it at that moment, and the
// child has no such thread to release it). It is held only briefly, never
// while calling out, so fork() waits for nothing long.
struct ReleaseAtUnload {
    ReleaseAtUnload() {
        registry();
        pthread_atfork([] { registry().mutex.lock(); }, [] { registry().mutex.unlock(); },
                       [] {
                           registry().afterForkInChild();
                           registry().mutex.unlock();
                       });
    }
    ~ReleaseAtUnload() { registry().releaseAll(); }
} releaseAtUnload;

}  // namespace

}  // namespace nvl
