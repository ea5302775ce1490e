// Writes the fuzzer's seed corpus from named call sequences, in the byte
// language of ops.hpp that the fuzzer (driver.cpp) reads.
//
//   make_seeds [directory]    (default: nvl/fuzz/corpus in the sources)
//
// Every seed_* file in the directory is replaced; other files (inputs the
// fuzzer found and -merge kept) stay. Run it after changing the byte
// language, or use scripts/fuzz --seeds, which builds and runs it.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ops.hpp"

namespace {

using namespace nvl_fuzz;
using enum Op;

// One input byte: a number, an opcode or a selector.
struct Byte {
    uint8_t value;
    // Left implicit so that a Seq list can mix numbers, opcodes and selectors. The check catches
    // what the cast would hide: 300 would become 44, but throws instead.
    constexpr Byte(int v) : value(uint8_t(v)) {
        if (v < 0 || v > 0xFF) throw std::out_of_range("byte value " + std::to_string(v));
    }
    template <class E>
        requires std::is_enum_v<E>
    constexpr Byte(E e) : value(uint8_t(e)) {}
};

// An opcode or selector with flag bits.
template <class E>
    requires std::is_enum_v<E>
constexpr int operator|(E e, int flags) {
    // Gives an int rather than the enum, so more flags can be added with the built-in operator and
    // the result still passes Byte's range check.
    return int(e) | flags;
}

// A growing string of bytes from which the seeds are put together. The fuzzer reads an input from
// front to back, so the order of the parts is the order of the calls and of their arguments.
class Seq {
public:
    Seq() = default;
    // One element is one byte, whatever its type; a 32-bit number has to go through le32.
    Seq(std::initializer_list<Byte> bytes) {
        for (Byte b : bytes) bytes_.push_back(b.value);
    }
    Seq& operator+=(const Seq& more) {
        bytes_.insert(bytes_.end(), more.bytes_.begin(), more.bytes_.end());
        return *this;
    }
    // The left side is taken by value and extended as a copy, so shared constants such as
    // kWindowed stay as they are.
    friend Seq operator+(Seq a, const Seq& b) { return a += b; }
    void push(uint8_t b) { bytes_.push_back(b); }
    size_t size() const { return bytes_.size(); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Lowest byte first, the order in which Input::u32 puts them together: 1000 becomes E8 03 00 00.
// The masks keep each part within what Byte accepts.
Seq le32(uint32_t v) { return {int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF), int(v >> 24)}; }

// The index of the first entry equal to `value`: seeds name table entries by
// what they are, so a reordered table moves the seeds with it.
template <class T, size_t N, class V>
uint8_t indexOf(const T (&table)[N], const V& value, const char* what) {
    // A value gone from its table throws, so the seeds are not quietly written with another
    // meaning. Input::pick takes its byte modulo the table size, which leaves an index found here
    // unchanged.
    for (size_t i = 0; i < N; ++i)
        if (table[i] == value) return uint8_t(i);
    throw std::invalid_argument(std::string("no such ") + what);
}

// ------------------------------------------------------------ handles

Seq live(int i = 0) { return {kPickLive, i}; }
// A handle argument is a pick byte followed by what that pick needs: nothing for zero, an index
// for a live or stale handle, four bytes for a plain value.
const Seq kZero = {kPickZero};
Seq stale(int i = 0) { return {kPickStale, i}; }
Seq anyLive(int i = 0) { return {kPickAnyLive, i}; }
// value(0x15) is the pick byte and then 15 00 00 00.
Seq value(uint32_t v) { return Seq{kPickValue} + le32(v); }
Seq neighbour(int i, uint8_t how, int tag = 0) {
    // Only kNearFlipLow takes the extra tag byte. Adding it for the other picks would shift every
    // later byte of the seed by one.
    Seq s{kPickNeighbour, i, how};
    if (how == kNearFlipLow) s.push(uint8_t(tag));
    return s;
}
const Seq kReported = {kPickReported, 0};  // the error being reported (inside the procedure)

// ------------------------------------------------------------ error procedure

const Seq kQuiet = {0};
// These bytes steer the error procedure and stand right behind the arguments of the call that is
// reported. kQuiet neither forwards nor nests; this one forwards only.
const Seq kForward = {kProcForward};
// The step count sits above the flag bits. That many of the following calls run inside the
// procedure: after nested(3) in destroy_inside_handler these are the unlock and the two destroys,
// while the copy behind them runs outside.
Seq nested(int steps, bool forward = false) { return {steps << kProcStepsShift | (forward ? kProcForward : 0)}; }

// ------------------------------------------------------------ arguments

Seq opt(std::string_view text) {
    // The second byte is the text's place in kOptionTexts, so a new text has to be added to that
    // table before a seed can use it.
    return {OptionPick::Fixed, indexOf(kOptionTexts, text, "option text")};
}
Seq widthOpt(int n) { return {OptionPick::Number | kOptionAlt, n - 1}; }  // "default width n", n 1..200
// Without kOptionAlt the number is a height. The byte holds n - 1, so 24 is stored as 23, and an n
// of 0 throws.
Seq heightOpt(int n) { return {OptionPick::Number, n - 1}; }
// Nothing follows this pick, neither a length nor characters, unlike the Text title in
// open_titles.
const Seq kNullOpt = {OptionPick::Text | kOptionAlt};
Seq longOpt(bool width) { return {OptionPick::Long | (width ? kOptionAlt : 0), 3}; }
const Seq kWindowedOpt = {OptionPick::Common | kOptionAlt};

// The argument is the wanted value, not its index: size(16385) works because kSizes lists 16385,
// and an unlisted size throws. modeAt and key work the same way.
Seq size(int32_t n) { return {indexOf(kSizes, n, "size")}; }
Seq modeAt(int32_t index) { return {indexOf(kModeIndexes, index, "mode index")}; }
Seq key(int32_t code) { return {indexOf(kKeyCodes, code, "key code")}; }

// ShownFrame's room: the console's pixels plus `delta`; `n` itself; for a
// console that is not open, none.
Seq roomPlus(int32_t delta) { return {1, indexOf(kShownDelta, delta, "room delta")}; }
Seq room(int n) { return {0, n}; }
const Seq kNoRoomClosed = {1};

struct Mutation {
    uint8_t field;  // kMutate...
    Byte with;      // a kFormatBits pick, or a MaskChange
};
// A preset format with optional changes. Without any, it is three bytes: the opcode, the preset
// and a change byte of 0.
Seq fmt(Fmt f, std::initializer_list<Mutation> mutations = {}) {
    int change = 0;
    Seq with;
    for (const Mutation& m : mutations) {
        // The flags of all mutations share one byte, which cannot tell the order they were listed
        // in, while the bytes in `with` keep that order. The list must therefore follow the order
        // in which the fields are read; the callers here go bits, red, green, blue, alpha.
        change |= kMutate | m.field;
        with.push(m.with.value);
    }
    return Seq{FormatCreate, f, change} + with;
}

const Seq kTitleNull = {TitlePick::Null};
Seq exampleTitle() { return {TitlePick::Fixed, indexOf(kTitles, std::string_view("Orvane example"), "title")}; }
const Seq kTitleLong = {TitlePick::Long, 5};

// The defaults suit a sequence that has made one console and one format. Where the wanted format
// is not the first live one it must be named, as open_misuses does with live(1) because its format
// 0 is indexed.
Seq open(const Seq& c = live(), const Seq& title = exampleTitle(), const Seq& f = live(), int32_t pages = 0) {
    return Seq{ConsoleOpen} + c + title + f + Seq{indexOf(kPages, pages, "pages")};
}

// A second thread's job.
int job(BurstJob j, int arg) { return arg * kBurstJobCount + int(j); }
// A second thread for `steps` steps running `script`.
Seq burst(const Seq& script, int steps) { return Seq{Burst, int(script.size()) - 1} + script + Seq{steps - 1}; }

// Sizes are stored less one, so a byte covers 1 to 256: 64 x 48 becomes 63 and 47. The mode byte
// is written only with kTypicalMode; without the flag it would be taken for the fill, so a mode
// passed then is dropped.
Seq typical(int flags = kTypicalFullscreen, int w = 64, int h = 48, uint8_t fill = kFillOnes, int mode = 0) {
    Seq s{Typical, flags, w - 1, h - 1};
    if (flags & kTypicalMode) s.push(uint8_t(mode));
    return s + Seq{fill};
}

// A call per option text, each reported.
Seq badOptions(std::initializer_list<std::string_view> texts) {
    // The calls go to the first live console, so the caller must put a ConsoleCreate in front.
    Seq s;
    for (std::string_view t : texts) s += Seq{ConsoleOption} + live() + opt(t) + kQuiet;
    return s;
}

// A small windowed console open in XRGB (console 0, format 0).
const Seq kWindowed = Seq{ConsoleCreate, ConsoleOption} + live() + opt("windowed output") + Seq{ConsoleOption} +
                      live() + widthOpt(32) + Seq{ConsoleOption} + live() + heightOpt(24) + fmt(Fmt::Xrgb) + open();
// Room for precisely the console's pixels; shown_capacities also tries one more and one less.
const Seq kShownExact = roomPlus(0);

using Seeds = std::vector<std::pair<std::string, Seq>>;

// The tester's usual walk, in its variants.
Seeds typicalSeeds() {
    // The walks differ in their flags and in sizes that are small or uneven, such as 17 x 3 and 1
    // x 1. many_typical puts three walks into one input, so the second and third begin with
    // whatever the earlier ones left alive.
    return {
        {"typical_black", typical(0, 64, 48, kFillZero)},
        {"typical_white_shown", typical(kTypicalShown, 64, 48, kFillOnes)},
        {"typical_pattern_modes", typical(kTypicalMode, 17, 3, fillPattern(9), 1)},
        {"typical_fullscreen", typical(kTypicalFullscreen, 40, 30, kFillOnes)},
        {"many_typical",
         typical(0) + typical(kTypicalMode | kTypicalShown, 3, 2, fillPattern(7), 0) +
             typical(kTypicalFullscreen | kTypicalShown, 1, 1)},
    };
}

// Zero, stale, wrong-kind and neighbouring handles.
Seeds handleSeeds() {
    // In all_on_zero only ModeValid has no procedure byte behind it, because Harness::modeValid
    // expects 0 to be answered rather than reported. In stale_handles, stale(1) is used once two
    // handles are dead, the console and then the format. The neighbours seed alters real handles
    // slightly, so that a lookup comparing just part of a handle would show up, and ends with a
    // number that was never handed out.
    return {
        {"all_on_zero",
         Seq{ConsoleCreate, ConsoleDestroy} + kZero + kQuiet + Seq{ConsoleOption} + kZero + opt("windowed output") +
             kQuiet + Seq{ConsoleMode} + kZero + modeAt(0) + kQuiet + Seq{ConsoleClose} + kZero + kQuiet +
             Seq{ConsoleUpdate} + kZero + kQuiet + Seq{ConsoleKey} + kZero + kQuiet + Seq{ConsoleRead} + kZero +
             kQuiet + Seq{ConsoleWidth} + kZero + kQuiet + Seq{FormatDestroy} + kZero + kQuiet +
             Seq{FormatBits} + kZero + kQuiet + Seq{ModeValid} + kZero + Seq{ModeFormat} +
             kZero + kQuiet + Seq{SurfaceDestroy} + kZero + kQuiet + Seq{SurfaceLock} + kZero + Seq{kFillNone} +
             kQuiet + Seq{SurfaceUnlock} + kZero + kQuiet + Seq{SurfaceHeight} + kZero + kQuiet + Seq{ErrorText} +
             kZero + kQuiet + Seq{ErrorForward} + kZero + kQuiet},
        {"stale_handles",
         Seq{ConsoleCreate, ConsoleDestroy} + live() + Seq{ConsoleDestroy} + stale() + kForward + Seq{ConsoleOption} +
             stale() + opt("windowed output") + kQuiet + fmt(Fmt::Xrgb) + Seq{FormatDestroy} + live() +
             Seq{FormatRedMask} + stale(1) + kQuiet + Seq{SurfaceCreate} + size(8) + size(8) +
             stale(1) + kQuiet},
        {"wrong_kinds",
         fmt(Fmt::Xrgb) + Seq{ConsoleCreate, ConsoleDestroy} + anyLive(1) + kQuiet + Seq{SurfaceLock} + anyLive(0) +
             Seq{kFillNone} + kQuiet + Seq{FormatBlueMask} + anyLive(0) + kQuiet + Seq{ModeValid} +
             anyLive(0) + kQuiet + Seq{ErrorText} + anyLive(1) + kQuiet},
        {"neighbours",
         fmt(Fmt::Xrgb) + Seq{ConsoleCreate, FormatRedMask} + neighbour(0, kNearFlipLow, 0) +
             kQuiet + Seq{FormatGreenMask} + neighbour(0, kNearCounter) + kQuiet +
             Seq{ConsoleKey} + neighbour(1, kNearNext) + kQuiet + Seq{FormatDestroy} + neighbour(0, kNearFlipTop) +
             kQuiet + Seq{SurfaceDestroy} + value(0xDEADBEEF) + kQuiet},
    };
}

// Formats: good, bad, mutated, their queries.
Seeds formatSeeds() {
    // The accepted formats stand without procedure bytes, while each one in formats_bad has a
    // kQuiet behind it. formats_mutated starts from good presets and changes several fields at
    // once, for example 24 bits together with an inverted blue mask on the 565 preset.
    // format_queries_indexed also tries to make a surface from an indexed format; that is
    // reported, since surfaces need a direct one, and the format can still be destroyed
    // afterwards.
    return {
        {"formats_good",
         fmt(Fmt::Argb) + fmt(Fmt::Abgr) + fmt(Fmt::Rgba) + fmt(Fmt::A2r10) + fmt(Fmt::Rgb24) + fmt(Fmt::Bgr24) +
             fmt(Fmt::Rgb565) + fmt(Fmt::Argb1555) + fmt(Fmt::Argb4444) + fmt(Fmt::Rgb332) + fmt(Fmt::Indexed) +
             fmt(Fmt::Edges)},
        {"formats_bad",
         [] {
             // A loop cannot stand inside the list of seeds, so a lambda builds the sequence and
             // is called on the spot.
             Seq s;
             for (Fmt f : {Fmt::Overlap, Fmt::NonContiguous, Fmt::Wide16, Fmt::Wide8, Fmt::AlphaOverlap, Fmt::Bits0,
                           Fmt::Bits15, Fmt::Bits64, Fmt::BitsNegative, Fmt::BitsMin, Fmt::Bits33, Fmt::Indexed16,
                           Fmt::Indexed32, Fmt::AlphaOnly, Fmt::NoRed, Fmt::BitsMax})
                 s += fmt(f) + kQuiet;
             return s;
         }()},
        {"formats_alpha_open",
         fmt(Fmt::AlphaNonContiguous) + kQuiet + fmt(Fmt::AlphaWide) + kQuiet + fmt(Fmt::Rgb24Alpha32) + kQuiet},
        {"formats_mutated",
         fmt(Fmt::Xrgb, {{kMutateRed, MaskChange::Value}, {kMutateGreen, MaskChange::Run}, {kMutateAlpha, MaskChange::Up}}) +
             kQuiet + fmt(Fmt::Rgb565, {{kMutateBits, indexOf(kFormatBits, 24, "bits")}, {kMutateBlue, MaskChange::Invert}}) +
             kQuiet +
             fmt(Fmt::Rgb332, {{kMutateRed, MaskChange::Up}, {kMutateGreen, MaskChange::Up}, {kMutateBlue, MaskChange::Up}}) +
             kQuiet},
        {"format_queries_indexed",
         fmt(Fmt::Indexed) + Seq{FormatRedMask} + live() + Seq{FormatBits} + live() + Seq{FormatDirect} + live() + Seq{SurfaceCreate} + size(8) +
             size(8) + live() + kQuiet + Seq{FormatDestroy} + live()},
    };
}

// Surfaces: sizes, fills, locks.
Seeds surfaceSeeds() {
    // surface_sizes walks the edges of the accepted range: 16384 passes, 16385, 0 and negative
    // sizes are reported. In surface_24bit_fill a row is 17 x 3 = 51 bytes, no multiple of 4; its
    // last lock writes nothing and only checks the fill from the lock before. lock_twice tries a
    // second lock, a destroy and a copy while the surface is locked, all reported, then unlocks it
    // and destroys it. The last seed needs the surface to work without its format.
    return {
        {"surface_sizes",
         fmt(Fmt::Xrgb) + Seq{SurfaceCreate} + size(0) + size(8) + live() + kQuiet + Seq{SurfaceCreate} + size(-1) +
             size(8) + live() + kQuiet + Seq{SurfaceCreate} + size(16385) + size(1) + live() + kQuiet +
             Seq{SurfaceCreate} + size(INT32_MIN) + size(INT32_MAX) + live() + kQuiet + Seq{SurfaceCreate} +
             size(16384) + size(1) + live() + Seq{SurfaceCreate} + size(1) + size(16384) + live() +
             Seq{SurfaceCreate} + size(16384) + size(16384) + live() + Seq{SurfaceCreate} + size(1) + size(1) +
             live() + Seq{SurfaceCreate} + size(65536) + size(2) + live() + kQuiet},
        {"surface_24bit_fill",
         fmt(Fmt::Bgr24) + Seq{SurfaceCreate} + size(17) + size(3) + live() + Seq{SurfaceLock} + live() +
             Seq{fillPattern(3)} + Seq{SurfaceWidth} + live() + Seq{SurfaceUnlock} + live() +
             Seq{SurfaceLock} + live() + Seq{kFillOnes, SurfaceUnlock} + live() + Seq{SurfaceLock} + live() +
             Seq{kFillNone, SurfaceUnlock} + live()},
        {"lock_twice",
         fmt(Fmt::Xrgb) + Seq{SurfaceCreate} + size(64) + size(64) + live() + Seq{SurfaceLock} + live() +
             Seq{kFillOnes} + Seq{SurfaceLock} + live() + Seq{kFillNone} + kForward + Seq{SurfaceDestroy} + live() +
             kQuiet + Seq{WriteAgain, 0, fillPattern(1)} + Seq{SurfaceCopy} + live() + kZero + kQuiet +
             Seq{SurfaceUnlock} + live() + Seq{SurfaceUnlock} + live() + kQuiet + Seq{SurfaceDestroy} + live()},
        {"format_gone_surface_stays",
         fmt(Fmt::Rgb565) + Seq{SurfaceCreate} + size(31) + size(7) + live() + Seq{FormatDestroy} + live() +
             Seq{SurfaceLock} + live() + Seq{fillPattern(5), SurfaceUnlock} + live() + Seq{SurfaceLock} + live() +
             Seq{kFillNone, SurfaceUnlock} + live()},
    };
}

// Console options and opening.
Seeds consoleSeeds() {
    // Among the bad options, 2147483648 is one above INT32_MAX and 4294967328 is 2^32 + 32, which
    // would pass for 32 if cut to 32 bits. In open_misuses format 0 is indexed, so good opens name
    // live(1); negative page counts are reported, INT32_MAX is accepted, and the open right after
    // it is reported because the console is already open. reopen_sizes changes the width option
    // while the console is open and asks for the width before and after, then again once it has
    // been reopened.
    return {
        {"options_good",
         Seq{ConsoleCreate, ConsoleOption} + live() + opt("windowed output") + Seq{ConsoleOption} + live() +
             opt("fullscreen output") + Seq{ConsoleOption} + live() + opt("default width 64") + Seq{ConsoleOption} +
             live() + opt("default height 1") + Seq{ConsoleOption} + live() + widthOpt(200) + Seq{ConsoleOption} +
             live() + kWindowedOpt},
        {"options_bad",
         Seq{ConsoleCreate} +
             badOptions({"", "windowed output ", " windowed output", "Windowed Output", "windowed  output",
                         "windowed\toutput", "windowed output\n", "windowed", "output", "default width",
                         "default width ", "default width 0", "default width -1", "default width 12abc",
                         "default height 0x20", "default width 1e2", "default width  8", "default width 8 ",
                         "default width 2147483648", "default width 4294967328",
                         "default height 99999999999999999999", "default widths 8", "\x01", "\x7f\xff",
                         "fullscreen output\x01", "DEFAULT WIDTH 8", "default width 00", "default height -0",
                         "windowed output\xff"}) +
             Seq{ConsoleOption} + live() + kNullOpt + kQuiet + Seq{ConsoleOption} + live() + longOpt(true) + kQuiet +
             Seq{ConsoleOption} + live() + longOpt(false) + kQuiet},
        {"options_open_to_choice",
         Seq{ConsoleCreate} +
             badOptions({"default width +8", "default width 007", "default width 2147483647", "default height 16384",
                         "default height 16385"}) +
             Seq{ConsoleOption} + live() + widthOpt(8) + Seq{ConsoleOption} + live() + heightOpt(8) +
             fmt(Fmt::Xrgb) + open() + Seq{ConsoleWidth} + live() + Seq{ConsoleHeight} + live()},
        {"open_misuses",
         Seq{ConsoleCreate, ConsoleOption} + live() + opt("windowed output") + Seq{ConsoleOption} + live() +
             widthOpt(16) + Seq{ConsoleOption} + live() + heightOpt(16) + fmt(Fmt::Indexed) + open() + kQuiet +
             open(live(), exampleTitle(), kZero) + kQuiet + fmt(Fmt::Xrgb) + open(live(), exampleTitle(), live(1), -1) +
             kQuiet + open(live(), exampleTitle(), live(1), INT32_MIN) + kQuiet + Seq{ConsoleWidth} +
             live() + kQuiet + open(live(), exampleTitle(), live(1), INT32_MAX) + open(live(), exampleTitle(), live(1)) +
             kQuiet + Seq{ConsoleClose} + live() + Seq{ConsoleClose} + live() + kQuiet + Seq{ConsoleUpdate} + live() +
             kQuiet},
        {"open_titles",
         Seq{ConsoleCreate, ConsoleOption} + live() + opt("windowed output") + Seq{ConsoleOption} + live() +
             widthOpt(8) + Seq{ConsoleOption} + live() + heightOpt(8) + fmt(Fmt::Rgb565) + open(live(), kTitleNull) +
             Seq{ConsoleClose} + live() + open(live(), kTitleLong) + Seq{ConsoleClose} + live() +
             open(live(), Seq{TitlePick::Fixed,
                              indexOf(kTitles, std::string_view("\xff\xfe not UTF-8 \xc3"), "title")}) +
             Seq{ConsoleClose} + live() + open(live(), Seq{TitlePick::Text, 5, 'A', 0, 0xFF, '\n', 'B'})},
        {"reopen_sizes",
         kWindowed + Seq{ConsoleWidth} + live() + Seq{ConsoleOption} + live() + widthOpt(9) +
             Seq{ConsoleWidth} + live() + Seq{ConsoleClose} + live() + Seq{ConsoleHeight} + live() +
             kQuiet + open() + Seq{ConsoleWidth} + live() + Seq{ConsoleHeight} + live()},
    };
}

// Copies to a console and what it shows.
Seeds copySeeds() {
    // Found by the fuzzer: a white RGB565 console (the window widens 6-bit green its own way).
    const Seq found565White = Seq{ConsoleCreate, ConsoleOption} + live() + opt("windowed output") +
                              Seq{ConsoleOption} + live() + widthOpt(32) + Seq{ConsoleOption} + live() +
                              heightOpt(24) + fmt(Fmt::Rgb565) + Seq{ConsoleCreate} + open() + Seq{SurfaceCreate} +
                              size(100) + size(3) + live() + Seq{SurfaceLock} + live() + Seq{kFillOnes} +
                              Seq{SurfaceUnlock} + live() + Seq{SurfaceCopy} + live() + live() + Seq{ConsoleUpdate} +
                              live(1) + kQuiet + Seq{ConsoleUpdate} + live() + Seq{ShownFrame} + live() + kShownExact;

    // A copy is followed by ConsoleUpdate and then ShownFrame, so that the frame read back is the
    // one just copied. In copy_formats kWindowed has already made format 0, so the three new
    // formats are live(1) to live(3); its second surface is never written and should show as zero.
    // copy_misuses covers a locked surface, a closed console and a zero handle on either side.
    // console_formats reopens the same console in another format and copies the old surface again,
    // which then has to be converted.
    return {
        {"copy_scaled",
         kWindowed + Seq{SurfaceCreate} + size(100) + size(3) + live() + Seq{SurfaceLock} + live() +
             Seq{kFillOnes, SurfaceUnlock} + live() + Seq{SurfaceCopy} + live() + live() + Seq{ConsoleUpdate} +
             live() + Seq{ShownFrame} + live() + kShownExact + Seq{SurfaceCreate} + size(16384) + size(1) + live() +
             Seq{SurfaceCopy} + live(1) + live() + Seq{ConsoleUpdate} + live() + Seq{ShownFrame} + live() +
             kShownExact},
        {"copy_formats",
         kWindowed + fmt(Fmt::Argb1555) + fmt(Fmt::Rgb332) + fmt(Fmt::Bgr24) + Seq{SurfaceCreate} + size(7) +
             size(7) + live(1) + Seq{SurfaceLock} + live() + Seq{kFillOnes, SurfaceUnlock} + live() +
             Seq{SurfaceCopy} + live() + live() + Seq{ConsoleUpdate} + live() + Seq{ShownFrame} + live() +
             kShownExact + Seq{SurfaceCreate} + size(3) + size(2) + live(2) + Seq{SurfaceCopy} + live(1) + live() +
             Seq{ConsoleUpdate} + live() + Seq{ShownFrame} + live() + kShownExact + Seq{SurfaceCreate} + size(16) +
             size(16) + live(3) + Seq{SurfaceLock} + live(2) + Seq{kFillOnes, SurfaceUnlock} + live(2) +
             Seq{SurfaceCopy} + live(2) + live() + Seq{ConsoleUpdate} + live() + Seq{ShownFrame} + live() +
             kShownExact},
        {"copy_misuses",
         kWindowed + Seq{SurfaceCreate} + size(8) + size(8) + live() + Seq{SurfaceLock} + live() + Seq{kFillZero} +
             Seq{SurfaceCopy} + live() + live() + kQuiet + Seq{SurfaceUnlock} + live() + Seq{ConsoleClose} + live() +
             Seq{SurfaceCopy} + live() + live() + kQuiet + Seq{SurfaceCopy} + live() + kZero + kQuiet +
             Seq{SurfaceCopy} + kZero + live() + kQuiet},
        {"console_formats",
         Seq{ConsoleCreate, ConsoleOption} + live() + opt("windowed output") + Seq{ConsoleOption} + live() +
             widthOpt(5) + Seq{ConsoleOption} + live() + heightOpt(3) + fmt(Fmt::Argb4444) + open() +
             Seq{SurfaceCreate} + size(2) + size(2) + live() + Seq{SurfaceLock} + live() +
             Seq{kFillOnes, SurfaceUnlock} + live() + Seq{SurfaceCopy} + live() + live() + Seq{ConsoleUpdate} +
             live() + Seq{ShownFrame} + live() + kShownExact + Seq{ConsoleClose} + live() + fmt(Fmt::Rgb332) +
             open(live(), exampleTitle(), live(1)) + Seq{SurfaceCopy} + live() + live() + Seq{ConsoleUpdate} + live() +
             Seq{ShownFrame} + live() + kShownExact},
        {"found_console_565_white", found565White},
    };
}

// What a console shows, read back with room to spare or too little; its keys.
Seeds shownSeeds() {
    Seq keysOverflow = kWindowed;
    for (int i = 0; i < 20; ++i) keysOverflow += Seq{InjectKey} + live() + Seq{int(i % std::size(kKeyCodes))};
    // Two reads more than keys sent: however many of the 20 keys are kept, the last two reads find
    // the console without any.
    for (int i = 0; i < 22; ++i) keysOverflow += Seq{ConsoleRead} + live();

    // shown_capacities reads the frame with room for exactly its pixels, one more, one less and
    // just five, then with no room at all and for a console that is not open. The keys seed sends
    // two keys and reads three times, then sends a key just before closing, so that reading is
    // tried on a closed console and once more after it is opened again.
    return {
        {"shown_capacities",
         kWindowed + Seq{ShownFrame} + live() + kShownExact + Seq{ConsoleUpdate} + live() + Seq{ShownFrame} + live() +
             roomPlus(1) + Seq{ShownFrame} + live() + roomPlus(-1) + Seq{ShownFrame} + live() + room(5) +
             Seq{ShownFrame | kFlagNoRoom} + live() + kShownExact + Seq{ShownFrame} + kZero + kNoRoomClosed},
        {"keys",
         kWindowed + Seq{ConsoleKey} + live() + Seq{InjectKey} + live() + key('a') + Seq{InjectKey} + live() +
             key(27) + Seq{ConsoleKey} + live() + Seq{ConsoleRead} + live() + Seq{ConsoleRead} + live() +
             Seq{ConsoleRead} + live() + Seq{InjectKey} + kZero + key('a') + Seq{InjectKey} + live() +
             key(INT32_MAX) + Seq{ConsoleClose} + live() + Seq{ConsoleKey} + live() + Seq{ConsoleRead} + live() +
             open() + Seq{ConsoleRead} + live()},
        {"keys_overflow", keysOverflow},
    };
}

// Display modes and their formats.
Seeds modeSeeds() {
    // modes_listed asks for index 0 twice, which must give the same handle, and destroys a mode's
    // format, which is reported because the mode owns it. Only the negative indexes are reported;
    // 100 and INT32_MAX still give a mode. The raw index in modes_end takes four bytes where a
    // table pick takes one, which allows numbers the table lacks. In modes_die_with_console the
    // mode and its format go with the console, while in mode_format_surface the surface made from
    // such a format must survive it with its pixels.
    return {
        {"modes_listed",
         Seq{ConsoleCreate, ConsoleMode} + live() + modeAt(0) + Seq{ModeValid} + live() + Seq{ConsoleMode} + live() +
             modeAt(0) + Seq{ConsoleMode} + live() + modeAt(1) + Seq{ModeValid} + live(1) + Seq{ConsoleMode} +
             live() + modeAt(100) + Seq{ModeValid} + live(2) + Seq{ConsoleMode} + live() + modeAt(INT32_MAX) +
             Seq{ModeFormat} + live(0) + Seq{FormatBits} + live() + Seq{FormatDestroy} +
             live() + kQuiet + Seq{ConsoleMode} + live() + modeAt(-1) + kQuiet + Seq{ConsoleMode} + live() +
             modeAt(INT32_MIN) + kQuiet + Seq{ModeValid} + kZero},
        {"modes_end",
         Seq{ConsoleCreate, ConsoleMode} + live() + modeAt(100) + Seq{ConsoleMode} + live() + modeAt(INT32_MAX) +
             Seq{ConsoleMode} + live() + modeAt(7) + Seq{ModeValid} + live() + Seq{ModeFormat} + live() + kQuiet +
             Seq{ConsoleMode | kFlagRawIndex} + live() + le32(1000)},
        {"modes_die_with_console",
         Seq{ConsoleCreate, ConsoleMode} + live() + modeAt(0) + Seq{ModeFormat} + live() + Seq{ConsoleDestroy} +
             live() + Seq{ModeValid} + stale(1) + kQuiet + Seq{FormatRedMask} + stale(0) + kQuiet +
             Seq{ModeFormat} + stale(1) + kQuiet},
        {"mode_format_surface",
         Seq{ConsoleCreate, ConsoleMode} + live() + modeAt(0) + Seq{ModeFormat} + live() + Seq{SurfaceCreate} +
             size(16) + size(16) + live() + Seq{SurfaceLock} + live() + Seq{kFillOnes, SurfaceUnlock} + live() +
             Seq{ConsoleDestroy} + live() + Seq{SurfaceLock} + live() + Seq{kFillNone, SurfaceUnlock} + live()},
        {"mode_format_console",
         Seq{ConsoleCreate, ConsoleOption} + live() + opt("windowed output") + Seq{ConsoleOption} + live() +
             widthOpt(8) + Seq{ConsoleOption} + live() + heightOpt(8) + Seq{ConsoleMode} + live() + modeAt(0) +
             Seq{ModeFormat} + live() + open() + Seq{ConsoleUpdate} + live()},
    };
}

// The error procedure: forwarding, nesting, calls inside it.
Seeds handlerSeeds() {
    // While the default route is set, reported calls have no procedure byte behind them, since the
    // harness's own procedure does not run; after ErrorSetHandler without the flag they need one
    // again. In deep_nesting each nested(1) admits one call, which is itself reported, so
    // ErrorText runs four levels deep. destroy_inside_handler removes the surface and the console
    // from within a report about that surface. In two_consoles, live(0) means the second console
    // once the first is destroyed, as the index counts only what is still alive.
    return {
        {"handler_forward_nested",
         Seq{SurfaceDestroy} + kZero + nested(2, true) + Seq{SurfaceLock} + kZero + Seq{kFillNone} +
             nested(1, true) + Seq{ErrorForward} + kReported + Seq{ErrorText} + kReported + kQuiet},
        {"handler_default_route",
         Seq{ErrorSetHandler | kFlagDefaultRoute, SurfaceDestroy} + kZero + fmt(Fmt::Overlap) + Seq{ErrorForward} +
             value(0x15) + Seq{ErrorSetHandler, SurfaceDestroy} + kZero + kForward},
        {"handler_switch_inside",
         Seq{SurfaceDestroy} + kZero + nested(3) + Seq{ErrorSetHandler | kFlagDefaultRoute, SurfaceLock} + kZero +
             Seq{kFillNone} + Seq{ErrorText} + value(5) + Seq{ErrorSetHandler, SurfaceUnlock} + kZero + kQuiet},
        {"stale_error",
         Seq{SurfaceDestroy} + kZero + kQuiet + Seq{ErrorText} + stale() + kQuiet + Seq{ErrorForward} + stale() +
             kForward},
        {"deep_nesting",
         Seq{SurfaceDestroy} + kZero + nested(1) + Seq{SurfaceDestroy} + kZero + nested(1, true) +
             Seq{SurfaceDestroy} + kZero + nested(1, true) + Seq{SurfaceDestroy} + kZero + nested(1, true) +
             Seq{ErrorText} + kReported + Seq{ErrorForward} + kReported},
        {"destroy_inside_handler",
         kWindowed + Seq{SurfaceCreate} + size(8) + size(8) + live() + Seq{SurfaceLock} + live() + Seq{kFillOnes} +
             Seq{SurfaceLock} + live() + Seq{kFillNone} + nested(3) + Seq{SurfaceUnlock} + live() +
             Seq{SurfaceDestroy} + live() + Seq{ConsoleDestroy} + live() + Seq{SurfaceCopy} + live() + live() +
             kQuiet},
        {"two_consoles",
         kWindowed + Seq{ConsoleCreate, ConsoleOption} + live(1) + opt("windowed output") + Seq{ConsoleOption} +
             live(1) + widthOpt(4) + Seq{ConsoleOption} + live(1) + heightOpt(4) + open(live(1)) +
             Seq{SurfaceCreate} + size(3) + size(3) + live() + Seq{SurfaceCopy} + live() + live(0) +
             Seq{SurfaceCopy} + live() + live(1) + Seq{ConsoleUpdate} + live(0) + Seq{ConsoleUpdate} + live(1) +
             Seq{ConsoleDestroy} + live(0) + Seq{ConsoleUpdate} + live(0)},
    };
}

// A second thread beside the main thread's calls.
Seeds threadSeeds() {
    // The burst comes first because the second thread runs beside the steps that follow it. In
    // burst_surfaces_modes its 4 steps are the typical walk, the format, the surface and the lock,
    // so the unlock comes after it. burst_consoles asks for 8 steps but only 5 follow, so there
    // the input ends while the burst is still due. A job's argument is packed with its kind into
    // one byte, which limits how large it can be.
    return {
        {"burst_surfaces_modes",
         burst({job(BurstJob::SurfaceCycle, 0), job(BurstJob::SurfaceCycle, 20), job(BurstJob::ModeListing, 3),
                job(BurstJob::SurfaceCycle, 41)},
               4) +
             typical(kTypicalShown, 64, 48, kFillOnes) + fmt(Fmt::Rgb565) + Seq{SurfaceCreate} + size(64) +
             size(64) + live(1) + Seq{SurfaceLock} + live() + Seq{kFillOnes, SurfaceUnlock} + live()},
        {"burst_consoles",
         burst({job(BurstJob::ConsoleCycle, kBurstReadShown | kBurstKey | kBurstClose),
                job(BurstJob::ConsoleCycle, kBurstReadShown | kBurstKey), job(BurstJob::ConsoleCycle, 0),
                job(BurstJob::ConsoleCycle, kBurstKey | kBurstClose)},
               8) +
             typical(kTypicalMode | kTypicalShown, 9, 9, fillPattern(2), 0) + Seq{ConsoleMode} + live() + modeAt(1) +
             Seq{ModeValid} + live(1) + Seq{ConsoleKey} + live() + Seq{ShownFrame} + live() + kShownExact},
    };
}

// Names must be unique across all groups: main turns each into a file name, and a second seed of
// the same name would overwrite the first while still being counted. A new group takes effect only
// once it is listed here.
std::vector<std::pair<std::string, Seq>> seeds() {
    Seeds all;
    for (Seeds (*group)() : {typicalSeeds, handleSeeds, formatSeeds, surfaceSeeds, consoleSeeds, copySeeds, shownSeeds,
                             modeSeeds, handlerSeeds, threadSeeds})
        for (auto& seed : group()) all.push_back(std::move(seed));
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [directory]\n", argv[0]);
        // 2 stands for wrong usage, 1 for a failure while building or writing the seeds.
        return 2;
    }
    const fs::path out = argc == 2 ? fs::path(argv[1]) : fs::path(NVL_FUZZ_CORPUS_DIR);
    try {
        // All sequences are built before the directory is touched. A value missing from a table
        // throws here, and the old seeds are still in place.
        const auto all = seeds();
        fs::create_directories(out);
        // Old seeds go first, so one that was renamed or dropped does not linger. The prefix is
        // what tells them from the inputs to be kept.
        for (const fs::directory_entry& e : fs::directory_iterator(out))
            if (e.path().filename().string().starts_with("seed_")) fs::remove(e.path());
        for (const auto& [name, seq] : all) {
            const fs::path file = out / ("seed_" + name);
            // Binary mode keeps a byte such as 0A from being rewritten as a line end on platforms
            // that do so.
            std::ofstream f(file, std::ios::binary | std::ios::trunc);
            f.write(reinterpret_cast<const char*>(seq.bytes().data()), std::streamsize(seq.size()));
            // One check covers opening, writing and flushing, because a stream that failed earlier
            // stays failed. Flushing first brings out errors that buffering would otherwise delay
            // until the file is closed.
            if (!f.flush()) throw std::runtime_error("cannot write " + file.string());
        }
        std::printf("wrote %zu seeds to %s\n", all.size(), out.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
