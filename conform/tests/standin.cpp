// A stand-in libnvl for nvl-conform's own tests: our libnvl (loaded from
// NVL_REAL_LIBRARY) behind a thin layer that plants one fault, built once per
// fault with one of these switches (or none, for a sound build):
//   STANDIN_SILENT_STALE      a destroyed handle fails without a report
//   STANDIN_DOUBLE_REPORT     a handle of another kind is reported twice
//   STANDIN_REPORT_ELSEWHERE  a zero handle is reported from another thread,
//                             after the call returned
//   STANDIN_CRASH_STALE       SurfaceLock of a destroyed surface crashes
//   STANDIN_HANG_OPEN         ConsoleOpen of a good console never returns
//   STANDIN_WIDE_ROWS         a locked surface's rows are width + 16 apart
//   STANDIN_WIDEN_BY_SHIFT    SurfaceCopy widens a channel by shifting it
//                             (5-bit 0x1F becomes 0xF8, not 0xFF)
//   STANDIN_NARROW_ROUNDED    SurfaceCopy narrows a channel by rounding, not by
//                             dropping its low bits
//   STANDIN_SCALE_ROUNDED     SurfaceCopy scales to the nearest source pixel
//                             instead of rounding down
//   STANDIN_FULLSCREEN_WINDOWED  a fullscreen console opens as a window
//   STANDIN_KEYS_DROPPED      every second key read is lost
//   STANDIN_REPEATS_DROPPED   ConsoleRead drops a key equal to the one before
//   STANDIN_ESCAPE_LOST       ConsoleRead never gives Escape
//   STANDIN_NO_ALPHA_MASK     FormatAlphaMask is not exported
//   STANDIN_BAD_TEXT          ErrorText's texts end in bytes that are not
//                             UTF-8, and ConsoleClose's starts with them
//   STANDIN_MASK_SWAP         FormatRedMask gives the blue mask
//   STANDIN_OPTION_HALF_APPLIED  a refused option still sets the width to 1
//   STANDIN_ZERO_SIZE_ACCEPTED   SurfaceCreate takes a size of 0 as 1
//   STANDIN_FORWARD_SILENT    ErrorForward writes nothing (and says it did)
//   STANDIN_SMALL_LEAK        each SurfaceCreate keeps 256 bytes for ever
//   STANDIN_COPY_BLOCKS_ALL   SurfaceCopy holds a lock that SurfaceWidth
//                             of any surface waits for
//   STANDIN_RACY_QUERIES      FormatBits gives a wrong value while another
//                             thread is in FormatBits too
//   STANDIN_KIND_UNCHECKED    FormatBits of a console answers 32, unreported
//   STANDIN_NO_OFFSCREEN      no console opens under SDL_VIDEODRIVER=offscreen
//                             (a library without SDL's offscreen driver)
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "nvl.h"

namespace {

// The real library's operations: those the tester binds and those it looks
// up at run time (bound_operations.def).
struct Real {
#define NVL_BOUND(result, op, ...) decltype(&::op) op = nullptr;
#define NVL_OPTIONAL NVL_BOUND
#include "bound_operations.def"
};

const Real& real() {
    static const Real r = [] {
        Real out;
        void* handle = dlopen(NVL_REAL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            std::fprintf(stderr, "stand-in: %s\n", dlerror());
            std::abort();
        }
#define NVL_BOUND(result, op, ...) out.op = reinterpret_cast<decltype(out.op)>(dlsym(handle, #op));
#define NVL_OPTIONAL NVL_BOUND
#include "bound_operations.def"
        return out;
    }();
    return r;
}

struct Layout {
    int32_t bits = 0;
    uint32_t masks[4] = {};  // red, green, blue, alpha
    bool direct() const { return masks[0] != 0; }
    int bytes() const { return (bits + 7) / 8; }
};

struct SurfaceState {
    Layout layout;
    int32_t width = 0, height = 0;
    bool locked = false;
    std::vector<unsigned char> shadow;  // what a lock hands out (wide rows)
    void* pixels = nullptr;             // the real lock's
};

struct ConsoleState {
    bool windowed = false, open = false;
    Layout layout;
    int reads = 0;
    int32_t lastKey = 0;
};

std::mutex mutex;
[[maybe_unused]] std::mutex pixelWork;
std::map<uint32_t, Layout> formats;
std::map<uint32_t, SurfaceState> surfaces;
std::map<uint32_t, ConsoleState> consoles;
// The surface handles given out, by number (a bit each, so that the record
// itself does not grow memory by much), and those still live.
std::vector<bool> issuedSurfaces;
std::set<uint32_t> liveSurfaces;
ErrorProcedure procedure = nullptr;
thread_local ErrorHandle relayed = 0;  // the report being relayed on this thread

[[maybe_unused]] bool contains(ErrorHandle e, const char* what) {
    const char* text = real().ErrorText(e);
    return text && std::strstr(text, what);
}

// Every report of the real library passes here on its way to the
// procedure installed through the stand-in.
void relay(ErrorHandle e) {
    ErrorProcedure p;
    {
        std::lock_guard lock(mutex);
        p = procedure;
    }
    if (!p) return;
    const ErrorHandle outer = relayed;
    relayed = e;
    struct Restore {
        ErrorHandle outer;
        ~Restore() { relayed = outer; }
    } restore{outer};
#ifdef STANDIN_SILENT_STALE
    if (contains(e, "was destroyed")) return;
#endif
#ifdef STANDIN_DOUBLE_REPORT
    if (contains(e, "(it is a")) p(e);
#endif
#ifdef STANDIN_REPORT_ELSEWHERE
    if (contains(e, "(handle 0)")) {
        std::thread([p, e] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            p(e);
        }).detach();
        return;
    }
#endif
    p(e);
}

[[maybe_unused]] uint32_t channel(uint32_t pixel, uint32_t from, uint32_t to) {
    if (!to) return 0;
    if (!from) return to;
    const int fs = __builtin_ctz(from), fb = __builtin_popcount(from);
    const int ts = __builtin_ctz(to), tb = __builtin_popcount(to);
    uint32_t v = (pixel & from) >> fs;
#ifdef STANDIN_NARROW_ROUNDED
    if (fb > tb) return std::min((v + (1u << (fb - tb - 1))) >> (fb - tb), (1u << tb) - 1) << ts;
#endif
    if (fb >= tb) return (v >> (fb - tb)) << ts;
#ifdef STANDIN_WIDEN_BY_SHIFT
    return (v << (tb - fb)) << ts;
#else
    uint64_t out = 0;
    int have = 0;
    while (have < tb) {
        out = out << fb | v;
        have += fb;
    }
    return uint32_t(out >> (have - tb)) << ts;
#endif
}

[[maybe_unused]] uint32_t loadPixel(const unsigned char* p, int bytes) {
    uint32_t v = 0;
    for (int b = 0; b < bytes; ++b) v |= uint32_t(p[b]) << (8 * b);
    return v;
}

[[maybe_unused]] void storePixel(unsigned char* p, int bytes, uint32_t v) {
    for (int b = 0; b < bytes; ++b) p[b] = static_cast<unsigned char>(v >> (8 * b));
}

// SurfaceCopy made here with the planted fault: the surface converted and
// scaled into one of the console's size and format, which the real library
// then copies as it is.
[[maybe_unused]] int32_t copyHere(SurfaceHandle surface, ConsoleHandle console, const SurfaceState& s,
                                  const Layout& to) {
    const Real& r = real();
    const int32_t cw = r.ConsoleWidth(console), ch = r.ConsoleHeight(console);
    const FormatHandle f = r.FormatCreate(to.bits, to.masks[0], to.masks[1], to.masks[2], to.masks[3]);
    const SurfaceHandle temp = r.SurfaceCreate(cw, ch, f);
    const auto* from = static_cast<const unsigned char*>(r.SurfaceLock(surface));
    auto* into = static_cast<unsigned char*>(r.SurfaceLock(temp));
    for (int32_t y = 0; y < ch; ++y)
        for (int32_t x = 0; x < cw; ++x) {
#ifdef STANDIN_SCALE_ROUNDED
            int64_t sx = (int64_t(x) * s.width + cw / 2) / cw, sy = (int64_t(y) * s.height + ch / 2) / ch;
            sx = std::min<int64_t>(sx, s.width - 1);
            sy = std::min<int64_t>(sy, s.height - 1);
#else
            const int64_t sx = int64_t(x) * s.width / cw, sy = int64_t(y) * s.height / ch;
#endif
            const uint32_t p = loadPixel(from + (size_t(sy) * size_t(s.width) + size_t(sx)) * size_t(s.layout.bytes()),
                                         s.layout.bytes());
            uint32_t q = 0;
            for (int i = 0; i < 4; ++i) q |= channel(p, s.layout.masks[i], to.masks[i]);
            storePixel(into + (size_t(y) * size_t(cw) + size_t(x)) * size_t(to.bytes()), to.bytes(), q);
        }
    r.SurfaceUnlock(temp);
    r.SurfaceUnlock(surface);
    const int32_t done = r.SurfaceCopy(temp, console);
    r.SurfaceDestroy(temp);
    r.FormatDestroy(f);
    return done;
}

}  // namespace

extern "C" {

NVL_API ConsoleHandle ConsoleCreate(void) {
    const ConsoleHandle c = real().ConsoleCreate();
    std::lock_guard lock(mutex);
    if (c) consoles[c];
    return c;
}

NVL_API int32_t ConsoleDestroy(ConsoleHandle console) {
    const int32_t done = real().ConsoleDestroy(console);
    std::lock_guard lock(mutex);
    if (done) consoles.erase(console);
    return done;
}

NVL_API int32_t ConsoleOption(ConsoleHandle console, const char* option) {
    const int32_t done = real().ConsoleOption(console, option);
#ifdef STANDIN_OPTION_HALF_APPLIED
    bool known = false;
    {
        std::lock_guard lock(mutex);
        known = consoles.count(console) > 0;
    }
    if (!done && known) real().ConsoleOption(console, "default width 1");
#endif
    std::lock_guard lock(mutex);
    if (done && consoles.count(console) && option) {
        if (std::strcmp(option, "windowed output") == 0) consoles[console].windowed = true;
        if (std::strcmp(option, "fullscreen output") == 0) consoles[console].windowed = false;
    }
    return done;
}

NVL_API ModeHandle ConsoleMode(ConsoleHandle console, int32_t index) { return real().ConsoleMode(console, index); }

NVL_API int32_t ConsoleOpen(ConsoleHandle console, const char* title, FormatHandle format, int32_t pages) {
    bool good = false, windowed = false;
    Layout layout;
    {
        std::lock_guard lock(mutex);
        const auto c = consoles.find(console);
        const auto f = formats.find(format);
        good = c != consoles.end() && !c->second.open && f != formats.end() && f->second.direct() && pages >= 0;
        if (good) {
            layout = f->second;
            windowed = c->second.windowed;
        }
    }
#ifdef STANDIN_HANG_OPEN
    if (good)
        for (;;) pause();
#endif
#ifdef STANDIN_NO_OFFSCREEN
    // Refused with the real library's report for a bad page count.
    if (const char* driver = std::getenv("SDL_VIDEODRIVER"); good && driver && std::strcmp(driver, "offscreen") == 0)
        return real().ConsoleOpen(console, title, format, -1);
#endif
#ifdef STANDIN_FULLSCREEN_WINDOWED
    if (good && !windowed) real().ConsoleOption(console, "windowed output");
#endif
    (void)windowed;
    const int32_t done = real().ConsoleOpen(console, title, format, pages);
    std::lock_guard lock(mutex);
    if (done && consoles.count(console)) {
        consoles[console].open = true;
        consoles[console].layout = layout;
    }
    return done;
}

NVL_API int32_t ConsoleClose(ConsoleHandle console) {
    const int32_t done = real().ConsoleClose(console);
    std::lock_guard lock(mutex);
    if (done && consoles.count(console)) consoles[console].open = false;
    return done;
}

NVL_API int32_t ConsoleUpdate(ConsoleHandle console) { return real().ConsoleUpdate(console); }
NVL_API int32_t ConsoleKey(ConsoleHandle console) { return real().ConsoleKey(console); }

NVL_API int32_t ConsoleRead(ConsoleHandle console) {
    int32_t key = real().ConsoleRead(console);
#ifdef STANDIN_KEYS_DROPPED
    {
        std::lock_guard lock(mutex);
        if (key && consoles.count(console) && ++consoles[console].reads % 2 == 0) key = -1;
    }
    if (key == -1) key = real().ConsoleRead(console);
#endif
#ifdef STANDIN_ESCAPE_LOST
    if (key == 27) key = real().ConsoleRead(console);
#endif
#ifdef STANDIN_REPEATS_DROPPED
    {
        std::unique_lock lock(mutex);
        if (consoles.count(console)) {
            int32_t& last = consoles[console].lastKey;
            while (key && key == last) {
                lock.unlock();
                key = real().ConsoleRead(console);
                lock.lock();
            }
            if (key) last = key;
        }
    }
#endif
    return key;
}

NVL_API int32_t ConsoleWidth(ConsoleHandle console) { return real().ConsoleWidth(console); }
NVL_API int32_t ConsoleHeight(ConsoleHandle console) { return real().ConsoleHeight(console); }
NVL_API int32_t ErrorForward(ErrorHandle error) {
#ifdef STANDIN_FORWARD_SILENT
    if (error && error == relayed) return 1;
#endif
    return real().ErrorForward(error);
}

NVL_API const char* ErrorText(ErrorHandle error) {
    const char* text = real().ErrorText(error);
#ifdef STANDIN_BAD_TEXT
    if (text) {
        // Kept per thread until the next call: long enough for the caller.
        static thread_local std::string bad;
        const std::string junk = "\xFF\xC3\x28\x01\x1B[31m\xED\xA0\x80";
        bad = std::strncmp(text, "ConsoleClose: ", 14) == 0 ? junk + text : text + std::string(" ") + junk;
        return bad.c_str();
    }
#endif
    return text;
}

NVL_API int32_t ErrorSetHandler(ErrorProcedure p) {
    {
        std::lock_guard lock(mutex);
        procedure = p;
    }
    return real().ErrorSetHandler(p ? relay : nullptr);
}

NVL_API FormatHandle FormatCreate(int32_t bits, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
    const FormatHandle f = real().FormatCreate(bits, red, green, blue, alpha);
    std::lock_guard lock(mutex);
    if (f) formats[f] = Layout{bits, {red, green, blue, alpha}};
    return f;
}

NVL_API int32_t FormatDestroy(FormatHandle format) {
    const int32_t done = real().FormatDestroy(format);
    std::lock_guard lock(mutex);
    if (done) formats.erase(format);
    return done;
}

#ifdef STANDIN_MASK_SWAP
NVL_API uint32_t FormatRedMask(FormatHandle format) {
    return real().FormatRedMask(format) ? real().FormatBlueMask(format) : 0;
}
#else
NVL_API uint32_t FormatRedMask(FormatHandle format) { return real().FormatRedMask(format); }
#endif
NVL_API uint32_t FormatGreenMask(FormatHandle format) { return real().FormatGreenMask(format); }
NVL_API uint32_t FormatBlueMask(FormatHandle format) { return real().FormatBlueMask(format); }
#ifndef STANDIN_NO_ALPHA_MASK
NVL_API uint32_t FormatAlphaMask(FormatHandle format) { return real().FormatAlphaMask(format); }
#endif
NVL_API int32_t FormatBits(FormatHandle format) {
#ifdef STANDIN_KIND_UNCHECKED
    {
        std::lock_guard lock(mutex);
        if (consoles.count(format)) return 32;
    }
#endif
#ifdef STANDIN_RACY_QUERIES
    // Calls in flight on other threads (a nested call on this one is none).
    static std::atomic<int> inside{0};
    static thread_local int mine = 0;
    const bool overlapped = inside.fetch_add(1) - mine > 0;
    ++mine;
    int32_t bits = real().FormatBits(format);
    if (bits) std::this_thread::sleep_for(std::chrono::microseconds(50));  // a window for the race
    if ((overlapped || inside.load() - mine > 0) && bits) ++bits;
    --mine;
    inside.fetch_sub(1);
    return bits;
#else
    return real().FormatBits(format);
#endif
}
NVL_API int32_t FormatDirect(FormatHandle format) { return real().FormatDirect(format); }
NVL_API int32_t ModeValid(ModeHandle mode) { return real().ModeValid(mode); }
NVL_API FormatHandle ModeFormat(ModeHandle mode) { return real().ModeFormat(mode); }

NVL_API SurfaceHandle SurfaceCreate(int32_t width, int32_t height, FormatHandle format) {
#ifdef STANDIN_ZERO_SIZE_ACCEPTED
    if (width == 0) width = 1;
    if (height == 0) height = 1;
#endif
#ifdef STANDIN_SMALL_LEAK
    {
        static std::vector<void*> kept;  // reachable, so no leak checker minds
        void* block = std::malloc(256);
        if (block) std::memset(block, 1, 256);
        std::lock_guard lock(mutex);
        kept.push_back(block);
    }
#endif
    const SurfaceHandle s = real().SurfaceCreate(width, height, format);
    std::lock_guard lock(mutex);
    if (s) {
        liveSurfaces.insert(s);
        if (s < (1u << 26)) {
            if (issuedSurfaces.size() <= s) issuedSurfaces.resize(size_t(s) * 2 + 64);
            issuedSurfaces[s] = true;
        }
    }
    if (s && formats.count(format)) {
        SurfaceState state;
        state.layout = formats[format];
        state.width = width;
        state.height = height;
        surfaces[s] = std::move(state);
    }
    return s;
}

NVL_API int32_t SurfaceDestroy(SurfaceHandle surface) {
    const int32_t done = real().SurfaceDestroy(surface);
    std::lock_guard lock(mutex);
    if (done) {
        surfaces.erase(surface);
        liveSurfaces.erase(surface);
    }
    return done;
}

NVL_API int32_t SurfaceCopy(SurfaceHandle surface, ConsoleHandle console) {
#if defined(STANDIN_WIDEN_BY_SHIFT) || defined(STANDIN_NARROW_ROUNDED) || defined(STANDIN_SCALE_ROUNDED)
    SurfaceState s;
    Layout to;
    bool here = false;
    {
        std::lock_guard lock(mutex);
        const auto si = surfaces.find(surface);
        const auto ci = consoles.find(console);
        here = si != surfaces.end() && !si->second.locked && ci != consoles.end() && ci->second.open;
        if (here) {
            s = si->second;
            to = ci->second.layout;
        }
    }
    if (here) return copyHere(surface, console, s, to);
#endif
#ifdef STANDIN_COPY_BLOCKS_ALL
    std::lock_guard work(pixelWork);
#endif
    return real().SurfaceCopy(surface, console);
}

NVL_API void* SurfaceLock(SurfaceHandle surface) {
#ifdef STANDIN_CRASH_STALE
    {
        std::lock_guard lock(mutex);
        if (surface < issuedSurfaces.size() && issuedSurfaces[surface] && !liveSurfaces.count(surface))
            std::raise(SIGSEGV);
    }
#endif
    void* pixels = real().SurfaceLock(surface);
    std::lock_guard lock(mutex);
    const auto it = surfaces.find(surface);
    if (!pixels || it == surfaces.end()) return pixels;
    SurfaceState& s = it->second;
    s.locked = true;
    s.pixels = pixels;
#ifdef STANDIN_WIDE_ROWS
    // Rows 16 pixels further apart than the width, in memory of its own
    // (64-byte aligned, zero-filled), copied into the real rows at unlock.
    const size_t pitch = size_t(s.width + 16) * size_t(s.layout.bytes());
    if (s.shadow.empty()) s.shadow.assign(pitch * size_t(s.height) + 64, 0);
    const auto at = reinterpret_cast<uintptr_t>(s.shadow.data());
    return s.shadow.data() + (64 - at % 64) % 64;
#else
    return pixels;
#endif
}

NVL_API int32_t SurfaceUnlock(SurfaceHandle surface) {
    {
        std::lock_guard lock(mutex);
        const auto it = surfaces.find(surface);
        if (it != surfaces.end() && it->second.locked) {
            SurfaceState& s = it->second;
#ifdef STANDIN_WIDE_ROWS
            const size_t row = size_t(s.width) * size_t(s.layout.bytes()), pitch = row + 16 * size_t(s.layout.bytes());
            const auto at = reinterpret_cast<uintptr_t>(s.shadow.data());
            const unsigned char* from = s.shadow.data() + (64 - at % 64) % 64;
            for (int32_t y = 0; y < s.height; ++y)
                std::memcpy(static_cast<unsigned char*>(s.pixels) + size_t(y) * row, from + size_t(y) * pitch, row);
#endif
            s.locked = false;
        }
    }
    return real().SurfaceUnlock(surface);
}

NVL_API int32_t SurfaceWidth(SurfaceHandle surface) {
#ifdef STANDIN_COPY_BLOCKS_ALL
    std::lock_guard work(pixelWork);
#endif
    return real().SurfaceWidth(surface);
}
NVL_API int32_t SurfaceHeight(SurfaceHandle surface) { return real().SurfaceHeight(surface); }

}  // extern "C"
