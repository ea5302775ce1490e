// The harness's model of what the library should hold: live handles and
// their kinds, locks, open consoles and their sizes, formats' masks, mode
// handles, queued keys, what a surface's pixels should be; and what the
// library's contract says of a call's arguments (the verdicts).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "nvl.h"

namespace nvl_fuzz {

enum class Kind { Console, Format, Surface, Mode, Error };
const char* kindName(Kind k);

// What the model expects of a call. Either: the library's contract leaves
// the outcome open; the harness learns it from the result.
enum class Expect { Ok, Misuse, Either };

struct FormatInfo {
    int32_t bits = 0;
    uint32_t red = 0, green = 0, blue = 0, alpha = 0;
    bool direct = false;
    ModeHandle ownerMode = 0;  // 0: made by FormatCreate
};

// What a surface's bytes (or a console's buffers) should be.
enum class Fill { Unknown, Zero, Ones, Pattern };

struct SurfaceInfo {
    int32_t width = 0, height = 0, bytesPerPixel = 0;
    FormatInfo format;  // its own copy
    bool locked = false;
    void* pixels = nullptr;
    Fill fill = Fill::Zero;
    uint8_t seed = 0;
    size_t extent() const { return size_t(width) * size_t(height) * size_t(bytesPerPixel); }
};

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
    bool keysKnown = true;
    std::map<int32_t, ModeHandle> modeAt;
    int32_t lastValid = -1, firstInvalid = INT32_MAX;
};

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

// ------------------------------------------------------------ verdicts

// Is the mask one run of set bits?
bool contiguous(uint32_t m);
bool fits(uint32_t m, int32_t bits);

// What FormatCreate must do with these arguments.
Expect formatVerdict(int32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a);

struct OptionVerdict {
    Expect expect = Expect::Misuse;
    enum What { None, Windowed, Fullscreen, Centred, Vsync, NoVsync, Width, Height, FrameRate } what = None;
    int32_t value = 0;
};
OptionVerdict optionVerdict(const char* text);

// ------------------------------------------------------------ pixels

// The byte at `i` of a surface filled as `si` says.
uint8_t byteAt(const SurfaceInfo& si, size_t i);
uint8_t patternByte(size_t i, uint8_t seed);

// The bits of a shown XRGB8888 pixel that the console's own pixel
// decides: all 8 of a channel at least 8 bits wide, the top w of a w-bit
// channel (how the window widens a narrower channel is its own business;
// SDL's RGB565 path shows full green as 0xFE).
uint32_t shownMask(const FormatInfo& cf);

// The console's picture after copying the surface into it, as the window
// shows it (XRGB8888; only the bits of shownMask() are meant); null where
// the model cannot tell: a mode format of odd layout, or a console channel
// wider than 8 bits (how the window narrows it is the display's business).
std::shared_ptr<const std::vector<uint32_t>> expectedCopy(const SurfaceInfo& si, const ConsoleInfo& ci);

// ------------------------------------------------------------ the objects

struct Model {
    bool liveAs(uint32_t h, Kind k) const;
    std::vector<uint32_t> liveOf(Kind k) const;
    void addLive(uint32_t h, Kind k, const char* op);
    void kill(uint32_t h);
    // What ModeValid or ModeFormat found of a mode: checked against what is
    // known of the display's other modes.
    void noteValidity(ModeHandle m, bool valid);
    // Whether a format handle may make a surface or open a console.
    Expect directVerdict(FormatHandle f) const;
    // Keys are asked of open consoles only.
    Expect keyVerdict(ConsoleHandle c) const;
    bool isOpen(ConsoleHandle c) const { return liveAs(c, Kind::Console) && consoles.at(c).open; }
    const LiveError* liveError(ErrorHandle e) const;
    // Everything the input made is gone (the display's findings stay).
    void clearInput() { stale.clear(); }

    std::map<uint32_t, Kind> live;
    std::vector<uint32_t> stale;
    std::vector<LiveError> errors;  // being reported, innermost last
    std::map<FormatHandle, FormatInfo> formats;
    std::map<SurfaceHandle, SurfaceInfo> surfaces;
    std::map<ConsoleHandle, ConsoleInfo> consoles;
    std::map<ModeHandle, ModeInfo> modes;
    // What the display's modes were found to be, by index, over the whole run.
    std::map<int32_t, bool> displayModeValid;
    std::map<int32_t, FormatInfo> displayModeFormat;
};

}  // namespace nvl_fuzz
