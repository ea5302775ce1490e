// End to end on a real X server (run under with-xvfb.sh): a windowed console
// opened through the public operations shows a known pattern, and a
// screenshot of its window taken with standard X tools (xdotool, xwd,
// ImageMagick) matches the pattern pixel for pixel; resized, the window
// shows the pattern scaled; keys typed and the close request reach the
// key queue.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "console_desktop_support.hpp"
#include "nvl_internal.h"

using namespace std::chrono_literals;

// In console_e2e_x11.cpp.
bool requestClose(unsigned long window);
std::string windowName(unsigned long window);

using namespace desktop;

namespace {

constexpr int32_t kW = 160, kH = 120;

uint32_t patternPixel(int32_t x, int32_t y) {
    return uint32_t(x * 255 / (kW - 1)) << 16 | uint32_t(y * 255 / (kH - 1)) << 8 | uint32_t((x ^ y) * 7 & 0xFF);
}

// Opens `c` as a windowed console of w x h pixels titled `title`; `window`
// is its X window.
void openWindowed(ConsoleHandle c, FormatHandle format, int32_t w, int32_t h, const std::string& title,
                  std::string& window) {
    ASSERT_EQ(1, ConsoleOption(c, "windowed output"));
    ASSERT_EQ(1, ConsoleOption(c, ("default width " + std::to_string(w)).c_str()));
    ASSERT_EQ(1, ConsoleOption(c, ("default height " + std::to_string(h)).c_str()));
    ASSERT_EQ(1, ConsoleOpen(c, title.c_str(), format, 0));
    window = windowNamed(title);
    ASSERT_FALSE(window.empty()) << "no window named " << title;
}

// Shows `frame` and waits until the window has taken it, without the
// read-back hook (which brings the texture up to date itself).
void showAndWait(ConsoleHandle c, SurfaceHandle s, const std::vector<uint32_t>& frame) {
    const uint64_t before = NvlInternal_FramesShown(c);
    auto* p = static_cast<uint32_t*>(SurfaceLock(s));
    ASSERT_NE(nullptr, p);
    std::copy(frame.begin(), frame.end(), p);
    ASSERT_EQ(1, SurfaceUnlock(s));
    ASSERT_EQ(1, SurfaceCopy(s, c));
    ASSERT_EQ(1, ConsoleUpdate(c));
    for (int i = 0; i < 500 && NvlInternal_FramesShown(c) == before; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GT(NvlInternal_FramesShown(c), before);
}

}  // namespace

TEST(ConsoleOnX11, WindowShowsThePatternScalesAndQueuesKeys) {
    ASSERT_NE(nullptr, std::getenv("DISPLAY")) << "run under with-xvfb.sh";
    FormatHandle format = FormatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    ConsoleHandle c = ConsoleCreate();
    ASSERT_EQ(1, ConsoleOption(c, "windowed output"));
    ASSERT_EQ(1, ConsoleOption(c, ("default width " + std::to_string(kW)).c_str()));
    ASSERT_EQ(1, ConsoleOption(c, ("default height " + std::to_string(kH)).c_str()));
    const std::string title = "nvl e2e " + std::to_string(getpid());
    ASSERT_EQ(1, ConsoleOpen(c, title.c_str(), format, 0));

    SurfaceHandle s = SurfaceCreate(kW, kH, format);
    auto* p = static_cast<uint32_t*>(SurfaceLock(s));
    ASSERT_NE(nullptr, p);
    std::vector<uint32_t> pattern(size_t(kW) * kH);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) pattern[size_t(y) * kW + x] = p[y * kW + x] = patternPixel(x, y);
    ASSERT_EQ(1, SurfaceUnlock(s));
    ASSERT_EQ(1, SurfaceCopy(s, c));
    ASSERT_EQ(1, ConsoleUpdate(c));
    std::vector<uint32_t> hook(pattern.size());
    ASSERT_EQ(kW * kH, NvlInternal_ShownFrame(c, hook.data(), int32_t(hook.size())));
    EXPECT_EQ(pattern, hook);

    const std::string window = windowNamed(title);
    ASSERT_FALSE(window.empty()) << "no window named " << title;

    const auto shot = screenshotMatching(window, kW, kH, pattern);
    EXPECT_EQ(0u, differing(pattern, shot)) << "pixels of the screenshot that differ from the pattern";

    // Resized to twice the size, the window repaints the frame scaled up.
    run("xdotool windowsize " + window + " " + std::to_string(2 * kW) + " " + std::to_string(2 * kH));
    std::vector<uint32_t> doubled(size_t(4) * kW * kH);
    for (int32_t y = 0; y < 2 * kH; ++y)
        for (int32_t x = 0; x < 2 * kW; ++x) doubled[size_t(y) * 2 * kW + x] = patternPixel(x / 2, y / 2);
    EXPECT_EQ(0u, differing(doubled, screenshotMatching(window, 2 * kW, 2 * kH, doubled)))
        << "pixels of the resized window that differ from the scaled pattern";

    // Hidden and shown again (its contents lost), it repaints the last frame.
    run("xdotool windowunmap --sync " + window + " windowmap --sync " + window);
    EXPECT_EQ(0u, differing(doubled, screenshotMatching(window, 2 * kW, 2 * kH, doubled)))
        << "pixels of the re-exposed window that differ from the scaled pattern";

    // A key typed into the focused window, then the close request.
    run("xdotool windowfocus --sync " + window + " key a 2>/dev/null");
    EXPECT_EQ('a', awaitKey(c));
    ASSERT_TRUE(requestClose(std::stoul(window)));
    EXPECT_EQ(27, awaitKey(c)) << "the close request is queued as Escape";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(0, ConsoleKey(c)) << "once";
    EXPECT_EQ(kW, ConsoleWidth(c)) << "and closes nothing";
    EXPECT_EQ(1, ConsoleUpdate(c));

    EXPECT_EQ(1, SurfaceDestroy(s));
    EXPECT_EQ(1, ConsoleDestroy(c));
    EXPECT_EQ(1, FormatDestroy(format));
    EXPECT_EQ(0, NvlInternal_LiveObjects());
}

// A frame that fills the window 1:1 goes straight into the window's
// framebuffer, past the texture the window repaints from: a repaint after it
// (re-exposed, resized) must still show that frame, not an older one.
TEST(ConsoleOnX11, RepaintsShowTheFrameLastShownOneToOne) {
    ASSERT_NE(nullptr, std::getenv("DISPLAY")) << "run under with-xvfb.sh";
    FormatHandle format = FormatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    ConsoleHandle c = ConsoleCreate();
    std::string window;
    ASSERT_NO_FATAL_FAILURE(openWindowed(c, format, kW, kH, "nvl e2e repaint " + std::to_string(getpid()), window));

    SurfaceHandle s = SurfaceCreate(kW, kH, format);
    std::vector<uint32_t> first(size_t(kW) * kH), second(first.size());
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            first[size_t(y) * kW + x] = patternPixel(x, y);
            second[size_t(y) * kW + x] = ~patternPixel(kW - 1 - x, y) & 0x00FFFFFFu;
        }
    ASSERT_NO_FATAL_FAILURE(showAndWait(c, s, first));
    EXPECT_EQ(0u, differing(first, screenshotMatching(window, kW, kH, first)));
    ASSERT_NO_FATAL_FAILURE(showAndWait(c, s, second));
    EXPECT_EQ(0u, differing(second, screenshotMatching(window, kW, kH, second)));

    run("xdotool windowunmap --sync " + window + " windowmap --sync " + window);
    EXPECT_EQ(0u, differing(second, screenshotMatching(window, kW, kH, second)))
        << "pixels of the re-exposed window that differ from the last frame";
    run("xdotool windowsize " + window + " " + std::to_string(2 * kW) + " " + std::to_string(2 * kH));
    std::vector<uint32_t> doubled(size_t(4) * kW * kH);
    for (int32_t y = 0; y < 2 * kH; ++y)
        for (int32_t x = 0; x < 2 * kW; ++x) doubled[size_t(y) * 2 * kW + x] = second[size_t(y / 2) * kW + x / 2];
    EXPECT_EQ(0u, differing(doubled, screenshotMatching(window, 2 * kW, 2 * kH, doubled)))
        << "pixels of the resized window that differ from the last frame scaled";

    EXPECT_EQ(1, SurfaceDestroy(s));
    EXPECT_EQ(1, ConsoleDestroy(c));
    EXPECT_EQ(1, FormatDestroy(format));
    EXPECT_EQ(0, NvlInternal_LiveObjects());
}

// A frame of more than 4 MiB shown 1:1 is copied into the window's
// framebuffer in parts by several threads: every row must land, in place,
// before the window shows it.
TEST(ConsoleOnX11, LargeFramesShownOneToOneAreWholeOnScreen) {
    ASSERT_NE(nullptr, std::getenv("DISPLAY")) << "run under with-xvfb.sh";
    constexpr int32_t w = 1201, h = 901;  // 4.1 MiB in XRGB8888; parts do not divide it evenly
    FormatHandle format = FormatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    ConsoleHandle c = ConsoleCreate();
    std::string window;
    ASSERT_NO_FATAL_FAILURE(openWindowed(c, format, w, h, "nvl e2e large " + std::to_string(getpid()), window));

    SurfaceHandle s = SurfaceCreate(w, h, format);
    std::mt19937 random(17);
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        std::vector<uint32_t> frame(size_t(w) * h);
        for (auto& p : frame) p = random() & 0x00FFFFFFu;
        ASSERT_NO_FATAL_FAILURE(showAndWait(c, s, frame));
        EXPECT_EQ(0u, differing(frame, screenshotMatching(window, w, h, frame)));
    }
    EXPECT_EQ(1, SurfaceDestroy(s));
    EXPECT_EQ(1, ConsoleDestroy(c));
    EXPECT_EQ(1, FormatDestroy(format));
    EXPECT_EQ(0, NvlInternal_LiveObjects());
}

TEST(ConsoleOnX11, FullscreenFillsTheScreenWithTheScaledPatternBetweenBars) {
    ASSERT_NE(nullptr, std::getenv("DISPLAY")) << "run under with-xvfb.sh";
    // with-xvfb.sh's screen is 1280 x 1024: a 160 x 120 console scales by 8
    // to 1280 x 960, with 32 black rows above and below.
    const std::string geometry = run("xdpyinfo | awk '/dimensions:/ {print $2}'");
    ASSERT_EQ("1280x1024\n", geometry);
    FormatHandle format = FormatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    ConsoleHandle c = ConsoleCreate();
    ASSERT_EQ(1, ConsoleOption(c, ("default width " + std::to_string(kW)).c_str()));
    ASSERT_EQ(1, ConsoleOption(c, ("default height " + std::to_string(kH)).c_str()));
    const std::string title = "nvl e2e fullscreen " + std::to_string(getpid());
    ASSERT_EQ(1, ConsoleOpen(c, title.c_str(), format, 0));  // fullscreen is the default
    SurfaceHandle s = SurfaceCreate(kW, kH, format);
    auto* p = static_cast<uint32_t*>(SurfaceLock(s));
    ASSERT_NE(nullptr, p);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) p[y * kW + x] = patternPixel(x, y);
    ASSERT_EQ(1, SurfaceUnlock(s));
    ASSERT_EQ(1, SurfaceCopy(s, c));
    ASSERT_EQ(1, ConsoleUpdate(c));

    const std::string window = windowNamed(title);
    ASSERT_FALSE(window.empty()) << "no window named " << title;
    constexpr int32_t sw = 1280, sh = 1024, bar = 32;
    std::vector<uint32_t> want(size_t(sw) * sh, 0);
    for (int32_t y = bar; y < sh - bar; ++y)
        for (int32_t x = 0; x < sw; ++x) want[size_t(y) * sw + x] = patternPixel(x / 8, (y - bar) / 8);
    EXPECT_EQ(0u, differing(want, screenshotMatching(window, sw, sh, want)))
        << "pixels of the fullscreen window that differ from the scaled pattern and its bars";

    EXPECT_EQ(1, SurfaceDestroy(s));
    EXPECT_EQ(1, ConsoleDestroy(c));
    EXPECT_EQ(1, FormatDestroy(format));
}

TEST(ConsoleOnX11, TitlesAreCutTo1024BytesBeforeACharacter) {
    // The X server refuses a request over some 16 MiB, and Xlib then ends
    // the process: titles are cut (nvl.h), never passed on whole.
    ASSERT_NE(nullptr, std::getenv("DISPLAY")) << "run under with-xvfb.sh";
    struct Case {
        const char* name;
        std::string tail;  // after a 1000-byte start
        size_t kept;       // bytes of the whole title the window shows
    };
    const Case cases[] = {
        {"16 777 188 bytes", std::string(16777188 - 1000, 'x'), 1024},
        {"exactly 1024 bytes", std::string(24, 'y'), 1024},
        {"a 2-byte character across the limit", std::string(23, 'z') + "\xC3\xA9" + "tail", 1023},
        {"a 3-byte character across the limit", std::string(22, 'w') + "\xE2\x82\xAC" + "tail", 1022},
        {"a 4-byte character ending at the limit", std::string(20, 'v') + "\xF0\x9F\x98\x80", 1024},
    };
    FormatHandle format = FormatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::string start = "nvl title " + std::to_string(getpid()) + " ";
        start.resize(1000, '-');
        const std::string title = start + k.tail;
        ConsoleHandle c = ConsoleCreate();
        ASSERT_EQ(1, ConsoleOption(c, "windowed output"));
        ASSERT_EQ(1, ConsoleOption(c, "default width 64"));
        ASSERT_EQ(1, ConsoleOption(c, "default height 48"));
        ASSERT_EQ(1, ConsoleOpen(c, title.c_str(), format, 0));
        std::string window = run("xdotool search --sync --name '^nvl title " + std::to_string(getpid()) +
                                 " ' 2>/dev/null | head -1");
        while (!window.empty() && (window.back() == '\n' || window.back() == ' ')) window.pop_back();
        ASSERT_FALSE(window.empty()) << "no window with the title's start";
        EXPECT_EQ(title.substr(0, k.kept), windowName(std::stoul(window)));
        ASSERT_EQ(1, ConsoleUpdate(c));
        EXPECT_EQ(1, ConsoleDestroy(c));
    }
    EXPECT_EQ(1, FormatDestroy(format));
}
