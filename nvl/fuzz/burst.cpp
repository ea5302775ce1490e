/*
 * Runs short library jobs on a second thread, each on formats, surfaces and consoles it creates
 * and destroys itself. start() hands a byte script to run(), where each byte picks a job and its
 * argument. Jobs check results through expect(), and the first wrong one ends the process in
 * fail().
 */
#include "burst.hpp"

#include <cstdio>

#include "diagnostics.hpp"
#include "nvl.h"
#include "nvl_internal.h"
#include "ops.hpp"

namespace nvl_fuzz {
namespace {

// Does not use mismatch(), which walks session().recent while the main thread may be changing that
// deque without a lock.
[[noreturn]] void fail(const char* what, long got) {
    char text[256];
    std::snprintf(text, sizeof text, "nvl-fuzz: MODEL MISMATCH on the second thread: %s (got %ld)\n", what, got);
    writeOut(text);
    __builtin_trap();
}
void expect(bool ok, const char* what, long got) {
    ++session().calls;
    if (!ok) fail(what, got);
}

void surfaceCycle(uint8_t b) {
    FormatHandle f = FormatCreate(b & 1 ? 16 : 32, b & 1 ? 0xF800 : 0xFF0000, b & 1 ? 0x7E0 : 0xFF00,
                                  b & 1 ? 0x1F : 0xFF, 0);
    expect(f != 0, "FormatCreate", long(f));
    int32_t w = 1 + b % 61, h = 1 + b / 4;
    SurfaceHandle s = SurfaceCreate(w, h, f);
    expect(s != 0, "SurfaceCreate", long(s));
    // Destroyed before the surface is first locked, so the steps below also check that a surface
    // outlives its format.
    expect(FormatDestroy(f) == 1, "FormatDestroy", 0);
    // Rows are taken as packed, without padding: b = 10 gives 11 x 3 pixels of 4 bytes, 132 in
    // all.
    size_t n = size_t(w) * size_t(h) * (b & 1 ? 2 : 4);
    auto* p = static_cast<uint8_t*>(SurfaceLock(s));
    expect(p != nullptr, "SurfaceLock", 0);
    // The comma keeps the zero check ahead of the write to the same byte. As 7 is odd, the pattern
    // repeats only after 256 bytes.
    for (size_t i = 0; i < n; ++i) expect(p[i] == 0, "fresh surface not zero", p[i]), p[i] = uint8_t(i * 7 + b);
    expect(SurfaceUnlock(s) == 1, "SurfaceUnlock", 0);
    p = static_cast<uint8_t*>(SurfaceLock(s));
    expect(p != nullptr, "SurfaceLock again", 0);
    for (size_t i = 0; i < n; ++i)
        if (p[i] != uint8_t(i * 7 + b)) fail("surface lost its pixels", long(i));
    expect(SurfaceWidth(s) == w && SurfaceHeight(s) == h, "SurfaceWidth/Height", SurfaceWidth(s));
    expect(SurfaceUnlock(s) == 1, "SurfaceUnlock", 0);
    expect(SurfaceDestroy(s) == 1, "SurfaceDestroy", 0);
}

void modeListing(uint8_t b) {
    ConsoleHandle c = ConsoleCreate();
    expect(c != 0, "ConsoleCreate", 0);
    for (int32_t i = 0; i <= b % 4; ++i) {
        ModeHandle m = ConsoleMode(c, i);
        // One index must give the same handle twice. The handle may still name no valid mode, so
        // ModeValid() comes before the format query.
        expect(m != 0 && ConsoleMode(c, i) == m, "ConsoleMode twice", long(m));
        if (ModeValid(m)) {
            FormatHandle f = ModeFormat(m);
            expect(f != 0 && FormatBits(f) > 0, "ModeFormat/FormatBits", long(f));
        }
    }
    expect(ConsoleDestroy(c) == 1, "ConsoleDestroy", 0);
}

void consoleCycle(uint8_t b) {
    ConsoleHandle c = ConsoleCreate();
    expect(c != 0, "ConsoleCreate", 0);
    expect(ConsoleOption(c, "windowed output") == 1, "ConsoleOption windowed", 0);
    expect(ConsoleOption(c, "default width 8") == 1 && ConsoleOption(c, "default height 4") == 1,
           "ConsoleOption size", 0);
    FormatHandle f = FormatCreate(32, 0xFF0000, 0xFF00, 0xFF, 0);
    expect(ConsoleOpen(c, "second thread", f, 0) == 1, "ConsoleOpen", 0);
    // Never drawn into, so it stays zero and each of the 8 x 4 = 32 shown pixels must be zero.
    SurfaceHandle s = SurfaceCreate(3, 2, f);
    expect(s != 0 && FormatDestroy(f) == 1, "SurfaceCreate/FormatDestroy", long(s));
    expect(SurfaceCopy(s, c) == 1 && ConsoleUpdate(c) == 1, "SurfaceCopy/ConsoleUpdate", 0);
    if (b & kBurstReadShown) {
        uint32_t frame[32];
        int32_t n = NvlInternal_ShownFrame(c, frame, 32);
        expect(n == 32, "NvlInternal_ShownFrame", n);
        for (uint32_t px : frame) expect(px == 0, "shown pixel of a black surface", long(px));
    }
    if (b & kBurstKey) {
        expect(NvlInternal_InjectKey(c, 'k') == 1 && ConsoleKey(c) != 0, "InjectKey/ConsoleKey", 0);
        // ConsoleKey() must leave the key in place: the first read takes it and the second finds
        // none.
        expect(ConsoleRead(c) == 'k' && ConsoleRead(c) == 0, "ConsoleRead", 0);
    }
    if (b & kBurstClose) expect(ConsoleClose(c) == 1, "ConsoleClose", 0);
    expect(ConsoleDestroy(c) == 1 && SurfaceDestroy(s) == 1, "ConsoleDestroy/SurfaceDestroy", 0);
}

void run(const std::vector<uint8_t>& script) {
    for (uint8_t b : script) {
        const uint8_t arg = b / kBurstJobCount;
        switch (BurstJob(b % kBurstJobCount)) {
        case BurstJob::SurfaceCycle: surfaceCycle(arg); break;
        case BurstJob::ModeListing: modeListing(arg); break;
        default: consoleCycle(arg); break;
        }
    }
}

}  // namespace

void Burst::start(std::vector<uint8_t> script) {
    // Assigning to a std::thread that is still joinable calls std::terminate, so an earlier run
    // has to finish first.
    join();
    thread_ = std::thread([script = std::move(script)] { run(script); });
}

}  // namespace nvl_fuzz
