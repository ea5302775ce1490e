// Formats, surfaces, consoles, modes and keys on their good paths, and what
// a failed call leaves behind.
#include <climits>
#include <cstring>
#include <set>

#include "core_support.hpp"

using namespace coretest;

namespace {

// One row of the format table: the arguments for FormatCreate, and in direct the answer
// FormatDirect must give. The only row expecting false is the one whose four masks are all zero.
struct FormatCase {
    const char* name;
    int32_t bits;
    uint32_t r, g, b, a;
    bool direct;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// FormatCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

// CoreTest is already a test fixture, so only WithParamInterface is added, which supplies
// GetParam. TEST_P needs both.
class Formats : public CoreTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(Formats, QueriesGiveBackWhatWasMade) {
    const FormatCase& c = GetParam();
    FormatHandle f = FormatCreate(c.bits, c.r, c.g, c.b, c.a);
    // Zero is the handle of a failed create, so going on would only test queries on nothing.
    ASSERT_NE(f, 0u);
    EXPECT_EQ(FormatBits(f), c.bits);
    EXPECT_EQ(FormatRedMask(f), c.r);
    EXPECT_EQ(FormatGreenMask(f), c.g);
    EXPECT_EQ(FormatBlueMask(f), c.b);
    EXPECT_EQ(FormatAlphaMask(f), c.a);
    // FormatDirect answers with an integer, so it is reduced to a bool before it is compared.
    EXPECT_EQ(FormatDirect(f) != 0, c.direct);
    EXPECT_EQ(FormatDestroy(f), 1);
    expectNoReport();
}

// The rows vary what a mask may look like. gaps444 leaves the top four of its 16 bits unused,
// onebit has one-bit channels with 0x78 belonging to none, and r10g10b10 has channels wider than a
// byte. Depth alone does not make a format indexed: rgb332 and indexed8 both have 8 bits and
// differ only in their masks. The names become part of the test names, so they must be unique and
// without punctuation.
INSTANTIATE_TEST_SUITE_P(Valid, Formats,
                         ::testing::Values(FormatCase{"xrgb8888", 32, kRed, kGreen, kBlue, 0, true},
                                           FormatCase{"argb8888", 32, kRed, kGreen, kBlue, 0xFF000000, true},
                                           FormatCase{"rgba8888", 32, 0xFF000000, 0x00FF0000, 0x0000FF00, 0xFF, true},
                                           FormatCase{"bgrx8888", 32, 0x0000FF00, 0x00FF0000, 0xFF000000, 0, true},
                                           FormatCase{"r10g10b10", 32, 0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000, true},
                                           FormatCase{"rgb888", 24, kRed, kGreen, kBlue, 0, true},
                                           FormatCase{"bgr888", 24, kBlue, kGreen, kRed, 0, true},
                                           FormatCase{"rgb565", 16, 0xF800, 0x07E0, 0x001F, 0, true},
                                           FormatCase{"argb1555", 16, 0x7C00, 0x03E0, 0x001F, 0x8000, true},
                                           FormatCase{"gaps444", 16, 0x0F00, 0x00F0, 0x000F, 0, true},
                                           FormatCase{"rgb332", 8, 0xE0, 0x1C, 0x03, 0, true},
                                           FormatCase{"onebit", 8, 0x04, 0x02, 0x01, 0x80, true},
                                           FormatCase{"indexed8", 8, 0, 0, 0, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreTest, HandlesAreDistinctTaggedAndNeverReused) {
    std::set<uint32_t> seen;
    // Everything is destroyed at the end of each round, which gives the library the chance to hand
    // an old value out again. One set holds all three kinds across all rounds, so the 300 handles
    // must differ from each other whatever their kind.
    for (int i = 0; i < 100; ++i) {
        FormatHandle f = FormatCreate(32, kRed, kGreen, kBlue, 0);
        SurfaceHandle s = SurfaceCreate(1, 1, f);
        ConsoleHandle c = ConsoleCreate();
        for (uint32_t h : {f, s, c}) {
            EXPECT_NE(h, 0u);
            // insert reports false in second when the value is already in the set, which is how a
            // repeat shows.
            EXPECT_TRUE(seen.insert(h).second) << "handle " << hex(h) << " given out twice";
        }
        EXPECT_EQ(SurfaceDestroy(s), 1);
        EXPECT_EQ(FormatDestroy(f), 1);
        EXPECT_EQ(ConsoleDestroy(c), 1);
    }
    expectNoReport();
}

// One surface size with the format to make it in. bits must be a multiple of 8, because the test
// works out the byte count from bits / 8.
struct SurfaceCase {
    int32_t width, height, bits;
    uint32_t r, g, b, a;
};

void PrintTo(const SurfaceCase& c, std::ostream* out) {
    *out << c.width << "x" << c.height << " at " << c.bits << " bits";
}

class Surfaces : public CoreTest, public ::testing::WithParamInterface<SurfaceCase> {};

TEST_P(Surfaces, SizedZeroFilledAlignedAndWritable) {
    const SurfaceCase& c = GetParam();
    FormatHandle f = FormatCreate(c.bits, c.r, c.g, c.b, c.a);
    SurfaceHandle s = SurfaceCreate(c.width, c.height, f);
    ASSERT_NE(s, 0u);
    EXPECT_EQ(FormatDestroy(f), 1);  // the surface keeps its own copy
    EXPECT_EQ(SurfaceWidth(s), c.width);
    EXPECT_EQ(SurfaceHeight(s), c.height);
    auto* p = static_cast<unsigned char*>(SurfaceLock(s));
    ASSERT_NE(p, nullptr);
    // The low six bits of the address must be zero, that is, the pixels start on a 64-byte
    // boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    // Rows follow each other without padding: 7 by 3 at 16 bits is 7 * 3 * 2 = 42 bytes. Each
    // factor is widened first so that the product is computed in size_t.
    const size_t bytes = size_t(c.width) * size_t(c.height) * size_t(c.bits / 8);
    size_t nonZero = 0;
    // Counting the bytes that are not zero gives one failure with a total instead of one failure
    // per byte.
    for (size_t i = 0; i < bytes; ++i) nonZero += p[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    std::memset(p, 0xA5, bytes);  // rows are exactly width pixels: the sanitizer build checks the bound
    EXPECT_EQ(SurfaceUnlock(s), 1);
    EXPECT_EQ(SurfaceLock(s), p) << "the pixels stay where they are";
    // The last byte still holds the pattern after an unlock and a new lock, so the contents are
    // kept along with the address.
    EXPECT_EQ(p[bytes - 1], 0xA5);
    EXPECT_EQ(SurfaceUnlock(s), 1);
    EXPECT_EQ(SurfaceDestroy(s), 1);
    expectNoReport();
}

// The small odd sizes give rows of 9, 14 and 5 bytes, none a multiple of four, where a hidden row
// padding would matter. The 16384 rows stretch one side at a time.
INSTANTIATE_TEST_SUITE_P(Sizes, Surfaces,
                         ::testing::Values(SurfaceCase{1, 1, 32, kRed, kGreen, kBlue, 0},
                                           SurfaceCase{3, 5, 24, kRed, kGreen, kBlue, 0},
                                           SurfaceCase{7, 3, 16, 0xF800, 0x07E0, 0x001F, 0},
                                           SurfaceCase{5, 5, 8, 0xE0, 0x1C, 0x03, 0},
                                           SurfaceCase{640, 480, 32, kRed, kGreen, kBlue, 0xFF000000},
                                           SurfaceCase{16384, 1, 32, kRed, kGreen, kBlue, 0},
                                           SurfaceCase{1, 16384, 24, kRed, kGreen, kBlue, 0},
                                           SurfaceCase{16384, 64, 8, 0xE0, 0x1C, 0x03, 0}));

TEST_F(CoreTest, LockedSurfaceSurvivesAFailedDestroy) {
    FormatHandle f = FormatCreate(32, kRed, kGreen, kBlue, 0);
    SurfaceHandle s = SurfaceCreate(16, 16, f);
    auto* p = static_cast<uint32_t*>(SurfaceLock(s));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(SurfaceDestroy(s), 0);
    EXPECT_EQ(SurfaceLock(s), nullptr);
    // Both refused calls must have reported, in this order. The reports are used up here: the next
    // expectReports in this test lists only what came later.
    expectReports({"SurfaceDestroy: surface " + hex(s) + " is locked (unlock it before destroying it)",
                   "SurfaceLock: surface " + hex(s) + " is already locked"});
    // 256 is the 16 by 16 pixels. Writing through the old pointer shows that the refused destroy
    // did not release the memory.
    for (int i = 0; i < 256; ++i) p[i] = 0x123456;  // still ours, still locked once
    EXPECT_EQ(SurfaceWidth(s), 16);
    EXPECT_EQ(SurfaceUnlock(s), 1);
    // The first unlock was enough, so the refused second lock did not add to a count.
    EXPECT_EQ(SurfaceUnlock(s), 0);
    expectReports({"SurfaceUnlock: surface " + hex(s) + " is not locked"});
    EXPECT_EQ(SurfaceDestroy(s), 1);
    EXPECT_EQ(FormatDestroy(f), 1);
}

// A console opened windowed at a small size.
ConsoleHandle openConsole(FormatHandle f, int32_t w = 64, int32_t h = 48) {
    // The checks here are EXPECT and not ASSERT because googletest's ASSERT macros return without
    // a value, which a function with a result cannot do. The handle is therefore returned even if
    // a step failed.
    ConsoleHandle c = ConsoleCreate();
    // The options have to come before ConsoleOpen, since a change made later waits for the next
    // open.
    EXPECT_EQ(ConsoleOption(c, "windowed output"), 1);
    EXPECT_EQ(ConsoleOption(c, ("default width " + std::to_string(w)).c_str()), 1);
    EXPECT_EQ(ConsoleOption(c, ("default height " + std::to_string(h)).c_str()), 1);
    EXPECT_EQ(ConsoleOpen(c, "objects", f, 0), 1);
    return c;
}

TEST_F(CoreTest, OptionsTakeEffectAtTheNextOpen) {
    FormatHandle f = FormatCreate(32, kRed, kGreen, kBlue, 0);
    ConsoleHandle c = ConsoleCreate();
    EXPECT_EQ(ConsoleOption(c, "windowed output"), 1);
    EXPECT_EQ(ConsoleOption(c, "default width 100"), 1);
    // The leading zero does not mean octal: 0100 is read as 100, not 64, as the height check below
    // shows.
    EXPECT_EQ(ConsoleOption(c, "default height 0100"), 1);
    EXPECT_EQ(ConsoleOption(c, "default width 0"), 0);  // fails, keeps 100
    expectReports({"ConsoleOption: option \"default width 0\": width 0 is out of range (1 to 16384)"});
    // A null title is accepted.
    EXPECT_EQ(ConsoleOpen(c, nullptr, f, 0), 1);
    EXPECT_EQ(ConsoleWidth(c), 100);
    EXPECT_EQ(ConsoleHeight(c), 100);
    EXPECT_EQ(ConsoleOption(c, "default width 32"), 1);  // for the next open
    EXPECT_EQ(ConsoleWidth(c), 100);
    EXPECT_EQ(ConsoleClose(c), 1);
    EXPECT_EQ(ConsoleOpen(c, "again", f, 3), 1);
    // Options outlive a close. The width of 32 set while the console was open applies now, and the
    // height of 100 from before the first open still holds.
    EXPECT_EQ(ConsoleWidth(c), 32);
    EXPECT_EQ(ConsoleHeight(c), 100);
    EXPECT_EQ(ConsoleDestroy(c), 1);  // closes it
    EXPECT_EQ(FormatDestroy(f), 1);
    expectNoReport();
}

TEST_F(CoreTest, DefaultConsoleIs640By480) {
    // Fullscreen by default; the offscreen driver has a desktop to fill.
    FormatHandle f = FormatCreate(32, kRed, kGreen, kBlue, 0);
    ConsoleHandle c = ConsoleCreate();
    EXPECT_EQ(ConsoleOpen(c, "default", f, 0), 1);
    EXPECT_EQ(ConsoleWidth(c), 640);
    EXPECT_EQ(ConsoleHeight(c), 480);
    EXPECT_EQ(ConsoleDestroy(c), 1);
    EXPECT_EQ(FormatDestroy(f), 1);
    expectNoReport();
}

TEST_F(CoreTest, FailedOpenLeavesTheConsoleClosed) {
    FormatHandle indexed = FormatCreate(8, 0, 0, 0, 0);
    FormatHandle f = FormatCreate(16, 0xF800, 0x07E0, 0x001F, 0);
    ConsoleHandle c = ConsoleCreate();
    EXPECT_EQ(ConsoleOption(c, "windowed output"), 1);
    // Each refused open adds one report, and asking the width of the closed console adds the
    // third.
    EXPECT_EQ(ConsoleOpen(c, "t", indexed, 0), 0);
    EXPECT_EQ(ConsoleOpen(c, "t", f, -2), 0);
    EXPECT_EQ(ConsoleWidth(c), 0);
    expectReports({"ConsoleOpen: format " + hex(indexed) + " is indexed; a console needs a direct format",
                   "ConsoleOpen: pages must be 0 (the default) or more, not -2",
                   "ConsoleWidth: console " + hex(c) + " is not open"});
    // The same console opens after two failures, so a refused open leaves nothing behind that
    // blocks the next one.
    EXPECT_EQ(ConsoleOpen(c, "t", f, 0), 1);
    EXPECT_EQ(FormatDestroy(f), 1);  // the console keeps its own copy
    // No size was set, so the default width holds for a windowed console too.
    EXPECT_EQ(ConsoleWidth(c), 640);
    EXPECT_EQ(ConsoleUpdate(c), 1);
    EXPECT_EQ(ConsoleDestroy(c), 1);
    EXPECT_EQ(FormatDestroy(indexed), 1);
    expectNoReport();
}

TEST_F(CoreTest, EveryPageCountOpensTheSameConsole) {
    // pages has no meaning yet: any count of 0 or more gives one back
    // buffer, shown whole, and showing it again shows it again.
    FormatHandle f = FormatCreate(32, kRed, kGreen, kBlue, 0);
    SurfaceHandle s = SurfaceCreate(8, 8, f);
    auto* p = static_cast<uint32_t*>(SurfaceLock(s));
    ASSERT_NE(p, nullptr);
    // The 64 values all differ, so a moved or swapped pixel would show. The largest is 63 *
    // 0x030507 = 0xBE3CB9, which leaves the top byte zero.
    for (uint32_t i = 0; i < 64; ++i) p[i] = i * 0x030507u;
    // Copied while the surface is still locked, because p is only ours to read until the unlock.
    const std::vector<uint32_t> pixels(p, p + 64);
    // The unlock must come before SurfaceCopy, which reports a locked surface.
    ASSERT_EQ(SurfaceUnlock(s), 1);
    for (int32_t pages : {0, 1, 2, 3, 100, INT32_MAX}) {
        SCOPED_TRACE("pages " + std::to_string(pages));
        ConsoleHandle c = ConsoleCreate();
        ASSERT_EQ(ConsoleOption(c, "windowed output"), 1);
        // The console gets the size of the surface, 8 by 8, so the shown frame can be compared
        // pixel for pixel.
        ASSERT_EQ(ConsoleOption(c, "default width 8"), 1);
        ASSERT_EQ(ConsoleOption(c, "default height 8"), 1);
        ASSERT_EQ(ConsoleOpen(c, "pages", f, pages), 1);
        ASSERT_EQ(SurfaceCopy(s, c), 1);
        // Nothing is copied between the two updates, so the second one passes only if showing the
        // buffer leaves its contents alone.
        for (int update = 0; update < 2; ++update) {
            ASSERT_EQ(ConsoleUpdate(c), 1);
            // A fresh zeroed vector each time, so the second comparison cannot pass on pixels left
            // from the first.
            std::vector<uint32_t> shown(64);
            ASSERT_EQ(NvlInternal_ShownFrame(c, shown.data(), 64), 64);
            EXPECT_EQ(shown, pixels) << "update " << update;
        }
        EXPECT_EQ(ConsoleDestroy(c), 1);
    }
    EXPECT_EQ(SurfaceDestroy(s), 1);
    EXPECT_EQ(FormatDestroy(f), 1);
    expectNoReport();
}

TEST_F(CoreTest, KeysQueueUntilRead) {
    FormatHandle f = FormatCreate(32, kRed, kGreen, kBlue, 0);
    ConsoleHandle c = openConsole(f);
    EXPECT_EQ(ConsoleKey(c), 0);
    EXPECT_EQ(ConsoleRead(c), 0);  // none waiting: an answer, not a misuse
    EXPECT_EQ(NvlInternal_InjectKey(c, 'a'), 1);
    EXPECT_EQ(NvlInternal_InjectKey(c, 27), 1);
    // Any nonzero value means that a key is waiting; the test does not rely on a particular one.
    EXPECT_NE(ConsoleKey(c), 0);
    EXPECT_NE(ConsoleKey(c), 0) << "asking does not take the key";
    // Keys come out in the order they went in, and each read takes one, so the queue is empty
    // after the second.
    EXPECT_EQ(ConsoleRead(c), 'a');
    EXPECT_EQ(ConsoleRead(c), 27);
    EXPECT_EQ(ConsoleKey(c), 0);
    EXPECT_EQ(ConsoleClose(c), 1);
    EXPECT_EQ(NvlInternal_InjectKey(c, 'b'), 0);  // hooks need an open console
    EXPECT_EQ(ConsoleDestroy(c), 1);
    EXPECT_EQ(FormatDestroy(f), 1);
    expectNoReport();
}

TEST_F(CoreTest, ModesAreListedOnceAndEndWithAnInvalidMode) {
    ConsoleHandle c = ConsoleCreate();
    std::vector<ModeHandle> modes;
    // The limit keeps the test from running forever should the invalid mode never come.
    for (int32_t i = 0; i < 10000; ++i) {
        ModeHandle m = ConsoleMode(c, i);
        // The end mode has a nonzero handle as well. Only ModeValid tells it from a real one.
        ASSERT_NE(m, 0u);
        if (!ModeValid(m)) break;
        modes.push_back(m);
    }
    ASSERT_FALSE(modes.empty()) << "the display has at least its current mode";
    const int32_t n = int32_t(modes.size());
    const ModeHandle end = ConsoleMode(c, n);
    EXPECT_EQ(ConsoleMode(c, n + 5), end) << "one end mode per console";
    EXPECT_EQ(ConsoleMode(c, INT32_MAX), end);
    // Counted after the modes and the end mode exist, so that the loop below can add nothing but
    // formats.
    const int32_t live = NvlInternal_LiveObjects();
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_EQ(ConsoleMode(c, i), modes[size_t(i)]) << "the same handle for the same index";
        FormatHandle f = ModeFormat(modes[size_t(i)]);
        ASSERT_NE(f, 0u);
        EXPECT_EQ(ModeFormat(modes[size_t(i)]), f) << "the mode owns one format";
        EXPECT_TRUE(FormatBits(f) == 8 || FormatBits(f) == 16 || FormatBits(f) == 24 || FormatBits(f) == 32)
            << "mode " << i << " has " << FormatBits(f) << " bits";
        // Indexed formats are let through here, since they may have no masks.
        if (FormatDirect(f)) {
            EXPECT_NE(FormatRedMask(f) | FormatGreenMask(f) | FormatBlueMask(f), 0u);
        }
    }
    // ModeFormat was called twice for each mode, yet the count may rise by only one for each: with
    // 3 modes, by 3 and not 6.
    EXPECT_EQ(NvlInternal_LiveObjects(), live + n) << "only the formats are new";
    // Handle 0 is answered with 0 and no report, unlike the handle of a destroyed mode at the end
    // of this test.
    EXPECT_EQ(ModeValid(0), 0);
    expectNoReport();

    // Another console has its own handles for the same modes.
    ConsoleHandle other = ConsoleCreate();
    // Index 0 exists because the list was checked not to be empty.
    EXPECT_NE(ConsoleMode(other, 0), modes[0]);
    EXPECT_EQ(ConsoleDestroy(other), 1);

    EXPECT_EQ(ConsoleDestroy(c), 1);  // takes its modes and their formats with it
    EXPECT_EQ(ModeValid(modes[0]), 0);
    expectReports({"ModeValid: mode " + hex(modes[0]) + " was destroyed"});
}

}  // namespace

namespace {

// The tester never releases anything, not even at exit: leaving with an
// open console, a locked surface and live formats must neither hang, crash
// nor count as a leak (the sanitizer build checks the last at exit).
TEST(Exit, WithEverythingStillOpen) {
    // In this style the child process starts the test program afresh and runs only this test,
    // instead of carrying on from a fork, which is unreliable once other threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child, so what it leaves open never reaches the other tests. It exits
    // with 0 only if at least four objects are alive: the format, the console, the surface and the
    // mode. Standard error must also match the pattern, which shows that the copy from the locked
    // surface was reported.
    EXPECT_EXIT(
        {
            FormatHandle f = FormatCreate(32, kRed, kGreen, kBlue, 0);
            ConsoleHandle c = ConsoleCreate();
            ConsoleOption(c, "windowed output");
            ConsoleOpen(c, "left open", f, 0);
            SurfaceHandle s = SurfaceCreate(64, 64, f);
            SurfaceLock(s);
            SurfaceCopy(s, c);  // locked: a report on standard error
            ConsoleUpdate(c);
            ConsoleMode(c, 0);
            std::exit(NvlInternal_LiveObjects() >= 4 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "SurfaceCopy: surface 0x[0-9A-F]{8} is locked");
}

}  // namespace
