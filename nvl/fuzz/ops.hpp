// The byte language of libnvl's fuzz harness: what each input byte means.
//
// driver.cpp reads inputs in it and make_seeds.cpp writes the seed corpus
// in it; both take every opcode, selector, flag and argument table from here,
// so the two cannot disagree. make_seeds names table entries by their value,
// so its seeds follow a reordered table; after any change here or in the
// library's list of operations, rewrite the corpus's seeds with
// scripts/fuzz --seeds (scripts/fuzz --bounded fails while they are out of
// date).
//
// An input is a sequence of steps: one opcode byte, then its arguments. A
// call the library reports is followed by one byte for the harness's error
// procedure (see kProcForward). Reading past the end gives zero bytes.
#pragma once

#include <climits>
#include <cstdint>

namespace nvl_fuzz {

// ------------------------------------------------------------ opcodes

// The opcode is (byte & kOpMask) % kOpCount; the two top bits are flags of
// some operations. Every operation of the library's list (operations.def)
// has the opcode of its place there, and reads its arguments in order:
// handles (see below), an option, a title, pages, sizes; a few read more:
//   ConsoleMode      kModeIndexes pick (kFlagRawIndex: 4 bytes, little-endian)
//   ErrorSetHandler  nothing: the harness's procedure (kFlagDefaultRoute: none,
//                    the default report)
//   FormatCreate     kFormats pick, mutation byte (kMutate...), the mutations' bytes
//   SurfaceLock      surface handle, fill byte (kFill...)
// After them come the harness's own steps. Two operations have two codes
// each, so that they come up twice as often.
enum class Op : uint8_t {
#define NVL_OPERATION(name, ...) name,
#include "operations.def"
#undef NVL_OPERATION
    FormatCreate2,
    SurfaceCreate2,
    InjectKey,   // console handle, kKeyCodes pick
    ShownFrame,  // console handle, room (see kShownDelta; kFlagNoRoom: -1)
    WriteAgain,  // index among the locked surfaces, fill byte
    Typical,     // the tester's usual walk (kTypical...)
    Burst,       // a second thread (burst())
    Count
};
constexpr uint8_t kOpMask = 0x3F;
constexpr uint8_t kOpCount = uint8_t(Op::Count);
static_assert(kOpCount <= kOpMask + 1);

constexpr uint8_t kFlagRawIndex = 0x80;      // ConsoleMode
constexpr uint8_t kFlagNoRoom = 0x80;        // ShownFrame
constexpr uint8_t kFlagDefaultRoute = 0x40;  // ErrorSetHandler

// ------------------------------------------------------------ handles

// A handle argument starts with a selector byte, taken % kPickCount.
// Selectors kPickLive..kPickLive + 7: a live handle of the wanted kind, the
// next byte choosing among them (none live: as kPickAnyLive).
// kPickStale..+1: a destroyed handle, the next byte choosing.
// kPickAnyLive..+1: a live handle of any kind, the next byte choosing.
// kPickValue: four bytes, little-endian. kPickNeighbour: a live handle (next
// byte) changed as a kNear... byte says. kPickReported: an error being
// reported (next byte), or a mode.
constexpr uint8_t kPickZero = 0;
constexpr uint8_t kPickLive = 1;
constexpr uint8_t kPickStale = 9;
constexpr uint8_t kPickAnyLive = 11;
constexpr uint8_t kPickValue = 13;
constexpr uint8_t kPickNeighbour = 14;
constexpr uint8_t kPickReported = 15;
constexpr uint8_t kPickCount = 16;

// How kPickNeighbour changes the handle (byte % kNearCount).
constexpr uint8_t kNearNext = 0;
constexpr uint8_t kNearPrevious = 1;
constexpr uint8_t kNearFlipLow = 2;  // xor with 1 + (next byte % 7): another kind's tag
constexpr uint8_t kNearCounter = 3;  // + 8: the next counter value
constexpr uint8_t kNearFlipTop = 4;
constexpr uint8_t kNearCount = 5;

// ------------------------------------------------------------ error procedure

// The byte read when the procedure runs: bit 0 forwards the error, and
// (b >> kProcStepsShift) % kProcStepsLimit more steps run inside it.
constexpr uint8_t kProcForward = 1;
constexpr int kProcStepsShift = 1;
constexpr int kProcStepsLimit = 4;

// ------------------------------------------------------------ option texts

// The option's selector byte, % kOptionPickCount; kOptionAlt picks the
// other variant of some.
enum class OptionPick : uint8_t {
    Fixed = 0,       // 0..2: kOptionTexts pick
    Word = 3,        // "default height " (kOptionAlt: width) + kOptionWords pick
    Number = 4,      // the same + 1 + (next byte % 200)
    Long = 5,        // 4000 + 16 * next byte 'w's (kOptionAlt: "default width " + 2000 + 16 * byte '9's)
    Text = 6,        // free text (Input::text(40)) (kOptionAlt: NULL)
    Common = 7,      // "default width 32" (kOptionAlt: "windowed output")
    Count = 8
};
constexpr uint8_t kOptionPickCount = uint8_t(OptionPick::Count);
constexpr uint8_t kOptionAlt = 8;
constexpr int kOptionNumberLimit = 200;

inline constexpr const char* kOptionTexts[] = {
    "windowed output", "fullscreen output", "default width 64", "default height 48", "default width 1",
    "default height 1", "", "windowed output ", " windowed output", "Windowed Output", "windowed  output",
    "windowed\toutput", "windowed output\n", "windowed", "output", "default width", "default width ",
    "default width 0", "default width -1", "default width 12abc", "default height 0x20",
    "default width 1e2", "default width +8", "default width 007", "default width  8", "default width 8 ",
    "default width 2147483647", "default width 2147483648", "default width 4294967328",
    "default height 99999999999999999999", "default height 16384", "default height 16385",
    "default widths 8", "\x01", "\x7f\xff", "fullscreen output\x01", "DEFAULT WIDTH 8",
    "default width 00", "default height -0", "windowed output\xff"};

inline constexpr const char* kOptionWords[] = {"1",   "2",   "3",   "16", "17", "31",    "64", "100", "128", "240",
                                               "320", "480", "640", "0",  "-1", "12abc", "+5", "",    " ",   "4096"};

// ------------------------------------------------------------ titles and pages

// The title's selector byte, % kTitlePickCount.
enum class TitlePick : uint8_t {
    Null = 0,
    Fixed = 1,  // kTitles pick
    Long = 2,   // 1000 + 16 * next byte 'T's
    Text = 3,   // free text (Input::text(24))
    Count = 4
};
constexpr uint8_t kTitlePickCount = uint8_t(TitlePick::Count);

inline constexpr const char* kTitles[] = {"Orvane example", "", "\x01\x02\t\n", "\xff\xfe not UTF-8 \xc3", "%s%n%x"};

inline constexpr int32_t kPages[] = {0, 0, 1, 2, 3, -1, INT32_MIN, INT32_MAX, 100};

// ------------------------------------------------------------ sizes

// A size byte below kSizeTableBelow picks from kSizes (% its length); below
// kSizeSmallBelow, 1 + the next byte; otherwise four bytes, little-endian.
constexpr uint8_t kSizeTableBelow = 200;
constexpr uint8_t kSizeSmallBelow = 235;
inline constexpr int32_t kSizes[] = {1,   2,   3,   7,   8,     16,    17,    31,        64,        100,
                                     255, 256, 320, 480, 640,   0,     -1,    16384,     16385,     1,
                                     INT32_MIN, INT32_MAX, -16384, 65536};

// ------------------------------------------------------------ formats

struct FormatMasks {
    int32_t bits;
    uint32_t red, green, blue, alpha;
};

// Names of kFormats' entries, in its order.
enum class Fmt : uint8_t {
    Xrgb, Argb, Abgr, Rgba, A2r10, Rgb24, Bgr24, Rgb565, Argb1555, Argb4444, Rgb332, Indexed,
    Edges,           // channels at both ends of the word
    Overlap,         // red and green share bits
    NonContiguous,   // red in two runs
    Wide16,          // red past 16 bits
    Wide8,           // red past 8 bits
    AlphaOverlap,    // alpha on blue
    AlphaNonContiguous, AlphaWide,  // alpha in two runs, past the bits: the library's choice
    Bits0, Bits15, Bits64, BitsNegative, BitsMin, Bits33,
    Indexed16, Indexed32,  // no masks at more than 8 bits
    AlphaOnly, NoRed, Rgb24Alpha32, BitsMax,
    Count
};

inline constexpr FormatMasks kFormats[] = {
    {32, 0xFF0000, 0xFF00, 0xFF, 0},              {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},     {32, 0xFF000000, 0xFF0000, 0xFF00, 0xFF},
    {32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}, {24, 0xFF0000, 0xFF00, 0xFF, 0},
    {24, 0xFF, 0xFF00, 0xFF0000, 0},              {16, 0xF800, 0x7E0, 0x1F, 0},
    {16, 0x7C00, 0x3E0, 0x1F, 0x8000},            {16, 0xF00, 0xF0, 0xF, 0xF000},
    {8, 0xE0, 0x1C, 0x03, 0},                     {8, 0, 0, 0, 0},
    {32, 0x80000000, 0x40000000, 0x1, 0},         {32, 0xFF0000, 0xFF0000, 0xFF, 0},
    {32, 0xF0F000, 0xFF, 0xF00, 0},               {16, 0x1F800, 0x7E0, 0x1F, 0},
    {8, 0x1E0, 0x1C, 0x3, 0},                     {32, 0xFF0000, 0xFF00, 0xFF, 0xFF},
    {32, 0xFF0000, 0xFF00, 0xFF, 0xA5000000},     {16, 0xF800, 0x7E0, 0x1F, 0x10000},
    {0, 0xFF0000, 0xFF00, 0xFF, 0},               {15, 0x7C00, 0x3E0, 0x1F, 0},
    {64, 0xFF0000, 0xFF00, 0xFF, 0},              {-32, 0xFF0000, 0xFF00, 0xFF, 0},
    {INT32_MIN, 0xFF0000, 0xFF00, 0xFF, 0},       {33, 0xFF0000, 0xFF00, 0xFF, 0},
    {16, 0, 0, 0, 0},                             {32, 0, 0, 0, 0},
    {8, 0, 0, 0, 0xFF},                           {32, 0, 0xFF00, 0xFF, 0},
    {24, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},     {INT32_MAX, 0xFF0000, 0xFF00, 0xFF, 0}};
static_assert(sizeof kFormats / sizeof kFormats[0] == size_t(Fmt::Count));

// The mutation byte after the kFormats pick: without kMutate the entry is
// used as it is; with it, each flagged field is replaced, in this order: the
// bits by a kFormatBits pick, each mask by a mutated one (mutateMask()).
constexpr uint8_t kMutateBits = 0x01;
constexpr uint8_t kMutateRed = 0x02;
constexpr uint8_t kMutateGreen = 0x04;
constexpr uint8_t kMutateBlue = 0x08;
constexpr uint8_t kMutate = 0x10;
constexpr uint8_t kMutateAlpha = 0x20;

// How mutateMask() replaces a mask: the byte % kMaskChangeCount, then the
// change's own bytes.
enum class MaskChange : uint8_t {
    Value,   // four bytes, little-endian
    Up,      // shifted up one bit
    Down,    // shifted down one bit
    Invert,
    Clear,
    Run,     // one run: its length - 1 (% 32), then its lowest bit (% 32)
    Count
};
constexpr uint8_t kMaskChangeCount = uint8_t(MaskChange::Count);

inline constexpr int32_t kFormatBits[] = {8, 16, 24, 32, 0, 1, 15, 31, 33, 64, -8, INT32_MIN, INT32_MAX, 48};

// ------------------------------------------------------------ surfaces' pixels

// The fill byte of SurfaceLock and WriteAgain, % 4; a pattern's seed is the
// byte >> 2.
constexpr uint8_t kFillNone = 0;
constexpr uint8_t kFillZero = 1;
constexpr uint8_t kFillOnes = 2;
constexpr uint8_t kFillPattern = 3;
constexpr uint8_t fillPattern(uint8_t seed) { return uint8_t(seed << 2 | kFillPattern); }

// ------------------------------------------------------------ consoles

inline constexpr int32_t kModeIndexes[] = {0, 1, 2, 3, 0, 1, 5, 100, -1, INT32_MIN, INT32_MAX, 7};
inline constexpr int32_t kKeyCodes[] = {'a', 27, 13, ' ', 0x40000052, 1, INT32_MAX, 'z'};

// ShownFrame's room for an open console: a byte whose low two bits are not
// zero makes it the console's pixels plus a kShownDelta pick, otherwise the
// next byte is the room. For a console that is not open: an odd byte 0, an
// even one kShownClosedRoom.
inline constexpr int32_t kShownDelta[] = {0, 0, 1, -1, 7};
constexpr int32_t kShownClosedRoom = 1024;

// Typical: a byte of these flags, the width - 1 (% kTypicalWidthLimit), the
// height - 1 (% kTypicalHeightLimit), with kTypicalMode the mode's index
// (% 4), then the surface's fill byte.
constexpr uint8_t kTypicalFullscreen = 1;  // no "windowed output"
constexpr uint8_t kTypicalMode = 2;        // lists a mode
constexpr uint8_t kTypicalShown = 4;       // reads the shown frame back
constexpr int kTypicalWidthLimit = 160;
constexpr int kTypicalHeightLimit = 120;

// ------------------------------------------------------------ second thread

// Burst: the script's length - 1 (% kBurstScriptLimit), the script, then the
// number of main-thread steps it runs for - 1 (% kBurstStepsLimit). Each
// script byte b runs job b % kBurstJobCount with argument b / kBurstJobCount.
constexpr int kBurstScriptLimit = 4;
constexpr int kBurstStepsLimit = 8;
enum class BurstJob : uint8_t {
    SurfaceCycle,  // argument bit 0: RGB565 instead of XRGB; the size comes from the rest
    ModeListing,   // argument % 4 + 1 modes
    ConsoleCycle,  // kBurst... flags
    Count
};
constexpr uint8_t kBurstJobCount = uint8_t(BurstJob::Count);
constexpr uint8_t kBurstReadShown = 1;
constexpr uint8_t kBurstKey = 2;
constexpr uint8_t kBurstClose = 4;

}  // namespace nvl_fuzz
