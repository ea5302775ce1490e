// Surfaces: their pixels, locks and copies to consoles.
#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "harness.hpp"
#include "nvl_internal.h"
#include "ops.hpp"

namespace nvl_fuzz {

// Drives the surface calls and keeps a record of each surface's size, format, lock state and
// expected pixels. A surface is written only between lock and unlock, and copied or destroyed only
// while unlocked. Each successful lock first checks the memory against the recorded fill and then
// may write a new one, so a lock verifies what earlier locks left behind. A copy passes that
// record on to the console as its expected back buffer.
SurfaceHandle Harness::surfaceCreate(int32_t w, int32_t h, FormatHandle f) {
    // A size outside 1 to 16384 is misuse whatever the format; inside it directVerdict decides.
    Expect e = w >= 1 && w <= 16384 && h >= 1 && h <= 16384 ? model_.directVerdict(f) : Expect::Misuse;
    int32_t bpp = 0;
    if (e != Expect::Misuse) {
        if (int(model_.surfaces.size()) >= kMaxSurfaces) return 0;
        // Bits round up to whole bytes: 24 bits give 3, 15 and 16 both give 2.
        bpp = (model_.formats.at(f).bits + 7) / 8;
        // Lowers the height until the pixels fit the byte limit, but never below one row. This
        // comes before the call, so the library and the model get the same height.
        if (int64_t(w) * h * bpp > kMaxSurfaceBytes) h = int32_t(std::max<int64_t>(1, kMaxSurfaceBytes / (int64_t(w) * bpp)));
    }
    bool reported;
    SurfaceHandle s = calls_.call<uint32_t>("SurfaceCreate", e,
                                     std::to_string(w) + ", " + std::to_string(h) + ", " + hex(f),
                                     [&] { return SurfaceCreate(w, h, f); }, reported);
    if (reported) return 0;
    model_.addLive(s, Kind::Surface, "SurfaceCreate");
    SurfaceInfo si;
    si.width = w;
    si.height = h;
    // Odd-sized mode pixels: nothing is known of their layout, so the
    // harness never writes into such a surface.
    si.bytesPerPixel = model_.formats.at(f).bits % 8 == 0 ? bpp : 0;
    // A copy of the description, because the format may be destroyed while the surface lives on.
    si.format = model_.formats.at(f);
    model_.surfaces[s] = si;
    return s;
}

void Harness::surfaceDestroy(SurfaceHandle s) {
    bool ok = model_.liveAs(s, Kind::Surface) && !model_.surfaces.at(s).locked, reported;
    int32_t r = calls_.call<int32_t>("SurfaceDestroy", ok ? Expect::Ok : Expect::Misuse, hex(s),
                              [&] { return SurfaceDestroy(s); }, reported);
    if (reported) return;
    if (r != 1) mismatch("SurfaceDestroy returned %d", r);
    model_.surfaces.erase(s);
    model_.kill(s);
}

void Harness::surfaceCopy(SurfaceHandle s, ConsoleHandle c) {
    // Each liveness test guards the at() behind it. A locked surface and a closed console are
    // misuse too.
    bool ok = model_.liveAs(s, Kind::Surface) && !model_.surfaces.at(s).locked && model_.liveAs(c, Kind::Console) &&
              model_.consoles.at(c).open;
    bool reported;
    int32_t r = calls_.call<int32_t>("SurfaceCopy", ok ? Expect::Ok : Expect::Misuse, hex(s) + ", " + hex(c),
                              [&] { return SurfaceCopy(s, c); }, reported);
    if (reported) return;
    if (r != 1) mismatch("SurfaceCopy returned %d", r);
    const SurfaceInfo& si = model_.surfaces.at(s);
    ConsoleInfo& ci = model_.consoles.at(c);
    // A surface without a known pixel layout is never written by the harness, so no fill can be
    // claimed for the console.
    ci.back = si.bytesPerPixel ? si.fill : Fill::Unknown;
    ci.backPixels = expectedCopy(si, ci);
}

// Writes the whole extent a lock handed out.
void Harness::writePixels(SurfaceInfo& si, uint8_t how) {
    // kFillNone changes neither the bytes nor the record, so the next lock checks the older
    // contents again.
    if (!si.bytesPerPixel || how % 4 == kFillNone) return;
    auto* p = static_cast<uint8_t*>(si.pixels);
    size_t n = si.extent();
    switch (how % 4) {
    case kFillZero: std::memset(p, 0, n); si.fill = Fill::Zero; break;
    case kFillOnes: std::memset(p, 0xFF, n); si.fill = Fill::Ones; break;
    default:  // kFillPattern
        // The upper six bits of how are the seed, 0 to 63: 0x27 gives seed 9.
        si.seed = uint8_t(how >> 2);
        for (size_t i = 0; i < n; ++i) p[i] = patternByte(i, si.seed);
        si.fill = Fill::Pattern;
    }
}

// The pixels a lock hands out are the ones last written (zero at first).
void Harness::verifyPixels(SurfaceHandle s, const SurfaceInfo& si) {
    if (!si.bytesPerPixel) return;
    const auto* p = static_cast<const uint8_t*>(si.pixels);
    size_t n = si.extent();
    for (size_t i = 0; i < n; ++i) {
        uint8_t want = byteAt(si, i);
        if (p[i] != want)
            mismatch("byte %zu of surface %s (%dx%d, %d bytes per pixel) is %02X, %02X was written", i,
                     hex(s).c_str(), si.width, si.height, si.bytesPerPixel, p[i], want);
    }
}

void Harness::surfaceLock(SurfaceHandle s, uint8_t how) {
    bool ok = model_.liveAs(s, Kind::Surface) && !model_.surfaces.at(s).locked, reported;
    void* p = calls_.call<void*>("SurfaceLock", ok ? Expect::Ok : Expect::Misuse, hex(s),
                          [&] { return SurfaceLock(s); }, reported);
    if (reported) return;
    if (!p) mismatch("SurfaceLock(%s) gave NULL without a report", hex(s).c_str());
    // The address must be a multiple of 64: 0x1040 passes, 0x1050 does not.
    if (reinterpret_cast<uintptr_t>(p) % 64 != 0) mismatch("SurfaceLock(%s) gave %p, not 64-byte aligned", hex(s).c_str(), p);
    SurfaceInfo& si = model_.surfaces.at(s);
    si.locked = true;
    si.pixels = p;
    // Verifying must come first, since writePixels replaces both the bytes and the record they are
    // checked against. Both read si.pixels, so it is set before them.
    verifyPixels(s, si);
    writePixels(si, how);
}

void Harness::surfaceUnlock(SurfaceHandle s) {
    bool ok = model_.liveAs(s, Kind::Surface) && model_.surfaces.at(s).locked, reported;
    int32_t r = calls_.call<int32_t>("SurfaceUnlock", ok ? Expect::Ok : Expect::Misuse, hex(s),
                              [&] { return SurfaceUnlock(s); }, reported);
    if (reported) return;
    if (r != 1) mismatch("SurfaceUnlock returned %d", r);
    SurfaceInfo& si = model_.surfaces.at(s);
    // The pointer is good only while the lock lasts, so flag and pointer change together. The fill
    // stays recorded for the next lock.
    si.locked = false;
    si.pixels = nullptr;
}

void Harness::surfaceSize(SurfaceHandle s, bool width) {
    bool ok = model_.liveAs(s, Kind::Surface), reported;
    const char* op = width ? "SurfaceWidth" : "SurfaceHeight";
    int32_t r = calls_.call<int32_t>(op, ok ? Expect::Ok : Expect::Misuse, hex(s),
                              [&] { return width ? SurfaceWidth(s) : SurfaceHeight(s); }, reported);
    if (reported) return;
    const SurfaceInfo& si = model_.surfaces.at(s);
    if (r != (width ? si.width : si.height)) mismatch("%s(%s) gave %d", op, hex(s).c_str(), r);
}

// Writes through a pointer from an earlier lock, with no library call. Nothing happens when no
// surface is locked.
void Harness::writeLocked(uint8_t pick, uint8_t how) {
    std::vector<SurfaceHandle> locked;
    for (auto& [h, si] : model_.surfaces)
        if (si.locked) locked.push_back(h);
    // pick wraps around: with 3 locked surfaces, 7 chooses entry 1.
    if (!locked.empty()) writePixels(model_.surfaces.at(locked[pick % locked.size()]), how);
}

}  // namespace nvl_fuzz
