// libFuzzer harness for libnvl.
//
// Each input is read as a sequence of library calls, in the byte language
// of ops.hpp (make_seeds.cpp writes the seed corpus in it). The harness
// keeps its own small model of what the library should hold (live handles
// and their kinds, locks, open consoles and their sizes, formats' masks, mode
// handles, queued keys, what a surface's pixels should be) and checks every call
// against it: a call the model calls a misuse must be reported exactly once
// and return its failure value, any other call must not be reported and must
// return what the model predicts. At the end of an input everything is
// destroyed and the library must hold no more objects than before.
//
// Reports are counted on both routes: the harness's own error procedure, and
// the library's default report on standard error (captured per call through
// a memory file while fd 2 points at it). libFuzzer's own output and the
// sanitizers' reports go to a copy of the original standard error, which
// -close_fd_mask=2 sets up (the harness adds the flag when it is missing).
//
// A mismatch prints what went wrong and the last calls made, then traps.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "nvl.h"
#include "nvl_internal.h"
#include "ops.hpp"

namespace {

using namespace nvl_fuzz;  // the byte language

// ------------------------------------------------------------ limits

// Keep every input cheap: opening a console creates an SDL window and a
// surface is filled and verified over its whole extent on every lock.
constexpr int kMaxConsoles = 3;           // live at once
// consoleOpen() compares a call with these limits only if the model expects it may work. Opens
// that must be refused are made regardless of the limits.
constexpr int kMaxOpenAtOnce = 2;
constexpr int kMaxOpensPerInput = 4;
// 262144 pixels, for example 512 x 512. A new console's 640 x 480 comes to 307200, so it is not
// opened until an option has made it smaller.
constexpr int64_t kMaxConsolePixels = 1 << 18;  // larger consoles are not opened
constexpr int kMaxFormats = 12;
constexpr int kMaxSurfaces = 6;
// surfaceCreate() lowers the height to stay within this limit instead of skipping the call. With
// rows of 1024 pixels of 4 bytes it leaves at most 256 rows.
constexpr int64_t kMaxSurfaceBytes = 1 << 20;
constexpr int kMaxHandlerDepth = 3;       // nested reports inside the procedure
constexpr size_t kMaxKeysModelled = 8;    // the library's queue bound is its own
// Counts the steps run() makes itself. Steps made inside the error procedure are extra; they are
// limited by kMaxHandlerDepth and by the end of the input.
constexpr size_t kMaxOps = 400;

// ------------------------------------------------------------ diagnostics

int g_out = 2;        // the real standard error, kept before fd 2 is silenced
bool g_trace = false;  // NVL_TRACE=1: every call must also write one trace line
bool g_verbose = false;  // NVL_FUZZ_VERBOSE=1: print every call (to read a reproducer)
// Atomic because the second thread of Burst adds to it while the main thread does too.
std::atomic<uint64_t> g_calls{0};
uint64_t g_inputs = 0;
// Findings already reported, named in NVL_FUZZ_KNOWN (comma-separated), are
// tolerated so that a run can look past them; none is tolerated by default.
std::set<std::string> g_known;
[[maybe_unused]] bool known(const char* finding) { return g_known.count(finding) != 0; }
// remember() keeps at most 60 lines here by dropping the oldest. Only the main thread uses it,
// without a lock.
std::deque<std::string> g_recent;  // the last calls, for a mismatch's message
// Per operation: calls that worked and calls that were reported.
std::map<std::string, std::pair<uint64_t, uint64_t>> g_perOp;
uint64_t g_framesCompared = 0, g_framesExact = 0;  // shown frames checked, and of those pixel by pixel

// Loops because write() may take only a part of the text. On an error it gives up silently, since
// there is no other place to complain to.
void writeOut(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(g_out, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

// Being noreturn, it lets callers go on as if the checked condition held. A reason longer than the
// buffer is cut by vsnprintf; the list of recent calls is a string of its own and stays whole.
[[noreturn, gnu::format(printf, 1, 2)]] void mismatch(const char* format, ...) {
    char reason[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    std::string text = "nvl-fuzz: last calls of this input (oldest first, nested calls indented):\n";
    for (const std::string& line : g_recent) text += "  " + line + "\n";
    text += "nvl-fuzz: MODEL MISMATCH: ";
    text += reason;
    text += "\n";
    writeOut(text);
    // The trap raises a fatal signal, on which libFuzzer stores the current input as a reproducer.
    __builtin_trap();
}

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// Makes any argument printable on one line: NULL without quotes, bytes outside printable ASCII as
// \xNN, and long texts cut. It is meant for messages, so quotes and backslashes inside the text
// stay as they are.
std::string quoted(const char* s) {
    if (!s) return "NULL";
    std::string out = "\"";
    size_t n = 0;
    for (const char* p = s; *p; ++p, ++n) {
        // Reached only if a 61st character exists: a text of exactly 60 is shown whole, while one
        // of 61 shows 60 characters and then "(61 chars)".
        if (n == 60) return out + "\"...(" + std::to_string(std::strlen(s)) + " chars)";
        // Without the cast a byte such as 0x80 could be negative as a char and would be printed
        // with its sign bits as FFFFFF80.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c >= 0x7F) {
            char e[8];
            std::snprintf(e, sizeof e, "\\x%02X", c);
            out += e;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// ------------------------------------------------------------ input

class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool done() const { return p_ == end_; }
    // Past the end it gives zeros, so an operation cut off in the middle of its arguments still
    // decodes to something definite and no reader needs an error path.
    uint8_t byte() { return p_ == end_ ? 0 : *p_++; }
    // Least significant byte first: the bytes 01 02 00 00 give 0x00000201, which is 513.
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(byte()) << (8 * i);
        return v;
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    // Takes one byte as the index and wraps it: with 5 entries, byte 12 picks entry 2. Adding an
    // entry to a table therefore changes what existing inputs mean.
    template <class T, size_t N>
    const T& pick(const T (&table)[N]) { return pick(table, byte()); }
    // For a caller that has already read the byte and used its range for a decision, as pickSize()
    // does.
    template <class T, size_t N>
    static const T& pick(const T (&table)[N], uint8_t b) { return table[b % N]; }
    // The first byte gives a length from 0 to max: for max 40, byte 45 means 45 % 41 = 4
    // characters. The text is shorter if the input ends first.
    std::string text(size_t max) {
        size_t n = byte() % (max + 1);
        std::string s;
        for (size_t i = 0; i < n && !done(); ++i) s += char(byte());
        return s;  // may hold NULs: the library sees the text up to the first
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// ------------------------------------------------------------ standard error

// Points fd 2 at a memory file for the outermost library call and hands back
// the complete lines written during each (nested) call.
class StderrCapture {
public:
    // One memory file serves the whole run; enter() empties it for each outermost call instead of
    // making a new one.
    void init() {
        fd_ = memfd_create("nvl-fuzz-stderr", 0);
        if (fd_ < 0) mismatch("memfd_create failed");
    }
    // Only the outermost call redirects fd 2. A nested call, made by the error procedure, merely
    // raises the depth and writes on into the same file, so every enter() needs its own leave().
    void enter() {
        if (depth_++ > 0) return;
        saved_ = dup(2);
        // Truncating alone would leave the old write position. After dup2() below, fd 2 and fd_
        // share one file offset, so rewinding fd_ also decides where the library's next line
        // lands.
        if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) mismatch("cannot reset the capture");
        taken_ = 0;
        dup2(fd_, 2);
    }
    // Hands out the complete lines written since the last leave() at any depth. A nested call thus
    // takes its lines first, and the outer call later gets only what was written after them.
    std::vector<std::string> leave() {
        std::vector<std::string> lines;
        // The shared offset stands where the last write to fd 2 ended, so it tells how much has
        // been captured. The reads below use pread(), which does not move it.
        off_t end = lseek(fd_, 0, SEEK_CUR);
        if (end > taken_) {
            std::string data(size_t(end - taken_), '\0');
            ssize_t n = pread(fd_, data.data(), data.size(), taken_);
            data.resize(n > 0 ? size_t(n) : 0);
            size_t last = data.rfind('\n');
            if (last != std::string::npos) {
                size_t start = 0;
                // For "a\nb\nc" the last newline is at index 3: "a" and "b" are handed out and
                // taken_ grows by 4. The "c" waits for a later leave() that finds its newline.
                while (start <= last) {
                    size_t nl = data.find('\n', start);
                    lines.push_back(data.substr(start, nl - start));
                    start = nl + 1;
                }
                taken_ += off_t(last + 1);
            }
        }
        // The outermost call is over: fd 2 gets its former target back and the duplicate made in
        // enter() is closed. Skipping this would leak a descriptor with every call.
        if (--depth_ == 0) {
            dup2(saved_, 2);
            close(saved_);
            if (end > taken_) {  // a line without its end: show it, it is not a report
                std::string rest(size_t(end - taken_), '\0');
                if (pread(fd_, rest.data(), rest.size(), taken_) > 0) writeOut(rest + "\n");
            }
        }
        return lines;
    }

private:
    int fd_ = -1, saved_ = -1, depth_ = 0;
    off_t taken_ = 0;
};

// ------------------------------------------------------------ the model

enum class Kind { Console, Format, Surface, Mode, Error };
// The names stand in the order of the Kind enumerators and are indexed by their value, so a new
// kind needs its name at the same place.
const char* kindName(Kind k) {
    static const char* names[] = {"console", "format", "surface", "mode", "error"};
    return names[int(k)];
}

// What the model expects of a call. Either: the library's contract leaves
// the outcome open; the harness learns it from the result.
enum class Expect { Ok, Misuse, Either };

// The model's copy of a format's description. All masks zero with direct false stands for an
// indexed format. A nonzero ownerMode means the format belongs to a console's mode:
// FormatDestroy() must refuse it, and it disappears with that console.
struct FormatInfo {
    int32_t bits = 0;
    uint32_t red = 0, green = 0, blue = 0, alpha = 0;
    bool direct = false;
    ModeHandle ownerMode = 0;  // 0: made by FormatCreate
};

// What a surface's bytes (or a console's buffers) should be.
enum class Fill { Unknown, Zero, Ones, Pattern };

// The fill and seed are enough to compute any byte of the surface again, so no copy of the pixels
// is kept. The initial Zero is a check too: a fresh surface must read as zeros. A bytesPerPixel of
// 0 marks a surface of unknown layout, whose extent is then 0 and whose bytes are left alone.
struct SurfaceInfo {
    int32_t width = 0, height = 0, bytesPerPixel = 0;
    FormatInfo format;  // its own copy
    bool locked = false;
    void* pixels = nullptr;
    Fill fill = Fill::Zero;
    uint8_t seed = 0;
    size_t extent() const { return size_t(width) * size_t(height) * size_t(bytesPerPixel); }
};

// Options change only fullscreen and the pending size; consoleOpen() copies the pending size into
// width and height. An option set while the console is open therefore does not alter the size the
// model expects now, only that of the next open.
struct ConsoleInfo {
    bool fullscreen = true;
    int32_t pendingWidth = 640, pendingHeight = 480;
    bool open = false;
    int32_t width = 0, height = 0;
    FormatInfo format;           // the format it was opened in
    Fill back = Fill::Unknown;   // what the last copy put in the back buffer
    Fill shown = Fill::Unknown;  // what the last update showed
    // The same pictures pixel by pixel as XRGB8888, where the model can tell.
    std::shared_ptr<const std::vector<uint32_t>> backPixels, shownPixels;
    bool updated = false;        // an update since the last open
    uint64_t updates = 0, framesSeen = 0;  // since the last open
    std::deque<int32_t> keys;
    // False when the model has lost track of the library's queue. Its key list is then not
    // compared, until the library answers 0 and both sides are known to be empty.
    bool keysKnown = true;
    std::map<int32_t, ModeHandle> modeAt;
    // Valid modes must form an unbroken start of the index range, so lastValid stays below
    // firstInvalid. The initial values, -1 and INT32_MAX, allow any first finding.
    int32_t lastValid = -1, firstInvalid = INT32_MAX;
};

// A handle may stand for several indexes only if it is not valid: asking past the end of the list
// can give one and the same mode. The indexes are collected so that validity learned later can be
// checked for all of them.
struct ModeInfo {
    ConsoleHandle console = 0;
    std::set<int32_t> indexes;
    int valid = -1;  // -1 unknown
    FormatHandle format = 0;
};

struct LiveError {
    ErrorHandle handle;
    std::string text;
};

// One library call in progress. It lives in call()'s own stack frame and stack_ points to it, so a
// report can be charged to the innermost call.
struct Frame {
    const char* op;
    Expect expect;
    int reports = 0;
    std::string forward;  // ErrorForward: the one default-report line it must write
};

// Is the mask one run of set bits?
bool contiguous(uint32_t m) {
    if (m == 0) return false;
    // Shifts the run down to bit 0 and adds 1. 0x0F0 becomes 0xF, and 0xF & 0x10 is 0: one run.
    // 0x0A0 becomes 5, and 5 & 6 is 4: two runs. For all 32 bits the sum wraps to 0, which also
    // passes. Zero was turned away first, as __builtin_ctz(0) is undefined.
    uint32_t low = m >> __builtin_ctz(m);
    return (low & (low + 1)) == 0;
}

// 0x1F000 does not fit 16 bits: shifted right by 16 it leaves 1. At 32 bits and more any mask
// fits.
bool fits(uint32_t m, int32_t bits) { return bits >= 32 || (uint64_t(m) >> bits) == 0; }

// A channel's place in a pixel value (masks are one run of bits).
struct Channel {
    int shift = 0, width = 0;
};
// 0xF800 gives shift 11 and width 5. Counting the bits gives the width only because the mask is
// one run; expectedCopy() checks that before it calls this.
Channel channelOf(uint32_t mask) { return mask ? Channel{__builtin_ctz(mask), __builtin_popcount(mask)} : Channel{}; }

// Narrows a channel by dropping its low bits, widens it by repeating its bits.
uint32_t resizeChannel(uint32_t v, int from, int to) {
    if (from == 0 || to == 0) return 0;
    if (to <= from) return v >> (from - to);
    uint64_t r = 0;
    // Places copies of the value from the top down until the target is full. Widening 22 (10110)
    // from 5 to 8 bits adds 22 << 3 = 176 and 22 >> 2 = 5, giving 181 (10110101). Full and zero
    // channels thus stay full and zero.
    for (int shift = to - from; shift > -from; shift -= from) r |= shift >= 0 ? uint64_t(v) << shift : uint64_t(v) >> -shift;
    return uint32_t(r & ((uint64_t(1) << to) - 1));
}

// What FormatCreate must do with these arguments.
Expect formatVerdict(int32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return Expect::Misuse;
    // Four zero masks ask for an indexed format, which exists only with 8 bits. This must come
    // before the next test, which would refuse it for its missing colours.
    if (r == 0 && g == 0 && b == 0 && a == 0) return bits == 8 ? Expect::Ok : Expect::Misuse;
    if (r == 0 || g == 0 || b == 0) return Expect::Misuse;
    for (uint32_t m : {r, g, b})
        if (!contiguous(m) || !fits(m, bits)) return Expect::Misuse;
    // Colours may not share a bit. With one run each, inside the pixel and apart from each other,
    // the three masks describe a layout that can be taken apart without doubt.
    if ((r & g) || (r & b) || (g & b)) return Expect::Misuse;
    if (a) {
        if (a & (r | g | b)) return Expect::Misuse;
        // The alpha mask is only required not to overlap; whether it must also
        // be one run and fit in the bits is the library's choice.
        if (!contiguous(a) || !fits(a, bits)) return Expect::Either;
    }
    return Expect::Ok;
}

// The default value is the refusal, so optionVerdict() returns it unchanged wherever the text
// fails a test. For an accepted text, what and value tell consoleOption() which field of the model
// to change.
struct OptionVerdict {
    Expect expect = Expect::Misuse;
    enum What { None, Windowed, Fullscreen, Width, Height } what = None;
    int32_t value = 0;
};

// A strict parser of the option texts, written apart from the library's so that the two can
// disagree. The match is exact: other case, extra blanks or trailing characters make the text a
// misuse.
OptionVerdict optionVerdict(const char* text) {
    OptionVerdict v;
    if (!text) return v;
    std::string s = text;
    if (s == "windowed output") return {Expect::Ok, OptionVerdict::Windowed, 0};
    if (s == "fullscreen output") return {Expect::Ok, OptionVerdict::Fullscreen, 0};
    for (auto [prefix, what] : {std::pair{"default width ", OptionVerdict::Width},
                                std::pair{"default height ", OptionVerdict::Height}}) {
        std::string p = prefix;
        if (s.compare(0, p.size(), p) != 0) continue;
        std::string digits = s.substr(p.size());
        // Digits only (no sign, no blanks), 1 to 16384; leading zeros are digits too.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return v;
        int64_t value = 0;
        // The value stops growing at 2^40, so thousands of digits cannot overflow: even 2^40 * 10
        // + 9 fits 64 bits. The range test below then refuses it, while "007" is accepted as 7.
        for (char c : digits) value = std::min<int64_t>(value * 10 + (c - '0'), INT64_C(1) << 40);
        if (value < 1 || value > 16384) return v;
        return {Expect::Ok, what, int32_t(value)};
    }
    return v;
}

// A second thread that works on objects of its own while the main thread
// goes on with its modelled calls, so that the library's locking and its
// display thread meet real contention. Every call it makes is valid and is
// checked by what it returns; it never touches the main thread's objects.
class Burst {
public:
    // A std::thread destroyed while still joinable ends the program, so the thread is joined
    // first.
    ~Burst() { join(); }
    // Stays true after the script has run to its end, until join() is called. It therefore means
    // that objects of the second thread may exist, not that it is still busy.
    bool running() const { return thread_.joinable(); }
    void start(std::vector<uint8_t> script) {
        join();
        // The script is moved into the thread and run() is static, so the second thread shares no
        // container with the harness.
        thread_ = std::thread([script = std::move(script)] { run(script); });
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    // Does not go through mismatch(), because that reads g_recent, which the main thread may be
    // changing at this moment.
    [[noreturn]] static void fail(const char* what, long got) {
        char text[256];
        std::snprintf(text, sizeof text, "nvl-fuzz: MODEL MISMATCH on the second thread: %s (got %ld)\n", what, got);
        writeOut(text);
        __builtin_trap();
    }
    static void expect(bool ok, const char* what, long got) {
        ++g_calls;
        if (!ok) fail(what, got);
    }

    // Odd b gives 16-bit pixels with masks F800, 07E0 and 001F, even b gives 32-bit ones. The size
    // also comes from b, at most 61 x 64, so one cycle stays cheap.
    static void surfaceCycle(uint8_t b) {
        FormatHandle f = FormatCreate(b & 1 ? 16 : 32, b & 1 ? 0xF800 : 0xFF0000, b & 1 ? 0x7E0 : 0xFF00,
                                      b & 1 ? 0x1F : 0xFF, 0);
        expect(f != 0, "FormatCreate", long(f));
        int32_t w = 1 + b % 61, h = 1 + b / 4;
        SurfaceHandle s = SurfaceCreate(w, h, f);
        expect(s != 0, "SurfaceCreate", long(s));
        // The format goes while the surface lives on. The surface must still work below, with its
        // own knowledge of the pixel size.
        expect(FormatDestroy(f) == 1, "FormatDestroy", 0);
        size_t n = size_t(w) * size_t(h) * (b & 1 ? 2 : 4);
        auto* p = static_cast<uint8_t*>(SurfaceLock(s));
        expect(p != nullptr, "SurfaceLock", 0);
        // One pass checks each byte for zero and then overwrites it. The pattern depends on
        // position and b, so the next lock can notice bytes that moved or that another thread's
        // surface overwrote.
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

    // Lists modes of a console that is not opened. Asking twice for the same index must give the
    // same handle. The formats obtained here are not destroyed one by one; they go with the
    // console.
    static void modeListing(uint8_t b) {
        ConsoleHandle c = ConsoleCreate();
        expect(c != 0, "ConsoleCreate", 0);
        for (int32_t i = 0; i <= b % 4; ++i) {
            ModeHandle m = ConsoleMode(c, i);
            expect(m != 0 && ConsoleMode(c, i) == m, "ConsoleMode twice", long(m));
            if (ModeValid(m)) {
                FormatHandle f = ModeFormat(m);
                expect(f != 0 && FormatBits(f) > 0, "ModeFormat/FormatBits", long(f));
            }
        }
        expect(ConsoleDestroy(c) == 1, "ConsoleDestroy", 0);
    }

    // A full round from options to a shown frame, at 8 x 4 pixels. The format is destroyed while
    // the console is open in it, so console and surface must both get along without the handle.
    static void consoleCycle(uint8_t b) {
        ConsoleHandle c = ConsoleCreate();
        expect(c != 0, "ConsoleCreate", 0);
        expect(ConsoleOption(c, "windowed output") == 1, "ConsoleOption windowed", 0);
        expect(ConsoleOption(c, "default width 8") == 1 && ConsoleOption(c, "default height 4") == 1,
               "ConsoleOption size", 0);
        FormatHandle f = FormatCreate(32, 0xFF0000, 0xFF00, 0xFF, 0);
        expect(ConsoleOpen(c, "second thread", f, 0) == 1, "ConsoleOpen", 0);
        SurfaceHandle s = SurfaceCreate(3, 2, f);
        expect(s != 0 && FormatDestroy(f) == 1, "SurfaceCreate/FormatDestroy", long(s));
        expect(SurfaceCopy(s, c) == 1 && ConsoleUpdate(c) == 1, "SurfaceCopy/ConsoleUpdate", 0);
        // The 32 entries are exactly 8 x 4 pixels. The surface was never written, so its zero
        // bytes must arrive as black in every one of them, although 3 x 2 pixels are stretched to
        // the console's size.
        if (b & kBurstReadShown) {
            uint32_t frame[32];
            int32_t n = NvlInternal_ShownFrame(c, frame, 32);
            expect(n == 32, "NvlInternal_ShownFrame", n);
            for (uint32_t px : frame) expect(px == 0, "shown pixel of a black surface", long(px));
        }
        if (b & kBurstKey) {
            expect(NvlInternal_InjectKey(c, 'k') == 1 && ConsoleKey(c) != 0, "InjectKey/ConsoleKey", 0);
            // The second read checks that the queue is empty again, which it reports as 0.
            expect(ConsoleRead(c) == 'k' && ConsoleRead(c) == 0, "ConsoleRead", 0);
        }
        // Without this flag the console is destroyed while it is open, which must work as well.
        if (b & kBurstClose) expect(ConsoleClose(c) == 1, "ConsoleClose", 0);
        expect(ConsoleDestroy(c) == 1 && SurfaceDestroy(s) == 1, "ConsoleDestroy/SurfaceDestroy", 0);
    }

    static void run(const std::vector<uint8_t>& script) {
        for (uint8_t b : script) {
            // One byte holds both the job and its argument: the remainder picks the job and the
            // quotient goes to it as b.
            const uint8_t arg = b / kBurstJobCount;
            switch (BurstJob(b % kBurstJobCount)) {
            case BurstJob::SurfaceCycle: surfaceCycle(arg); break;
            case BurstJob::ModeListing: modeListing(arg); break;
            default: consoleCycle(arg); break;
            }
        }
    }

    std::thread thread_;
};

class Harness;
Harness* g_harness = nullptr;  // the error procedure is a plain C function
extern "C" void harnessProcedure(ErrorHandle error);

class Harness {
public:
    // The capture must exist before the first call(), and installing the procedure is that first
    // call. handlerInstalled_ changes only afterwards, since until the call has worked the default
    // route is the one in force.
    void init() {
        capture_.init();
        mainThread_ = std::this_thread::get_id();
        bool reported;
        call<int32_t>("ErrorSetHandler", Expect::Ok, "harness", [] { return ErrorSetHandler(harnessProcedure); },
                      reported);
        handlerInstalled_ = true;
    }

    // One input from start to end: steps until the bytes or kMaxOps run out, then cleanup. The
    // library's object count is taken before and after, so an object the model never learned of is
    // found too.
    void run(const uint8_t* data, size_t size) {
        Input in(data, size);
        in_ = &in;
        g_recent.clear();
        if (g_verbose) writeOut("nvl-fuzz: ---- input of " + std::to_string(size) + " bytes\n");
        opensThisInput_ = 0;
        // Handles destroyed in an earlier input are forgotten, so a stale pick comes from what
        // this input did itself.
        stale_.clear();
        ++g_inputs;
        int32_t before = liveObjects();
        for (size_t n = 0; n < kMaxOps && !in.done(); ++n) step(0);
        cleanup();
        int32_t after = liveObjects();
        if (after != before)
            mismatch("NvlInternal_LiveObjects() is %d after destroying everything, %d at the start", after, before);
        in_ = nullptr;
    }

    void onError(ErrorHandle e);

private:
    // -------------------------------------------------------- calls

    // Makes one library call inside a frame that counts its reports, and
    // checks the count against what the model expects.
    template <class R, class F>
    R call(const char* op, Expect expect, const std::string& args, F&& fn, bool& reported,
           std::string forward = {}) {
        ++g_calls;
        // The single way from the harness's main thread into the library for modelled calls.
        // Expectation and argument text are fixed before the call. Reports arrive during it
        // through handleError() or after it as captured lines, and settle() judges the sum.
        Frame frame{op, expect, 0, std::move(forward)};
        remember(std::string(op) + "(" + args + ")" + (expect == Expect::Misuse ? "  [misuse]" : ""));
        // The serial right after this call's own line. If it is unchanged when the call returns,
        // no nested call wrote a line and the outcome can be added to that same line; otherwise it
        // gets a line of its own starting with "...".
        size_t entry = recentSerial_;
        // Must precede the call, because the error procedure charges its report to stack_.back().
        // It is popped before settle(), so the frame counts as in progress only while the library
        // runs.
        stack_.push_back(&frame);
        capture_.enter();
        R result = fn();
        std::vector<std::string> lines = capture_.leave();
        stack_.pop_back();
        settle(frame, lines);
        reported = frame.reports > 0;
        auto& counts = g_perOp[op];
        ++(reported ? counts.second : counts.first);
        std::string outcome = " -> " + show(result) + (reported ? " (reported)" : "");
        if (entry == recentSerial_ && !g_recent.empty())
            g_recent.back() += outcome;
        else
            remember(std::string("... ") + op + outcome);
        if (g_verbose) writeOut("nvl-fuzz: " + g_recent.back() + "\n");
        // Only this direction is checked here. A result of 0 without a report can be a proper
        // answer, such as ConsoleRead() on an empty queue, so the callers judge results of
        // unreported calls.
        if (reported && !isFailure(result))
            mismatch("%s(%s) reported an error but returned %s instead of its failure value", op, args.c_str(),
                     show(result).c_str());
        return result;
    }

    void remember(std::string line) {
        // Called before a frame is pushed and after it is popped, so both lines of a call get the
        // same indent: two blanks for each call that encloses it.
        if (g_recent.size() == 60) g_recent.pop_front();
        g_recent.push_back(std::string(2 * stack_.size(), ' ') + line);
        ++recentSerial_;
    }

    static std::string show(int32_t v) { return std::to_string(v); }
    static std::string show(uint32_t v) { return hex(v); }
    static std::string show(uint64_t v) { return std::to_string(v); }
    // Addresses differ from run to run, so only null or not is shown. Text results take the const
    // char* overload below and are printed in full.
    static std::string show(const void* p) { return p ? "non-null" : "NULL"; }
    static std::string show(const char* s) { return quoted(s); }
    static bool isFailure(int32_t v) { return v == 0; }
    static bool isFailure(uint32_t v) { return v == 0; }
    static bool isFailure(uint64_t v) { return v == 0; }
    static bool isFailure(const void* p) { return p == nullptr; }

    // Counts the default reports a call wrote and checks the total.
    void settle(Frame& f, const std::vector<std::string>& lines) {
        // The lines are sorted by their start: a report of this call, its trace line, or a note.
        // Reports found here add to those the procedure already counted in the frame, so the
        // limits at the end hold for both routes together.
        std::string reportPrefix = std::string("nvl: ") + f.op + ": ";
        std::string tracePrefix = std::string("nvl trace: ") + f.op + "(";
        std::string notePrefix = std::string("nvl trace: ") + f.op + ": ";
        int traces = 0;
        bool forwarded = false;
        for (const std::string& line : lines) {
            if (line.rfind("nvl trace: ", 0) == 0) {
                if (!g_trace) mismatch("%s wrote a trace line with tracing off: %s", f.op, line.c_str());
                // A note ("nvl trace: ConsoleOpen: video driver ...") tells a
                // fact about the call beside its line; it is not counted.
                if (line.rfind(notePrefix, 0) == 0 && line.size() > notePrefix.size()) continue;
                if (line.rfind(tracePrefix, 0) != 0) mismatch("%s wrote another call's trace: %s", f.op, line.c_str());
                ++traces;
            } else if (!f.forward.empty() && f.expect == Expect::Ok && !forwarded && line == f.forward) {
                // A forwarded report names the call that failed, not ErrorForward, so it would not
                // pass the prefix test below and has to be recognized first. Only one line is
                // accepted this way; a second copy is judged like any other line.
                forwarded = true;
            } else if (line.rfind("nvl: ", 0) == 0) {
                if (line.rfind(reportPrefix, 0) != 0 || line.size() == reportPrefix.size())
                    mismatch("%s wrote a line that is not its report: %s", f.op, line.c_str());
                // With a procedure installed, the default route must stay silent. The flag is the
                // state after the call, including changes made by nested steps.
                if (handlerInstalled_)
                    mismatch("%s reported on standard error although a procedure is installed: %s", f.op,
                             line.c_str());
                if (f.expect == Expect::Ok) mismatch("%s reported a valid call: %s", f.op, line.c_str());
                ++f.reports;
            } else {
                // Other output, such as messages of SDL, is no finding. It is passed on to the
                // real standard error so that it is not lost with the capture.
                writeOut("nvl-fuzz: (standard error during " + std::string(f.op) + ") " + line + "\n");
            }
        }
        if (!f.forward.empty() && f.expect == Expect::Ok && !forwarded)
            mismatch("ErrorForward did not write the default report \"%s\"", f.forward.c_str());
        // The NvlInternal_ functions are test hooks and are exempt from the rule of one trace line
        // per call. The 12 is the length of that prefix.
        bool hook = std::strncmp(f.op, "NvlInternal_", 12) == 0;
        if (g_trace && !hook && traces != 1) mismatch("%s wrote %d trace lines, not 1", f.op, traces);
        // Either passes with no report or with one, and the caller learns from the flag which it
        // was. More than one is wrong for every expectation.
        if (f.reports > 1) mismatch("%s reported %d times", f.op, f.reports);
        if (f.expect == Expect::Misuse && f.reports == 0) mismatch("%s: a misuse was not reported", f.op);
        if (f.expect == Expect::Ok && f.reports != 0) mismatch("%s: a valid call was reported", f.op);
    }

    // -------------------------------------------------------- model queries

    bool liveAs(uint32_t h, Kind k) const {
        auto it = live_.find(h);
        return it != live_.end() && it->second == k;
    }
    // Ascending by handle, as the map is ordered, so a pick by index does not depend on the order
    // in which the objects were made.
    std::vector<uint32_t> liveOf(Kind k) const {
        std::vector<uint32_t> out;
        for (auto [h, kind] : live_)
            if (kind == k) out.push_back(h);
        return out;
    }
    // Every handle the library hands out as a new object passes through here. It may be neither 0
    // nor equal to any live one, also not of another kind, because live_ is a single map for all
    // kinds.
    void addLive(uint32_t h, Kind k, const char* op) {
        if (h == 0) mismatch("%s returned handle 0 without a report", op);
        if (live_.count(h)) mismatch("%s returned %s, already live as a %s", op, hex(h).c_str(), kindName(live_[h]));
        live_[h] = k;
    }
    void kill(uint32_t h) {
        live_.erase(h);
        // Keeps the first 64 handles destroyed by this input. A number that later comes to life
        // again may stay in the list: verdicts are made from live_, so such a pick is judged as a
        // live handle.
        if (stale_.size() < 64) stale_.push_back(h);
    }

    // A handle argument: zero, live of the wanted kind, destroyed, live of
    // another kind, a neighbour of a live one (other kind tag, next counter)
    // or any value.
    //
    // Raw values are left out where a value might name an object the model
    // cannot know of: while the second thread runs, and for modes (a library
    // may make the handles of all of a console's modes at its first
    // ConsoleMode() call, before the caller asks for them).
    uint32_t pickHandle(Kind want) {
        // The order of the kPick constants matters: each range test below assumes the smaller
        // selectors are dealt with. When a choice has nothing to offer, it falls through to the
        // next one, so every byte yields some handle.
        Input& in = *in_;
        const bool knownOnly = burst_.running() || want == Kind::Mode;
        uint8_t sel = in.byte() % kPickCount;
        if (sel == kPickZero) return 0;
        if (sel < kPickStale) {
            // Nothing of the wanted kind is live: any live object is taken instead, which tests
            // the library's check of the kind.
            std::vector<uint32_t> c = liveOf(want);
            if (!c.empty()) return c[in.byte() % c.size()];
            sel = kPickAnyLive;
        }
        // The two choices that can form an arbitrary number become a stale handle here. With
        // knownOnly set, every later fallback gives 0 instead of a raw value.
        if (knownOnly && (sel == kPickValue || sel == kPickNeighbour)) sel = kPickStale;
        if (sel < kPickAnyLive) {
            if (!stale_.empty()) return stale_[in.byte() % stale_.size()];
            if (knownOnly) return 0;
            sel = kPickValue;
        }
        if (sel < kPickValue || sel == kPickNeighbour) {
            if (live_.empty()) return knownOnly ? 0 : in.u32();
            auto it = live_.begin();
            // Moves to the chosen entry in handle order. The handle found is used as it is or as
            // the base for a neighbour.
            std::advance(it, in.byte() % live_.size());
            uint32_t h = it->first;
            if (sel < kPickValue) return h;
            switch (in.byte() % kNearCount) {
            case kNearNext: return h + 1;
            case kNearPrevious: return h - 1;
            // The factor is 1 to 7, so at least one of the low three bits changes and the result
            // differs from h.
            case kNearFlipLow: return h ^ (1u + in.byte() % 7);
            case kNearCounter: return h + 8;
            default: return h ^ 0x80000000u;  // kNearFlipTop
            }
        }
        if (sel == kPickValue) return in.u32();
        // kPickReported: an error being reported, or a mode.
        if (!errors_.empty()) return errors_[in.byte() % errors_.size()].handle;
        // Outside the error procedure no error is live, so this selector then offers a mode
        // instead.
        std::vector<uint32_t> modes = liveOf(Kind::Mode);
        if (modes.empty()) return knownOnly ? 0 : in.u32();
        return modes[in.byte() % modes.size()];
    }

    // The first byte decides the source: the table of chosen sizes, a size from 1 to 256, or any
    // 32-bit value, negative ones included.
    int32_t pickSize() {
        Input& in = *in_;
        uint8_t b = in.byte();
        if (b < kSizeTableBelow) return in.pick(kSizes, b);
        if (b < kSizeSmallBelow) return 1 + in.byte();
        return in.i32();
    }

    // -------------------------------------------------------- error procedure

public:
    void handleError(ErrorHandle e) {
        // This comes first because everything below reads the model, which belongs to the main
        // thread. The second thread makes only valid calls, so any report from it is a finding
        // already.
        if (std::this_thread::get_id() != mainThread_) {
            const char* t = ErrorText(e);
            mismatch("a valid call of the second thread was reported: %s", t ? t : "(no text)");
        }
        if (stack_.empty()) mismatch("the error procedure ran outside any library call (error %s)", hex(e).c_str());
        // Refers to the frame itself and not to the slot in stack_, so it stays valid while nested
        // calls make the vector grow.
        Frame& f = *stack_.back();
        if (!handlerInstalled_) mismatch("%s called the procedure although the default report is installed", f.op);
        ++f.reports;
        // Here the valid call is stopped at its first report, with the message at hand. settle()
        // would notice it only after the call, knowing just the count.
        if (f.expect == Expect::Ok) {
            const char* t = ErrorText(e);  // outside the frames: we are about to stop anyway
            mismatch("%s reported a valid call: %s", f.op, t ? t : "(no text)");
        }
        if (f.reports > 1) mismatch("%s reported more than once", f.op);
        if (e == 0) mismatch("%s reported with error handle 0", f.op);
        if (live_.count(e)) mismatch("%s's error handle %s is already live", f.op, hex(e).c_str());
        // From here until the end of the procedure the error is a live handle like any other.
        // Nested steps can pick it and pass it to calls of every kind.
        live_[e] = Kind::Error;
        bool reported;
        const char* text = call<const char*>("ErrorText", Expect::Ok, hex(e), [&] { return ErrorText(e); }, reported);
        if (!text) mismatch("ErrorText gave NULL for the error being reported");
        // The copy serves two purposes: it is the text later calls must give for this handle, and
        // it is compared with the library's own buffer at the end.
        std::string copy = text;
        std::string prefix = std::string(f.op) + ": ";
        if (copy.rfind(prefix, 0) != 0 || copy.size() == prefix.size())
            mismatch("%s reported \"%s\": the message must be \"%s<reason>\"", f.op, copy.c_str(), prefix.c_str());
        if (copy.find('\n') != std::string::npos) mismatch("%s's message spans lines: %s", f.op, copy.c_str());
        // Lets errorText() and forwardError() know the error while nested steps run. Reports nest
        // strictly, so the last entry is this one again when it is popped.
        errors_.push_back({e, copy});

        // What the procedure does is part of the input: forward, and make
        // more calls (which may fail again) while the error is live.
        if (handlerDepth_ < kMaxHandlerDepth && in_) {
            // The depth limit ends the recursion in which a step inside the procedure fails, is
            // reported and makes steps again. At the limit a report is still checked in full but
            // makes no further steps.
            ++handlerDepth_;
            uint8_t b = in_->byte();
            if (b & kProcForward) forwardError(e);
            for (int n = (b >> kProcStepsShift) % kProcStepsLimit; n > 0 && !in_->done(); --n) step(handlerDepth_);
            --handlerDepth_;
        }
        // Reads through the pointer obtained before the nested steps. The text must have stayed in
        // place and unchanged although further errors came and went in between.
        if (copy != text) mismatch("the text of error %s changed while it was live", hex(e).c_str());
        errors_.pop_back();
        kill(e);
    }

private:
    void forwardError(ErrorHandle e) {
        bool ok = false;
        // Any error on the stack may be forwarded, not just the innermost. The exact line expected
        // goes to call(), and settle() insists on finding it, whichever route is in force.
        std::string line;
        for (const LiveError& le : errors_)
            if (le.handle == e) ok = true, line = "nvl: " + le.text;
        bool reported;
        int32_t r = call<int32_t>("ErrorForward", ok ? Expect::Ok : Expect::Misuse, hex(e),
                                  [&] { return ErrorForward(e); }, reported, line);
        if (!reported && r != 1) mismatch("ErrorForward returned %d", r);
    }

    // -------------------------------------------------------- operations

    int32_t liveObjects() {
        bool reported;
        return call<int32_t>("NvlInternal_LiveObjects", Expect::Ok, "", [] { return NvlInternal_LiveObjects(); },
                             reported);
    }

    ConsoleHandle consoleCreate() {
        // At the limit no call is made and 0 is returned, so callers must take 0 as "no console"
        // and not as a failure.
        if (int(liveOf(Kind::Console).size()) >= kMaxConsoles) return 0;
        bool reported;
        ConsoleHandle c = call<uint32_t>("ConsoleCreate", Expect::Ok, "", [] { return ConsoleCreate(); }, reported);
        addLive(c, Kind::Console, "ConsoleCreate");
        consoles_[c] = ConsoleInfo{};
        return c;
    }

    void consoleDestroy(ConsoleHandle c) {
        bool ok = liveAs(c, Kind::Console), reported;
        int32_t r = call<int32_t>("ConsoleDestroy", ok ? Expect::Ok : Expect::Misuse, hex(c),
                                  [&] { return ConsoleDestroy(c); }, reported);
        // A pattern of all operations: when a call was reported, the procedure may have run nested
        // steps that changed the model. So nothing found before the call is used after it; the
        // operation ends here, or entries are looked up anew.
        if (reported) return;
        if (r != 1) mismatch("ConsoleDestroy returned %d", r);
        // Its modes and their formats die with it.
        for (auto it = modes_.begin(); it != modes_.end();) {
            if (it->second.console != c) {
                ++it;
                continue;
            }
            if (it->second.format) {
                formats_.erase(it->second.format);
                kill(it->second.format);
            }
            kill(it->first);
            // erase() gives the next entry, so the loop goes on without touching the removed one.
            // Surfaces are not searched, as they do not belong to a console.
            it = modes_.erase(it);
        }
        consoles_.erase(c);
        kill(c);
    }

    void consoleOption(ConsoleHandle c, const char* text) {
        OptionVerdict v = optionVerdict(text);
        Expect e = liveAs(c, Kind::Console) ? v.expect : Expect::Misuse;
        bool reported;
        int32_t r = call<int32_t>("ConsoleOption", e, hex(c) + ", " + quoted(text),
                                  [&] { return ConsoleOption(c, text); }, reported);
        if (reported) return;
        if (r != 1) mismatch("ConsoleOption returned %d", r);
        ConsoleInfo& ci = consoles_.at(c);
        switch (v.what) {
        case OptionVerdict::Windowed: ci.fullscreen = false; break;
        case OptionVerdict::Fullscreen: ci.fullscreen = true; break;
        case OptionVerdict::Width: ci.pendingWidth = v.value; break;
        case OptionVerdict::Height: ci.pendingHeight = v.value; break;
        // Reached only if optionVerdict() had accepted a text without saying what it sets, so it
        // guards the two against drifting apart.
        case OptionVerdict::None: mismatch("ConsoleOption accepted %s", quoted(text).c_str());
        }
    }

    void noteValidity(ModeHandle m, bool valid) {
        // Called whenever a mode's validity is learned or one more index is found for it. It
        // checks four things: the answer stays the same, a valid mode has one index, consoles
        // agree on each index, and no valid index follows an invalid one.
        ModeInfo& mi = modes_.at(m);
        if (mi.valid != -1 && mi.valid != int(valid))
            mismatch("mode %s changed from %s to %s", hex(m).c_str(), mi.valid ? "valid" : "invalid",
                     valid ? "valid" : "invalid");
        mi.valid = valid;
        if (valid && mi.indexes.size() > 1)
            mismatch("mode %s is valid but was given for %zu indexes", hex(m).c_str(), mi.indexes.size());
        ConsoleInfo& ci = consoles_.at(mi.console);
        for (int32_t i : mi.indexes) {
            // Every console lists the same display's modes.
            auto [seen, fresh] = displayModeValid_.emplace(i, valid);
            if (!fresh && seen->second != valid)
                mismatch("mode %d is %s for console %s but was %s for another console", i, valid ? "valid" : "invalid",
                         hex(mi.console).c_str(), seen->second ? "valid" : "invalid");
            if (valid) {
                // Example: index 5 was found invalid, so firstInvalid is 5. If index 7 now turned
                // out valid, the list would have a gap, and that is a mismatch.
                if (i >= ci.firstInvalid)
                    mismatch("mode %d of console %s is valid but mode %d was not", i, hex(mi.console).c_str(),
                             ci.firstInvalid);
                ci.lastValid = std::max(ci.lastValid, i);
            } else {
                if (i <= ci.lastValid)
                    mismatch("mode %d of console %s is not valid but mode %d was", i, hex(mi.console).c_str(),
                             ci.lastValid);
                ci.firstInvalid = std::min(ci.firstInvalid, i);
            }
        }
    }

    ModeHandle consoleMode(ConsoleHandle c, int32_t index) {
        // Any index from 0 up is a valid request, even far past the last mode. Such an index gives
        // a mode that ModeValid() denies, not a report.
        bool ok = liveAs(c, Kind::Console) && index >= 0, reported;
        ModeHandle m = call<uint32_t>("ConsoleMode", ok ? Expect::Ok : Expect::Misuse,
                                      hex(c) + ", " + std::to_string(index),
                                      [&] { return ConsoleMode(c, index); }, reported);
        if (reported) return 0;
        ConsoleInfo& ci = consoles_.at(c);
        // An index asked before must give the same handle again, and then there is nothing new to
        // learn.
        auto known = ci.modeAt.find(index);
        if (known != ci.modeAt.end()) {
            if (known->second != m)
                mismatch("ConsoleMode(%s, %d) gave %s, earlier %s", hex(c).c_str(), index, hex(m).c_str(),
                         hex(known->second).c_str());
            return m;
        }
        auto mode = modes_.find(m);
        // A handle not seen before is a new object. A known one must belong to this console, and
        // then this index is a further name for the same mode.
        if (mode == modes_.end()) {
            addLive(m, Kind::Mode, "ConsoleMode");
            modes_[m] = ModeInfo{c, {}, -1, 0};
        } else if (mode->second.console != c) {
            mismatch("ConsoleMode(%s, %d) gave %s, a mode of console %s", hex(c).c_str(), index, hex(m).c_str(),
                     hex(mode->second.console).c_str());
        }
        ci.modeAt[index] = m;
        ModeInfo& mi = modes_.at(m);
        mi.indexes.insert(index);
        if (mi.valid != -1) noteValidity(m, mi.valid);  // rechecks order with the new index
        return m;
    }

    void modeValid(ModeHandle m) {
        // Handle 0 is allowed here, unlike in the other calls that take a mode: it must answer 0
        // without a report. Any other value that is no live mode is a misuse.
        bool live = liveAs(m, Kind::Mode), reported;
        int32_t r = call<int32_t>("ModeValid", live || m == 0 ? Expect::Ok : Expect::Misuse, hex(m),
                                  [&] { return ModeValid(m); }, reported);
        if (reported) return;
        if (m == 0) {
            if (r != 0) mismatch("ModeValid(0) gave %d", r);
            return;
        }
        noteValidity(m, r != 0);
    }

    // Reads a format's description back through the queries (all must work).
    FormatInfo describe(FormatHandle f) {
        FormatInfo fi;
        bool reported;
        std::string h = hex(f);
        // Every query is expected to work, so a report from any of them stops the run inside
        // call(). The owner is not asked for and stays 0.
        fi.bits = call<int32_t>("FormatBits", Expect::Ok, h, [&] { return FormatBits(f); }, reported);
        fi.red = call<uint32_t>("FormatRedMask", Expect::Ok, h, [&] { return FormatRedMask(f); }, reported);
        fi.green = call<uint32_t>("FormatGreenMask", Expect::Ok, h, [&] { return FormatGreenMask(f); }, reported);
        fi.blue = call<uint32_t>("FormatBlueMask", Expect::Ok, h, [&] { return FormatBlueMask(f); }, reported);
        fi.alpha = call<uint32_t>("FormatAlphaMask", Expect::Ok, h, [&] { return FormatAlphaMask(f); }, reported);
        fi.direct = call<int32_t>("FormatDirect", Expect::Ok, h, [&] { return FormatDirect(f); }, reported) != 0;
        return fi;
    }

    void modeFormat(ModeHandle m) {
        Expect e = Expect::Misuse;
        if (liveAs(m, Kind::Mode)) {
            // Formats exist for valid modes only. While ModeValid() has not been asked the outcome
            // is open, and the report or its absence then settles the validity just as that call
            // would.
            int v = modes_.at(m).valid;
            e = v == 1 ? Expect::Ok : v == 0 ? Expect::Misuse : Expect::Either;
        }
        bool reported;
        FormatHandle f = call<uint32_t>("ModeFormat", e, hex(m), [&] { return ModeFormat(m); }, reported);
        if (e == Expect::Either) {
            // Learn the validity; the procedure may have destroyed the console meanwhile.
            if (modes_.count(m)) noteValidity(m, !reported);
        }
        if (reported) return;
        ModeInfo& mi = modes_.at(m);
        if (mi.format) {
            if (mi.format != f)
                mismatch("ModeFormat(%s) gave %s, earlier %s", hex(m).c_str(), hex(f).c_str(), hex(mi.format).c_str());
            return;
        }
        addLive(f, Kind::Format, "ModeFormat");
        mi.format = f;
        FormatInfo fi = describe(f);
        // The copy kept for the display outlives this console, so it is stored without the mode's
        // handle. The handle is filled in below for the entry in formats_.
        fi.ownerMode = 0;
        if (mi.indexes.size() == 1) {  // the same mode of the display has the same format for every console
            auto [seen, fresh] = displayModeFormat_.emplace(*mi.indexes.begin(), fi);
            const FormatInfo& o = seen->second;
            if (!fresh && (o.bits != fi.bits || o.red != fi.red || o.green != fi.green || o.blue != fi.blue ||
                           o.alpha != fi.alpha || o.direct != fi.direct))
                mismatch("mode %d's format is %d bits %08X %08X %08X %08X, for another console %d bits %08X %08X %08X %08X",
                         *mi.indexes.begin(), fi.bits, fi.red, fi.green, fi.blue, fi.alpha, o.bits, o.red, o.green,
                         o.blue, o.alpha);
        }
        fi.ownerMode = m;
        // The mode's format describes real pixels.
        if (fi.direct) {
            // The three colours must exist, share no bit and lie within the pixel's bits. Alpha
            // has only to lie within them.
            if (fi.bits < 1 || fi.bits > 32 || !fi.red || !fi.green || !fi.blue || (fi.red & fi.green) ||
                (fi.red & fi.blue) || (fi.green & fi.blue) || !fits(fi.red | fi.green | fi.blue | fi.alpha, fi.bits))
                mismatch("ModeFormat(%s): direct format %d bits %08X %08X %08X %08X is not a pixel layout",
                         hex(m).c_str(), fi.bits, fi.red, fi.green, fi.blue, fi.alpha);
        } else if (fi.bits < 1 || fi.bits > 8 || fi.red || fi.green || fi.blue || fi.alpha) {
            mismatch("ModeFormat(%s): indexed format with %d bits and masks", hex(m).c_str(), fi.bits);
        }
        formats_[f] = fi;
    }

    // Whether a format handle may make a surface or open a console.
    Expect directVerdict(FormatHandle f) const {
        if (!liveAs(f, Kind::Format)) return Expect::Misuse;
        const FormatInfo& fi = formats_.at(f);
        // An indexed format has no channels to draw with, so it can neither make a surface nor
        // open a console.
        if (!fi.direct) return Expect::Misuse;
        if (fi.bits % 8 == 0) return Expect::Ok;
        return Expect::Either;  // a mode's odd-sized pixels: the library decides
    }

    void consoleOpen(ConsoleHandle c, const char* title, FormatHandle f, int32_t pages) {
        // Opening an open console again is a misuse, and so is a negative page count. The format
        // is judged only after those two.
        bool consoleOk = liveAs(c, Kind::Console) && !consoles_.at(c).open;
        Expect e = consoleOk && pages >= 0 ? directVerdict(f) : Expect::Misuse;
        if (e != Expect::Misuse) {
            // Keep inputs cheap: skip opens the caps rule out (the call would be valid).
            int open = 0;
            for (auto& [h, ci] : consoles_) open += ci.open;
            const ConsoleInfo& ci = consoles_.at(c);
            // The sides are limited before they are multiplied, and the product is formed in 64
            // bits. The call is then left out altogether, so the model stays as it is.
            if (open >= kMaxOpenAtOnce || opensThisInput_ >= kMaxOpensPerInput || ci.pendingWidth > 16384 ||
                ci.pendingHeight > 16384 || int64_t(ci.pendingWidth) * ci.pendingHeight > kMaxConsolePixels)
                return;
            ++opensThisInput_;
        }
        bool reported;
        int32_t r = call<int32_t>("ConsoleOpen", e,
                                  hex(c) + ", " + quoted(title) + ", " + hex(f) + ", " + std::to_string(pages),
                                  [&] { return ConsoleOpen(c, title, f, pages); }, reported);
        if (reported) return;
        if (r != 1) mismatch("ConsoleOpen returned %d", r);
        ConsoleInfo& ci = consoles_.at(c);
        ci.open = true;
        ci.width = ci.pendingWidth;
        ci.height = ci.pendingHeight;
        // What a freshly opened console holds is not assumed. Until a copy is made, shownFrame()
        // checks of an updated picture only that its top byte is clear.
        ci.back = ci.shown = Fill::Unknown;
        ci.backPixels = ci.shownPixels = nullptr;
        ci.updated = false;
        ci.updates = ci.framesSeen = 0;
        // A copy, so the format may be destroyed while the console is open without changing what
        // its frames are compared with.
        ci.format = formats_.at(f);
    }

    void consoleClose(ConsoleHandle c) {
        bool ok = liveAs(c, Kind::Console) && consoles_.at(c).open, reported;
        int32_t r = call<int32_t>("ConsoleClose", ok ? Expect::Ok : Expect::Misuse, hex(c),
                                  [&] { return ConsoleClose(c); }, reported);
        if (reported) return;
        if (r != 1) mismatch("ConsoleClose returned %d", r);
        ConsoleInfo& ci = consoles_.at(c);
        ci.open = false;
        // Whether keys survive a close is the library's choice.
        if (!ci.keys.empty()) ci.keysKnown = false;
        ci.keys.clear();
    }

    void consoleUpdate(ConsoleHandle c) {
        bool ok = liveAs(c, Kind::Console) && consoles_.at(c).open, reported;
        int32_t r = call<int32_t>("ConsoleUpdate", ok ? Expect::Ok : Expect::Misuse, hex(c),
                                  [&] { return ConsoleUpdate(c); }, reported);
        if (reported) return;
        if (r != 1) mismatch("ConsoleUpdate returned %d", r);
        ConsoleInfo& ci = consoles_.at(c);
        // The back buffer keeps its picture, so a second update without a copy must show the same
        // one again. The pixels are shared and constant, so nothing is copied here.
        ci.shown = ci.back;
        ci.shownPixels = ci.backPixels;
        ci.updated = true;
        ++ci.updates;
    }

    // Keys are asked of open consoles only.
    Expect keyVerdict(ConsoleHandle c) const {
        return liveAs(c, Kind::Console) && consoles_.at(c).open ? Expect::Ok : Expect::Misuse;
    }

    void consoleKey(ConsoleHandle c) {
        bool reported;
        int32_t r = call<int32_t>("ConsoleKey", keyVerdict(c), hex(c),
                                  [&] { return ConsoleKey(c); }, reported);
        if (reported) return;
        ConsoleInfo& ci = consoles_.at(c);
        // Only zero or not is compared, as the answer need not be the number of keys. When the
        // queue is unknown, 0 shows that it is empty and the model is in step again.
        if (ci.keysKnown) {
            if ((r != 0) != !ci.keys.empty())
                mismatch("ConsoleKey(%s) gave %d with %zu keys queued", hex(c).c_str(), r, ci.keys.size());
        } else if (r == 0) {
            ci.keysKnown = true;
            ci.keys.clear();
        }
    }

    void consoleRead(ConsoleHandle c) {
        bool reported;
        int32_t r = call<int32_t>("ConsoleRead", keyVerdict(c), hex(c),
                                  [&] { return ConsoleRead(c); }, reported);
        if (reported) return;
        ConsoleInfo& ci = consoles_.at(c);
        if (ci.keysKnown) {
            int32_t want = ci.keys.empty() ? 0 : ci.keys.front();
            if (r != want) mismatch("ConsoleRead(%s) gave %d, the oldest key is %d", hex(c).c_str(), r, want);
            // The model takes its key off at the same moment as the library, so order and number
            // keep matching.
            if (!ci.keys.empty()) ci.keys.pop_front();
        } else if (r == 0) {
            ci.keysKnown = true;
            ci.keys.clear();
        }
    }

    void consoleSize(ConsoleHandle c, bool width) {
        bool ok = liveAs(c, Kind::Console) && consoles_.at(c).open, reported;
        const char* op = width ? "ConsoleWidth" : "ConsoleHeight";
        int32_t r = call<int32_t>(op, ok ? Expect::Ok : Expect::Misuse, hex(c),
                                  [&] { return width ? ConsoleWidth(c) : ConsoleHeight(c); }, reported);
        if (reported) return;
        const ConsoleInfo& ci = consoles_.at(c);
        int32_t want = width ? ci.width : ci.height;
        if (r != want) mismatch("%s(%s) gave %d, the console opened at %d", op, hex(c).c_str(), r, want);
    }

    void injectKey(ConsoleHandle c, int32_t code) {
        bool open = liveAs(c, Kind::Console) && consoles_.at(c).open, reported;
        // The hook is never expected to report: for a console that is not open, or for any other
        // handle, it answers 0.
        int32_t r = call<int32_t>("NvlInternal_InjectKey", Expect::Ok, hex(c) + ", " + std::to_string(code),
                                  [&] { return NvlInternal_InjectKey(c, code); }, reported);
        if (r != int32_t(open)) mismatch("NvlInternal_InjectKey gave %d for a %s console", r, open ? "open" : "non-open");
        if (!open) return;
        ConsoleInfo& ci = consoles_.at(c);
        // With 8 keys queued the model no longer claims to know whether another one is kept.
        // Comparisons pause until the library answers that its queue is empty.
        if (ci.keys.size() >= kMaxKeysModelled) ci.keysKnown = false;  // past what the model assumes of the bound
        if (ci.keysKnown) ci.keys.push_back(code);
    }

    void shownFrame(ConsoleHandle c, int32_t capacity) {
        bool open = liveAs(c, Kind::Console) && consoles_.at(c).open, reported;
        std::vector<uint32_t> out(size_t(std::max(capacity, 0)));
        // Room for nothing is passed as a null pointer, also for the negative capacity that step()
        // can ask for.
        uint32_t* data = out.empty() ? nullptr : out.data();
        int32_t r = call<int32_t>("NvlInternal_ShownFrame", Expect::Ok, hex(c) + ", " + std::to_string(capacity),
                                  [&] { return NvlInternal_ShownFrame(c, data, capacity); }, reported);
        if (!open) {
            if (r != 0) mismatch("NvlInternal_ShownFrame gave %d for a console that is not open", r);
            return;
        }
        ConsoleInfo& ci = consoles_.at(c);
        int64_t pixels = int64_t(ci.width) * ci.height;
        if (r < 0 || r > std::max(capacity, 0)) mismatch("NvlInternal_ShownFrame gave %d for room of %d", r, capacity);
        // Frames shown: never more than the updates since the open (a replaced
        // frame does not count), at least one once a frame was read back.
        uint64_t frames = call<uint64_t>("NvlInternal_FramesShown", Expect::Ok, hex(c),
                                         [&] { return NvlInternal_FramesShown(c); }, reported);
        // The count may not fall, may not exceed the updates since the open, and may not be 0 once
        // an update's frame was read. After 3 updates, 1 to 3 are accepted: the display may skip
        // frames that were replaced in time.
        if (frames < ci.framesSeen || frames > ci.updates || (r > 0 && ci.updated && frames == 0))
            mismatch("NvlInternal_FramesShown(%s) gave %" PRIu64 " after %" PRIu64 " updates (earlier %" PRIu64 ")",
                     hex(c).c_str(), frames, ci.updates, ci.framesSeen);
        ci.framesSeen = frames;
        // With too little room only the count and the limits above are checked. The pixels are
        // compared when the whole picture fits.
        if (capacity < pixels) return;
        // Before the first update there may be no frame at all or a full one, and its content is
        // not judged.
        if (!ci.updated) {
            if (r != 0 && r != pixels) mismatch("NvlInternal_ShownFrame gave %d, the console has %" PRId64, r, pixels);
            return;
        }
        if (r != pixels) mismatch("NvlInternal_ShownFrame gave %d after an update of %" PRId64 " pixels", r, pixels);
        // Uniform pictures survive any conversion: black stays black, every
        // bit set stays white. Others are compared where the model can tell.
        const std::vector<uint32_t>* want = ci.shownPixels.get();
        const uint32_t mask = shownMask(ci.format);
        ++g_framesCompared;
        g_framesExact += want != nullptr;
        for (int64_t i = 0; i < pixels; ++i) {
            // Two comparisons follow. The first needs the computed picture and looks only at bits
            // the console's format decides. The second needs only the kind of fill and also
            // insists that the unused top byte is 0.
            uint32_t p = out[size_t(i)];
            if (want && (p & mask) != ((*want)[size_t(i)] & mask))
                mismatch("shown pixel (%" PRId64 ", %" PRId64 ") of console %s (%dx%d) is %08X, the copy makes %08X"
                         " (bits %08X compared)", i % ci.width, i / ci.width, hex(c).c_str(), ci.width, ci.height, p,
                         (*want)[size_t(i)], mask);
            bool good = ci.shown == Fill::Zero   ? p == 0
                        : ci.shown == Fill::Ones ? (p & (mask | 0xFF000000u)) == mask
                                                 : (p >> 24) == 0;
            if (!good)
                mismatch("shown pixel %" PRId64 " of console %s is %08X; the picture shown was %s", i, hex(c).c_str(),
                         p, ci.shown == Fill::Zero ? "black" : ci.shown == Fill::Ones ? "all bits set" : "mixed");
        }
    }

    void errorText(ErrorHandle e) {
        const LiveError* le = nullptr;
        for (const LiveError& x : errors_)
            if (x.handle == e) le = &x;
        // Left empty for an error that is not live. It is not used then, because the misuse must
        // be reported and the function returns first.
        std::string want = le ? le->text : "";
        bool reported;
        const char* t = call<const char*>("ErrorText", le ? Expect::Ok : Expect::Misuse, hex(e),
                                          [&] { return ErrorText(e); }, reported);
        if (reported) return;
        if (!t || want != t) mismatch("ErrorText(%s) gave %s, reported as \"%s\"", hex(e).c_str(), quoted(t).c_str(),
                                      want.c_str());
    }

    void setHandler(bool install) {
        bool reported;
        int32_t r = call<int32_t>("ErrorSetHandler", Expect::Ok, install ? "harness" : "NULL",
                                  [&] { return ErrorSetHandler(install ? harnessProcedure : nullptr); }, reported);
        if (r != 1) mismatch("ErrorSetHandler returned %d", r);
        // Changes after the call, as the new route holds from the next call on. If the procedure
        // itself switches to the default route, later failures inside it are counted from standard
        // error.
        handlerInstalled_ = install;
    }

    FormatHandle formatCreate(int32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
        // Formats that belong to modes count too, since formats_ holds both. At the limit 0 is
        // returned without a call, so typicalRun() looks for an existing format instead.
        if (int(formats_.size()) >= kMaxFormats) return 0;
        Expect e = formatVerdict(bits, r, g, b, a);
        char args[80];
        std::snprintf(args, sizeof args, "%d, %08X, %08X, %08X, %08X", bits, r, g, b, a);
        bool reported;
        FormatHandle f = call<uint32_t>("FormatCreate", e, args, [&] { return FormatCreate(bits, r, g, b, a); },
                                        reported);
        if (reported) return 0;
        addLive(f, Kind::Format, "FormatCreate");
        bool indexed = r == 0 && g == 0 && b == 0 && a == 0;
        formats_[f] = FormatInfo{bits, r, g, b, a, !indexed, 0};
        // The queries give back what was made.
        FormatInfo got = describe(f);
        // All six answers must match what was asked for. Reading them back at once also catches a
        // library that accepts masks but stores them changed.
        if (got.bits != bits || got.red != r || got.green != g || got.blue != b || got.alpha != a ||
            got.direct == indexed)
            mismatch("format %s reads back as %d %08X %08X %08X %08X direct %d", hex(f).c_str(), got.bits, got.red,
                     got.green, got.blue, got.alpha, got.direct);
        return f;
    }

    void formatDestroy(FormatHandle f) {
        // A format given out by ModeFormat() belongs to the console's mode, so destroying it is a
        // misuse although the handle is live.
        bool ok = liveAs(f, Kind::Format) && formats_.at(f).ownerMode == 0, reported;
        int32_t r = call<int32_t>("FormatDestroy", ok ? Expect::Ok : Expect::Misuse, hex(f),
                                  [&] { return FormatDestroy(f); }, reported);
        if (reported) return;
        if (r != 1) mismatch("FormatDestroy returned %d", r);
        formats_.erase(f);
        kill(f);
    }

    void formatQuery(FormatHandle f, Query which) {
        static const char* names[] = {"FormatRedMask", "FormatGreenMask", "FormatBlueMask",
                                      "FormatAlphaMask", "FormatBits", "FormatDirect"};
        // The names are indexed by the Query value, so their order must follow the enumerators.
        // The assertion catches a missing name but not a swapped one.
        static_assert(std::size(names) == kQueryCount);
        const char* name = names[int(which)];
        bool ok = liveAs(f, Kind::Format), reported;
        uint32_t r = call<uint32_t>(name, ok ? Expect::Ok : Expect::Misuse, hex(f), [&]() -> uint32_t {
            switch (which) {
            case Query::Red: return FormatRedMask(f);
            case Query::Green: return FormatGreenMask(f);
            case Query::Blue: return FormatBlueMask(f);
            case Query::Alpha: return FormatAlphaMask(f);
            case Query::Bits: return uint32_t(FormatBits(f));
            default: return uint32_t(FormatDirect(f));
            }
        }, reported);
        if (reported || !ok) return;
        const FormatInfo& fi = formats_.at(f);
        uint32_t want = which == Query::Red     ? fi.red
                        : which == Query::Green ? fi.green
                        : which == Query::Blue  ? fi.blue
                        : which == Query::Alpha ? fi.alpha
                        : which == Query::Bits  ? uint32_t(fi.bits)
                                                : uint32_t(fi.direct);
        // FormatDirect() is compared only as true or false; for all other queries the value itself
        // must match.
        if (which == Query::Direct ? (r != 0) != fi.direct : r != want)
            mismatch("%s(%s) gave %08X, the format has %08X", name, hex(f).c_str(), r, want);
    }

    SurfaceHandle surfaceCreate(int32_t w, int32_t h, FormatHandle f) {
        Expect e = w >= 1 && w <= 16384 && h >= 1 && h <= 16384 ? directVerdict(f) : Expect::Misuse;
        int32_t bpp = 0;
        if (e != Expect::Misuse) {
            if (int(surfaces_.size()) >= kMaxSurfaces) return 0;
            bpp = (formats_.at(f).bits + 7) / 8;
            // Shrinks the height so that the call still happens. A width of 16384 with 4 bytes per
            // pixel makes rows of 65536 bytes, which leaves 16 rows. The model records the
            // shrunken height, as that is what the library was given.
            if (int64_t(w) * h * bpp > kMaxSurfaceBytes) h = int32_t(std::max<int64_t>(1, kMaxSurfaceBytes / (int64_t(w) * bpp)));
        }
        bool reported;
        SurfaceHandle s = call<uint32_t>("SurfaceCreate", e,
                                         std::to_string(w) + ", " + std::to_string(h) + ", " + hex(f),
                                         [&] { return SurfaceCreate(w, h, f); }, reported);
        if (reported) return 0;
        addLive(s, Kind::Surface, "SurfaceCreate");
        SurfaceInfo si;
        si.width = w;
        si.height = h;
        // Odd-sized mode pixels: nothing is known of their layout, so the
        // harness never writes into such a surface.
        si.bytesPerPixel = formats_.at(f).bits % 8 == 0 ? bpp : 0;
        // Copied, so that destroying the format later does not affect what a copy of this surface
        // should look like.
        si.format = formats_.at(f);
        surfaces_[s] = si;
        return s;
    }

    void surfaceDestroy(SurfaceHandle s) {
        // A locked surface must not be destroyed, because the caller still holds a pointer into
        // its pixels. It has to be unlocked first.
        bool ok = liveAs(s, Kind::Surface) && !surfaces_.at(s).locked, reported;
        int32_t r = call<int32_t>("SurfaceDestroy", ok ? Expect::Ok : Expect::Misuse, hex(s),
                                  [&] { return SurfaceDestroy(s); }, reported);
        if (reported) return;
        if (r != 1) mismatch("SurfaceDestroy returned %d", r);
        surfaces_.erase(s);
        kill(s);
    }

    void surfaceCopy(SurfaceHandle s, ConsoleHandle c) {
        bool ok = liveAs(s, Kind::Surface) && !surfaces_.at(s).locked && liveAs(c, Kind::Console) &&
                  consoles_.at(c).open;
        bool reported;
        int32_t r = call<int32_t>("SurfaceCopy", ok ? Expect::Ok : Expect::Misuse, hex(s) + ", " + hex(c),
                                  [&] { return SurfaceCopy(s, c); }, reported);
        if (reported) return;
        if (r != 1) mismatch("SurfaceCopy returned %d", r);
        const SurfaceInfo& si = surfaces_.at(s);
        ConsoleInfo& ci = consoles_.at(c);
        ci.back = si.bytesPerPixel ? si.fill : Fill::Unknown;
        // The picture is computed now, not at the update: the surface may be written again or
        // destroyed before the console shows it.
        ci.backPixels = expectedCopy(si, ci);
    }

    // The bits of a shown XRGB8888 pixel that the console's own pixel
    // decides: all 8 of a channel at least 8 bits wide, the top w of a w-bit
    // channel (how the window widens a narrower channel is its own business;
    // SDL's RGB565 path shows full green as 0xFE).
    static uint32_t shownMask(const FormatInfo& cf) {
        uint32_t mask = 0;
        int i = 0;
        for (uint32_t m : {cf.red, cf.green, cf.blue}) {
            int w = std::min(channelOf(m).width, 8);
            // Keeps the top w bits of each byte. For widths 5, 6 and 5 the bytes are F8, FC and
            // F8, so the mask is 0x00F8FCF8.
            mask |= ((0xFFu << (8 - w)) & 0xFFu) << (16 - 8 * i++);
        }
        return mask;
    }

    // The console's picture after copying the surface into it, as the window
    // shows it (XRGB8888; only the bits of shownMask() are meant); null where
    // the model cannot tell: a mode format of odd layout, or a console channel
    // wider than 8 bits (how the window narrows it is the display's business).
    std::shared_ptr<const std::vector<uint32_t>> expectedCopy(const SurfaceInfo& si, const ConsoleInfo& ci) const {
        const FormatInfo& sf = si.format;
        const FormatInfo& cf = ci.format;
        if (!si.bytesPerPixel) return nullptr;
        for (uint32_t m : {sf.red, sf.green, sf.blue, cf.red, cf.green, cf.blue})
            if (!contiguous(m)) return nullptr;
        Channel from[3] = {channelOf(sf.red), channelOf(sf.green), channelOf(sf.blue)};
        Channel to[3] = {channelOf(cf.red), channelOf(cf.green), channelOf(cf.blue)};
        // A wider console channel would also make the shift by 8 - width below negative, so this
        // test must stay ahead of the loop.
        for (const Channel& ch : to)
            if (ch.width > 8) return nullptr;
        auto out = std::make_shared<std::vector<uint32_t>>(size_t(ci.width) * size_t(ci.height));
        const size_t bpp = size_t(si.bytesPerPixel);
        for (int64_t y = 0; y < ci.height; ++y) {
            // Picks the source row by rounding down: 2 rows shown on 4 give 0, 0, 1, 1. Columns
            // work the same way, so a surface of the console's size is copied one to one.
            const int64_t sy = y * si.height / ci.height;
            for (int64_t x = 0; x < ci.width; ++x) {
                const int64_t sx = x * si.width / ci.width;
                // Rows follow each other without padding, which matches extent(), where the size
                // is simply width times height times bytes per pixel.
                const size_t at = size_t(sy * si.width + sx) * bpp;
                uint32_t value = 0;  // pixels are little-endian values of their bytes
                for (size_t k = 0; k < bpp; ++k) value |= uint32_t(byteAt(si, at + k)) << (8 * k);
                uint32_t xrgb = 0;
                for (int i = 0; i < 3; ++i) {
                    uint32_t v = uint32_t((uint64_t(value) >> from[i].shift) & ((uint64_t(1) << from[i].width) - 1));
                    // The channel is first brought to the console's width and then moved to the
                    // top of its byte. Red 0xFF on a 5-bit console becomes 31, then 31 << 3 =
                    // 0xF8, and ends up as 0x00F80000.
                    v = resizeChannel(v, from[i].width, to[i].width) << (8 - to[i].width);
                    xrgb |= v << (16 - 8 * i);
                }
                (*out)[size_t(y * ci.width + x)] = xrgb;
            }
        }
        return out;
    }

    static uint8_t byteAt(const SurfaceInfo& si, size_t i) {
        return si.fill == Fill::Zero ? 0 : si.fill == Fill::Ones ? 0xFF : patternByte(i, si.seed);
    }

    // The product repeats every 256 bytes, so the last term adds 1 for every 512 bytes to tell
    // distant parts apart. With seed 5, byte 0 is 5, byte 1 is 136 and byte 512 is 6.
    static uint8_t patternByte(size_t i, uint8_t seed) { return uint8_t(i * 131u + seed + (i >> 9)); }

    // Writes the whole extent a lock handed out.
    void writePixels(SurfaceInfo& si, uint8_t how) {
        // The low two bits of how choose the fill and the upper six give the pattern's seed. When
        // nothing is written the recorded fill stays, so the next lock expects the old bytes.
        if (!si.bytesPerPixel || how % 4 == kFillNone) return;
        auto* p = static_cast<uint8_t*>(si.pixels);
        size_t n = si.extent();
        switch (how % 4) {
        case kFillZero: std::memset(p, 0, n); si.fill = Fill::Zero; break;
        case kFillOnes: std::memset(p, 0xFF, n); si.fill = Fill::Ones; break;
        default:  // kFillPattern
            si.seed = uint8_t(how >> 2);
            for (size_t i = 0; i < n; ++i) p[i] = patternByte(i, si.seed);
            si.fill = Fill::Pattern;
        }
    }

    // The pixels a lock hands out are the ones last written (zero at first).
    void verifyPixels(SurfaceHandle s, const SurfaceInfo& si) {
        // Relies on the fill recorded by the last write. It therefore has to run before the
        // surface is written again.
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

    void surfaceLock(SurfaceHandle s, uint8_t how) {
        bool ok = liveAs(s, Kind::Surface) && !surfaces_.at(s).locked, reported;
        void* p = call<void*>("SurfaceLock", ok ? Expect::Ok : Expect::Misuse, hex(s),
                              [&] { return SurfaceLock(s); }, reported);
        if (reported) return;
        if (!p) mismatch("SurfaceLock(%s) gave NULL without a report", hex(s).c_str());
        if (reinterpret_cast<uintptr_t>(p) % 64 != 0) mismatch("SurfaceLock(%s) gave %p, not 64-byte aligned", hex(s).c_str(), p);
        SurfaceInfo& si = surfaces_.at(s);
        si.locked = true;
        // The pointer is kept for as long as the lock lasts, so that a later step can write
        // through it again. surfaceUnlock() clears it.
        si.pixels = p;
        // Check first, then write: in the other order the new bytes would hide any damage done
        // since the last unlock.
        verifyPixels(s, si);
        writePixels(si, how);
    }

    void surfaceUnlock(SurfaceHandle s) {
        bool ok = liveAs(s, Kind::Surface) && surfaces_.at(s).locked, reported;
        int32_t r = call<int32_t>("SurfaceUnlock", ok ? Expect::Ok : Expect::Misuse, hex(s),
                                  [&] { return SurfaceUnlock(s); }, reported);
        if (reported) return;
        if (r != 1) mismatch("SurfaceUnlock returned %d", r);
        SurfaceInfo& si = surfaces_.at(s);
        si.locked = false;
        si.pixels = nullptr;
    }

    void surfaceSize(SurfaceHandle s, bool width) {
        // Asking for the size needs no particular lock state, so unlike destroying and copying it
        // must also work on a locked surface.
        bool ok = liveAs(s, Kind::Surface), reported;
        const char* op = width ? "SurfaceWidth" : "SurfaceHeight";
        int32_t r = call<int32_t>(op, ok ? Expect::Ok : Expect::Misuse, hex(s),
                                  [&] { return width ? SurfaceWidth(s) : SurfaceHeight(s); }, reported);
        if (reported) return;
        const SurfaceInfo& si = surfaces_.at(s);
        if (r != (width ? si.width : si.height)) mismatch("%s(%s) gave %d", op, hex(s).c_str(), r);
    }

    // -------------------------------------------------------- argument tables

    const char* pickOption(std::string& storage) {
        // The text is built in storage, which belongs to the caller, so the pointer returned is
        // good only as long as that string lives unchanged. Null is a possible result and stands
        // for a missing text.
        Input& in = *in_;
        uint8_t b = in.byte();
        const bool alt = b & kOptionAlt;
        const char* size = alt ? "default width " : "default height ";
        uint8_t sel = b % kOptionPickCount;
        // Every selector below Word counts as Fixed, which gives the table of fixed texts a larger
        // share.
        if (sel < uint8_t(OptionPick::Word)) sel = uint8_t(OptionPick::Fixed);
        switch (OptionPick(sel)) {
        case OptionPick::Fixed: return in.pick(kOptionTexts);
        case OptionPick::Word:  // a size, usually small enough to open
            storage = std::string(size) + in.pick(kOptionWords);
            return storage.c_str();
        case OptionPick::Number:
            storage = std::string(size) + std::to_string(1 + in.byte() % kOptionNumberLimit);
            return storage.c_str();
        case OptionPick::Long:  // very long
            // From 2000 to 6080 digits, or from 4000 to 8080 letters. The first tests the number
            // parser, the second the message that quotes an unknown option.
            storage = alt ? "default width " + std::string(2000 + in.byte() * 16, '9')
                          : std::string(4000 + in.byte() * 16, 'w');
            return storage.c_str();
        case OptionPick::Text:
            if (alt) return nullptr;
            storage = in.text(40);
            // Free text that happens to name a size beyond the caps stays unopened anyway.
            return storage.c_str();
        default: return alt ? "windowed output" : "default width 32";  // OptionPick::Common
        }
    }

    const char* pickTitle(std::string& storage) {
        Input& in = *in_;
        switch (TitlePick(in.byte() % kTitlePickCount)) {
        case TitlePick::Null: return nullptr;
        case TitlePick::Fixed: return in.pick(kTitles);
        case TitlePick::Long: storage = std::string(1000 + in.byte() * 16, 'T'); return storage.c_str();
        default: storage = in.text(24); return storage.c_str();  // TitlePick::Text
        }
    }

    int32_t pickPages() { return in_->pick(kPages); }

    uint32_t mutateMask(uint32_t m) {
        Input& in = *in_;
        switch (MaskChange(in.byte() % kMaskChangeCount)) {
        case MaskChange::Value: return in.u32();
        case MaskChange::Up: return m << 1;
        case MaskChange::Down: return m >> 1;
        case MaskChange::Invert: return ~m;
        case MaskChange::Clear: return 0;
        default: {  // MaskChange::Run: one run of bits anywhere
            // The run is built in 64 bits, because a length of 32 could not be shifted safely in
            // 32. Bits past the top are cut off: length 5 at position 30 leaves 0xC0000000.
            uint32_t len = 1 + in.byte() % 32, pos = in.byte() % 32;
            uint64_t run = ((uint64_t(1) << len) - 1) << pos;
            return uint32_t(run);
        }
        }
    }

    void randomFormat() {
        Input& in = *in_;
        // A copy of a table entry, which is then changed in place. Most inputs should get past the
        // first argument checks, so changes are made only if the kMutate bit is set, and only to
        // the parts whose bits are set too.
        FormatMasks m = in.pick(kFormats);
        uint8_t change = in.byte();
        if (change & kMutate) {
            if (change & kMutateBits) m.bits = in.pick(kFormatBits);
            if (change & kMutateRed) m.red = mutateMask(m.red);
            if (change & kMutateGreen) m.green = mutateMask(m.green);
            if (change & kMutateBlue) m.blue = mutateMask(m.blue);
            if (change & kMutateAlpha) m.alpha = mutateMask(m.alpha);
        }
        formatCreate(m.bits, m.red, m.green, m.blue, m.alpha);
    }

    // The tester's usual walk: console, options, format, open, a surface of
    // the console's size filled and shown.
    void typicalRun() {
        Input& in = *in_;
        ConsoleHandle c = consoleCreate();
        // At the limit an existing console is used. It may be open already, and then consoleOpen()
        // below tests the refusal.
        if (!c) {
            std::vector<uint32_t> cs = liveOf(Kind::Console);
            if (cs.empty()) return;
            c = cs[in.byte() % cs.size()];
        }
        uint8_t b = in.byte();
        if (!(b & kTypicalFullscreen)) consoleOption(c, "windowed output");
        std::string w = "default width " + std::to_string(1 + in.byte() % kTypicalWidthLimit);
        std::string h = "default height " + std::to_string(1 + in.byte() % kTypicalHeightLimit);
        consoleOption(c, w.c_str());
        consoleOption(c, h.c_str());
        if (b & kTypicalMode) consoleMode(c, in.byte() % 4);
        FormatHandle f = formatCreate(32, 0xFF0000, 0xFF00, 0xFF, 0);
        // The limit on formats was reached, so any live format serves. It may be unfit for a
        // surface; the operations below judge that themselves.
        if (!f) {
            std::vector<uint32_t> fs = liveOf(Kind::Format);
            if (fs.empty()) return;
            f = fs[in.byte() % fs.size()];
        }
        consoleOpen(c, "Orvane example", f, 0);
        // The open may have been skipped by the limits or refused, and the procedure of a refused
        // call may even have destroyed the console. So it is looked up again before its size is
        // used.
        if (!consoles_.count(c) || !consoles_.at(c).open) return;
        consoleSize(c, true);
        consoleSize(c, false);
        const ConsoleInfo& ci = consoles_.at(c);
        SurfaceHandle s = surfaceCreate(ci.width, ci.height, f);
        if (!s) return;
        surfaceLock(s, in.byte());
        surfaceSize(s, true);
        surfaceUnlock(s);
        surfaceCopy(s, c);
        consoleUpdate(c);
        // Looked up again for the same reason: a reported call on the way may have run steps that
        // removed the console.
        if ((b & kTypicalShown) && consoles_.count(c)) shownFrame(c, consoles_.at(c).width * consoles_.at(c).height);
    }

    // -------------------------------------------------------- one step

    void step(int depth) {
        Input& in = *in_;
        uint8_t op = in.byte();
        // Owns the option text for the whole step, so that the pointer from pickOption() is still
        // good when the library reads it.
        std::string storage;
        // Only steps of the input itself count down, so the second thread is not joined from
        // inside an error procedure.
        if (depth == 0 && burst_.running() && --burstSteps_ <= 0) burst_.join();
        // The low bits choose the operation and the remaining ones serve as flags. The modulo
        // keeps the value within the enumerators.
        switch (Op((op & kOpMask) % kOpCount)) {
        case Op::ConsoleCreate: consoleCreate(); break;
        case Op::ConsoleDestroy: consoleDestroy(pickHandle(Kind::Console)); break;
        case Op::ConsoleOption: {
            // Read into a variable and not straight into the call below. C++ leaves the order of
            // evaluating arguments open, so two reads in one argument list could make the same
            // input mean different things with different compilers.
            ConsoleHandle c = pickHandle(Kind::Console);
            consoleOption(c, pickOption(storage));
            break;
        }
        case Op::ConsoleMode: {
            ConsoleHandle c = pickHandle(Kind::Console);
            consoleMode(c, (op & kFlagRawIndex) ? in.i32() : in.pick(kModeIndexes));
            break;
        }
        case Op::ConsoleOpen: {
            ConsoleHandle c = pickHandle(Kind::Console);
            std::string title;
            const char* t = pickTitle(title);
            FormatHandle f = pickHandle(Kind::Format);
            consoleOpen(c, t, f, pickPages());
            break;
        }
        case Op::ConsoleClose: consoleClose(pickHandle(Kind::Console)); break;
        case Op::ConsoleUpdate: consoleUpdate(pickHandle(Kind::Console)); break;
        case Op::ConsoleKey: consoleKey(pickHandle(Kind::Console)); break;
        case Op::ConsoleRead: consoleRead(pickHandle(Kind::Console)); break;
        case Op::ConsoleSize: consoleSize(pickHandle(Kind::Console), op & kFlagWidth); break;
        case Op::ErrorForward: forwardError(pickHandle(Kind::Error)); break;
        case Op::ErrorText: errorText(pickHandle(Kind::Error)); break;
        case Op::ErrorSetHandler: setHandler((op & kFlagDefaultRoute) == 0); break;
        // Two values lead to the same operation, so it is chosen more often. The same is done for
        // SurfaceCreate.
        case Op::FormatCreate:
        case Op::FormatCreate2: randomFormat(); break;
        case Op::FormatDestroy: formatDestroy(pickHandle(Kind::Format)); break;
        case Op::FormatQuery: {
            FormatHandle f = pickHandle(Kind::Format);
            formatQuery(f, Query(in.byte() % kQueryCount));
            break;
        }
        case Op::ModeValid: modeValid(pickHandle(Kind::Mode)); break;
        case Op::ModeFormat: modeFormat(pickHandle(Kind::Mode)); break;
        case Op::SurfaceCreate:
        case Op::SurfaceCreate2: {
            int32_t w = pickSize(), h = pickSize();
            surfaceCreate(w, h, pickHandle(Kind::Format));
            break;
        }
        case Op::SurfaceDestroy: surfaceDestroy(pickHandle(Kind::Surface)); break;
        case Op::SurfaceCopy: {
            SurfaceHandle s = pickHandle(Kind::Surface);
            surfaceCopy(s, pickHandle(Kind::Console));
            break;
        }
        case Op::SurfaceLock: {
            SurfaceHandle s = pickHandle(Kind::Surface);
            surfaceLock(s, in.byte());
            break;
        }
        case Op::SurfaceUnlock: surfaceUnlock(pickHandle(Kind::Surface)); break;
        case Op::SurfaceSize: surfaceSize(pickHandle(Kind::Surface), op & kFlagWidth); break;
        case Op::InjectKey: {
            ConsoleHandle c = pickHandle(Kind::Console);
            injectKey(c, in.pick(kKeyCodes));
            break;
        }
        case Op::ShownFrame: {
            ConsoleHandle c = pickHandle(Kind::Console);
            int32_t cap = 0;
            if (consoles_.count(c) && consoles_.at(c).open) {
                int32_t px = consoles_.at(c).width * consoles_.at(c).height;
                // In three of four cases the room is the picture's size plus a small difference
                // from the table, to test its edge. Otherwise it is 0 to 255 pixels.
                cap = (in.byte() & 3) ? px + in.pick(kShownDelta) : in.byte();
            } else {
                cap = in.byte() % 2 ? 0 : kShownClosedRoom;
            }
            shownFrame(c, (op & kFlagNoRoom) ? -1 : std::max(cap, 0));
            break;
        }
        case Op::WriteAgain: {  // write again into a surface that is locked
            std::vector<uint32_t> locked;
            for (auto& [h, si] : surfaces_)
                if (si.locked) locked.push_back(h);
            if (locked.empty()) break;
            // No library call is involved: the bytes and the recorded fill change together, and
            // the next lock or copy of the surface shows whether the library kept them.
            SurfaceInfo& si = surfaces_.at(locked[in.byte() % locked.size()]);
            writePixels(si, in.byte());
            break;
        }
        case Op::Typical:
            // Not inside the error procedure, where the long walk would make a single report
            // expensive.
            if (depth == 0) typicalRun();
            break;
        case Op::Burst: {  // a second thread, for the next few steps
            if (depth > 0 || g_trace || burst_.running()) break;  // its trace lines would mix with ours
            std::vector<uint8_t> script(1 + in.byte() % kBurstScriptLimit);
            for (uint8_t& b : script) b = in.byte();
            // The number of steps until step() joins the thread. The walk of the two threads
            // overlaps for that long at most, and a shorter script simply ends earlier.
            burstSteps_ = 1 + in.byte() % kBurstStepsLimit;
            burst_.start(std::move(script));
            break;
        }
        case Op::Count: break;  // not made by the modulo
        }
    }

    // Destroys everything the input left behind; every call must work.
    void cleanup() {
        // The second thread is joined first, as its objects would otherwise be in the final count.
        // The procedure is installed again so that the next input starts on the same route.
        burst_.join();
        if (!handlerInstalled_) setHandler(true);
        for (auto& [s, si] : std::map(surfaces_))
            if (si.locked) surfaceUnlock(s);
        // Unlocked before, because a locked surface cannot be destroyed. The loops here run over
        // copies of the maps, since each operation erases entries from the original.
        for (auto& [s, si] : std::map(surfaces_)) surfaceDestroy(s);
        for (auto& [f, fi] : std::map(formats_))
            if (!fi.ownerMode) formatDestroy(f);
        // Takes the remaining modes and their formats along, which is why formats with an owner
        // were skipped above.
        for (auto& [c, ci] : std::map(consoles_)) consoleDestroy(c);
        if (!live_.empty())
            mismatch("the model still holds %zu handles after cleanup (first %s)", live_.size(),
                     hex(live_.begin()->first).c_str());
    }

    Input* in_ = nullptr;
    Burst burst_;
    int burstSteps_ = 0;
    StderrCapture capture_;
    std::thread::id mainThread_;
    std::vector<Frame*> stack_;
    // Counts all lines ever added. The size of g_recent would not do, as it stands still once 60
    // lines are kept.
    size_t recentSerial_ = 0;
    int handlerDepth_ = 0;
    int opensThisInput_ = 0;
    bool handlerInstalled_ = false;

    // All live handles of all kinds; the maps below hold the details. An entry is added and
    // removed together with its details, so at() may be used once liveAs() has confirmed the kind.
    std::map<uint32_t, Kind> live_;
    std::vector<uint32_t> stale_;
    std::vector<LiveError> errors_;  // being reported, innermost last
    std::map<FormatHandle, FormatInfo> formats_;
    std::map<SurfaceHandle, SurfaceInfo> surfaces_;
    std::map<ConsoleHandle, ConsoleInfo> consoles_;
    std::map<ModeHandle, ModeInfo> modes_;
    // What the display's modes were found to be, by index, over the whole run.
    std::map<int32_t, bool> displayModeValid_;
    // These two maps are not cleared between inputs, so a display that changed its answers during
    // the run would be noticed as well.
    std::map<int32_t, FormatInfo> displayModeFormat_;
};

extern "C" void harnessProcedure(ErrorHandle error) { g_harness->handleError(error); }

void printTotals() {
    char line[160];
    std::snprintf(line, sizeof line, "nvl-fuzz: %" PRIu64 " library calls in %" PRIu64 " inputs\n", g_calls.load(),
                  g_inputs);
    writeOut(line);
    // The first line is printed after every run; the longer statistics are made only on request.
    if (!std::getenv("NVL_FUZZ_STATS")) return;
    std::string text = "nvl-fuzz: " + std::to_string(g_framesCompared) + " shown frames checked, " +
                       std::to_string(g_framesExact) + " of them pixel by pixel; calls per operation (worked/reported):";
    for (auto& [op, counts] : g_perOp)
        text += " " + op + " " + std::to_string(counts.first) + "/" + std::to_string(counts.second);
    writeOut(text + "\n");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);  // an outer setting wins
    const char* trace = std::getenv("NVL_TRACE");
    // Only the exact value "1" counts as on. The harness must judge this just as the library does,
    // or every call would seem to have a trace line too many or too few.
    g_trace = trace && std::strcmp(trace, "1") == 0;
    g_verbose = std::getenv("NVL_FUZZ_VERBOSE") != nullptr;
    if (const char* k = std::getenv("NVL_FUZZ_KNOWN")) {
        std::string list = k;
        // Splits at commas and skips empty names, so "a,,b" gives a and b. Without a further comma
        // the end of the list is used, and start then moves past it, which ends the loop.
        for (size_t start = 0; start <= list.size();) {
            size_t comma = std::min(list.find(',', start), list.size());
            if (comma > start) g_known.insert(list.substr(start, comma - start));
            start = comma + 1;
        }
    }
    // Duplicated while fd 2 still leads to the real standard error. The copy gets a number of at
    // least 10, away from the low ones, and is closed on exec. If that fails, fd 2 itself is used.
    g_out = fcntl(2, F_DUPFD_CLOEXEC, 10);
    if (g_out < 0) g_out = 2;
    __sanitizer_set_report_fd(reinterpret_cast<void*>(intptr_t(g_out)));

    // The library's default reports go to fd 2, which the harness points at
    // its capture during each call; libFuzzer must write elsewhere.
    bool hasMask = false;
    for (int i = 1; i < *argc; ++i)
        if (std::strncmp((*argv)[i], "-close_fd_mask=", 15) == 0) hasMask = true;
    // Rebuilds the argument list with the flag behind the program name and a null at the end. The
    // vector and the flag are static because libFuzzer reads them after this function has
    // returned.
    if (!hasMask) {
        static std::vector<char*> args;
        static char flag[] = "-close_fd_mask=2";
        args.assign(*argv, *argv + *argc);
        args.insert(args.begin() + 1, flag);
        args.push_back(nullptr);
        *argc += 1;
        *argv = args.data();
    }

    static Harness harness;
    // Set before init(), which installs the procedure that goes through this pointer. init() also
    // makes the library's first call, so the environment has to be settled by then.
    g_harness = &harness;
    harness.init();
    std::atexit(printTotals);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A finding ends the process inside mismatch(), so returning at all means that the library and
    // the model agreed.
    g_harness->run(data, size);
    return 0;
}
