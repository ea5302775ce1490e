/*
 * Draws known pixels through the library, reads the window back from the X server and compares
 * each console pixel; keyboard input is checked by typing through the server and reading the
 * console's queue. The case functions start with install and, when nothing fails, finish with
 * settle. Pixel cases work out the expected picture with convertPixel and shownPixel and leave
 * polling and comparison to expectShown. Key cases get a focused window first, then take keys
 * through nextKey. A console is matched to its window by title alone, and without an X display a
 * case ends as skipped.
 */
#include "Observed.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "Probe.hpp"
#include "Repro.hpp"
#include "XServer.hpp"

namespace conform {
namespace {

// The form in which window images are compared. Its alpha mask is 0, so expected values have a
// zero top byte. It is also the first entry of kFormats, which later code recognises by that
// entry's address.
constexpr Format kXrgb{"XRGB8888", 32, 0xFF0000, 0xFF00, 0xFF, 0};

// The direct formats a console and a surface can have: 32, 24, 16 and 8
// bits, with and without alpha, channels of 8 bits, narrower and wider.
constexpr Format kFormats[] = {
    kXrgb,
    {"ARGB8888", 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {"XBGR8888", 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {"RGB888", 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {"RGB565", 16, 0xF800, 0x7E0, 0x1F, 0},
    {"RGB555", 16, 0x7C00, 0x3E0, 0x1F, 0},
    {"ARGB1555", 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
    {"ARGB4444", 16, 0xF00, 0xF0, 0xF, 0xF000},
    {"R2G7B7", 16, 0xC000, 0x3F80, 0x7F, 0},
    {"RGB332", 8, 0xE0, 0x1C, 0x3, 0},
    {"ARGB2101010", 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
};

// Seconds a window may take to appear and to show a frame.
constexpr double kWindowWait = 5, kFrameWait = 3;

// Bits in a channel mask: RGB565 red, 0xF800, has width 5 and shift 11. Both helpers take a mask
// as one unbroken run of bits.
int width(uint32_t mask) { return __builtin_popcount(mask); }
// __builtin_ctz is undefined for 0, so an absent channel gets shift 0.
int shift(uint32_t mask) { return mask ? __builtin_ctz(mask) : 0; }

// A channel value of `from` bits as `to` bits: low bits dropped, or the
// bits repeated from the top (5-bit 0x1F becomes 8-bit 0xFF).
uint32_t resize(uint32_t v, int from, int to) {
    // Ten bits to eight: 0x3FF >> 2 gives 0xFF.
    if (from >= to) return v >> (from - to);
    uint64_t out = 0;
    int have = 0;
    // Appends whole copies of v until there are enough bits, then cuts the surplus off the bottom.
    // 5-bit 0x15 to 8 bits: two copies make 0x2B5 (10 bits), and >> 2 leaves 0xAD. `from` must be
    // above 0 or the loop would not end; channel returns early for an empty source mask.
    while (have < to) {
        out = out << from | v;
        have += from;
    }
    return uint32_t(out >> (have - to));
}

// Moves one channel from its place in one format to its place in another. A target without the
// channel contributes 0, while a source without it fills the target's whole mask: 0x123456 in
// XRGB8888 becomes 0xFF123456 in ARGB8888.
uint32_t channel(uint32_t pixel, uint32_t from, uint32_t to) {
    if (!to) return 0;
    if (!from) return to;  // no source: opaque
    return resize((pixel & from) >> shift(from), width(from), width(to)) << shift(to);
}

// A pseudo-random 32-bit value for each index: the same in every run.
uint32_t mix(uint32_t x) {
    // Xor-shifts and multiplications by odd numbers can each be undone modulo 2^32, so two
    // different inputs never give the same result here. Pixels can still coincide once they are
    // masked to a format.
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// A pixel value as XRGB8888 or raw, six digits at least.
std::string px(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", v);
    return text;
}

// The bits some channel claims. Unclaimed ones, such as bit 15 in RGB555, stay 0 in the test
// pixels.
uint32_t used(const Format& f) { return f.red | f.green | f.blue | f.alpha; }

std::string describe(const Format& f) {
    return std::string(f.name) + " (" + std::to_string(f.bits) + ", " + hex(f.red) + ", " + hex(f.green) + ", " +
           hex(f.blue) + ", " + hex(f.alpha) + ")";
}

FormatHandle create(const Format& f) {
    return FormatHandle(ok("FormatCreate " + describe(f), "FormatCreate",
                           [&] { return lib->FormatCreate(f.bits, f.red, f.green, f.blue, f.alpha); }));
}

// Writes raw pixel values into a locked surface: rows exactly width pixels
// apart, each pixel its bytes low byte first.
void store(void* pixels, const Format& f, const std::vector<uint32_t>& values) {
    auto* p = static_cast<unsigned char*>(pixels);
    // Writing single bytes keeps the layout independent of the host's byte order and of alignment:
    // with two bytes per pixel, 0xF81F is stored as 1F F8. The number of pixels written is the
    // size of `values`, not of the surface.
    for (size_t i = 0; i < values.size(); ++i)
        for (int b = 0; b < f.bytes(); ++b)
            p[i * size_t(f.bytes()) + size_t(b)] = static_cast<unsigned char>(values[i] >> (8 * b));
}

// A surface of w x h in `format` filled with `values` (raw pixels).
SurfaceHandle filledSurface(int32_t w, int32_t h, FormatHandle format, const Format& f,
                            const std::vector<uint32_t>& values) {
    const SurfaceHandle s = newSurface(w, h, format);
    // The lock's numeric result is the address of the pixels. Callers pass exactly w x h values,
    // since nothing here compares that count with the surface. The pointer is not used after the
    // unlock below.
    void* p =
        reinterpret_cast<void*>(ok("SurfaceLock(" + hex(s) + ")", "SurfaceLock", [s] { return lib->SurfaceLock(s); }));
    store(p, f, values);
    ok("SurfaceUnlock(" + hex(s) + ")", "SurfaceUnlock", [s] { return lib->SurfaceUnlock(s); });
    return s;
}

std::vector<uint32_t> randomPixels(size_t n, const Format& f, uint32_t seed) {
    std::vector<uint32_t> v(n);
    // The multiplier is odd, so different indexes reach mix as different inputs, and the seed
    // shifts them all to give another picture. No clock or global state is involved, so a failure
    // repeats with the same pixels.
    for (size_t i = 0; i < n; ++i) v[i] = mix(uint32_t(i) * 2654435761u + seed) & used(f);
    return v;
}

void copyAndShow(SurfaceHandle s, ConsoleHandle c) {
    // The copy has to come first, so that the update acts on a console already holding the new
    // picture.
    ok("SurfaceCopy(" + hex(s) + ", " + hex(c) + ")", "SurfaceCopy", [=] { return lib->SurfaceCopy(s, c); });
    ok("ConsoleUpdate(" + hex(c) + ")", "ConsoleUpdate", [c] { return lib->ConsoleUpdate(c); });
}

Observer& observer() {
    Observer* o = Observer::get();
    // Skip rather than Failure: without a display nothing was learnt about the library.
    if (!o) throw Skip{"not observed: no X display (nvl-conform --offscreen, or no Xvfb)"};
    return *o;
}

XWindow windowOf(const std::string& title) {
    const XWindow w = observer().find(title, kWindowWait);
    // An id of 0 means no window turned up in time. The display is known to work at this point, so
    // this counts as a failure and not as a skip.
    if (!w.id)
        throw Failure{"a viewable window titled " + quoted(title) + " on the X server",
                      "none in " + std::to_string(int(kWindowWait)) + " s"};
    return w;
}

// Where the console's w x h pixels go in a window of ow x oh (nvl.h,
// ConsoleOpen): 1:1 where the sizes agree, else scaled to fit with the
// aspect kept, centred between black bars.
struct Placement {
    // Corner and size in window pixels, 64 bits wide so that the products of two sizes below
    // cannot overflow.
    int64_t x, y, w, h;
};
Placement placement(int64_t ow, int64_t oh, int64_t w, int64_t h) {
    if (ow == w && oh == h) return {0, 0, w, h};
    Placement p{};
    // Cross-multiplied form of ow / w <= oh / h: true when the width is what limits the scale. In
    // a 1024 x 768 window, 256 x 64 takes this branch and becomes 1024 x 256 at (0, 256), while
    // 100 x 200 takes the other and becomes 384 x 768 at (320, 0).
    if (ow * h <= oh * w) {
        p.w = ow;
        // Adding half the divisor rounds to the nearest pixel, and the minimum of 1 keeps a very
        // flat picture from vanishing.
        p.h = std::max<int64_t>(1, (ow * h + w / 2) / w);
    } else {
        p.h = oh;
        p.w = std::max<int64_t>(1, (oh * w + h / 2) / h);
    }
    // Halving rounds down, so when the spare space is odd the extra pixel falls to the right or
    // the bottom bar.
    p.x = (ow - p.w) / 2;
    p.y = (oh - p.h) / 2;
    return p;
}

// What differs between the window's image and the picture, "" for nothing.
std::string difference(const Image& image, int32_t w, int32_t h, const std::vector<uint32_t>& picture,
                       const std::function<std::string(int32_t, int32_t)>& source) {
    // The expected placement follows from the size the window has in this image, so a resized
    // window is judged by its current size. Console pixels are checked first, and the bars only
    // when all of those agree.
    const Placement p = placement(image.width, image.height, w, h);
    size_t differing = 0;
    std::string first;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // The centre of the pixel's block: where any nearest-neighbour scaler
            // shows that pixel.
            const int64_t wx = p.x + (2 * int64_t(x) + 1) * p.w / (2 * int64_t(w));
            // The same formula as for wx. With 256 columns scaled to 1024, column 3 gives 7 * 1024
            // / 512 = 14, inside its block of 12 to 15. At 1:1 it reduces to the pixel itself.
            const int64_t wy = p.y + (2 * int64_t(y) + 1) * p.h / (2 * int64_t(h));
            const uint32_t want = picture[size_t(y) * size_t(w) + size_t(x)];
            const uint32_t got = image.at(int(wx), int(wy));
            if (got == want) continue;
            // Only the first three differences are spelt out, to keep the message readable; the
            // count still covers them all.
            if (++differing <= 3)
                first += (first.empty() ? "" : "; ") + std::string("console pixel (") + std::to_string(x) + ", " +
                         std::to_string(y) + ") shows " + px(got) + ", want " + px(want) + " (" + source(x, y) + ")" +
                         (p.w == w && p.h == h
                              ? ""
                              : " at window pixel (" + std::to_string(wx) + ", " + std::to_string(wy) + ")");
        }
    if (differing)
        return first + "; " + std::to_string(differing) + " of " + std::to_string(size_t(w) * size_t(h)) +
               " pixels differ";
    // The bars.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            // The picture's rectangle is half-open: its right and bottom edges already belong to
            // the bars. When the picture fills the window, every pixel is passed over here.
            if (x >= p.x && x < p.x + p.w && y >= p.y && y < p.y + p.h) continue;
            if (image.at(x, y) != 0)
                return "window pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") outside the picture at (" +
                       std::to_string(p.x) + ", " + std::to_string(p.y) + ") " + std::to_string(p.w) + " x " +
                       std::to_string(p.h) + " shows " + px(image.at(x, y)) + ", want 0 (a black bar) in a window of " +
                       std::to_string(image.width) + " x " + std::to_string(image.height);
        }
    // The empty string is the success value that expectShown waits for.
    return {};
}

}  // namespace

// Converts each channel separately and joins the results, so bits outside the target's masks come
// out 0. For 0xF81F from RGB565 to XRGB8888, red and blue 0x1F widen to 0xFF and green stays 0,
// giving 0xFF00FF.
uint32_t convertPixel(uint32_t pixel, const Format& from, const Format& to) {
    return channel(pixel, from.red, to.red) | channel(pixel, from.green, to.green) |
           channel(pixel, from.blue, to.blue) | channel(pixel, from.alpha, to.alpha);
}

// Alpha is dropped on the way, because the target has no mask for it: a translucent pixel is
// expected to show its plain colour.
uint32_t shownPixel(uint32_t pixel, const Format& format) { return convertPixel(pixel, format, kXrgb); }

// Polls the window until it shows `picture`, which holds w x h values row by row, as shownPixel
// gives them. `source` is called only for the differences that get reported, to say where an
// expected value came from. The wait for the window to appear is separate and ends before the
// frame deadline is set.
void expectShown(const std::string& what, const std::string& title, int32_t w, int32_t h,
                 const std::vector<uint32_t>& picture, const std::function<std::string(int32_t, int32_t)>& source) {
    Observer& o = observer();
    const std::string expected = what + ": the window " + quoted(title) + " shows the console's " + std::to_string(w) +
                                 " x " + std::to_string(h) + " pixels (read back with XGetImage)";
    expecting(expected);
    // Switched off again only when the picture matches, so a Failure leaves this function with it
    // still on.
    reproObserving(true);
    XWindow window = windowOf(title);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kFrameWait);
    std::string last;
    for (;;) {
        // Refreshed in each round, because the window may change size between grabs. If it is gone
        // there is nothing left to wait for, so that fails at once instead of at the deadline.
        window = o.refresh(window);
        if (!window.id) throw Failure{expected, "the window went away"};
        try {
            last = difference(o.grab(window), w, h, picture, source);
        } catch (const std::runtime_error& e) {
            // A failed grab is treated like a wrong picture: its message is kept and the next
            // round tries again.
            last = e.what();
        }
        if (last.empty()) return reproObserving(false);
        // Tested after the comparison, so the window is looked at once at least, however late the
        // thread runs.
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw Failure{expected, what + ": " + last + " (after " + std::to_string(int(kFrameWait)) + " s)"};
}

namespace {

// ----------------------------------------------------------------- pixels

// The console opened in `console`, the surface in `surface`: a surface of
// the console's size filled at random, copied, shown and read back.
void showInFormats(const Format& console, const Format& surface, const std::string& step) {
    constexpr int32_t w = 64, h = 48;
    const FormatHandle cf = create(console), sf = create(surface);
    const ConsoleHandle c = openConsole(cf, w, h);
    const std::string title = lastTitle();
    // Seeded from the length of the step's text, which is the same in each run.
    const std::vector<uint32_t> raw = randomPixels(size_t(w) * h, surface, mix(uint32_t(step.size())));
    const SurfaceHandle s = filledSurface(w, h, sf, surface, raw);
    copyAndShow(s, c);
    std::vector<uint32_t> picture(raw.size());
    // Two conversions in the order the pixel takes them, since the console's format may lose bits
    // that the window cannot get back. Red 0x87 copied into RGB565 becomes 0x10, which shows as
    // 0x84, not 0x87.
    for (size_t i = 0; i < raw.size(); ++i) picture[i] = shownPixel(convertPixel(raw[i], surface, console), console);
    expectShown(step, title, w, h, picture, [&](int32_t x, int32_t y) {
        const uint32_t p = raw[size_t(y) * w + size_t(x)];
        // Compared by address: formatShown passes the same object twice when surface and console
        // share a format, and then the intermediate value is left out of the text.
        return "surface pixel " + px(p) + " in " + surface.name +
               (&console == &surface
                    ? ""
                    : std::string(" as ") + px(convertPixel(p, surface, console)) + " in " + console.name);
    });
    // Destroyed before the next step opens its own console, so the steps of one case do not
    // overlap.
    ok("ConsoleDestroy(" + hex(c) + ")", "ConsoleDestroy", [c] { return lib->ConsoleDestroy(c); });
    ok("SurfaceDestroy(" + hex(s) + ")", "SurfaceDestroy", [s] { return lib->SurfaceDestroy(s); });
}

void formatShown(const Format& f) {
    install();
    showInFormats(f, f, std::string("a console in ") + f.name + " showing a surface in it");
    // Works on the address, so `f` has to be the table entry itself and not a copy. For the first
    // entry, XRGB8888, the two steps below would only repeat the one above.
    if (&f == &kFormats[0]) return settle();
    showInFormats(kXrgb, f, std::string("a surface in ") + f.name + " copied to a console in XRGB8888");
    showInFormats(f, kXrgb, std::string("a surface in XRGB8888 copied to a console in ") + f.name);
    settle();
}

// Surfaces of other sizes copied to one console: nearest neighbour, the
// source pixel rounded down.
void scaled() {
    install();
    constexpr int32_t cw = 64, ch = 48;
    const FormatHandle f = create(kXrgb);
    const ConsoleHandle c = openConsole(f, cw, ch);
    const std::string title = lastTitle();
    // Covers doubling and halving along one or both axes, uneven ratios, another aspect, a single
    // pixel stretched over everything, and one column and row too many.
    const std::pair<int32_t, int32_t> sizes[] = {{32, 48},  {64, 24}, {128, 96}, {37, 23},
                                                 {100, 70}, {48, 64}, {1, 1},    {65, 49}};
    for (const auto& [sw, sh] : sizes) {
        // The seed differs for each size, so the previous frame, still on the window for a moment,
        // is not mistaken for the new one.
        const std::vector<uint32_t> raw = randomPixels(size_t(sw) * sh, kXrgb, uint32_t(sw * 1000 + sh));
        const SurfaceHandle s = filledSurface(sw, sh, f, kXrgb, raw);
        copyAndShow(s, c);
        std::vector<uint32_t> picture(size_t(cw) * ch);
        // Integer division picks the source pixel. From 37 x 23, column 63 reads 63 * 37 / 64 = 36
        // and row 47 reads 47 * 23 / 48 = 22, the last of each, so the index stays inside the
        // surface.
        for (int32_t y = 0; y < ch; ++y)
            for (int32_t x = 0; x < cw; ++x)
                picture[size_t(y) * cw + x] = raw[size_t(y * sh / ch) * sw + size_t(x * sw / cw)];
        expectShown("a " + std::to_string(sw) + " x " + std::to_string(sh) + " surface copied to a 64 x 48 console",
                    title, cw, ch, picture, [&](int32_t x, int32_t y) {
                        return "surface pixel (" + std::to_string(x * sw / cw) + ", " + std::to_string(y * sh / ch) +
                               ")";
                    });
        // Only the surface goes; the console stays open for all sizes, which keeps `title` valid
        // throughout the loop.
        ok("SurfaceDestroy(" + hex(s) + ")", "SurfaceDestroy", [s] { return lib->SurfaceDestroy(s); });
    }
    settle();
}

// A fullscreen console's window covers the screen (it may take a moment
// where a window manager makes it so).
void coversScreen(const std::string& title) {
    const ScreenSize screen = screenSize();
    XWindow w = windowOf(title);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kFrameWait);
    // Leaves the loop on a match or at the deadline; the check below then judges the last size
    // seen.
    while ((w.width != screen.width || w.height != screen.height) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        w = observer().refresh(w);
    }
    require(w.width == screen.width && w.height == screen.height,
            "a fullscreen console's window covers the screen, " + std::to_string(screen.width) + " x " +
                std::to_string(screen.height),
            "its window " + quoted(title) + " is " + std::to_string(w.width) + " x " + std::to_string(w.height) +
                ", want the screen's " + std::to_string(screen.width) + " x " + std::to_string(screen.height));
}

// Fullscreen consoles of other aspects than the screen's.
void letterboxed() {
    install();
    const FormatHandle f = create(kXrgb);
    // One 4:3 size, one tall and one wide, so that on a landscape screen of ordinary shape bars
    // are needed at the sides for one and above and below for another.
    const std::pair<int32_t, int32_t> sizes[] = {{160, 120}, {100, 200}, {256, 64}};
    for (const auto& [w, h] : sizes) {
        const ConsoleHandle c = newConsole();
        // Both options must be set before ConsoleOpen, whose arguments carry no size.
        option(c, "default width " + std::to_string(w));
        option(c, "default height " + std::to_string(h));
        const std::string title = uniqueTitle();
        ok("ConsoleOpen(" + hex(c) + ", " + quoted(title) + ", " + hex(f) + ", 0), fullscreen", "ConsoleOpen",
           [&] { return lib->ConsoleOpen(c, title.c_str(), f, 0); });
        // The console has to report its own size, not that of the screen its window covers.
        expectValue("ConsoleWidth of the fullscreen console",
                    quiet("ConsoleWidth", "ConsoleWidth", [c] { return lib->ConsoleWidth(c); }), w);
        expectValue("ConsoleHeight of the fullscreen console",
                    quiet("ConsoleHeight", "ConsoleHeight", [c] { return lib->ConsoleHeight(c); }), h);
        const std::vector<uint32_t> raw = randomPixels(size_t(w) * h, kXrgb, uint32_t(w));
        const SurfaceHandle s = filledSurface(w, h, f, kXrgb, raw);
        copyAndShow(s, c);
        // Needed besides the pixel check: expectShown adapts to whatever size the window has, so a
        // plain window of w x h would satisfy it.
        coversScreen(title);
        // `raw` serves as the expected picture unconverted, because surface and console are both
        // XRGB8888 and equal in size.
        expectShown("a fullscreen " + std::to_string(w) + " x " + std::to_string(h) + " console", title, w, h, raw,
                    [](int32_t, int32_t) { return std::string("the surface's pixel there"); });
        ok("ConsoleDestroy(" + hex(c) + ")", "ConsoleDestroy", [c] { return lib->ConsoleDestroy(c); });
        ok("SurfaceDestroy(" + hex(s) + ")", "SurfaceDestroy", [s] { return lib->SurfaceDestroy(s); });
    }
    settle();
}

// ------------------------------------------------------------------- keys

struct Typed {
    ConsoleHandle console;
    XWindow window;
};

// An open console whose window has the keyboard focus.
Typed focused() {
    const FormatHandle f = create(kXrgb);
    const ConsoleHandle c = openConsole(f, 64, 48);
    const XWindow w = windowOf(lastTitle());
    // Typed keys go to the window that has the focus, so the key cases cannot start before this
    // succeeds.
    if (!observer().focus(w, kWindowWait))
        throw Failure{"the console's window focused", "the X server did not focus it"};
    // A toolkit may take the focus change a little after the server made it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return {c, w};
}

void type(const std::vector<std::string>& keys) {
    try {
        observer().type(keys);
    } catch (const std::runtime_error& e) {
        // Being unable to type is a limit of the display, not a fault of the library, hence a
        // skip.
        throw Skip{std::string("not observed: ") + e.what()};
    }
}

// Takes the next key, waiting up to `seconds` for one.
int32_t nextKey(ConsoleHandle c, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // ConsoleRead is called only once ConsoleKey reports something waiting, so the wait stays
    // bounded by `seconds`. A result of 0 means that time ran out.
    while (quiet("ConsoleKey(" + hex(c) + ")", "ConsoleKey", [c] { return lib->ConsoleKey(c); }) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return int32_t(quiet("ConsoleRead(" + hex(c) + ")", "ConsoleRead", [c] { return lib->ConsoleRead(c); }));
}

std::string keyName(int32_t code) {
    // Codes 33 to 126 are shown as characters too, so 97 reads 'a' (97); space and control codes
    // appear as bare numbers.
    if (code > 32 && code < 127) return "'" + std::string(1, char(code)) + "' (" + std::to_string(code) + ")";
    return std::to_string(code);
}

void expectKeys(ConsoleHandle c, const std::string& typed, const std::vector<int32_t>& want) {
    std::string got;
    // Stops at the first key that is wrong or missing, since the ones after it would only be
    // shifted. `got` collects the keys that were right, for the message.
    for (size_t i = 0; i < want.size(); ++i) {
        const int32_t k = nextKey(c, kFrameWait);
        if (k != want[i]) {
            std::string all;
            for (const int32_t w : want) all += (all.empty() ? "" : ", ") + keyName(w);
            throw Failure{"after typing " + typed + ": ConsoleRead gives " + all + " in turn",
                          "key " + std::to_string(i + 1) + " was " + (k ? keyName(k) : "none (0)") + ", want " +
                              keyName(want[i]) + (got.empty() ? "" : " (after " + got + ")")};
        }
        got += (got.empty() ? "" : ", ") + keyName(k);
    }
    // Gives a surplus key time to arrive; without the pause one that came slightly late would go
    // unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int32_t extra =
        int32_t(quiet("ConsoleKey(" + hex(c) + ") after the keys", "ConsoleKey", [c] { return lib->ConsoleKey(c); }));
    if (extra) {
        // Taken from the queue only to name it in the message.
        const int32_t k = int32_t(quiet("ConsoleRead", "ConsoleRead", [c] { return lib->ConsoleRead(c); }));
        throw Failure{"after typing " + typed + ": no key waits after " + got,
                      "ConsoleKey gave " + std::to_string(extra) + " and ConsoleRead " + keyName(k)};
    }
}

void keysInOrder() {
    install();
    const Typed t = focused();
    type({"a", "b", "1", "z", "space", "Return", "BackSpace", "Tab"});
    expectKeys(t.console, "a b 1 z Space Return BackSpace Tab", {'a', 'b', '1', 'z', ' ', 13, 8, 9});
    settle();
}

void modifiersAlone() {
    install();
    const Typed t = focused();
    std::vector<std::string> keys;
    // The lock keys are pressed twice so that each ends in the state it started in and does not
    // affect the letters that follow.
    for (const char* k : {"Shift_L", "Shift_R", "Control_L", "Control_R", "Alt_L", "Super_L", "ISO_Level3_Shift",
                          "Caps_Lock", "Caps_Lock", "Num_Lock", "Num_Lock"})
        keys.emplace_back(k);
    // Ordinary keys come last as markers: if a modifier had queued something, it would be read
    // ahead of 'b' and fail as key 1.
    keys.emplace_back("Shift_L+b");
    keys.emplace_back("c");
    type(keys);
    // Shift+b is expected as plain 'b', the same code as without Shift.
    expectKeys(t.console, "Shift, Ctrl, Alt, Super, AltGr, Caps Lock and Num Lock alone, then Shift+b, then c",
               {'b', 'c'});
    settle();
}

// A held key queues its auto-repeats, as a keyboard buffer does.
void heldKeyRepeats() {
    install();
    const Typed t = focused();
    try {
        observer().hold("a", 1.2);
    } catch (const std::runtime_error& e) {
        throw Skip{std::string("not observed: ") + e.what()};
    }
    const ConsoleHandle c = t.console;
    int count = 0;
    // Half a second without a key ends the count, and any key other than 'a' fails straight away.
    for (int32_t k; (k = nextKey(c, 0.5)) != 0; ++count)
        if (k != 'a')
            throw Failure{"after holding a for 1.2 s: 'a' and its repeats",
                          "key " + std::to_string(count + 1) + " was " + keyName(k)};
    // The first press and at least two repeats. The exact number depends on the server's repeat
    // delay and rate, so only a lower bound is required.
    require(count >= 3, "after holding a for 1.2 s: 'a' and its auto-repeats (3 or more)",
            "ConsoleRead gave 'a' " + std::to_string(count) + (count == 1 ? " time" : " times"));
    note("'a' " + std::to_string(count) + " times");
    settle();
}

void closeButton() {
    install();
    const Typed t = focused();
    observer().requestClose(t.window);
    // The request should arrive as a single key with code 27 and nothing after it.
    expectKeys(t.console, "nothing, after the window's close request", {27});
    const ConsoleHandle c = t.console;
    // The request must not close the console by itself: it still reports the 64 columns focused
    // opened it with, and still accepts an update.
    expectValue("ConsoleWidth after the close request",
                quiet("ConsoleWidth", "ConsoleWidth", [c] { return lib->ConsoleWidth(c); }), 64);
    ok("ConsoleUpdate after the close request", "ConsoleUpdate", [c] { return lib->ConsoleUpdate(c); });
    settle();
}

}  // namespace

std::vector<Case> observedCases() {
    std::vector<Case> cases;
    for (const Format& f : kFormats) {
        std::string tags = "console window observed pixels FormatCreate ConsoleOpen SurfaceCopy";
        bool widens = false, narrows = false;
        // Alpha is left out, as it does not reach the window. R2G7B7, with widths 2, 7 and 7,
        // counts as widening; ARGB2101010, with 10-bit colours, as narrowing; the formats with
        // three 8-bit colours as neither.
        for (const uint32_t m : {f.red, f.green, f.blue}) {
            widens = widens || width(m) < 8;
            narrows = narrows || width(m) > 8;
        }
        // A channel narrower than 8 bits is widened for the window (and from a
        // surface in f to a console in XRGB8888); one wider is narrowed there.
        if (widens) tags += " widen";
        if (narrows) tags += " narrow";
        // Either way a channel of other than 8 bits is narrowed on one way.
        if (widens || narrows) tags += " channels";
        if (&f != &kFormats[0]) tags += " convert";
        // Capturing by reference is sound because kFormats has static storage and outlives the
        // cases, and it preserves the address formatShown compares.
        cases.push_back(make("pixels", std::string("format.") + f.name, tags, [&f] { formatShown(f); }));
    }
    cases.push_back(make("pixels", "scaled", "console window observed pixels scaling SurfaceCopy", scaled));
    cases.push_back(make("pixels", "letterboxed", "console window observed pixels letterbox ConsoleOpen ConsoleCreate",
                         letterboxed));
    cases.push_back(
        make("keys", "typed-in-order", "console window observed keys key-order ConsoleKey ConsoleRead", keysInOrder));
    cases.push_back(make("keys", "modifiers-alone",
                         "console window observed keys key-order modifiers ConsoleKey ConsoleRead", modifiersAlone));
    cases.push_back(make("keys", "held-key-repeats", "console window observed keys repeats ConsoleKey ConsoleRead",
                         heldKeyRepeats));
    cases.push_back(
        make("keys", "close-button", "console window observed keys close-button ConsoleKey ConsoleRead", closeButton));
    return cases;
}

}  // namespace conform
