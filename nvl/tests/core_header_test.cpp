// What nvl.h tells an application developer, held to the library: the
// version macros and LibraryVersion(), the key codes (SDL's), the memory
// layout of a pixel in every surface format, and what ConsoleWidth/Height
// answer once the size options change.
#include <SDL_keycode.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nvl_internal.h"

// Compile-time checks tie the packed version number and the key constants to their parts and to
// SDL, so a mismatch stops the build. The tests after them run the library itself, creating the
// consoles, formats and surfaces they need and destroying them at the end. The layout test is the
// longest path: it writes one pixel through a locked surface, sends it by SurfaceCopy and
// ConsoleUpdate to a console, and compares the frame read back with a colour worked out here by
// channel and widen.
static_assert(NVL_VERSION == NVL_VERSION_MAJOR * 10000 + NVL_VERSION_MINOR * 100 + NVL_VERSION_PATCH);

// The key codes are SDL's.
static_assert(NVL_KEY_BACKSPACE == SDLK_BACKSPACE && NVL_KEY_TAB == SDLK_TAB && NVL_KEY_RETURN == SDLK_RETURN &&
              NVL_KEY_ESCAPE == SDLK_ESCAPE && NVL_KEY_SPACE == SDLK_SPACE && NVL_KEY_DELETE == SDLK_DELETE);
// SDL sets bit 30 in the code of a key that has no character, so these codes cannot meet those of
// character keys such as 'a' (97).
static_assert(NVL_KEY_F1 == SDLK_F1 && NVL_KEY_F2 == SDLK_F2 && NVL_KEY_F3 == SDLK_F3 && NVL_KEY_F4 == SDLK_F4 &&
              NVL_KEY_F5 == SDLK_F5 && NVL_KEY_F6 == SDLK_F6 && NVL_KEY_F7 == SDLK_F7 && NVL_KEY_F8 == SDLK_F8 &&
              NVL_KEY_F9 == SDLK_F9 && NVL_KEY_F10 == SDLK_F10 && NVL_KEY_F11 == SDLK_F11 && NVL_KEY_F12 == SDLK_F12);
static_assert(NVL_KEY_INSERT == SDLK_INSERT && NVL_KEY_HOME == SDLK_HOME && NVL_KEY_PAGE_UP == SDLK_PAGEUP &&
              NVL_KEY_END == SDLK_END && NVL_KEY_PAGE_DOWN == SDLK_PAGEDOWN && NVL_KEY_RIGHT == SDLK_RIGHT &&
              NVL_KEY_LEFT == SDLK_LEFT && NVL_KEY_DOWN == SDLK_DOWN && NVL_KEY_UP == SDLK_UP &&
              NVL_KEY_KEYPAD_ENTER == SDLK_KP_ENTER);

TEST(Header, VersionIsTheProjectsAndTheLibraryAnswersIt) {
    EXPECT_EQ(NVL_PROJECT_VERSION_MAJOR, NVL_VERSION_MAJOR);
    EXPECT_EQ(NVL_PROJECT_VERSION_MINOR, NVL_VERSION_MINOR);
    EXPECT_EQ(NVL_PROJECT_VERSION_PATCH, NVL_VERSION_PATCH);
    // With no error procedure installed a report is a line on standard error, so an empty capture
    // means the call reported nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(NVL_VERSION, LibraryVersion());
    EXPECT_EQ("", testing::internal::GetCapturedStderr()) << "it never fails";
    EXPECT_EQ(0, NvlInternal_LiveObjects());
}

TEST(Header, KeysAreQueuedAsTheirCodes) {
    FormatHandle f = FormatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    ConsoleHandle c = ConsoleCreate();
    ASSERT_EQ(1, ConsoleOption(c, "windowed output"));
    ASSERT_EQ(1, ConsoleOpen(c, "keys", f, 0));
    // The cast gives 'a' the type of the other elements, which a braced list needs in order to be
    // looped over.
    for (int32_t key : {NVL_KEY_ESCAPE, NVL_KEY_UP, NVL_KEY_F12, int32_t('a')}) {
        // Each key is read back before the next goes in, so this checks the codes and not the
        // order of the queue.
        ASSERT_EQ(1, NvlInternal_InjectKey(c, key));
        EXPECT_EQ(key, ConsoleRead(c));
    }
    EXPECT_EQ(1, ConsoleDestroy(c));
    EXPECT_EQ(1, FormatDestroy(f));
}

namespace {

// A channel of `width` bits widened to 8 by repeating its bits, as the
// library shows narrow channels.
uint32_t widen(uint32_t value, int width) {
    // The width must be above 0, or the loop would never end. With value 22 and width 5, out is
    // 22, then 22 << 5 | 22 = 726 with 10 bits filled.
    uint32_t out = 0;
    int filled = 0;
    while (filled < 8) {
        out = out << width | value;
        filled += width;
    }
    // Keeps the top 8 of the filled bits: 726 >> 2 = 181. A channel already 8 bits wide takes one
    // pass and comes back unchanged.
    return (out >> (filled - 8)) & 0xFF;
}

uint32_t channel(uint32_t pixel, uint32_t mask) {
    // The mask must be contiguous, since its count of set bits serves as the width, and not 0, for
    // which __builtin_ctz is undefined. Mask 0x07E0 gives shift 5 and width 6.
    const int shift = __builtin_ctz(mask), width = __builtin_popcount(mask);
    return widen((pixel & mask) >> shift, width);
}

struct Layout {
    const char* name;
    int32_t bits;
    uint32_t red, green, blue;
};

}  // namespace

// A pixel written as nvl.h says (offset (y * width + x) * bytes; 16 and 32
// bits a native integer, 24 bits least significant byte first) shows the
// colour its masks give, on a console of another format.
TEST(Header, PixelsSitInMemoryAsTheHeaderSays) {
    const Layout layouts[] = {{"XRGB8888", 32, 0x00FF0000, 0x0000FF00, 0x000000FF},
                              {"BGR 32-bit", 32, 0x000000FF, 0x0000FF00, 0x00FF0000},
                              {"RGB888 packed", 24, 0x00FF0000, 0x0000FF00, 0x000000FF},
                              {"RGB565", 16, 0xF800, 0x07E0, 0x001F},
                              {"RGB332", 8, 0xE0, 0x1C, 0x03}};
    // Width and height differ, and so do x and y, so swapped coordinates would land elsewhere: the
    // pixel is number 2 * 7 + 3 = 17. It has a neighbour on both sides in its row.
    constexpr int32_t w = 7, h = 5, x = 3, y = 2;
    FormatHandle shownFormat = FormatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        // Cuts the pixel to the format's bits: 0xA5C3 for 16, 0xC3 for 8. Shifting by 32 would be
        // undefined, so 32 bits takes 0, which wraps to a full mask when 1 is subtracted.
        const uint32_t pixel = 0x00B4A5C3u & ((l.bits == 32 ? 0 : 1u << l.bits) - 1);
        FormatHandle f = FormatCreate(l.bits, l.red, l.green, l.blue, 0);
        ConsoleHandle c = ConsoleCreate();
        ASSERT_EQ(1, ConsoleOption(c, "windowed output"));
        ASSERT_EQ(1, ConsoleOption(c, ("default width " + std::to_string(w)).c_str()));
        ASSERT_EQ(1, ConsoleOption(c, ("default height " + std::to_string(h)).c_str()));
        ASSERT_EQ(1, ConsoleOpen(c, "layout", shownFormat, 0));
        SurfaceHandle s = SurfaceCreate(w, h, f);
        auto* memory = static_cast<unsigned char*>(SurfaceLock(s));
        ASSERT_NE(nullptr, memory);
        unsigned char* at = memory + (size_t(y) * w + x) * size_t(l.bits / 8);
        switch (l.bits) {
        case 32: {
            const uint32_t v = pixel;
            std::memcpy(at, &v, 4);
            break;
        }
        case 16: {
            // Narrowed first, because the first two bytes of a 32-bit integer hold its low half
            // only on a little-endian machine.
            const uint16_t v = uint16_t(pixel);
            std::memcpy(at, &v, 2);
            break;
        }
        case 24:
            at[0] = uint8_t(pixel);
            at[1] = uint8_t(pixel >> 8);
            at[2] = uint8_t(pixel >> 16);
            break;
        default: at[0] = uint8_t(pixel); break;
        }
        // SurfaceCopy refuses a locked surface, so the unlock has to come first.
        ASSERT_EQ(1, SurfaceUnlock(s));
        ASSERT_EQ(1, SurfaceCopy(s, c));
        ASSERT_EQ(1, ConsoleUpdate(c));
        // The filler is neither black nor a wanted colour, so an element the call left unwritten
        // would fail the comparisons.
        std::vector<uint32_t> shown(size_t(w) * h, 0xDEADBEEF);
        ASSERT_EQ(w * h, NvlInternal_ShownFrame(c, shown.data(), int32_t(shown.size())));
        // For RGB565 the pixel 0xA5C3 has channels 20, 46 and 3, which widen to 0xA5, 0xBA and
        // 0x18, so the wanted colour is 0x00A5BA18.
        const uint32_t want = channel(pixel, l.red) << 16 | channel(pixel, l.green) << 8 | channel(pixel, l.blue);
        EXPECT_EQ(want, shown[size_t(y) * w + x]) << std::hex << "pixel " << pixel;
        EXPECT_EQ(0u, shown[size_t(y) * w + x - 1]) << "its neighbours stay black";
        EXPECT_EQ(0u, shown[size_t(y) * w + x + 1]);
        EXPECT_EQ(1, SurfaceDestroy(s));
        EXPECT_EQ(1, ConsoleDestroy(c));
        EXPECT_EQ(1, FormatDestroy(f));
    }
    EXPECT_EQ(1, FormatDestroy(shownFormat));
}

// ConsoleWidth/Height answer the size the console was opened with: "default
// width/height" set while it is open is for the next open.
TEST(Header, ConsoleSizeIsTheOpenSizeUntilTheNextOpen) {
    FormatHandle f = FormatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    ConsoleHandle c = ConsoleCreate();
    ASSERT_EQ(1, ConsoleOption(c, "windowed output"));
    ASSERT_EQ(1, ConsoleOpen(c, "size", f, 0));
    EXPECT_EQ(640, ConsoleWidth(c)) << "640 x 480 until set";
    EXPECT_EQ(480, ConsoleHeight(c));
    ASSERT_EQ(1, ConsoleOption(c, "default width 320"));
    ASSERT_EQ(1, ConsoleOption(c, "default height 200"));
    EXPECT_EQ(640, ConsoleWidth(c));
    EXPECT_EQ(480, ConsoleHeight(c));
    ASSERT_EQ(1, ConsoleClose(c));
    // The output option is not set again, since options belong to the console and outlast its
    // closing.
    ASSERT_EQ(1, ConsoleOpen(c, "size", f, 0));
    EXPECT_EQ(320, ConsoleWidth(c));
    EXPECT_EQ(200, ConsoleHeight(c));
    EXPECT_EQ(1, ConsoleDestroy(c));
    EXPECT_EQ(1, FormatDestroy(f));
}
