// Case tables over nvl.h's promises: queries read back what was set,
// arguments in and out of range, the state a refused call leaves, the texts
// and forwarding of reports, handle numbers across kinds, memory growth as a
// slope, and a query's latency beside pixel work on another object.
#include "Contract.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <map>
#include <cstdio>
#include <optional>
#include <set>
#include <thread>

#include "Observed.hpp"
#include "Probe.hpp"

namespace conform {
namespace {

// Text for messages, such as "37 x 5". It takes int64_t, so that int32_t sizes and query results
// both fit.
std::string size(int64_t w, int64_t h) { return std::to_string(w) + " x " + std::to_string(h); }

// ---------------------------------------------------------------- queries

struct FormatRow {
    // Signed, so that formatArguments can pass -32 as a depth.
    int32_t bits;
    uint32_t red, green, blue, alpha;
    // What FormatDirect must say of an accepted row. It is no argument of FormatCreate, so
    // formatCall leaves it out and the refused rows' values go unread.
    bool direct;
};

// The masks come in several orders and widths: red high or low, 10-bit channels, alpha above or
// below the colours, and 5-6-5 beside 5-5-5 with a top alpha bit. The row 8, 0x1, 0x2, 0x4, 0x80
// has one-bit channels and leaves bits 3 to 6 to no channel. The last row has no masks at all,
// which makes it the one format here that is not direct.
constexpr FormatRow kAccepted[] = {
    {32, 0xFF0000, 0xFF00, 0xFF, 0, true},
    {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, true},
    {32, 0xFF, 0xFF00, 0xFF0000, 0, true},
    {32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, true},
    {32, 0xFF000000, 0xFF0000, 0xFF00, 0xFF, true},
    {24, 0xFF0000, 0xFF00, 0xFF, 0, true},
    {16, 0xF800, 0x7E0, 0x1F, 0, true},
    {16, 0x7C00, 0x3E0, 0x1F, 0x8000, true},
    {16, 0xF00, 0xF0, 0xF, 0xF000, true},
    {8, 0xE0, 0x1C, 0x3, 0, true},
    {8, 0x1, 0x2, 0x4, 0x80, true},
    {8, 0, 0, 0, 0, false},
};

// The call as a maintainer would type it, with the depth in decimal and the masks through hex.
// formatQueries and formatArguments both use it, so a failure names the row that caused it.
std::string formatCall(const FormatRow& r) {
    return "FormatCreate(" + std::to_string(r.bits) + ", " + hex(r.red) + ", " + hex(r.green) + ", " + hex(r.blue) +
           ", " + hex(r.alpha) + ")";
}

// Creates each accepted row, asks all six queries about it and destroys it before the next row, so
// a wrong answer can be traced to one format.
void formatQueries() {
    install();
    for (const FormatRow& r : kAccepted) {
        const std::string call = formatCall(r);
        // The lambda can capture by reference because the call's result is needed, and taken, in
        // this same statement. The cast narrows that result to a handle.
        const auto f = FormatHandle(
            ok(call, "FormatCreate", [&] { return lib->FormatCreate(r.bits, r.red, r.green, r.blue, r.alpha); }));
        const std::string of = " of " + call;
        expectValue("FormatBits" + of, quiet("FormatBits", "FormatBits", [f] { return lib->FormatBits(f); }), r.bits);
        // Any non-zero answer counts as true, hence the comparison with 0 before the value is
        // checked. The message says so, because a reader would otherwise see a plain 1.
        expectValue("FormatDirect" + of + " (non-zero: 1 here)",
                    quiet("FormatDirect", "FormatDirect", [f] { return lib->FormatDirect(f); }) != 0, r.direct);
        // The cast keeps the low 32 bits, so a mask with its top bit set, such as 0xFF000000,
        // compares equal even if it was widened with its sign on the way. The same holds for the
        // other three masks.
        expectHex("FormatRedMask" + of,
                  uint32_t(quiet("FormatRedMask", "FormatRedMask", [f] { return lib->FormatRedMask(f); })), r.red);
        expectHex("FormatGreenMask" + of,
                  uint32_t(quiet("FormatGreenMask", "FormatGreenMask", [f] { return lib->FormatGreenMask(f); })),
                  r.green);
        expectHex("FormatBlueMask" + of,
                  uint32_t(quiet("FormatBlueMask", "FormatBlueMask", [f] { return lib->FormatBlueMask(f); })), r.blue);
        expectHex("FormatAlphaMask" + of,
                  uint32_t(quiet("FormatAlphaMask", "FormatAlphaMask", [f] { return lib->FormatAlphaMask(f); })),
                  r.alpha);
        ok("FormatDestroy", "FormatDestroy", [f] { return lib->FormatDestroy(f); });
    }
    settle();
}

// Reads both sides back for the smallest surface, for the longest side each way, and for unequal
// sides. With 37 x 5, an exchange of width and height would show at once; 1 x 1 could not tell.
void surfaceSizes() {
    install();
    const FormatHandle f = newFormat();
    // Naming std::pair on the first entry gives the list its element type, and the bare braces
    // after it follow. 16384 is the largest side taken: surfaceArguments expects 16385 to be
    // refused.
    for (const auto& [w, h] : {std::pair{1, 1}, {16384, 1}, {1, 16384}, {37, 5}, {640, 480}}) {
        const SurfaceHandle s = newSurface(w, h, f);
        expectValue("SurfaceWidth of a " + size(w, h) + " surface",
                    quiet("SurfaceWidth", "SurfaceWidth", [s] { return lib->SurfaceWidth(s); }), w);
        expectValue("SurfaceHeight of a " + size(w, h) + " surface",
                    quiet("SurfaceHeight", "SurfaceHeight", [s] { return lib->SurfaceHeight(s); }), h);
        ok("SurfaceDestroy", "SurfaceDestroy", [s] { return lib->SurfaceDestroy(s); });
    }
    settle();
}

// Sizes set by options, read back once open; the last option of a kind
// wins; without options a console is 640 x 480.
void consoleSizes() {
    install();
    const FormatHandle f = newFormat();
    struct Row {
        std::vector<std::string> options;
        int32_t w, h;
    };
    // One row sets width and height twice, 100 x 90 and then 120 x 30, and must read back 120 x
    // 30. The row with a height alone must keep the width of 640, so the two defaults are
    // independent. The last row gives no option, not even "windowed output", and must still open
    // at 640 x 480.
    const Row rows[] = {
        {{"windowed output", "default width 64", "default height 48"}, 64, 48},
        {{"windowed output", "default width 1", "default height 1"}, 1, 1},
        {{"windowed output", "default width 333", "default height 77"}, 333, 77},
        {{"windowed output", "default width 100", "default height 90", "default width 120", "default height 30"},
         120,
         30},
        {{"windowed output", "default height 50"}, 640, 50},
        {{"windowed output"}, 640, 480},
        {{}, 640, 480},
    };
    for (const Row& r : rows) {
        // A new console for every row, because options stay with the console they were given to
        // and would leak into the next row's result.
        const ConsoleHandle c = newConsole();
        std::string set;
        for (const std::string& o : r.options) {
            option(c, o);
            set += (set.empty() ? "" : ", ") + quoted(o);
        }
        // The title is held in a variable so that the pointer from c_str() is valid for the whole
        // call.
        const std::string title = uniqueTitle();
        ok("ConsoleOpen", "ConsoleOpen", [&] { return lib->ConsoleOpen(c, title.c_str(), f, 0); });
        // The messages list the options in the order given, since that order decides the result
        // when a kind is repeated.
        const std::string after = " after " + (set.empty() ? std::string("no options") : set);
        expectValue("ConsoleWidth" + after, quiet("ConsoleWidth", "ConsoleWidth", [c] { return lib->ConsoleWidth(c); }),
                    r.w);
        expectValue("ConsoleHeight" + after,
                    quiet("ConsoleHeight", "ConsoleHeight", [c] { return lib->ConsoleHeight(c); }), r.h);
        ok("ConsoleDestroy", "ConsoleDestroy", [c] { return lib->ConsoleDestroy(c); });
    }
    settle();
}

// -------------------------------------------------------------- arguments

void formatArguments() {
    install();
    // Each row breaks a rule on depth or masks. The depths 0, 7, 12, 33, -32 and 64 are refused;
    // 12 comes with masks that fit in 12 bits, so the depth alone is at fault. Red equal to green,
    // and alpha 0xFF over blue, are overlaps. 0xF0F000 and 0x81000000 have gaps between their
    // bits. Red 0xFF0000 does not fit in 16 bits, nor alpha 0xFF000000 in 24. Some rows lack one
    // colour or all three, and without masks a depth of 16 or 32 is refused where kAccepted takes
    // 8.
    const FormatRow refused[] = {
        {0, 0xFF0000, 0xFF00, 0xFF, 0, true},
        {7, 0x40, 0x20, 0x10, 0, true},
        {12, 0xF00, 0xF0, 0xF, 0, true},
        {33, 0xFF0000, 0xFF00, 0xFF, 0, true},
        {-32, 0xFF0000, 0xFF00, 0xFF, 0, true},
        {64, 0xFF0000, 0xFF00, 0xFF, 0, true},
        {32, 0xFF0000, 0xFF0000, 0xFF, 0, true},
        {32, 0xFF0000, 0xFF00, 0xFF, 0xFF, true},
        {32, 0xF0F000, 0xF00, 0xF, 0, true},
        {32, 0xFF0000, 0, 0xFF, 0, true},
        {32, 0, 0, 0, 0xFF000000, true},
        {16, 0xFF0000, 0xFF00, 0xFF, 0, true},
        {24, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, true},
        {32, 0xFF0000, 0xFF00, 0xFF, 0x81000000, true},
        {8, 0xE0, 0x1C, 0, 0, true},
        {16, 0, 0, 0, 0, false},
        {32, 0, 0, 0, 0, false},
        {8, 0x1FF, 0x0, 0x0, 0, true},
    };
    // The rows share one message form through formatCall, so if a bad row is accepted the report
    // shows its exact arguments.
    for (const FormatRow& r : refused)
        fails(formatCall(r), "FormatCreate",
              [&] { return lib->FormatCreate(r.bits, r.red, r.green, r.blue, r.alpha); });
    settle();
}

void surfaceArguments() {
    install();
    const FormatHandle f = newFormat();
    // Each pair has one bad side and one good one, so a refusal can only come from the bad side.
    // 16385 is one past the limit that surfaceSizes accepts, and the INT32 extremes catch size
    // arithmetic that overflows before the range is checked.
    for (const auto& [w, h] :
         {std::pair{0, 1}, {1, 0}, {-1, 8}, {8, -1}, {16385, 1}, {1, 16385}, {INT32_MIN, 1}, {1, INT32_MAX}})
        fails("SurfaceCreate(" + std::to_string(w) + ", " + std::to_string(h) + ", a 32-bit format)", "SurfaceCreate",
              [&] { return lib->SurfaceCreate(w, h, f); });
    // The format itself is valid, as the last row of kAccepted shows. The refusal that follows is
    // therefore about surfaces, which do not take an indexed format.
    const auto indexed = FormatHandle(
        ok("FormatCreate(8, 0, 0, 0, 0)", "FormatCreate", [] { return lib->FormatCreate(8, 0, 0, 0, 0); }));
    fails("SurfaceCreate(8, 8, an indexed format)", "SurfaceCreate", [&] { return lib->SurfaceCreate(8, 8, indexed); });
    settle();
}

// Looks only at whether a text is taken. The console is not opened here; consoleSizes and
// refusedOptionsChangeNothing check what the options do.
void optionArguments() {
    install();
    const ConsoleHandle c = newConsole();
    // The accepted texts come first and include both ends of the range, 1 and 16384. That way the
    // refusals below cannot be passed by a library that refuses everything.
    for (const char* text : {"default width 1", "default width 16384", "default height 1", "default height 16384",
                             "centred window", "fullscreen output", "windowed output"})
        option(c, text);
    // Matching is exact. The numbers may have no sign, no 0x, no trailing letter and no second
    // space before them, and must lie in 1 to 16384; 99999999999 does not even fit in 32 bits.
    // Names must match in case and length, with no space before or after, and a tab does not stand
    // in for a space.
    for (const char* text : {"default width 0",
                             "default width 16385",
                             "default width -5",
                             "default width +5",
                             "default width 5x",
                             "default width ",
                             "default width",
                             "default width  5",
                             "default width 99999999999",
                             "default width 0x10",
                             "default height 0",
                             "default height 16385",
                             "Windowed output",
                             "windowed output ",
                             " windowed output",
                             "windowed",
                             "",
                             "default depth 32",
                             "default width 5 ",
                             "default width\t5"})
        fails("ConsoleOption(console, " + quoted(text) + ")", "ConsoleOption",
              [&] { return lib->ConsoleOption(c, text); });
    settle();
}

void modeArguments() {
    install();
    const ConsoleHandle c = newConsole();
    // A negative index is a misuse and must be reported, unlike an index that is merely too large,
    // which is tried next.
    for (const int32_t index : {-1, INT32_MIN})
        fails("ConsoleMode(console, " + std::to_string(index) + ")", "ConsoleMode",
              [&] { return lib->ConsoleMode(c, index); });
    // An index past the last mode still yields a handle without a report. A caller can thus count
    // upwards from 0 and stop at the first mode for which ModeValid gives 0.
    const auto far = ModeHandle(
        ok("ConsoleMode(console, 1000000000)", "ConsoleMode", [&] { return lib->ConsoleMode(c, 1000000000); }));
    expectValue("ModeValid of ConsoleMode(console, 1000000000)",
                quiet("ModeValid", "ModeValid", [far] { return lib->ModeValid(far); }), 0);
    settle();
}

void openArguments() {
    install();
    const FormatHandle f = newFormat();
    {
        const ConsoleHandle c = newConsole();
        option(c, "windowed output");
        // The refused counts come before the good one on the same console, so the open that
        // follows also shows that a refusal leaves the console able to open.
        fails("ConsoleOpen(console, title, format, -1)", "ConsoleOpen",
              [&] { return lib->ConsoleOpen(c, "nvl-conform", f, -1); });
        fails("ConsoleOpen(console, title, format, INT32_MIN)", "ConsoleOpen",
              [&] { return lib->ConsoleOpen(c, "nvl-conform", f, INT32_MIN); });
        // The temporary string from uniqueTitle() lives until the end of the full expression, so
        // its c_str() is valid throughout ConsoleOpen.
        ok("ConsoleOpen(console, title, format, 1) (any count of 0 or more)", "ConsoleOpen",
           [&] { return lib->ConsoleOpen(c, uniqueTitle().c_str(), f, 1); });
        ok("ConsoleDestroy", "ConsoleDestroy", [c] { return lib->ConsoleDestroy(c); });
    }
    {
        const ConsoleHandle c = newConsole();
        option(c, "windowed output");
        ok("ConsoleOpen(console, NULL, format, 0) (NULL: an empty title)", "ConsoleOpen",
           [&] { return lib->ConsoleOpen(c, nullptr, f, 0); });
        ok("ConsoleDestroy", "ConsoleDestroy", [c] { return lib->ConsoleDestroy(c); });
    }
    settle();
}

// ------------------------------------------------- a failed call changes nothing

void refusedOptionsChangeNothing() {
    install();
    const FormatHandle f = newFormat();
    const ConsoleHandle c = newConsole();
    // These are the values that must survive. Both differ from the default of 640 x 480, so a
    // refusal that reset a size would show as well as one that stored the bad number.
    for (const char* text : {"windowed output", "default width 100", "default height 60"}) option(c, text);
    // The bad texts include a zero, two values over the limit, a number with a letter after it and
    // a known option with one letter too many. The last would get through a comparison of
    // prefixes.
    for (const char* text :
         {"default width 0", "default width 16385", "default height 99999", "default height 7x", "fullscreen outputs"})
        fails("ConsoleOption(console, " + quoted(text) + ")", "ConsoleOption",
              [&] { return lib->ConsoleOption(c, text); });
    const std::string title = uniqueTitle();
    ok("ConsoleOpen", "ConsoleOpen", [&] { return lib->ConsoleOpen(c, title.c_str(), f, 0); });
    // The sizes are read through the open console, as ConsoleWidth is refused on a closed one (see
    // textsAndForwarding).
    expectValue("ConsoleWidth after \"default width 100\" and refused widths",
                quiet("ConsoleWidth", "ConsoleWidth", [c] { return lib->ConsoleWidth(c); }), 100);
    expectValue("ConsoleHeight after \"default height 60\" and refused heights",
                quiet("ConsoleHeight", "ConsoleHeight", [c] { return lib->ConsoleHeight(c); }), 60);
    // Refused while open: the open console keeps its size, and shows.
    option(c, "default width 30");
    // The width of 30 was given after the console opened, so it is waiting when this open is
    // refused. If the call took up options before finding the console open, the width below would
    // read 30 and not 100.
    fails("ConsoleOpen of the open console, after \"default width 30\"", "ConsoleOpen",
          [&] { return lib->ConsoleOpen(c, "again", f, 0); });
    expectValue("ConsoleWidth after the refused ConsoleOpen",
                quiet("ConsoleWidth", "ConsoleWidth", [c] { return lib->ConsoleWidth(c); }), 100);
    ok("ConsoleUpdate after the refused ConsoleOpen", "ConsoleUpdate", [c] { return lib->ConsoleUpdate(c); });
    settle();
}

// Makes every refused call while the surface is locked, then checks the pixels, the size and the
// lock itself. After that it refuses an unlock and checks that the surface can be locked again
// with the same pixels.
void refusedLocksChangeNothing() {
    install();
    const FormatHandle f = newFormat();
    constexpr int32_t w = 16, h = 8;
    const SurfaceHandle s = newSurface(w, h, f);
    // SurfaceLock's result is the address of the pixels, carried as an integer and turned back
    // into a pointer here. The loops below index it as w * h pixels in a row, with no padding
    // between lines.
    auto* p = reinterpret_cast<uint32_t*>(ok("SurfaceLock", "SurfaceLock", [s] { return lib->SurfaceLock(s); }));
    // Each pixel gets a value of its own: pixel 5 is 0x50007 and the last, 127, is 0x7F0007. A
    // moved or cleared pixel therefore differs from what is expected in its place.
    for (int i = 0; i < w * h; ++i) p[i] = 0x10000u * uint32_t(i) + 7;
    fails("SurfaceLock of the locked surface", "SurfaceLock", [s] { return lib->SurfaceLock(s); });
    fails("SurfaceDestroy of the locked surface", "SurfaceDestroy", [s] { return lib->SurfaceDestroy(s); });
    fails("SurfaceCopy of the locked surface", "SurfaceCopy", [s] { return lib->SurfaceCopy(s, newConsole()); });
    // Still locked, still live, pixels and size kept.
    for (int i = 0; i < w * h; ++i)
        if (p[i] != 0x10000u * uint32_t(i) + 7)
            throw Failure{
                "the locked pixels kept through refused calls",
                "pixel " + std::to_string(i) + " is " + hex(p[i]) + ", want " + hex(0x10000u * uint32_t(i) + 7)};
    expectValue("SurfaceWidth after the refused calls",
                quiet("SurfaceWidth", "SurfaceWidth", [s] { return lib->SurfaceWidth(s); }), w);
    // That this succeeds is the proof that the lock outlasted the refusals. Had one of them
    // released it, this unlock would be refused like the next one.
    ok("SurfaceUnlock (the surface still locked after the refused calls)", "SurfaceUnlock",
       [s] { return lib->SurfaceUnlock(s); });
    fails("SurfaceUnlock of the unlocked surface", "SurfaceUnlock", [s] { return lib->SurfaceUnlock(s); });
    // The address is taken again, since the earlier one belonged to a lock that has ended.
    p = reinterpret_cast<uint32_t*>(
        ok("SurfaceLock after the refused unlock", "SurfaceLock", [s] { return lib->SurfaceLock(s); }));
    for (int i = 0; i < w * h; ++i)
        if (p[i] != 0x10000u * uint32_t(i) + 7)
            throw Failure{"the pixels written before, at the next lock",
                          "pixel " + std::to_string(i) + " is " + hex(p[i])};
    ok("SurfaceUnlock", "SurfaceUnlock", [s] { return lib->SurfaceUnlock(s); });
    ok("SurfaceDestroy", "SurfaceDestroy", [s] { return lib->SurfaceDestroy(s); });
    settle();
}

// A refused SurfaceCopy leaves the console's back buffer: the next update
// shows what was copied before.
void refusedCopyChangesNothing() {
    install();
    // Console and surfaces share one size and one format, so the picture should be shown pixel for
    // pixel, without scaling or conversion.
    constexpr int32_t w = 64, h = 48;
    const FormatHandle f = newFormat();
    const ConsoleHandle c = openConsole(f, w, h);
    // Read straight after openConsole, because it is the title of that window and expectShown uses
    // it to find the window.
    const std::string title = lastTitle();
    const SurfaceHandle a = newSurface(w, h, f), b = newSurface(w, h, f);
    std::vector<uint32_t> picture(size_t(w) * h);
    auto* p = reinterpret_cast<uint32_t*>(ok("SurfaceLock", "SurfaceLock", [a] { return lib->SurfaceLock(a); }));
    // Multiplying by a large odd number scatters the colours: pixel 0 is 0, pixel 1 is 0x3779B1
    // and pixel 2 is 0x6EF362. Neighbours differ, so a shifted or partly replaced frame shows. The
    // mask drops the top byte, which this format does not use for colour.
    for (size_t i = 0; i < picture.size(); ++i) p[i] = picture[i] = uint32_t(i * 2654435761u) & 0xFFFFFFu;
    ok("SurfaceUnlock", "SurfaceUnlock", [a] { return lib->SurfaceUnlock(a); });
    ok("SurfaceCopy", "SurfaceCopy", [=] { return lib->SurfaceCopy(a, c); });
    auto* q = reinterpret_cast<uint32_t*>(ok("SurfaceLock", "SurfaceLock", [b] { return lib->SurfaceLock(b); }));
    // Plain white, quite unlike the first picture. If the refused copy had touched even part of
    // the back buffer, the update below would show white there.
    for (size_t i = 0; i < picture.size(); ++i) q[i] = 0xFFFFFF;
    fails("SurfaceCopy of a locked surface", "SurfaceCopy", [=] { return lib->SurfaceCopy(b, c); });
    ok("ConsoleUpdate", "ConsoleUpdate", [c] { return lib->ConsoleUpdate(c); });
    expectShown("the frame copied before a refused SurfaceCopy", title, w, h, picture,
                [](int32_t, int32_t) { return std::string("the first surface's pixel"); });
    settle();
}

// ----------------------------------------------------------------- errors

// Standard error of this process into a memory file while `body` runs.
std::string captureStderr(const std::function<void()>& body) {
    // The output goes to a file in memory and not a pipe, so a long text cannot block the writer
    // and nothing is left on disk.
    const int file = memfd_create("stderr", 0);
    if (file < 0) throw Failure{"a file for standard error", "memfd_create failed"};
    // Text buffered earlier must go to the real standard error, or it would be flushed into the
    // file and counted as the body's output.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(file, STDERR_FILENO);
    // A Failure is held back until the descriptor is restored, then thrown again. Thrown straight
    // through, it would leave standard error pointing at the file.
    std::optional<Failure> failure;
    try {
        body();
    } catch (const Failure& f) {
        failure = f;
    }
    // Flushed before the descriptor is switched back, so that what the body wrote through stdio
    // lands in the file.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // pread starts at offset 0, as writing has moved the file's own position to the end. A failed
    // read, -1, is raised to 0 and gives an empty text; output beyond 65536 bytes is cut off.
    std::string text(65536, '\0');
    text.resize(size_t(std::max<ssize_t>(0, pread(file, text.data(), text.size(), 0))));
    close(file);
    if (failure) throw *failure;
    return text;
}

// Each failing call's report: ErrorText "<Operation>: <reason>", and
// ErrorForward from the procedure writes "nvl: " and that text as one line.
void textsAndForwarding() {
    install();
    needs("ErrorText");
    // Not opened in this case, which is what makes the ConsoleWidth row below a refused call.
    const ConsoleHandle closed = newConsole();
    const FormatHandle f = newFormat();
    // operation must be the name the report starts with, for the prefix check below is built from
    // it. The calls return different types, so each goes through value to fit one signature.
    struct Row {
        const char* operation;
        std::function<int64_t()> call;
    };
    // The refusals have different causes: an unknown handle, a size of 0, an unknown option, a
    // console not open, a bad depth and a null handle. The text's form must hold for all of them.
    const Row rows[] = {
        {"FormatBits", [] { return value(lib->FormatBits(kUnknown)); }},
        {"SurfaceCreate", [f] { return value(lib->SurfaceCreate(0, 0, f)); }},
        {"ConsoleOption", [closed] { return value(lib->ConsoleOption(closed, "no such option")); }},
        {"ConsoleWidth", [closed] { return value(lib->ConsoleWidth(closed)); }},
        {"FormatCreate", [] { return value(lib->FormatCreate(33, 1, 2, 4, 0)); }},
        {"SurfaceUnlock", [] { return value(lib->SurfaceUnlock(0)); }},
    };
    for (const Row& r : rows) {
        std::vector<Report> got;
        // Only the failing call runs under the capture, because the comparison below is exact and
        // any other output would spoil it.
        const std::string out = captureStderr([&] {
            fails(std::string(r.operation) + " refused", r.operation, r.call);
            // The reports are shared state, so the last one is copied out under the mutex and
            // examined after it is released.
            std::lock_guard lock(reportsMutex);
            got = {reports.back()};
        });
        const std::string& text = got.front().text;
        const std::string prefix = std::string(r.operation) + ": ";
        // rfind with position 0 tests only the start of the text. The size must also exceed the
        // prefix, so "FormatBits: " with no reason after it fails.
        require(text.size() > prefix.size() && text.rfind(prefix, 0) == 0,
                "ErrorText of " + std::string(r.operation) + "'s report: \"" + prefix + "<reason>\"",
                "ErrorText gave " + quoted(text));
        // Full equality is asked for, so a missing newline, a second forwarded line or any other
        // output on standard error fails too.
        require(out == "nvl: " + text + "\n",
                "ErrorForward from the procedure writes one line \"nvl: " + text + "\" to standard error",
                "ErrorForward of " + std::string(r.operation) + "'s report, from the procedure: standard error got " +
                    quoted(out) + ", want " + quoted("nvl: " + text + "\n"));
    }
    settle();
}

// ---------------------------------------------------------------- handles

// No number handed out twice in a run, whatever kinds the handles are, error
// handles of live reports included.
void uniqueAcrossKinds() {
    install();
    // Maps each number to the object that first received it, so a clash can name both holders.
    std::map<uint32_t, std::string> seen;
    // Zero is passed over, being no handle. emplace leaves an existing entry as it is, so on a
    // clash the iterator points at the earlier holder.
    const auto add = [&](uint32_t h, const std::string& what) {
        if (!h) return;
        const auto [it, fresh] = seen.emplace(h, what);
        if (!fresh)
            throw Failure{"no handle number given out twice in a run",
                          what + " is " + hex(h) + ", as " + it->second + " was"};
    };
    std::set<ErrorHandle> errors;
    for (int i = 0; i < 200; ++i) {
        const std::string n = " " + std::to_string(i);
        const FormatHandle f = newFormat();
        add(f, "format" + n);
        const SurfaceHandle s = newSurface(2, 2, f);
        add(s, "surface" + n);
        const ConsoleHandle c = newConsole();
        add(c, "console" + n);
        // Modes are asked for in rounds 0, 20 and so on to 180, three indexes each time, which
        // puts them among the other kinds without swelling the run.
        if (i % 20 == 0)
            for (int32_t k = 0; k < 3; ++k) {
                const auto m = ModeHandle(ok("ConsoleMode", "ConsoleMode", [&] { return lib->ConsoleMode(c, k); }));
                // Past the last mode, indexes may share the one invalid mode.
                if (quiet("ModeValid", "ModeValid", [m] { return lib->ModeValid(m); }))
                    add(m, "mode " + std::to_string(k) + " of console" + n);
            }
        // This refusal is made for its side effect: it sets lastError, which is collected next.
        fails("FormatBits(unknown), for an error handle", "FormatBits", [] { return lib->FormatBits(kUnknown); });
        // Error numbers are only unique while the report lives: kept apart.
        errors.insert(lastError);
        // Odd rounds free their objects and even rounds keep them. Numbers that are freed and then
        // reused would turn up in a later round, while the kept ones show clashes between live
        // objects.
        if (i % 2) {
            ok("SurfaceDestroy", "SurfaceDestroy", [s] { return lib->SurfaceDestroy(s); });
            ok("FormatDestroy", "FormatDestroy", [f] { return lib->FormatDestroy(f); });
            ok("ConsoleDestroy", "ConsoleDestroy", [c] { return lib->ConsoleDestroy(c); });
        }
    }
    // The check waits until all rounds are done, so an error number is also compared with handles
    // given out after it. count comes first, so the lookup in the message finds an existing entry.
    for (const ErrorHandle e : errors)
        if (seen.count(e))
            throw Failure{"error handles apart from every other kind", "error " + hex(e) + " is also " + seen[e]};
    // The error count may be below 200, as the set merges numbers that were used again.
    note(std::to_string(seen.size()) + " handles and " + std::to_string(errors.size()) + " error handles");
    settle();
}

// -------------------------------------------------------------- resources

long residentBytes() {
    // The second number in statm is the resident size in pages, hence the multiplication by the
    // page size. If the file cannot be opened or read, the result is 0.
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// Growth as the slope of resident memory over many small cycles, so that a
// few hundred bytes kept per cycle show.
void growthSlope() {
    install();
    // One cycle covers both ways memory could be kept: by objects made and destroyed, and by a
    // refused call with its report. Writing a pixel makes sure the surface's memory is really
    // touched.
    const auto cycle = [] {
        const FormatHandle f = newFormat();
        const SurfaceHandle s = newSurface(4, 4, f);
        static_cast<uint32_t*>(
            reinterpret_cast<void*>(ok("SurfaceLock", "SurfaceLock", [s] { return lib->SurfaceLock(s); })))[0] = 1;
        ok("SurfaceUnlock", "SurfaceUnlock", [s] { return lib->SurfaceUnlock(s); });
        ok("SurfaceDestroy", "SurfaceDestroy", [s] { return lib->SurfaceDestroy(s); });
        ok("FormatDestroy", "FormatDestroy", [f] { return lib->FormatDestroy(f); });
        fails("FormatBits(unknown)", "FormatBits", [] { return lib->FormatBits(kUnknown); });
        // The tester keeps every report it receives. Without this, its own list would grow with
        // each cycle and be taken for growth in the library.
        std::lock_guard lock(reportsMutex);
        reports.clear();
    };
    // A warm-up that is not measured, so that first-time allocations and the allocator's own pools
    // are in place before the first sample.
    for (int i = 0; i < 1000; ++i) cycle();
    constexpr int kBatches = 10, kPerBatch = 1000;
    std::vector<double> xs, ys;
    for (int b = 0; b < kBatches; ++b) {
        for (int i = 0; i < kPerBatch; ++i) cycle();
        // x is the number of measured cycles so far, 1000 to 10000, so the slope comes out
        // directly in bytes a cycle.
        xs.push_back(double(b + 1) * kPerBatch);
        ys.push_back(double(residentBytes()));
    }
    double mx = 0, my = 0;
    for (size_t i = 0; i < xs.size(); ++i) mx += xs[i] / double(xs.size()), my += ys[i] / double(ys.size());
    double num = 0, den = 0;
    // The least-squares slope. The mean of x is 5500 and den is 82500000, so it cannot be zero. A
    // steady gain of 100000 bytes a batch gives 100 and fails, while a single 4096-byte page
    // gained halfway gives about 0.6. This is why a fitted line is used and not just the first and
    // last samples.
    for (size_t i = 0; i < xs.size(); ++i) num += (xs[i] - mx) * (ys[i] - my), den += (xs[i] - mx) * (xs[i] - mx);
    const double slope = num / den;
    char text[160];
    std::snprintf(text, sizeof text, "%.1f bytes a cycle over %d cycles (%.0f KiB in all)", slope, kBatches * kPerBatch,
                  (ys.back() - ys.front()) / 1024);
    // Only growth fails: a shrinking process has a negative slope and passes.
    require(slope < 64, "resident memory flat over create/lock/destroy/refused-call cycles (under 64 bytes a cycle)",
            std::string("it grew by ") + text);
    note(text);
    settle();
}

// -------------------------------------------------------------- threads

// A query on one object answers while another thread copies large frames to
// another console: nvl.h's calls wait only for pixel work on their object.
void queryBesideCopies() {
    install();
    const FormatHandle f = newFormat();
    // A large frame converted and scaled: long pixel work on the console,
    // made smaller where it would take long (a sanitizer's build).
    const auto f565 = FormatHandle(ok("FormatCreate(16, 0xF800, 0x7E0, 0x1F, 0)", "FormatCreate",
                                      [] { return lib->FormatCreate(16, 0xF800, 0x7E0, 0x1F, 0); }));
    // The surface that is queried. No copy touches it, so it has no reason to wait for one.
    const SurfaceHandle other = newSurface(8, 8, f);
    using Clock = std::chrono::steady_clock;
    // Zero means not made yet. The loop replaces both objects at each scale, and the pair from its
    // last round is the one used for the measurement.
    ConsoleHandle c = 0;
    SurfaceHandle large = 0;
    double alone = 0;
    // At scale 4 a 2400 x 2000 surface is shrunk into a 1200 x 1000 console. The size is halved
    // until a copy takes at most 30 ms; scale 1 is kept however long it takes.
    for (const int32_t scale : {4, 2, 1}) {
        if (large) ok("SurfaceDestroy", "SurfaceDestroy", [=] { return lib->SurfaceDestroy(large); });
        if (c) ok("ConsoleDestroy", "ConsoleDestroy", [=] { return lib->ConsoleDestroy(c); });
        c = openConsole(f, 300 * scale, 250 * scale);
        large = newSurface(600 * scale, 500 * scale, f565);
        std::vector<double> copies;
        for (int i = 0; i < 3; ++i) {
            const auto t = Clock::now();
            ok("SurfaceCopy of a " + size(600 * scale, 500 * scale) + " surface", "SurfaceCopy",
               [=] { return lib->SurfaceCopy(large, c); });
            copies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
        }
        // The middle of three times, so that one slow or fast copy does not decide the scale.
        std::sort(copies.begin(), copies.end());
        alone = copies[1];
        if (alone <= 30) break;
    }
    // A copy this short leaves no room to place a query inside it, so the case notes that and ends
    // without a verdict.
    if (alone < 1) {
        note("not measured: a copy takes " + std::to_string(alone) + " ms here");
        return settle();
    }
    // stop is how this thread ends the copier. copying tells this thread when a query would fall
    // beside a copy.
    std::atomic<bool> stop{false}, copying{false};
    std::optional<Failure> copier;
    std::mutex timesMutex;
    std::vector<double> copyTimes;
    // The copier catches Failure itself, because an exception that leaves a std::thread's function
    // ends the program. It is kept in copier and thrown again from the main thread.
    std::thread worker([&] {
        try {
            while (!stop) {
                // Raised just before the call and lowered right after it, so that the bookkeeping
                // that follows does not count as copying.
                copying = true;
                const auto t = Clock::now();
                const Called called = invoke("SurfaceCopy", [=] { return lib->SurfaceCopy(large, c); });
                copying = false;
                {
                    std::lock_guard lock(timesMutex);
                    copyTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
                }
                require(called.result == 1 && called.reports.empty(),
                        "SurfaceCopy on the second thread: done, without a report",
                        "result " + std::to_string(called.result) + ", " + std::to_string(called.reports.size()) +
                            " reports");
                // The pause leaves a gap between copies in which the other thread can see copying
                // go false.
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        } catch (const Failure& e) {
            copier = e;
        }
        // Needed when a Failure leaves the loop while copying is still true; otherwise the main
        // thread would wait for that copy until its time is up.
        copying = false;
    });
    // Only queries made while a copy was in progress count: on a loaded
    // machine the copier may not run for a while.
    std::vector<double> waits;
    // Sampling stops at 40 queries or after 4 seconds, whichever comes first, which bounds the
    // case on a slow machine.
    const auto end = Clock::now() + std::chrono::seconds(4);
    while (Clock::now() < end && waits.size() < 40 && !copier) {
        if (!copying) {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            continue;
        }
        const auto t = Clock::now();
        const int64_t w =
            quiet("SurfaceWidth of another surface", "SurfaceWidth", [=] { return lib->SurfaceWidth(other); });
        const double waited = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
        // The thread is stopped and joined before expectValue throws, since destroying a
        // std::thread that is still joinable ends the program.
        if (w != 8) {
            stop = true;
            worker.join();
            expectValue("SurfaceWidth of an 8 x 8 surface beside the copies", w, 8);
        }
        // The loop after this sits out the current copy, so that the samples spread over many
        // copies and do not crowd into one.
        waits.push_back(waited);
        while (copying && Clock::now() < end) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    stop = true;
    // Once joined, the copier no longer writes, so copyTimes is sorted below without the mutex. A
    // failure in the copier is thrown before any timing is judged.
    worker.join();
    if (copier) throw *copier;
    // Too few samples for a fair median, so the case makes a note and not a failure.
    if (waits.size() < 5) {
        note("not measured: " + std::to_string(waits.size()) + " queries during copies in 4 s");
        return settle();
    }
    std::sort(waits.begin(), waits.end());
    std::sort(copyTimes.begin(), copyTimes.end());
    // The element at half the count: of 40 samples, the 21st smallest. copyTimes has entries here,
    // because at least five queries ran during copies and each of those copies was finished before
    // the join.
    const double median = waits[waits.size() / 2], worst = waits.back();
    const double copy = copyTimes[copyTimes.size() / 2];
    char text[200];
    std::snprintf(
        text, sizeof text,
        "SurfaceWidth took %.3f ms (median of %zu made during copies; worst %.1f) while one copy takes %.1f ms "
        "(median of %zu)",
        median, waits.size(), worst, copy, copyTimes.size());
    // With copies of 20 ms the median query must stay under 5 ms. A query held up by the copy
    // would wait for most of what is left of it, well over a quarter, while a few slow samples
    // from scheduling do not move the median. The worst wait is shown in the text but not judged.
    require(median < copy / 4, "a query on one object not waiting for another object's SurfaceCopy", text);
    note(text);
    settle();
}

// Several threads for half a second each: on objects of their own and on
// shared ones, every answer checked.
void sharedObjects() {
    install();
    const FormatHandle shared = newFormat();
    const SurfaceHandle surface = newSurface(16, 16, shared);
    const ConsoleHandle console = newConsole();
    constexpr int kThreads = 4;
    // One slot for each thread, made before any thread starts. No two threads write the same
    // element and the vectors do not grow, so neither needs a lock.
    std::vector<std::optional<Failure>> failures(kThreads);
    std::vector<long> rounds(kThreads);
    std::vector<std::thread> threads;
    // One deadline for all threads, set before the first starts, so that they overlap for nearly
    // all of the time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    // The threads take t by value, as the loop changes it, and all else by reference, which holds
    // because they are joined before this function's variables go away.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            try {
                while (std::chrono::steady_clock::now() < end) {
                    expectValue("FormatBits of the shared format",
                                quiet("FormatBits", "FormatBits", [=] { return lib->FormatBits(shared); }), 32);
                    expectHex(
                        "FormatRedMask of the shared format",
                        uint32_t(quiet("FormatRedMask", "FormatRedMask", [=] { return lib->FormatRedMask(shared); })),
                        0xFF0000);
                    expectValue("SurfaceWidth of the shared surface",
                                quiet("SurfaceWidth", "SurfaceWidth", [=] { return lib->SurfaceWidth(surface); }), 16);
                    // Odd threads set the width and even ones the height, so different options of
                    // one console are written at the same time. Both texts are valid, and a
                    // refusal would mean the calls disturbed each other.
                    ok("ConsoleOption of the shared console", "ConsoleOption",
                       [=] { return lib->ConsoleOption(console, t % 2 ? "default width 100" : "default height 50"); });
                    // The surface is the thread's own but its format is shared, so creating and
                    // destroying it uses the shared format from four threads at once.
                    const SurfaceHandle own = newSurface(8, 4, shared);
                    auto* p = reinterpret_cast<uint32_t*>(
                        ok("SurfaceLock of its own surface", "SurfaceLock", [=] { return lib->SurfaceLock(own); }));
                    // The thread's number sits above the pixel's: thread 3 writes 0x30001F to
                    // pixel 31. If two surfaces were given the same memory, the value found would
                    // tell whose it is.
                    for (uint32_t i = 0; i < 32; ++i) p[i] = uint32_t(t) << 20 | i;
                    ok("SurfaceUnlock", "SurfaceUnlock", [=] { return lib->SurfaceUnlock(own); });
                    // Unlocked and locked again, so the check covers pixels kept across the two
                    // calls and not just memory still held. The address is taken anew.
                    p = reinterpret_cast<uint32_t*>(
                        ok("SurfaceLock again", "SurfaceLock", [=] { return lib->SurfaceLock(own); }));
                    for (uint32_t i = 0; i < 32; ++i)
                        if (p[i] != (uint32_t(t) << 20 | i))
                            throw Failure{"its own surface's pixels kept",
                                          "pixel " + std::to_string(i) + " is " + hex(p[i])};
                    ok("SurfaceUnlock", "SurfaceUnlock", [=] { return lib->SurfaceUnlock(own); });
                    ok("SurfaceDestroy", "SurfaceDestroy", [=] { return lib->SurfaceDestroy(own); });
                    ++rounds[size_t(t)];
                }
            } catch (const Failure& f) {
                failures[size_t(t)] = f;
            }
        });
    // All threads are joined before any result is read, even if one has failed, which makes their
    // writes visible here and leaves none running when a Failure is thrown.
    for (std::thread& t : threads) t.join();
    // The lowest-numbered thread that failed is reported, counted from 1, with its own expectation
    // kept in the message.
    for (int t = 0; t < kThreads; ++t)
        if (failures[size_t(t)])
            throw Failure{"on thread " + std::to_string(t + 1) + " of " + std::to_string(kThreads) + ": " +
                              failures[size_t(t)]->expected,
                          failures[size_t(t)]->happened};
    // The total is only noted. It depends on the machine's speed, so no minimum is asked for.
    long total = 0;
    for (const long r : rounds) total += r;
    note(std::to_string(total) + " rounds on " + std::to_string(kThreads) + " threads");
    settle();
}

}  // namespace

// Builds the list that ties each function above to a group, a name and a line of words. The
// functions have no linkage outside this file, so one without an entry here would not run.
std::vector<Case> contractCases() {
    std::vector<Case> cases;
    // The group must be one of kGroups in Cases.hpp. The words separated by spaces are topics,
    // such as "errors" or "window", and the nvl.h functions the case is about.
    cases.push_back(make(
        "queries", "format-masks",
        "mask-queries FormatCreate FormatBits FormatDirect FormatRedMask FormatGreenMask FormatBlueMask FormatAlphaMask",
        formatQueries));
    cases.push_back(make("queries", "surface-sizes", "SurfaceCreate SurfaceWidth SurfaceHeight", surfaceSizes));
    cases.push_back(make("queries", "console-sizes",
                         "console window ConsoleCreate ConsoleOption ConsoleWidth ConsoleHeight", consoleSizes));
    cases.push_back(make("arguments", "FormatCreate", "errors ranges FormatCreate", formatArguments));
    cases.push_back(make("arguments", "SurfaceCreate", "errors ranges surface-ranges SurfaceCreate", surfaceArguments));
    cases.push_back(make("arguments", "ConsoleOption", "errors ranges ConsoleOption", optionArguments));
    cases.push_back(make("arguments", "ConsoleMode", "errors ranges ConsoleMode ModeValid", modeArguments));
    cases.push_back(make("arguments", "ConsoleOpen", "console window errors ranges ConsoleOpen", openArguments));
    cases.push_back(make("unchanged", "refused-options",
                         "console window errors unchanged option-unchanged ConsoleOption ConsoleOpen",
                         refusedOptionsChangeNothing));
    cases.push_back(make("unchanged", "refused-lock-calls",
                         "errors unchanged SurfaceLock SurfaceUnlock SurfaceDestroy SurfaceCopy",
                         refusedLocksChangeNothing));
    cases.push_back(make("unchanged", "refused-copy",
                         "console window observed pixels errors unchanged SurfaceCopy ConsoleUpdate",
                         refusedCopyChangesNothing));
    cases.push_back(make("errors", "texts-and-forwarding", "errors forwarding ErrorText ErrorForward ErrorSetHandler",
                         textsAndForwarding));
    cases.push_back(make("handles", "unique-across-kinds",
                         "console handles ConsoleCreate FormatCreate SurfaceCreate ConsoleMode", uniqueAcrossKinds));
    cases.push_back(make("resources", "growth-slope", "resources growth", growthSlope));
    cases.push_back(make("threads", "shared-objects", "threads shared FormatBits SurfaceLock", sharedObjects));
    cases.push_back(
        make("threads", "query-beside-copies", "console window threads latency SurfaceCopy", queryBesideCopies));
    return cases;
}

}  // namespace conform
