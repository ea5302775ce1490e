// Off-screen surfaces: create, lock, unlock, query, destroy.
#include <cstring>

#include "error.hpp"

using namespace nvl;

namespace {

// Checked per side: at 4 bytes a pixel, 16384 x 16384 pixels make 2^30 bytes.
constexpr int32_t kMaxSide = 16384;

}  // namespace

// Takes the lock twice, first to check the arguments and copy the format, then to publish the
// finished surface. In between only this call can reach the surface, so filling it needs no lock.
extern "C" NVL_API SurfaceHandle SurfaceCreate(int32_t width, int32_t height, FormatHandle format) {
    return call<SurfaceHandle>(
        "SurfaceCreate",
        [&](Failure& fail) -> SurfaceHandle {
            Registry& reg = registry();
            auto surface = std::make_shared<Surface>();
            {
                auto lock = reg.lock();
                Format* f = reg.find<Format>(format, fail);
                if (!f) return 0;
                // An indexed format's masks are all 0, which leaves the pixel conversion no
                // channels to read or write.
                if (!f->format.direct)
                    return fail("format %s is indexed; a surface needs a direct format", hex(format).c_str());
                if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide)
                    return fail("size %d x %d is out of range (1 to %d each)", width, height, kMaxSide);
                // Checked early to spare a large allocation that could get no handle. add() can
                // still return 0 below, as other calls may take the last handles while the lock is
                // free.
                if (reg.surfaces.exhausted()) {
                    fail.set(Registry::exhaustedReason(Kind::Surface));
                    return 0;
                }
                // A copy, because f may be used only under the lock: the format can be destroyed
                // as soon as it is released.
                surface->format = f->format;
            }
            surface->width = width;
            surface->height = height;
            // Up to 1 GiB: allocated and cleared without holding the lock.
            const size_t bytes = surface->stride() * size_t(height);
            auto* memory = static_cast<std::byte*>(
                ::operator new[](bytes, std::align_val_t{kPixelAlignment}, std::nothrow));
            if (!memory)
                return fail("cannot allocate %zu bytes for %d x %d pixels: out of memory", bytes, width, height);
            surface->pixels.reset(memory);
            std::memset(memory, 0, bytes);
            auto lock = reg.lock();
            SurfaceHandle handle = reg.surfaces.add(std::move(surface));
            if (!handle) fail.set(Registry::exhaustedReason(Kind::Surface));
            return handle;
        },
        width, height, format);
}

extern "C" NVL_API int32_t SurfaceDestroy(SurfaceHandle surface) {
    // Its memory is freed after the lock is released (or, while SurfaceCopy
    // reads it, when that copy is done).
    std::shared_ptr<Surface> dead;
    // Declared outside the lambda so that it outlives the withLive call, and the lock with it.
    return withLive<Surface, int32_t>(
        "SurfaceDestroy",
        [&](Surface& s, Failure& fail) -> int32_t {
            if (s.locked) return fail("surface %s is locked (unlock it before destroying it)", hex(surface).c_str());
            dead = registry().surfaces.take(surface);
            return 1;
        },
        surface);
}

extern "C" NVL_API void* SurfaceLock(SurfaceHandle surface) {
    return call<void*>(
        "SurfaceLock",
        [&](Failure& fail) -> void* {
            Registry& reg = registry();
            // Must come before reg.lock(): waiting with the registry mutex held would stall every
            // other call that needs it.
            Held held = hold<Surface>(reg, surface, fail);  // waits for a copy reading it
            if (!held) return nullptr;
            auto lock = reg.lock();
            // Looked up afresh, since SurfaceDestroy may have removed the surface before this lock
            // was taken.
            Surface* s = reg.find<Surface>(surface, fail);
            if (!s) return nullptr;
            if (s->locked) return fail("surface %s is already locked", hex(surface).c_str());
            s->locked = true;
            // The surface's own memory, not a copy. It stays valid until SurfaceUnlock, because
            // SurfaceDestroy refuses a locked surface.
            return s->pixels.get();
        },
        surface);
}

extern "C" NVL_API int32_t SurfaceUnlock(SurfaceHandle surface) {
    return withLive<Surface, int32_t>(
        "SurfaceUnlock",
        [&](Surface& s, Failure& fail) -> int32_t {
            if (!s.locked) return fail("surface %s is not locked", hex(surface).c_str());
            // From here SurfaceDestroy succeeds again, so the pointer SurfaceLock gave must no
            // longer be used.
            s.locked = false;
            return 1;
        },
        surface);
}

extern "C" NVL_API int32_t SurfaceWidth(SurfaceHandle surface) {
    return withLive<Surface, int32_t>("SurfaceWidth", [](const Surface& s) { return s.width; }, surface);
}

extern "C" NVL_API int32_t SurfaceHeight(SurfaceHandle surface) {
    return withLive<Surface, int32_t>("SurfaceHeight", [](const Surface& s) { return s.height; }, surface);
}
