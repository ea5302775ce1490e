// Tests of the SDL display engine (display.hpp), compiled into this program
// together with the engine's sources. Run under SDL's offscreen driver.
#include "display/common.hpp"
#include "display/display.hpp"
#include "display/test_support.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <random>
#include <thread>

namespace display = nvl::display;
using namespace std::chrono_literals;

namespace {

// Tests that leave out the layout run with PixelFormat's own defaults. The window is not
// fullscreen unless a test sets that afterwards.
display::WindowOptions windowed(int32_t w, int32_t h, nvl::PixelFormat layout = {}) {
    display::WindowOptions o;
    o.title = "engine test";
    o.width = w;
    o.height = h;
    o.fullscreen = false;
    o.layout = layout;
    return o;
}

// A failed open is recorded but does not stop the test, because gtest's ASSERT macros cannot
// return from a function that gives a value. Callers therefore get null and must check the pointer
// with ASSERT_TRUE before they use it.
std::unique_ptr<display::Window> openOrFail(const display::WindowOptions& o) {
    nvl::Failure reason;
    auto w = display::Window::open(o, reason);
    EXPECT_TRUE(w) << reason.reason();
    return w;
}

// The same options and seed give the same bytes again, so tests can rebuild a frame for comparison
// instead of keeping it. Rows are packed with no padding: a 37 pixel row of a 24-bit layout takes
// 111 bytes.
std::vector<uint8_t> randomFrame(const display::WindowOptions& o, uint32_t seed) {
    std::vector<uint8_t> bytes(size_t(o.width) * o.height * o.layout.bytesPerPixel());
    std::mt19937 gen(seed);
    for (auto& b : bytes) b = uint8_t(gen());
    return bytes;
}

// Reference conversion of one channel to 8 bits by the library's rule: the
// channel's bit pattern repeated as often as it takes to fill 8 bits, or its
// top 8 bits when it is wider.
uint32_t expand(uint32_t v, uint32_t mask) {
    // The mask must have at least one bit set and its bits must be contiguous. With an empty mask
    // the widening loop below would never gain bits.
    const int bits = std::popcount(mask);
    const uint32_t c = (v & mask) >> std::countr_zero(mask);
    // A 10-bit 0x203 becomes 0x203 >> 2 = 0x80.
    if (bits >= 8) return c >> (bits - 8);
    uint64_t pattern = 0;
    int have = 0;
    // Whole copies are appended until there are at least 8 bits, and the surplus is then cut from
    // the low end. The 5-bit 10000 gives 1000010000 after two rounds, and dropping 2 bits leaves
    // 10000100 = 0x84. The 2-bit 01 takes four rounds and gives 01010101 = 0x55.
    for (; have < 8; have += bits) pattern = pattern << bits | c;
    return uint32_t(pattern >> (have - 8));
}

// What a frame must look like on screen, as XRGB8888: SDL's own conversion
// where every colour channel is 8 bits (nothing to widen), the library's
// widening rule otherwise.
std::vector<uint32_t> expected(const display::WindowOptions& o, const std::vector<uint8_t>& frame) {
    const auto& l = o.layout;
    const size_t n = size_t(o.width) * o.height;
    std::vector<uint32_t> out(n);
    const Uint32 f = SDL_MasksToPixelFormatEnum(l.bits, l.red, l.green, l.blue, l.alpha);
    int bpp;
    Uint32 r, g, b, a;
    // A layout such as 565 goes to the reference loop even though SDL has a format for it, because
    // its channels need widening and that has to follow the rule in expand().
    const bool eightBit = std::popcount(l.red) == 8 && std::popcount(l.green) == 8 && std::popcount(l.blue) == 8;
    // The format is turned back into masks and compared, so SDL's conversion is used only when it
    // reads exactly the bits this layout describes, alpha included.
    if (eightBit && f != SDL_PIXELFORMAT_UNKNOWN && SDL_PixelFormatEnumToMasks(f, &bpp, &r, &g, &b, &a) &&
        r == l.red && g == l.green && b == l.blue && a == l.alpha) {
        EXPECT_EQ(0, SDL_ConvertPixels(o.width, o.height, f, frame.data(), o.width * l.bytesPerPixel(),
                                       SDL_PIXELFORMAT_XRGB8888, out.data(), o.width * 4));
        // The top byte of XRGB8888 carries no colour. Clearing it makes this path agree with the
        // loop below, which leaves that byte zero.
        for (auto& p : out) p &= 0xFFFFFF;
        return out;
    }
    const int bytes = l.bytesPerPixel();
    for (size_t i = 0; i < n; ++i) {
        uint32_t v = 0;
        // Pixels are stored low byte first, whatever the host's byte order: the bytes 11 22 33 of
        // a 24-bit pixel make 0x332211, so a red mask of 0xFF0000 picks the third byte.
        for (int k = 0; k < bytes; ++k) v |= uint32_t(frame[i * bytes + k]) << (8 * k);
        // Alpha is left out, since the screen value has only the three colours.
        out[i] = expand(v, l.red) << 16 | expand(v, l.green) << 8 | expand(v, l.blue);
    }
    return out;
}

// Number of pixels that differ, with the first difference described.
::testing::AssertionResult sameFrame(const std::vector<uint32_t>& want, const std::vector<uint32_t>& got) {
    // The loop below indexes both vectors by the size of want, so differing sizes have to end the
    // comparison here.
    if (want.size() != got.size())
        return ::testing::AssertionFailure() << "size " << got.size() << ", want " << want.size();
    size_t bad = 0, first = 0;
    // The counter is only reached, and raised, when the pixels differ, so it counts the differing
    // pixels while first keeps the index of the earliest one.
    for (size_t i = 0; i < want.size(); ++i)
        if (want[i] != got[i] && bad++ == 0) first = i;
    if (bad == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << bad << " pixels differ; first at " << first << ": got 0x" << std::hex
                                         << got[first] << ", want 0x" << want[first];
}

// Runs fn on another thread and fails (instead of hanging) if it takes long.
template <class F>
void withinSeconds(int seconds, F fn) {
    // The launch policy is spelled out because a deferred call would not start by itself, and
    // wait_for would then report deferred instead of ready.
    auto done = std::async(std::launch::async, fn);
    ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(seconds))) << "no answer: deadlock?";
    // An exception thrown by fn on the other thread is rethrown here, so it is not lost.
    done.get();
}

// The name becomes the suffix of the generated test's name, so it has to be unique in the list and
// made of letters, digits or underscores.
struct LayoutCase {
    const char* name;
    nvl::PixelFormat layout;
};

class EngineLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(EngineLayout, ShowsWhatWasPresented) {
    // An odd width catches row-pitch mistakes of 24- and 16-bit frames.
    const auto o = windowed(37, 23, GetParam().layout);
    auto w = openOrFail(o);
    ASSERT_TRUE(w);
    std::vector<uint32_t> shown;
    EXPECT_FALSE(lastShown(*w, shown)) << "nothing was presented yet";
    // The second frame differs from the first, so a window that kept showing its first frame would
    // fail here.
    for (uint32_t seed : {1u, 2u}) {
        const auto frame = randomFrame(o, seed);
        w->present(frame.data());
        ASSERT_TRUE(lastShown(*w, shown));
        EXPECT_TRUE(sameFrame(expected(o, frame), shown)) << "frame " << seed;
    }
}

// The masks apply to the pixel value read low byte first. In rgb24 red is therefore the last of
// the three bytes in memory, and in bgr24 it is the first.
INSTANTIATE_TEST_SUITE_P(
    Layouts, EngineLayout,
    ::testing::Values(LayoutCase{"xrgb8888", {32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0}},
                      LayoutCase{"argb8888", {32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
                      LayoutCase{"xbgr8888", {32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0}},
                      LayoutCase{"rgba8888", {32, 0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF}},
                      LayoutCase{"rgb24", {24, 0x00FF0000, 0x0000FF00, 0x000000FF, 0}},
                      LayoutCase{"bgr24", {24, 0x000000FF, 0x0000FF00, 0x00FF0000, 0}},
                      LayoutCase{"rgb565", {16, 0xF800, 0x07E0, 0x001F, 0}},
                      LayoutCase{"rgb555", {16, 0x7C00, 0x03E0, 0x001F, 0}},
                      LayoutCase{"rgb332", {8, 0xE0, 0x1C, 0x03, 0}},
                      // Layouts SDL has no pixel format for: converted by the engine.
                      LayoutCase{"xbgr2101010", {32, 0x000003FF, 0x000FFC00, 0x3FF00000, 0}},
                      LayoutCase{"odd16", {16, 0x000F, 0x07F0, 0xF800, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Engine, NarrowChannelsAreWidenedByRepeatingTheirBits) {
    // Known values, so that the rule itself is checked, not only agreement
    // with the reference above.
    struct Case {
        const char* name;
        nvl::PixelFormat layout;
        // The pixel is a value in the case's own layout, and want is the XRGB8888 value it must
        // become.
        uint32_t pixel, want;
    };
    const nvl::PixelFormat rgb565{16, 0xF800, 0x07E0, 0x001F, 0};
    // As an example, 565 lowest is 00001 000001 00001. Red and blue repeat to 0000100001 and keep
    // the top 8 bits, 0x08; green repeats to 000001000001 and keeps 0x04. In the 10-bit case
    // 0x3FF, 0x203 and 0x003 lose their two low bits and give FF, 80 and 00.
    const Case cases[] = {
        {"565 white", rgb565, 0xFFFF, 0xFFFFFF},
        {"565 mid", rgb565, 0x8410, 0x848284},  // 10000 100000 10000
        {"565 lowest", rgb565, 0x0821, 0x080408},
        {"565 black", rgb565, 0x0000, 0x000000},
        {"555 white", {16, 0x7C00, 0x03E0, 0x001F, 0}, 0x7FFF, 0xFFFFFF},
        {"332", {8, 0xE0, 0x1C, 0x03, 0}, 0x49, 0x494955},  // 010 010 01
        {"332 white", {8, 0xE0, 0x1C, 0x03, 0}, 0xFF, 0xFFFFFF},
        // 10-bit channels are narrowed by dropping their low bits.
        {"2101010", {32, 0x000003FF, 0x000FFC00, 0x3FF00000, 0}, 0x3FF | 0x203u << 10 | 0x003u << 20, 0xFF8000},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const auto o = windowed(5, 3, k.layout);
        auto w = openOrFail(o);
        ASSERT_TRUE(w);
        std::vector<uint8_t> frame(size_t(o.width) * o.height * k.layout.bytesPerPixel());
        // Fills the frame with one pixel value, low byte first. For the 16-bit 0x8410 the bytes
        // alternate 0x10, 0x84.
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(k.pixel >> (8 * (i % k.layout.bytesPerPixel())));
        w->present(frame.data());
        std::vector<uint32_t> shown;
        ASSERT_TRUE(lastShown(*w, shown));
        EXPECT_TRUE(sameFrame(std::vector<uint32_t>(shown.size(), k.want), shown));
    }
}

TEST(Engine, SamePresentTwiceShowsTheSameFrameAndCountsShownFrames) {
    const auto o = windowed(64, 48);
    auto w = openOrFail(o);
    ASSERT_TRUE(w);
    EXPECT_EQ(0u, framesShown(*w));
    const auto frame = randomFrame(o, 7);
    std::vector<uint32_t> first, second;
    w->present(frame.data());
    // Reading back between the two presents lets each frame be shown before the next can replace
    // it, which the exact count of 2 below depends on.
    ASSERT_TRUE(lastShown(*w, first));
    w->present(frame.data());
    ASSERT_TRUE(lastShown(*w, second));
    EXPECT_TRUE(sameFrame(first, second));
    EXPECT_EQ(2u, framesShown(*w));

    // A burst of presents: newer frames replace unshown ones, so at most as
    // many are shown as were presented, and the last one is what shows.
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t i = 0; i < 8; ++i) frames.push_back(randomFrame(o, 100 + i));
    // The eight frames are presented in rotation. The last round is 49, and 49 % 8 = 1, so the
    // frame with seed 101 must be the one left showing.
    for (int round = 0; round < 50; ++round) w->present(frames[round % 8].data());
    ASSERT_TRUE(lastShown(*w, second));
    EXPECT_TRUE(sameFrame(expected(o, frames[49 % 8]), second));
    // Two frames were shown before the burst. The burst adds at least its last frame and at most
    // all 50, hence the range from 3 to 52.
    EXPECT_GE(framesShown(*w), 3u);
    EXPECT_LE(framesShown(*w), 52u);
}

TEST(Engine, PresentCopiesThePixelsBeforeReturning) {
    const auto o = windowed(16, 16);
    auto w = openOrFail(o);
    ASSERT_TRUE(w);
    auto frame = randomFrame(o, 3);
    // The wanted picture has to be worked out before the buffer is overwritten below. If present()
    // still read the caller's buffer after returning, the 0xAB bytes would show up in the result.
    const auto want = expected(o, frame);
    w->present(frame.data());
    std::fill(frame.begin(), frame.end(), 0xAB);  // the caller reuses its buffer at once
    std::vector<uint32_t> shown;
    ASSERT_TRUE(lastShown(*w, shown));
    EXPECT_TRUE(sameFrame(want, shown));
}

TEST(Engine, FullscreenScalesAndReadsBackAtConsoleSize) {
    // 5:3 on the desktop's 4:3: black bars and a non-integer scale.
    auto o = windowed(50, 30);
    o.fullscreen = true;
    auto w = openOrFail(o);
    ASSERT_TRUE(w);
    const auto frame = randomFrame(o, 11);
    w->present(frame.data());
    std::vector<uint32_t> shown;
    ASSERT_TRUE(lastShown(*w, shown));
    // The comparison is made with the unscaled 50x30 picture, so the bars and the scaling must
    // leave no trace in what is read back.
    EXPECT_TRUE(sameFrame(expected(o, frame), shown));
}

TEST(Engine, OpenCloseReopenAndManyWindows) {
    const auto o = windowed(32, 24);
    // Each window is closed at the end of its round, when the pointer goes out of scope. Only
    // rounds 0, 10, 20 and 30 present a frame, so the other windows are opened and closed without
    // ever being given one.
    for (int i = 0; i < 40; ++i) {
        auto w = openOrFail(o);
        ASSERT_TRUE(w) << "window " << i;
        if (i % 10 == 0) {
            const auto frame = randomFrame(o, i);
            w->present(frame.data());
            std::vector<uint32_t> shown;
            ASSERT_TRUE(lastShown(*w, shown));
            EXPECT_TRUE(sameFrame(expected(o, frame), shown));
        }
    }
    // Several open at once, each showing its own frame and keeping its own keys.
    std::vector<std::unique_ptr<display::Window>> open;
    // The sizes run from 20x10 to 24x14, so a frame that reached the wrong window would differ in
    // size as well as in content.
    for (int i = 0; i < 5; ++i) open.push_back(openOrFail(windowed(20 + i, 10 + i)));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(open[i]);
        // The frame is a temporary that is gone after this statement, which works because
        // present() copies the pixels before it returns.
        open[i]->present(randomFrame(windowed(20 + i, 10 + i), 50 + i).data());
        injectKey(*open[i], 100 + i);
    }
    // Checking starts only after every window has its frame and key, so that a later window
    // disturbing an earlier one would be noticed.
    for (int i = 0; i < 5; ++i) {
        const auto o2 = windowed(20 + i, 10 + i);
        std::vector<uint32_t> shown;
        ASSERT_TRUE(lastShown(*open[i], shown));
        EXPECT_TRUE(sameFrame(expected(o2, randomFrame(o2, 50 + i)), shown)) << "window " << i;
        EXPECT_EQ(100 + i, open[i]->readKey());
        // An empty queue after one read shows that no other window's key landed here.
        EXPECT_FALSE(open[i]->keyWaiting());
    }
}

TEST(Engine, RejectsAnEmptySize) {
    nvl::Failure reason;
    EXPECT_FALSE(display::Window::open(windowed(0, 10), reason));
    // A Failure tests false with ! once it holds a reason, so this checks that the refusal was
    // explained.
    EXPECT_FALSE(!reason);
}

TEST(Engine, KeysComeOldestFirstAndTheQueueDropsTheOldest) {
    auto w = openOrFail(windowed(8, 8));
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->keyWaiting());
    // Reading an empty queue does not wait; it gives 0, which therefore means that there was no
    // key.
    EXPECT_EQ(0, w->readKey());
    injectKey(*w, 'a');
    injectKey(*w, 27);
    EXPECT_TRUE(w->keyWaiting());
    EXPECT_EQ('a', w->readKey());
    EXPECT_EQ(27, w->readKey());
    EXPECT_EQ(0, w->readKey());

    // The keys start at 1, since 0 stands for an empty queue. Of the 300, the newest 256 remain: 1
    // to 44 are dropped and 45 to 300 are read, without a gap.
    for (int i = 1; i <= 300; ++i) injectKey(*w, i);
    std::vector<int32_t> got;
    while (w->keyWaiting()) got.push_back(w->readKey());
    ASSERT_EQ(256u, got.size());
    EXPECT_EQ(300 - 256 + 1, got.front());
    EXPECT_EQ(300, got.back());
    for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i - 1] + 1, got[i]);
}

// Waits up to a few seconds for a key to arrive through the event pump.
int32_t awaitKey(display::Window& w) {
    // The limit is 300 waits of 10 ms, about 3 s. If no key came, readKey() gives 0 and the
    // caller's comparison fails.
    for (int i = 0; i < 300 && !w.keyWaiting(); ++i) std::this_thread::sleep_for(10ms);
    return w.readKey();
}

TEST(Engine, WindowEventsBecomeKeys) {
    auto w = openOrFail(windowed(8, 8));
    ASSERT_TRUE(w);
    // SDL numbers windows from 1 up; only this one is open, so events sent
    // to every id in use so far (fewer than 1024, also when all the tests
    // run in one process) reach it exactly once and the rest are ignored.
    auto sendToEveryWindow = [](auto fill) {
        for (Uint32 id = 1; id < 1024; ++id) {
            // Zeroing the event first leaves every field that fill does not set at 0.
            SDL_Event e{};
            fill(e, id);
            ASSERT_EQ(1, SDL_PushEvent(&e));
        }
    };
    sendToEveryWindow([](SDL_Event& e, Uint32 id) {
        e.type = SDL_KEYDOWN;
        e.key.windowID = id;
        e.key.state = SDL_PRESSED;
        e.key.keysym.sym = SDLK_q;
    });
    EXPECT_EQ(SDLK_q, awaitKey(*w));
    // Nothing is awaited after these releases. The close events are queued behind them, so if a
    // release had counted as a key, SDLK_w would be read below in place of 27.
    sendToEveryWindow([](SDL_Event& e, Uint32 id) {
        e.type = SDL_KEYUP;  // releases are not presses
        e.key.windowID = id;
        e.key.keysym.sym = SDLK_w;
    });
    sendToEveryWindow([](SDL_Event& e, Uint32 id) {
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = id;
        e.window.event = SDL_WINDOWEVENT_CLOSE;
    });
    EXPECT_EQ(27, awaitKey(*w)) << "the close button is Escape";
    // A quit event names no window, so a single one is enough.
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(1, SDL_PushEvent(&quit));
    EXPECT_EQ(27, awaitKey(*w)) << "a quit request is Escape too";
    // Gives a surplus key, such as a second Escape from one of the requests, time to arrive before
    // the queue is checked to be empty.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(w->keyWaiting());

    // The window is still open and working.
    const auto o = windowed(8, 8);
    const auto frame = randomFrame(o, 5);
    w->present(frame.data());
    std::vector<uint32_t> shown;
    ASSERT_TRUE(lastShown(*w, shown));
    EXPECT_TRUE(sameFrame(expected(o, frame), shown));
}

TEST(Engine, ALostRenderDeviceGetsTheFrameBack) {
    // The second layout is one the engine converts itself, so restoring the frame is tested for
    // both ways of preparing it.
    for (const nvl::PixelFormat layout : {nvl::PixelFormat{}, nvl::PixelFormat{32, 0x3FF, 0xFFC00, 0x3FF00000, 0}}) {
        const auto o = windowed(24, 16, layout);
        auto w = openOrFail(o);
        ASSERT_TRUE(w);
        const auto frame = randomFrame(o, 21);
        w->present(frame.data());
        std::vector<uint32_t> shown;
        ASSERT_TRUE(lastShown(*w, shown));
        // The device is not really lost: the test only queues the events by which SDL reports the
        // loss.
        for (Uint32 type : {Uint32(SDL_RENDER_TARGETS_RESET), Uint32(SDL_RENDER_DEVICE_RESET)}) {
            SDL_Event e{};
            e.type = type;
            ASSERT_EQ(1, SDL_PushEvent(&e));
        }
        // The events are handled in order; a key behind them shows when.
        SDL_Event key{};
        key.type = SDL_KEYDOWN;
        // One event object serves for every id, because SDL_PushEvent copies the event into the
        // queue.
        for (Uint32 id = 1; id < 1024; ++id) {
            key.key.windowID = id;
            key.key.keysym.sym = SDLK_z;
            ASSERT_EQ(1, SDL_PushEvent(&key));
        }
        for (int i = 0; i < 300 && !w->keyWaiting(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(SDLK_z, w->readKey());
        // Nothing was presented since the reset, so the engine must have brought the old frame
        // back from what it kept itself.
        ASSERT_TRUE(lastShown(*w, shown));
        EXPECT_TRUE(sameFrame(expected(o, frame), shown));
        const auto next = randomFrame(o, 22);
        w->present(next.data());
        ASSERT_TRUE(lastShown(*w, shown));
        EXPECT_TRUE(sameFrame(expected(o, next), shown)) << "the new texture takes new frames";
    }
}

TEST(Engine, ListsOnlyDescribableModes) {
    std::vector<display::Mode> modes;
    nvl::Failure reason;
    ASSERT_TRUE(display::listModes(modes, reason)) << reason.reason();
    ASSERT_FALSE(modes.empty());
    for (const auto& m : modes) {
        EXPECT_GT(m.width, 0);
        EXPECT_GT(m.height, 0);
        const nvl::PixelFormat& f = m.format;
        EXPECT_GT(f.bits, 0);
        // Only direct formats are expected to describe their colours by masks.
        if (f.direct) {
            EXPECT_NE(0u, f.red);
            EXPECT_NE(0u, f.green);
            EXPECT_NE(0u, f.blue);
            // The shift is split in two because shifting a 32-bit value by 32 is undefined. For 32
            // bits this is >> 31 >> 1, which leaves 0; for 24 bits it is the same as >> 24, and a
            // mask reaching above the pixel leaves a remainder.
            EXPECT_EQ(0u, (f.red | f.green | f.blue | f.alpha) >> (f.bits - 1) >> 1) << "masks fit the bits";
        }
    }
    // Listing again gives the same modes.
    std::vector<display::Mode> again;
    ASSERT_TRUE(display::listModes(again, reason));
    // Stops the test when the counts differ, as the loop below indexes both lists together. It
    // also expects the modes in the same order.
    ASSERT_EQ(modes.size(), again.size());
    for (size_t i = 0; i < modes.size(); ++i) {
        EXPECT_EQ(modes[i].width, again[i].width);
        EXPECT_EQ(modes[i].format.red, again[i].format.red);
    }
}

TEST(Engine, IdleWindowStillAnswers) {
    const auto o = windowed(30, 20);
    auto w = openOrFail(o);
    ASSERT_TRUE(w);
    // Leaves the window without any calls for 3 s, so that the calls below meet an engine that has
    // been idle.
    std::this_thread::sleep_for(3s);
    // Everything inside runs on the helper thread, so the window is used there and not on the
    // thread that opened it. A failed ASSERT ends only the lambda.
    withinSeconds(10, [&] {
        const auto frame = randomFrame(o, 9);
        w->present(frame.data());
        std::vector<uint32_t> shown;
        ASSERT_TRUE(lastShown(*w, shown));
        EXPECT_TRUE(sameFrame(expected(o, frame), shown));
        std::vector<display::Mode> modes;
        nvl::Failure reason;
        EXPECT_TRUE(display::listModes(modes, reason)) << reason.reason();
        EXPECT_EQ(0, w->readKey());
    });
}

TEST(Engine, ThreadsPresentToTheirOwnWindows) {
    std::vector<std::thread> threads;
    // The threads count their failures here instead of asserting, and the main thread checks the
    // total once all of them are joined.
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            const auto o = windowed(50 + t, 40);
            nvl::Failure reason;
            auto w = display::Window::open(o, reason);
            if (!w) {
                ++failures;
                return;
            }
            for (int i = 0; i < 30; ++i) {
                // With i below 30, the seeds 1000 * t + i never coincide between threads, so
                // another window's picture cannot pass for this one's.
                const auto frame = randomFrame(o, 1000 * t + i);
                w->present(frame.data());
                // Only rounds 9, 19 and 29 read back. The presents between them follow one another
                // without waiting, so unshown frames may be replaced.
                if (i % 10 == 9) {
                    std::vector<uint32_t> shown;
                    if (!lastShown(*w, shown) || shown != expected(o, frame)) ++failures;
                }
                injectKey(*w, i);
                // One key goes in and one comes out each round, so the queue never holds an older
                // key that would be read first.
                if (w->readKey() != i) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(0, failures.load());
}

using nvl::display::detail::CopyChoice;

// A loop whose copies go at `rates` (copies per second, by way) asks the
// choice for each copy's way until it decides; the clock moves on by each
// copy's time. Gives the way chosen.
struct Offer {
    // Says which ways choose() may pick besides streaming, which needs no flag because it is
    // always on offer.
    bool plain, split;
};
// No copying takes place: now is a simulated clock, passed by reference so that the caller can go
// on from the moment of the decision. The deciding call itself does not advance it.
CopyChoice::Way decide(CopyChoice& choice, const std::array<double, 3>& rates, Offer offer,
                       nvl::display::detail::Clock::time_point& now) {
    for (int copy = 0; copy < 1'000'000; ++copy) {
        const CopyChoice::Way way = choice.choose(now, offer.plain, offer.split);
        EXPECT_TRUE(offer.plain || way != CopyChoice::kPlain) << "plain, where it is not offered";
        EXPECT_TRUE(offer.split || way != CopyChoice::kSplit) << "split, where it is not offered";
        if (choice.decided()) return way;
        // A copy takes 1 / rate seconds, cut to whole clock ticks. With nanosecond ticks, 9500
        // copies a second means 105263 ns each, which measures as about 9500.01. A way with rate 0
        // must not be on offer, since its copy would take forever.
        now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(1.0 / rates[size_t(way)]));
    }
    ADD_FAILURE() << "no choice in a million copies";
    // This value is none of the ways the tests expect, so the caller's comparison fails too.
    return CopyChoice::kWays;
}

// Plain has to beat streaming by more than a twentieth: 6200 against 6000 is about 3 percent, so
// streaming stays, while 9500 against 6800 wins. Split has to beat the better of the others by a
// fifth: 140 / 110 is about 1.27 and wins, but 125 / 110 is about 1.14, so plain is taken.
TEST(CopyChoice, TakesTheFastestWayOfferedWithMarginsForPlainStoresAndTheHelpers) {
    struct Case {
        const char* name;
        std::array<double, 3> rates;  // streamed, plain, split
        Offer offer;
        CopyChoice::Way want;
    } const cases[] = {
        {"many cores: streamed", {6100, 4200, 5000}, {true, true}, CopyChoice::kStream},
        {"two cores: plain", {6800, 9500, 0}, {true, false}, CopyChoice::kPlain},
        {"plain by less than a twentieth", {6000, 6200, 0}, {true, false}, CopyChoice::kStream},
        {"split by a fifth over plain", {100, 110, 140}, {true, true}, CopyChoice::kSplit},
        {"split by less than a fifth over plain", {100, 110, 125}, {true, true}, CopyChoice::kPlain},
        {"paced: every way alike", {60, 60, 60}, {true, true}, CopyChoice::kStream},
        {"split fastest but not offered", {100, 90, 1000}, {true, false}, CopyChoice::kStream},
        {"plain fastest but not offered (a large frame)", {100, 1000, 110}, {false, true}, CopyChoice::kStream},
        {"large frame, split by a fifth", {100, 1000, 130}, {false, true}, CopyChoice::kSplit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyChoice choice;
        auto now = nvl::display::detail::Clock::now();
        EXPECT_EQ(c.want, decide(choice, c.rates, c.offer, now));
        // The rates it compared (to within the clock's nanoseconds a copy).
        EXPECT_NEAR(c.rates[CopyChoice::kStream], choice.rate(CopyChoice::kStream), 0.1);
        // A way that is not offered must never be timed. Its rate stays 0, even where the table
        // gives it 1000.
        EXPECT_NEAR(c.offer.plain ? c.rates[CopyChoice::kPlain] : 0.0, choice.rate(CopyChoice::kPlain), 0.1);
        EXPECT_NEAR(c.offer.split ? c.rates[CopyChoice::kSplit] : 0.0, choice.rate(CopyChoice::kSplit), 0.1);
    }
}

// The choice holds for 5 s, twice as long each time it comes out the same,
// and follows the loop when it changes; while the helpers are taken away a
// split choice copies streamed.
TEST(CopyChoice, IsMeasuredAgainAndFollowsTheLoop) {
    using namespace std::chrono;
    const std::array<double, 3> plainFast{1000, 2000, 0}, streamFast{2000, 1000, 0};
    const Offer alone{true, false};
    CopyChoice choice;
    auto now = nvl::display::detail::Clock::now();
    ASSERT_EQ(CopyChoice::kPlain, decide(choice, plainFast, alone, now));
    // Steps the simulated clock in 1 ms and demands the same way each time. decided() must be
    // false throughout, as it is true only for the call that makes a decision. A failed ASSERT
    // leaves just this lambda, so the calls are wrapped in ASSERT_NO_FATAL_FAILURE to stop the
    // test.
    const auto held = [&](CopyChoice::Way way, nvl::display::detail::Clock::duration during) {
        const auto end = now + during;
        for (; now < end; now += milliseconds(1)) {
            ASSERT_EQ(way, choice.choose(now, true, false));
            ASSERT_FALSE(choice.decided());
        }
    };
    ASSERT_NO_FATAL_FAILURE(held(CopyChoice::kPlain, milliseconds(4990)));
    // 4990 ms held and these 10 ms make exactly the 5 s after which the ways are measured again.
    now += milliseconds(10);
    EXPECT_EQ(CopyChoice::kStream, decide(choice, streamFast, alone, now)) << "the loop changed";
    // The decision changed from plain to streamed, so the holding time is 5 s again and not 10 s.
    ASSERT_NO_FATAL_FAILURE(held(CopyChoice::kStream, milliseconds(4990)));
    now += milliseconds(10);
    EXPECT_EQ(CopyChoice::kStream, decide(choice, streamFast, alone, now));
    // Streamed came out twice running, so the hold is now 10 s: 9990 ms here and the 10 ms below.
    ASSERT_NO_FATAL_FAILURE(held(CopyChoice::kStream, milliseconds(9990))) << "the same again: held twice as long";
    now += milliseconds(10);
    EXPECT_EQ(CopyChoice::kSplit, decide(choice, {100, 100, 200}, {true, true}, now));
    // The clock stands still between these two calls, so the split choice is still in force and is
    // only set aside while split is not offered.
    EXPECT_EQ(CopyChoice::kStream, choice.choose(now, true, false)) << "helpers taken away";
    EXPECT_EQ(CopyChoice::kSplit, choice.choose(now, true, true)) << "and given back";
    // Split was a new outcome, so its hold is back to 5 s despite the 10 s before it.
    now += seconds(5);
    EXPECT_EQ(CopyChoice::kPlain, decide(choice, plainFast, alone, now));
}

TEST(EngineDeathTest, ExitWithAnOpenWindowIsClean) {
    // In this style gtest runs the test program afresh for the child instead of only forking, so
    // the child does not inherit a process whose other threads are missing.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Code 3 marks a window that did not open, so it cannot be mistaken for a clean exit. The
    // empty pattern accepts whatever is written to standard error.
    EXPECT_EXIT(
        {
            nvl::Failure reason;
            auto w = display::Window::open(windowed(20, 20), reason);
            if (!w) std::_Exit(3);
            std::vector<uint8_t> frame(20 * 20 * 4, 0x55);
            w->present(frame.data());
            injectKey(*w, 1);
            w.release();  // never closed: the engine must still shut down cleanly at exit
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(EngineDeathTest, AVideoDriverThatCannotStartIsAReasonNotAHang) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code counts the failed checks, so 0 means both opens and the mode listing were
    // refused with a reason. The reason is cleared before each attempt so that the first one's
    // cannot stand in for the second's. The driver name is set only in the child, which leaves the
    // other tests' driver alone.
    EXPECT_EXIT(
        {
            setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
            nvl::Failure reason;
            int failures = 0;
            for (int attempt = 0; attempt < 2; ++attempt) {  // tried again, fails again
                reason = {};
                if (display::Window::open(windowed(8, 8), reason) || !reason) ++failures;
            }
            std::vector<display::Mode> modes;
            nvl::Failure modesReason;
            if (display::listModes(modes, modesReason) || !modesReason) ++failures;
            std::fprintf(stderr, "%s\n", reason.reason().c_str());
            std::exit(failures);
        },
        ::testing::ExitedWithCode(0), "cannot start the video subsystem");
}

}  // namespace
