// SurfaceCopy + ConsoleUpdate show what was copied: format conversion
// between direct formats and nearest-neighbour scaling, read back as the
// window shows it (NvlInternal_ShownFrame, XRGB8888).
#include <bit>
#include <cstring>

#include "core_support.hpp"

using namespace coretest;

namespace {

// One pixel format as FormatCreate takes it: bits per pixel, then the channel masks, with an alpha
// mask of 0 for none. The name becomes part of a test's name, so it may hold only letters, digits
// and underscores.
struct Fmt {
    const char* name;
    int32_t bits;
    uint32_t r, g, b, a;
};

const Fmt kXrgb{"xrgb8888", 32, kRed, kGreen, kBlue, 0};
const Fmt kArgb{"argb8888", 32, kRed, kGreen, kBlue, 0xFF000000};
// The colours sit in the top three bytes and the lowest byte is unused, so a conversion that
// assumes blue at bit 0 fails here.
const Fmt kBgrx{"bgrx8888", 32, 0x0000FF00, 0x00FF0000, 0xFF000000, 0};
const Fmt kAbgr{"abgr8888", 32, kBlue, kGreen, kRed, 0xFF000000};
const Fmt kRgb24{"rgb888", 24, kRed, kGreen, kBlue, 0};
const Fmt kBgr24{"bgr888", 24, kBlue, kGreen, kRed, 0};
const Fmt k565{"rgb565", 16, 0xF800, 0x07E0, 0x001F, 0};
const Fmt k1555{"argb1555", 16, 0x7C00, 0x03E0, 0x001F, 0x8000};
const Fmt k444{"xrgb4444", 16, 0x0F00, 0x00F0, 0x000F, 0};
const Fmt k332{"rgb332", 8, 0xE0, 0x1C, 0x03, 0};
const Fmt k2101010{"argb2101010", 32, 0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000};

// The number of set bits equals the channel's width because the bits of each mask are contiguous.
int bitsOf(uint32_t mask) { return std::popcount(mask); }
// countr_zero(0) would be 32, and shifting a 32-bit value by that much is undefined, so an empty
// mask gives 0.
int shiftOf(uint32_t mask) { return mask ? std::countr_zero(mask) : 0; }

// A channel of `bits` bits from an 8-bit value: its top bits.
uint32_t narrow(uint32_t v8, int bits) { return bits >= 8 ? v8 << (bits - 8) | (v8 >> (16 - bits)) : v8 >> (8 - bits); }

// The same channel value at another width: low bits dropped or top bits repeated.
uint32_t rewidth(uint32_t v, int from, int to) {
    if (to <= from) return v >> (from - to);
    uint32_t out = v;
    // Appends the value's top bits until the new width is full. For 0x10 from 5 to 8 bits, one
    // pass takes 3 bits: 10000 then 100, which is 0x84. A 1-bit channel needs seven passes.
    for (int have = from; have < to;) {
        int take = std::min(from, to - have);
        out = out << take | v >> (from - take);
        have += take;
    }
    return out;
}

// The test colour of pixel (x, y): every channel takes many values.
void colour(int32_t x, int32_t y, uint32_t& r, uint32_t& g, uint32_t& b) {
    // Each channel has its own steps in x and y, so swapped channels, a shifted column or a wrong
    // row stride change the values. Pixel (0, 0) is 0, 40, 7.
    r = uint32_t(x * 37 + y * 11) & 0xFF;
    g = uint32_t(x * 5 + y * 71 + 40) & 0xFF;
    b = uint32_t((x ^ y) * 29 + 7) & 0xFF;
}

// Writes exactly `bytes` bytes, so a 24-bit pixel leaves its neighbour alone.
void put(unsigned char* p, int bytes, uint32_t v) {
    for (int i = 0; i < bytes; ++i) p[i] = (unsigned char)(v >> (8 * i));  // little-endian, as the CPU stores it
}

// Builds the pixel without the library's converter, so the expected values stay independent of it.
// For rgb565 the colour 0, 40, 7 becomes 0, 10, 0, and 10 << 5 is 0x0140. Channels of 10 bits
// repeat their top bits: 0x80 becomes 0x202.
uint32_t pack(const Fmt& f, uint32_t r8, uint32_t g8, uint32_t b8) {
    uint32_t v = narrow(r8, bitsOf(f.r)) << shiftOf(f.r) | narrow(g8, bitsOf(f.g)) << shiftOf(f.g) |
                 narrow(b8, bitsOf(f.b)) << shiftOf(f.b);
    return v | f.a;  // opaque
}

// Fills a surface of `f` with the test colours.
SurfaceHandle patterned(const Fmt& f, int32_t w, int32_t h) {
    FormatHandle format = FormatCreate(f.bits, f.r, f.g, f.b, f.a);
    SurfaceHandle s = SurfaceCreate(w, h, format);
    EXPECT_EQ(FormatDestroy(format), 1);  // the surface keeps its own copy
    auto* p = static_cast<unsigned char*>(SurfaceLock(s));
    EXPECT_NE(p, nullptr);
    const int bytes = f.bits / 8;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint32_t r, g, b;
            colour(x, y, r, g, b);
            // Rows follow each other without padding: at 37 pixels of rgb888, row 1 starts at byte
            // 111, not at a multiple of four.
            put(p + (size_t(y) * size_t(w) + size_t(x)) * size_t(bytes), bytes, pack(f, r, g, b));
        }
    EXPECT_EQ(SurfaceUnlock(s), 1);
    return s;
}

// Opens a windowed console of w x h in format `f`. The size is set through options before
// ConsoleOpen, which takes no size itself; the caller destroys the console.
ConsoleHandle open(const Fmt& f, int32_t w, int32_t h) {
    FormatHandle format = FormatCreate(f.bits, f.r, f.g, f.b, f.a);
    ConsoleHandle c = ConsoleCreate();
    EXPECT_EQ(ConsoleOption(c, "windowed output"), 1);
    EXPECT_EQ(ConsoleOption(c, ("default width " + std::to_string(w)).c_str()), 1);
    EXPECT_EQ(ConsoleOption(c, ("default height " + std::to_string(h)).c_str()), 1);
    EXPECT_EQ(ConsoleOpen(c, "copy", format, 0), 1);
    EXPECT_EQ(FormatDestroy(format), 1);  // so does the console
    return c;
}

std::vector<uint32_t> shown(ConsoleHandle c, int32_t w, int32_t h) {
    // The buffer is 16 pixels longer than the frame, so the returned count must be the frame's
    // size and not the buffer's. Pixels the call leaves unwritten keep the filler and fail the
    // comparison.
    std::vector<uint32_t> frame(size_t(w) * size_t(h) + 16, 0xDEADBEEF);
    EXPECT_EQ(NvlInternal_ShownFrame(c, frame.data(), int32_t(frame.size())), w * h);
    frame.resize(size_t(w) * size_t(h));
    return frame;
}

// Compares the shown frame with the surface's colours as the console's
// format holds them, channel by channel at the console's channel width (the
// window's own widening to 8 bits is not this library's to fix).
void expectShows(const std::vector<uint32_t>& frame, const Fmt& from, const Fmt& to, int32_t sw, int32_t sh,
                 int32_t cw, int32_t ch) {
    // Stops after five bad pixels, so that a wholly wrong frame does not flood the log.
    int bad = 0;
    for (int32_t y = 0; y < ch && bad < 5; ++y)
        for (int32_t x = 0; x < cw && bad < 5; ++x) {
            // The surface pixel at or below the scaled position. From 3 columns to 64, x = 21
            // still reads column 0 (63 / 64) and x = 22 reads column 1 (66 / 64). The product is
            // taken in 64 bits so that it cannot overflow.
            const int32_t sx = int32_t(int64_t(x) * sw / cw), sy = int32_t(int64_t(y) * sh / ch);
            uint32_t c8[3];
            colour(sx, sy, c8[0], c8[1], c8[2]);
            const uint32_t fromMasks[3] = {from.r, from.g, from.b}, toMasks[3] = {to.r, to.g, to.b};
            const uint32_t pixel = frame[size_t(y) * size_t(cw) + size_t(x)];
            for (int i = 0; i < 3; ++i) {
                // The shown frame has 8 bits per channel, so a wider console channel is compared
                // at 8.
                const int fb = bitsOf(fromMasks[i]), tb = std::min(bitsOf(toMasks[i]), 8);
                // Goes through the surface's width first, since bits lost there cannot come back:
                // red 0x87 in rgb565 is held as 0x10 and is expected as 0x84 on an 8-bit console.
                const uint32_t want = rewidth(narrow(c8[i], fb), fb, tb);
                // Red, green and blue lie at bits 16, 8 and 0 of the shown pixel. Only the top
                // `tb` bits count, which ignores how the window filled the rest.
                const uint32_t got = ((pixel >> (16 - 8 * i)) & 0xFF) >> (8 - tb);
                if (want != got) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << "rgb"[i] << ": shown "
                                  << std::hex << pixel << ", want channel " << want << " at " << std::dec << tb
                                  << " bits";
                    ++bad;
                    // One report per pixel, even when several channels are wrong.
                    break;
                }
            }
        }
}

// Surface format and size against console format and size; `sw` x `sh` is the surface, `cw` x `ch`
// the console.
struct CopyCase {
    Fmt surface, console;
    int32_t sw, sh, cw, ch;
};

// Both formats and sizes go into the name, as in rgb565_50x30_to_xrgb8888_64x48, because names
// within a suite must be unique.
std::string caseName(const ::testing::TestParamInfo<CopyCase>& info) {
    const CopyCase& c = info.param;
    return std::string(c.surface.name) + "_" + std::to_string(c.sw) + "x" + std::to_string(c.sh) + "_to_" +
           c.console.name + "_" + std::to_string(c.cw) + "x" + std::to_string(c.ch);
}

// GoogleTest finds this by argument-dependent lookup and prints it for a failing case, in place of
// the struct's raw bytes.
void PrintTo(const CopyCase& c, std::ostream* out) {
    *out << c.surface.name << " " << c.sw << "x" << c.sh << " -> " << c.console.name << " " << c.cw << "x" << c.ch;
}

// CoreTest supplies the fixture and WithParamInterface adds GetParam, so plain TEST_F tests can
// share the same fixture.
class Copy : public CoreTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(Copy, ConsoleShowsTheConvertedSurface) {
    const CopyCase& c = GetParam();
    SurfaceHandle s = patterned(c.surface, c.sw, c.sh);
    ConsoleHandle console = open(c.console, c.cw, c.ch);
    EXPECT_EQ(SurfaceCopy(s, console), 1);
    EXPECT_EQ(ConsoleUpdate(console), 1);
    expectShows(shown(console, c.cw, c.ch), c.surface, c.console, c.sw, c.sh, c.cw, c.ch);
    EXPECT_EQ(SurfaceDestroy(s), 1);
    EXPECT_EQ(ConsoleDestroy(console), 1);
    // Comes after the destroy calls, so that a report from those counts too.
    expectNoReport();
}

// Same sizes (odd ones, so that row strides matter) for the conversions.
INSTANTIATE_TEST_SUITE_P(
    Convert, Copy,
    ::testing::Values(CopyCase{kXrgb, kXrgb, 37, 23, 37, 23}, CopyCase{kArgb, kXrgb, 37, 23, 37, 23},
                      CopyCase{kXrgb, kArgb, 37, 23, 37, 23}, CopyCase{kXrgb, kBgrx, 37, 23, 37, 23},
                      CopyCase{kAbgr, kXrgb, 37, 23, 37, 23}, CopyCase{kXrgb, kRgb24, 37, 23, 37, 23},
                      CopyCase{kRgb24, kXrgb, 37, 23, 37, 23}, CopyCase{kBgr24, kRgb24, 37, 23, 37, 23},
                      CopyCase{kBgr24, k565, 37, 23, 37, 23}, CopyCase{k565, kXrgb, 37, 23, 37, 23},
                      CopyCase{kXrgb, k565, 37, 23, 37, 23}, CopyCase{k565, k565, 37, 23, 37, 23},
                      CopyCase{k1555, kArgb, 37, 23, 37, 23}, CopyCase{k444, kRgb24, 37, 23, 37, 23},
                      CopyCase{k332, kXrgb, 37, 23, 37, 23}, CopyCase{kXrgb, k332, 37, 23, 37, 23},
                      CopyCase{k2101010, kXrgb, 37, 23, 37, 23},
                      // Rows longer than the converter's chunks of 256 pixels.
                      CopyCase{kXrgb, kRgb24, 601, 5, 601, 5}, CopyCase{kRgb24, k565, 513, 3, 513, 3}),
    caseName);

// Nearest-neighbour scaling: up, down, by uneven factors, with and without a
// conversion on the way.
INSTANTIATE_TEST_SUITE_P(
    Scale, Copy,
    ::testing::Values(CopyCase{kXrgb, kXrgb, 16, 12, 64, 48}, CopyCase{kXrgb, kXrgb, 200, 150, 50, 40},
                      CopyCase{kXrgb, kXrgb, 3, 7, 64, 48}, CopyCase{kXrgb, kXrgb, 1, 1, 17, 9},
                      CopyCase{k565, kXrgb, 50, 30, 64, 48}, CopyCase{kRgb24, kBgrx, 640, 480, 61, 47},
                      CopyCase{kXrgb, kRgb24, 20, 100, 100, 20}, CopyCase{k565, kXrgb, 100, 10, 517, 13}),
    caseName);

TEST_F(CoreTest, UpdateBeforeAnyCopyShowsBlackAndReopenStartsBlack) {
    const int32_t w = 20, h = 10;
    ConsoleHandle c = open(kXrgb, w, h);
    EXPECT_EQ(ConsoleUpdate(c), 1);
    EXPECT_EQ(shown(c, w, h), std::vector<uint32_t>(size_t(w * h), 0u));

    SurfaceHandle s = patterned(kXrgb, w, h);
    EXPECT_EQ(SurfaceCopy(s, c), 1);
    EXPECT_EQ(ConsoleUpdate(c), 1);
    // Proves that the copy did reach the window; without it the black frame after reopening would
    // say nothing.
    EXPECT_NE(shown(c, w, h), std::vector<uint32_t>(size_t(w * h), 0u));
    EXPECT_EQ(ConsoleClose(c), 1);
    FormatHandle f = FormatCreate(32, kRed, kGreen, kBlue, 0);
    // The options are not set again: the frame read below must still be w x h, so the size has to
    // outlast the close.
    EXPECT_EQ(ConsoleOpen(c, "again", f, 0), 1);
    EXPECT_EQ(ConsoleUpdate(c), 1);
    EXPECT_EQ(shown(c, w, h), std::vector<uint32_t>(size_t(w * h), 0u));
    EXPECT_EQ(SurfaceDestroy(s), 1);
    EXPECT_EQ(ConsoleDestroy(c), 1);
    EXPECT_EQ(FormatDestroy(f), 1);
    expectNoReport();
}

// The copy is taken at SurfaceCopy: writing the surface afterwards changes
// nothing shown until the next copy.
TEST_F(CoreTest, CopyTakesThePixelsAtTheCall) {
    const int32_t w = 8, h = 8;
    ConsoleHandle c = open(kXrgb, w, h);
    SurfaceHandle s = patterned(kXrgb, w, h);
    EXPECT_EQ(SurfaceCopy(s, c), 1);
    auto* p = static_cast<uint32_t*>(SurfaceLock(s));
    // Filling w * h pixels in one run works because the rows have no padding.
    std::fill(p, p + w * h, 0x00FFFFFFu);
    EXPECT_EQ(SurfaceUnlock(s), 1);
    EXPECT_EQ(ConsoleUpdate(c), 1);
    // Still the pattern, although the surface is white by now and the update came after the write.
    expectShows(shown(c, w, h), kXrgb, kXrgb, w, h, w, h);
    EXPECT_EQ(SurfaceCopy(s, c), 1);
    EXPECT_EQ(ConsoleUpdate(c), 1);
    // The second copy brings the white in, which shows that the write did reach the surface.
    EXPECT_EQ(shown(c, w, h), std::vector<uint32_t>(size_t(w * h), 0x00FFFFFFu));
    EXPECT_EQ(SurfaceDestroy(s), 1);
    EXPECT_EQ(ConsoleDestroy(c), 1);
    expectNoReport();
}

}  // namespace
