#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Checked.hpp"
#include "ColorBars.hpp"
#include "ColorBarsDetail.hpp"
#include "ColorBarsPlan.hpp"
#include "Random.hpp"
#include "Reference.hpp"

namespace {

using nuvela::ColorBarParams;
using nuvela::Fault;
using nuvela::FaultKind;
using nuvela::detail::Kernel;
namespace rnd = nuvela::random;

constexpr uint32_t kUnwritten = 0xDEAD'BEEF;

ColorBarParams params(int32_t barR, int32_t barG, int32_t barB, int32_t noiseR = 1, int32_t noiseG = 1,
                      int32_t noiseB = 1)
{
    return ColorBarParams{barR, barG, barB, noiseR, noiseG, noiseB, 0.0, 0.0, 0.0};
}

// Every kernel this CPU runs, alone and split over threads.
struct Variant {
    Kernel kernel;
    unsigned threads;
    std::string name() const
    {
        return std::string(nuvela::detail::kernelName(kernel)) + " x" + std::to_string(threads);
    }
};

std::vector<Variant> variants()
{
    std::vector<Variant> v;
    for (Kernel k : nuvela::detail::availableKernels())
        for (unsigned t : {1u, 3u}) v.push_back({k, t});
    return v;
}

struct Outcome {
    std::vector<uint32_t> pixels;
    std::optional<FaultKind> fault;
    rnd::Position after;
};

template <typename Render>
Outcome run(int32_t w, int32_t h, uint64_t seed, uint64_t skip, Render render)
{
    Outcome o;
    o.pixels.assign(static_cast<size_t>(w > 0 && h > 0 ? int64_t{w} * h : 1), kUnwritten);
    rnd::reseed(seed);
    rnd::skip(skip);
    try {
        render(o.pixels.data());
    } catch (const Fault& f) {
        o.fault = f.kind();
    }
    o.after = rnd::position();
    return o;
}

Outcome runReference(int32_t w, int32_t h, const ColorBarParams& p, uint64_t seed = 1, uint64_t skip = 0)
{
    return run(w, h, seed, skip, [&](uint32_t* px) { reference::colorBars(px, w, h, p); });
}

Outcome runVariant(const Variant& v, int32_t w, int32_t h, const ColorBarParams& p, uint64_t seed = 1,
                   uint64_t skip = 0)
{
    return run(w, h, seed, skip,
               [&](uint32_t* px) { nuvela::detail::renderColorBarsWith(v.kernel, v.threads, px, w, h, p); });
}

// First differing pixel, for a readable failure.
std::string firstDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int32_t w)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            return "pixel (" + std::to_string(i % static_cast<size_t>(w)) + ", " +
                   std::to_string(i / static_cast<size_t>(w)) + "): " + std::to_string(a[i]) + " vs " +
                   std::to_string(b[i]);
    return a.size() == b.size() ? "" : "sizes differ";
}

void expectSame(const Outcome& expected, const Outcome& got, int32_t w)
{
    EXPECT_EQ(got.fault, expected.fault);
    EXPECT_EQ(got.after.next, expected.after.next);
    EXPECT_EQ(firstDifference(expected.pixels, got.pixels, w), "");
}

struct Size {
    int32_t w, h;
};

TEST(ColorBars, DeterministicFramesMatchThePerPixelFormula)
{
    // Sizes around the vector width (8) and the noise block (512); frames
    // along a run; trackbar positions from 1 to 256 and beyond.
    const Size sizes[] = {{1, 1}, {3, 5}, {17, 9}, {8, 2}, {9, 1}, {16, 3}, {1023, 7}, {513, 4}, {7, 300}, {640, 480}};
    const int frames[] = {0, 1, 57, 1000};
    const ColorBarParams bars[] = {params(256, 256, 256), params(1, 1, 1), params(1, 128, 255), params(4, 2, 3),
                                   params(-40, 300, 77), params(0, 1000000, -1)};
    for (const Size s : sizes) {
        for (const int frame : frames) {
            if (s.w * s.h > 100000 && frame % 1000 != 0) continue;  // keep the big one short
            for (const ColorBarParams& b : bars) {
                const ColorBarParams p = reference::afterFrames(b, frame);
                const Outcome expected = runReference(s.w, s.h, p);
                ASSERT_FALSE(expected.fault);
                for (const Variant& v : variants()) {
                    SCOPED_TRACE(testing::Message() << v.name() << ' ' << s.w << 'x' << s.h << " frame " << frame
                                                    << " bars " << b.barRed << ',' << b.barGreen << ',' << b.barBlue);
                    expectSame(expected, runVariant(v, s.w, s.h, p), s.w);
                }
            }
        }
    }
}

TEST(ColorBars, RowsSplitOverAnyThreadCountGiveTheSameFrameAndSequence)
{
    // Heights that split unevenly (odd, prime, one row more than a round
    // split), single rows and columns, and thread counts beyond the rows'
    // share and the workers: every split gives the formula's pixels, and the
    // generator ends where the formula's draws leave it, so the draws after
    // the frame are the same too.
    const Size sizes[] = {{1, 1}, {1, 97}, {97, 1}, {33, 17}, {9, 25}, {640, 61}, {17, 481}, {100, 1001}};
    const ColorBarParams cases[] = {params(256, 256, 256, 256, 256, 256), params(200, 150, 100, 200, 1, 3)};
    for (const ColorBarParams& c : cases) {
        const ColorBarParams p = reference::afterFrames(c, 21);
        for (const Size s : sizes) {
            const Outcome expected = runReference(s.w, s.h, p, 4242, 5);
            const int32_t nextExpected = rnd::rand(1 << 30);
            for (Kernel k : nuvela::detail::availableKernels()) {
                for (unsigned threads : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 64u}) {
                    SCOPED_TRACE(testing::Message() << nuvela::detail::kernelName(k) << " x" << threads << ' ' << s.w
                                                    << 'x' << s.h << " noise " << c.noiseRed);
                    expectSame(expected, runVariant({k, threads}, s.w, s.h, p, 4242, 5), s.w);
                    EXPECT_EQ(rnd::rand(1 << 30), nextExpected);
                }
            }
        }
    }
}

TEST(ColorBars, PlansSplitOverThreadsHoldTheSameTermsInEveryRoundingMode)
{
    // The plan's cosines computed on workers follow the caller's rounding
    // mode, as if the caller computed them all; a term that is not finite
    // is found wherever it falls.
    const Size sizes[] = {{1, 1}, {100, 71}, {171, 1}, {640, 480}, {1920, 1080}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const ColorBarParams cases[] = {
        {256, 256, 256, 1, 1, 1, 0.3, 1.7, -2.9},
        {255, -77, 100000, 1, 1, 1, 1e6, 0.1, 3.3},
        {256, 256, 256, 1, 1, 1, 0.0, 0.0, nan},  // only the blue terms are NaN
    };
    for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_TOWARDZERO, FE_DOWNWARD}) {
        for (const ColorBarParams& p : cases) {
            for (const Size s : sizes) {
                const int saved = std::fegetround();
                std::fesetround(mode);
                const auto one = nuvela::detail::planFrame(s.w, s.h, p, 1);
                for (unsigned threads : {2u, 3u, 8u}) {
                    const auto split = nuvela::detail::planFrame(s.w, s.h, p, threads);
                    SCOPED_TRACE(testing::Message() << "mode " << mode << ' ' << s.w << 'x' << s.h << " x" << threads);
                    EXPECT_EQ(split.faultFree, one.faultFree);
                    EXPECT_EQ(split.storage.size(), one.storage.size());
                    EXPECT_EQ(std::memcmp(split.storage.data(), one.storage.data(), one.storage.size() * sizeof(double)),
                              0);
                }
                std::fesetround(saved);
            }
        }
    }
}

TEST(ColorBars, SplitFramesAreRightWhetherTheWorkersAreAwakeOrAsleep)
{
    // Workers wait awake for a moment after a frame, then sleep: frames
    // straight after one another, after a pause long enough to sleep in,
    // and with the split growing and shrinking between frames (workers
    // asked, then not, then asked again) all give the formula's pixels and
    // leave the sequence where it leaves it.
    const int32_t w = 640, h = 97;
    const ColorBarParams base = params(256, 200, 100, 256, 3, 256);
    const unsigned threads[] = {4, 4, 4, 2, 8, 8, 3, 1, 8, 2, 2, 5};
    const int pauseMs[] = {0, 0, 5, 0, 0, 5, 0, 0, 0, 5, 0, 0};
    for (Kernel k : nuvela::detail::availableKernels()) {
        for (size_t i = 0; i < std::size(threads); ++i) {
            SCOPED_TRACE(testing::Message() << nuvela::detail::kernelName(k) << " frame " << i << " x" << threads[i]);
            const ColorBarParams p = reference::afterFrames(base, static_cast<int>(i));
            const Outcome expected = runReference(w, h, p, 77, i);
            if (pauseMs[i] > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs[i]));
            expectSame(expected, runVariant({k, threads[i]}, w, h, p, 77, i), w);
        }
    }
}

TEST(ColorBars, ThreadChooserTakesTheFasterSplitAndFollowsChanges)
{
    using nuvela::detail::ThreadChooser;
    // Frame times per choice (one thread, the split of 8), in phases: the
    // choice after each phase's first frames is the faster one, the other
    // is still timed now and then, and a new size or offer starts again.
    struct Phase {
        int64_t pixels;
        unsigned offered;
        double one, split;  // seconds per frame
        unsigned expected;  // threads of most frames after the warm-up
    };
    const Phase phases[] = {
        {640 * 480, 8, 0.004, 0.001, 8},     // a quiet machine
        {640 * 480, 8, 0.004, 0.009, 1},     // the machine gets busy
        {640 * 480, 8, 0.004, 0.001, 8},     // and quiet again
        {3840 * 2160, 8, 0.010, 0.020, 1},   // another size: chosen anew
        {3840 * 2160, 1, 0.010, 0.001, 1},   // nothing to split
    };
    ThreadChooser chooser;
    for (const Phase& p : phases) {
        SCOPED_TRACE(testing::Message() << p.pixels << " pixels, " << p.offered << " offered, " << p.one << " vs "
                                        << p.split);
        unsigned chosen[2] = {};
        for (int frame = 0; frame < 200; ++frame) {
            const unsigned threads = chooser.next(p.pixels, p.offered);
            ASSERT_TRUE(threads == 1 || threads == p.offered) << threads;
            chooser.took(threads == 1 ? p.one : p.split);
            if (frame >= 100) ++chosen[threads == 1 ? 0 : 1];
        }
        const unsigned mostly = p.expected == 1 ? chosen[0] : chosen[1];
        EXPECT_GE(mostly, 90u);
        if (p.offered > 1) {
            EXPECT_GE(100 - mostly, 100 / ThreadChooser::kRetryEvery - 1);  // the other, now and then
        }
    }
}

TEST(ColorBars, ThreadChooserTimesTheLoopFromFrameToFrame)
{
    using nuvela::detail::ThreadChooser;
    // A loop whose split frame is faster alone but makes the rest of the
    // loop slower (its rows are copied from other cores): one thread wins.
    // A pause of the loop after a frame does not count against its choice.
    struct Case {
        const char* what;
        double oneFrame, oneRest, splitFrame, splitRest;  // seconds
        double pauseAfterSplit;  // every 5th split frame is followed by it
        unsigned expected;
    };
    const Case cases[] = {
        {"split frame faster, loop slower", 0.210e-3, 0.035e-3, 0.160e-3, 0.230e-3, 0, 1},
        {"split faster in all", 1.1e-3, 0.6e-3, 0.5e-3, 0.6e-3, 0, 8},
        {"split faster, loop paused now and then", 1.1e-3, 0.6e-3, 0.5e-3, 0.6e-3, 3.0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ThreadChooser chooser;
        double now = 100.0;
        unsigned chosen[2] = {};
        int splits = 0;
        for (int frame = 0; frame < 200; ++frame) {
            chooser.startedAt(now);
            const unsigned threads = chooser.next(1920 * 1080, 8);
            const bool split = threads != 1;
            now += split ? c.splitFrame + c.splitRest : c.oneFrame + c.oneRest;
            if (split && c.pauseAfterSplit > 0 && ++splits % 5 == 0) now += c.pauseAfterSplit;
            if (frame >= 100) ++chosen[split ? 1 : 0];
        }
        EXPECT_GE(c.expected == 1 ? chosen[0] : chosen[1], 90u);
    }
}

TEST(ColorBars, AllOnesGiveBarsOfZeroOrOneAndNoNoise)
{
    std::vector<uint32_t> px(64 * 48);
    rnd::reseed(3);
    nuvela::renderColorBars(px.data(), 64, 48, params(1, 1, 1));
    bool sawOne = false, sawZero = false;
    for (uint32_t v : px) {
        ASSERT_EQ(v & ~0x00010101u, 0u) << std::hex << v;
        sawOne = sawOne || v != 0;
        sawZero = sawZero || v != 0x00010101u;
    }
    EXPECT_TRUE(sawOne && sawZero);
    EXPECT_EQ(rnd::position().next, 0u);
}

TEST(ColorBars, NoiseIsDrawnRedGreenBluePerPixelLikeTheFormula)
{
    // Noise ranges that draw in every combination of channels, from several
    // first draws, trackbar ranges that reject, and bars low enough that the
    // noise shows.
    const ColorBarParams cases[] = {
        params(256, 256, 256, 256, 256, 256), params(4, 8, 12, 256, 200, 3), params(0, 0, 0, 255, 1, 7),
        params(1, 1, 1, 1, 77, 1),           params(1, 1, 1, 1, 1, 256),    params(-200, -100, 40, 251, 256, 129),
        params(0, 0, 0, 2, 3, 1),            params(-50, -50, -50, 300, 1000, 4000),
    };
    const Size sizes[] = {{1, 1}, {3, 5}, {17, 9}, {1023, 7}, {640, 48}};
    for (const ColorBarParams& c : cases) {
        for (const Size s : sizes) {
            // The last start has the frame's draws cross from one block of
            // the sequence into the next.
            for (const uint64_t skip : {uint64_t{0}, uint64_t{1}, uint64_t{2}, (uint64_t{1} << 32) - 1000}) {
                const ColorBarParams p = reference::afterFrames(c, 13);
                const Outcome expected = runReference(s.w, s.h, p, 77, skip);
                for (const Variant& v : variants()) {
                    SCOPED_TRACE(testing::Message() << v.name() << ' ' << s.w << 'x' << s.h << " skip " << skip
                                                    << " noise " << c.noiseRed << ',' << c.noiseGreen << ','
                                                    << c.noiseBlue);
                    expectSame(expected, runVariant(v, s.w, s.h, p, 77, skip), s.w);
                }
            }
        }
    }
}

TEST(ColorBars, EachChannelsNoiseIsUniform)
{
    // Bars at 0 and all channels drawing: each channel's value is its noise
    // (clamped at 255 for ranges above 256).
    const int32_t w = 640, h = 480;
    for (const Variant& v : variants()) {
        SCOPED_TRACE(v.name());
        const ColorBarParams p = params(0, 0, 0, 256, 200, 7);
        const Outcome o = runVariant(v, w, h, p, 2024);
        const int32_t ranges[3] = {256, 200, 7};
        for (int ch = 0; ch < 3; ++ch) {
            std::vector<int64_t> counts(static_cast<size_t>(ranges[ch]));
            for (uint32_t px : o.pixels) {
                const uint32_t value = px >> (16 - 8 * ch) & 0xFF;
                ASSERT_LT(value, static_cast<uint32_t>(ranges[ch]));
                ++counts[value];
            }
            double chi = 0;
            const double expected = static_cast<double>(w * h) / ranges[ch];
            for (auto c : counts) chi += (c - expected) * (c - expected) / expected;
            const double dof = ranges[ch] - 1;
            EXPECT_LT(chi, dof + 6 * std::sqrt(2 * dof)) << "channel " << ch;
        }
    }
}

TEST(ColorBars, VectorNoiseMatchesTheGeneratorAndFlagsEveryRejection)
{
    if (!nuvela::detail::avx2Supported()) GTEST_SKIP() << "no AVX2";
    // Ranges with rejection rates up to 25 % (beyond what a frame's fast
    // path meets, where the clamp would hide a wrong draw): every lane the
    // vector path does not flag must be rand()'s draw, and every rejected
    // draw must be flagged.
    const uint32_t rangeSets[][3] = {{0x6000'0000, 3, 0x4000'0001}, {0x7FFF'FFFF, 0x6000'0000, 256}, {0x6000'0000, 0, 0}};
    const int drawCounts[] = {3, 2, 1};
    for (int set = 0; set < 3; ++set) {
        const int draws = drawCounts[set];
        for (uint64_t first : {uint64_t{0}, uint64_t{1}, uint64_t{12345}, (uint64_t{1} << 40) + 7}) {
            const int count = 2048;
            std::vector<int32_t> out[3];
            for (auto& o : out) o.assign(count, -1);
            std::vector<int32_t> rejected(count, -1);
            int32_t* const ptr[3] = {out[0].data(), out[1].data(), out[2].data()};
            nuvela::detail::noiseAvx2(99, first, draws, rangeSets[set], count, ptr, rejected.data());
            int flagged = 0;
            for (int p = 0; p < count; ++p) {
                const auto pixel = static_cast<size_t>(p);
                bool anyRejected = false;
                for (int s = 0; s < draws; ++s) {
                    const uint64_t k = first + static_cast<uint64_t>(draws * p + s);
                    const uint32_t n = rangeSets[set][s];
                    anyRejected = anyRejected ||
                                  static_cast<uint32_t>(uint64_t{rnd::rawDraw(99, k)} * n) < rnd::rejectThreshold(n);
                    if (rejected[pixel] == 0) {
                        ASSERT_EQ(out[s][pixel], rnd::boundedDraw(99, k, n))
                            << "set " << set << " first " << first << " pixel " << p << " slot " << s;
                    }
                }
                ASSERT_EQ(rejected[pixel] != 0, anyRejected) << "set " << set << " first " << first << " pixel " << p;
                flagged += anyRejected;
            }
            EXPECT_GT(flagged, 100) << "set " << set;
        }
    }
}

TEST(ColorBars, NothingIsWrittenOrDrawnWithoutPixelsOrSize)
{
    const ColorBarParams p = params(256, 256, 256, 256, 256, 256);
    rnd::reseed(8);
    nuvela::renderColorBars(nullptr, 640, 480, p);
    for (const Size s : {Size{0, 10}, Size{10, 0}, Size{-1, 10}, Size{10, -5}, Size{0, 0}, Size{INT32_MIN, INT32_MIN}}) {
        uint32_t pixel = kUnwritten;
        nuvela::renderColorBars(&pixel, s.w, s.h, p);
        EXPECT_EQ(pixel, kUnwritten) << s.w << 'x' << s.h;
    }
    EXPECT_EQ(rnd::position().next, 0u);
}

TEST(ColorBars, FaultsComeAtTheSamePixelAsInTheFormula)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        ColorBarParams p;
        FaultKind kind;
    };
    const Case cases[] = {
        // A non-finite phase makes the bar value NaN: nothing is drawn or written.
        {"NaN red phase", {256, 256, 256, 256, 256, 256, nan, 0, 0}, FaultKind::RangeCheck},
        {"infinite blue phase", {256, 256, 256, 256, 256, 256, 0, 0, inf}, FaultKind::RangeCheck},
        // Bar values up to INT32_MAX, starting at the bars' minimum (phase
        // pi): the noise sum overflows a few pixels into the frame.
        {"red sum", {INT32_MAX, 1, 1, 1 << 30, 1, 1, 3.14159, 0, 0}, FaultKind::IntegerOverflow},
        {"blue sum after green draws", {1, 1, INT32_MAX, 1, 256, 1 << 30, 0, 0, 3.14159}, FaultKind::IntegerOverflow},
        {"large noise", {2000000000, 0, 0, 2000000000, 1, 1, 3.0, 0, 0}, FaultKind::IntegerOverflow},
    };
    for (const Case& c : cases) {
        const Outcome expected = runReference(37, 11, c.p, 5, 1);
        EXPECT_EQ(expected.fault, c.kind) << c.what;
        if (c.kind == FaultKind::IntegerOverflow) {
            EXPECT_NE(expected.pixels[0], kUnwritten) << c.what;
        }
        for (const Variant& v : variants()) {
            SCOPED_TRACE(testing::Message() << v.name() << ' ' << c.what);
            expectSame(expected, runVariant(v, 37, 11, c.p, 5, 1), 37);
        }
    }
    // Extreme but fault-free positions take the checked path and still
    // match.
    for (const ColorBarParams& p : {params(INT32_MIN, INT32_MAX, 1 << 25, INT32_MAX, 1, INT32_MIN),
                                    params(-(1 << 25), 1 << 24, 7, 1 << 25, 1 << 24, 5)}) {
        const Outcome expected = runReference(37, 11, p, 5);
        for (const Variant& v : variants()) expectSame(expected, runVariant(v, 37, 11, p, 5), 37);
    }
}

TEST(ColorBars, IndexOverflowRowsAreFoundBeforeTheFrame)
{
    using nuvela::detail::indexSafeRows;
    // Row y is safe while y * w + (w - 1) fits int32.
    EXPECT_EQ(indexSafeRows(640, 480), 480);
    EXPECT_EQ(indexSafeRows(INT32_MAX, 5), 1);
    EXPECT_EQ(indexSafeRows(1 << 30, 5), 2);
    EXPECT_EQ(indexSafeRows((1 << 30) + 1, 5), 1);
    EXPECT_EQ(indexSafeRows(65536, 65536), 32768);
    EXPECT_EQ(indexSafeRows(46341, 46341), 46340);
    EXPECT_EQ(indexSafeRows(1, INT32_MAX), INT32_MAX);
    for (int32_t w : {3, 640, 46341, 1 << 20, (1 << 30) + 7, INT32_MAX}) {
        const int32_t safe = indexSafeRows(w, INT32_MAX);
        EXPECT_LE(int64_t{safe - 1} * w + (w - 1), INT32_MAX) << w;
        EXPECT_GT(int64_t{safe} * w + (w - 1), INT32_MAX) << w;
    }
}

TEST(ColorBars, DefaultEntryUsesTheGlobalSequence)
{
    // renderColorBars draws the frame's noise from the process-wide
    // sequence and moves it on by exactly the draws it made.
    // A frame big enough to be split over threads where there are cores.
    const ColorBarParams p = reference::afterFrames(params(256, 256, 256, 256, 256, 256), 3);
    const Outcome expected = runReference(640, 480, p, 31);
    const Outcome got = run(640, 480, 31, 0, [&](uint32_t* px) { nuvela::renderColorBars(px, 640, 480, p); });
    expectSame(expected, got, 640);
    EXPECT_EQ(got.after.next, 3u * 640 * 480);
    EXPECT_EQ(nuvela::detail::defaultThreads(1, 1), 1u);
}

}  // namespace

namespace {

TEST(ColorBars, KernelsRoundTiesToEven)
{
    // Hand-made cosine terms with exact ties, over two vectors and a
    // scalar tail, so that every kernel's own rounding is pinned (frames of
    // real cosines hardly ever hit a tie).
    // Beside the ties, sums a hair off a half (an ulp, and just inside and
    // outside the fixed-point kernel's undecided band of 3 / 2^20).
    const double e = std::ldexp(1.0, -20);
    const std::vector<double> column = {0.5,  1.5,   2.5,  3.5,   4.5,  254.5, 255.5, 0.25, 1.25, 2.25,
                                        -0.5, -1.5, 100.5, 101.5, 0.75, 6.5,   7.5,   8.5,  9.5,
                                        std::nextafter(2.5, 3.0), std::nextafter(2.5, 2.0), 2.5 + 2 * e, 2.5 - 2 * e,
                                        2.5 + 3 * e, 2.5 - 3 * e, 3.5 + 4 * e, 3.5 - 4 * e, 10.5 + 0.75 * e,
                                        10.5 - 0.75 * e, 11.5 + 8 * e, 11.5 - 8 * e, 12.5 + 2.5 * e, 12.5 - 2.5 * e,
                                        std::nextafter(13.5, 14.0), std::nextafter(13.5, 13.0)};
    const auto w = static_cast<int32_t>(column.size());
    // Rows of a few 2^-20 move the undecided band across the fixed point's
    // wrap-around, and back onto the columns a hair off a half.
    const double rows[] = {0.0, 0.25, -0.25, 3 * e, -2 * e, std::ldexp(1.0, -30)};
    constexpr int32_t h = static_cast<int32_t>(std::size(rows));
    nuvela::detail::FramePlan plan;
    plan.width = w;
    plan.height = h;
    plan.faultFree = true;
    for (int c = 0; c < 3; ++c) {
        plan.column[c] = column.data();
        plan.row[c] = rows;
    }
    nuvela::detail::addFixedPoint(plan);
    ASSERT_TRUE(plan.fixedPoint);
    std::vector<uint32_t> expected;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            expected.push_back(0x010101u * static_cast<uint32_t>(std::clamp(
                                               std::nearbyint(column[static_cast<size_t>(x)] + rows[y]), 0.0, 255.0)));
    // The sums are exact, so only the rounding could follow the
    // floating-point environment's mode, and it must not.
    for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_TOWARDZERO, FE_DOWNWARD}) {
        for (Kernel k : nuvela::detail::availableKernels()) {
            std::vector<uint32_t> px(static_cast<size_t>(w) * h, kUnwritten);
            const int saved = std::fegetround();
            std::fesetround(mode);
            if (k == Kernel::Avx2)
                nuvela::detail::renderRowsAvx2(plan, px.data(), 0, h);
            else
                nuvela::detail::renderRowsPortable(plan, px.data(), 0, h);
            std::fesetround(saved);
            EXPECT_EQ(firstDifference(expected, px, w), "") << nuvela::detail::kernelName(k) << " mode " << mode;
        }
    }
}

}  // namespace
