#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Random.hpp"

namespace {

namespace rnd = nuvela::random;

std::string runRandDump()
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(RAND_DUMP_EXE, "r"), pclose);
    if (!pipe) return {};
    std::string out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
    return out;
}

std::vector<int32_t> draws(int count, int32_t n)
{
    std::vector<int32_t> v;
    for (int i = 0; i < count; ++i) v.push_back(rnd::rand(n));
    return v;
}

// Pearson's chi-square of counts against a uniform expectation.
double chiSquare(const std::vector<int64_t>& counts)
{
    int64_t total = 0;
    for (auto c : counts) total += c;
    const double expected = static_cast<double>(total) / static_cast<double>(counts.size());
    double chi = 0;
    for (auto c : counts) chi += (c - expected) * (c - expected) / expected;
    return chi;
}

// A generous bound for chi-square with `dof` degrees of freedom: mean plus
// six standard deviations, so that a fixed-seed test fails only on bias.
double chiBound(size_t dof)
{
    return static_cast<double>(dof) + 6.0 * std::sqrt(2.0 * static_cast<double>(dof));
}

TEST(Random, StartupSequenceIsTheSameInEveryProcess)
{
    const std::string first = runRandDump();
    const std::string second = runRandDump();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, second);

    // And it is the sequence of the fixed start-up seed.
    rnd::reseed(rnd::kStartupSeed);
    std::string expected;
    for (int32_t v : draws(64, 1'000'000'007)) expected += std::to_string(v) + "\n";
    EXPECT_EQ(first, expected);
}

TEST(Random, SeedFromClockChangesTheSequence)
{
    rnd::reseed(rnd::kStartupSeed);
    const auto fixed = draws(16, 1 << 30);
    rnd::seedFromClock();
    const auto clock1 = draws(16, 1 << 30);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    rnd::seedFromClock();
    const auto clock2 = draws(16, 1 << 30);
    EXPECT_NE(clock1, fixed);
    EXPECT_NE(clock2, clock1);
    EXPECT_EQ(rnd::position().next, 16u);
}

TEST(Random, RangesOfOneOrLessGiveZeroAndDrawNothing)
{
    rnd::reseed(42);
    for (int32_t n : {1, 0, -1, -256, INT32_MIN}) EXPECT_EQ(rnd::rand(n), 0) << n;
    EXPECT_EQ(rnd::position().next, 0u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(rnd::rand(1), 0);
    EXPECT_EQ(rnd::position().next, 0u);
}

TEST(Random, DrawsStayInRangeAndCoverSmallRanges)
{
    rnd::reseed(7);
    std::vector<int64_t> seen(256);
    for (int i = 0; i < 20000; ++i) {
        const int32_t v = rnd::rand(256);
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 256);
        ++seen[static_cast<size_t>(v)];
    }
    for (size_t v = 0; v < seen.size(); ++v) EXPECT_GT(seen[v], 0) << v;
    for (int32_t n : {2, 3, 255, 1000, INT32_MAX}) {
        for (int i = 0; i < 2000; ++i) {
            const int32_t v = rnd::rand(n);
            ASSERT_TRUE(v >= 0 && v < n) << v << " of " << n;
        }
    }
}

TEST(Random, DrawsAreUniform)
{
    // Small ranges by value; a range with a rejection rate of 25 % by value
    // modulo 3, where a missing rejection would show a 2:3:3 pattern.
    struct Case {
        int32_t n;
        int32_t buckets;
    };
    for (const Case c : {Case{2, 2}, Case{3, 3}, Case{7, 7}, Case{200, 200}, Case{255, 255}, Case{256, 256},
                         Case{0x6000'0000, 3}}) {
        SCOPED_TRACE(c.n);
        rnd::reseed(0xC0FFEE + static_cast<uint64_t>(c.n));
        std::vector<int64_t> counts(static_cast<size_t>(c.buckets));
        const int samples = 400 * c.buckets + 60000;
        for (int i = 0; i < samples; ++i) ++counts[static_cast<size_t>(rnd::rand(c.n) % c.buckets)];
        EXPECT_LT(chiSquare(counts), chiBound(counts.size() - 1));
    }
}

TEST(Random, SuccessiveDrawsAreIndependent)
{
    // Pairs of consecutive draws (from even and odd draw numbers) over a
    // 16 x 16 table.
    rnd::reseed(99);
    for (int offset = 0; offset < 2; ++offset) {
        if (offset) rnd::rand(2);
        std::vector<int64_t> counts(256);
        for (int i = 0; i < 100000; ++i) {
            const int32_t a = rnd::rand(16);
            const int32_t b = rnd::rand(16);
            ++counts[static_cast<size_t>(a * 16 + b)];
        }
        EXPECT_LT(chiSquare(counts), chiBound(255)) << "offset " << offset;
    }
}

TEST(Random, RejectedDrawsDoNotShiftTheSequence)
{
    // Draw k is a function of the seed and k alone, whatever the ranges of
    // the draws before it and however many of them were rejected.
    rnd::reseed(5);
    for (int i = 0; i < 1000; ++i) rnd::rand(0x6000'0000);  // about 250 rejections
    const int32_t after = rnd::rand(1000);
    EXPECT_EQ(rnd::position().next, 1001u);
    EXPECT_EQ(after, rnd::boundedDraw(5, 1000, 1000));
    rnd::reseed(5);
    rnd::skip(1000);
    EXPECT_EQ(rnd::rand(1000), after);
}

// skip(n) leaves the generator exactly where n draws would, whatever their
// ranges (with and without rejections) and wherever it stood: the draws
// after it are the same.
TEST(Random, SkipLeavesTheGeneratorWhereTheDrawsWould)
{
    const struct {
        uint64_t before, count;
        int32_t range;
    } cases[] = {
        {0, 0, 256}, {0, 1, 256}, {0, 2, 256}, {1, 1, 256}, {1, 2, 7},
        {3, 1000, 0x6000'0000}, {17, 4097, 3}, {5, 100000, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " then " << c.count << " of rand(" << c.range << ")");
        rnd::reseed(0xABCD);
        draws(static_cast<int>(c.before), 1000);
        draws(static_cast<int>(c.count), c.range);
        const auto drawn = draws(64, 256);
        rnd::reseed(0xABCD);
        draws(static_cast<int>(c.before), 1000);
        rnd::skip(c.count);
        EXPECT_EQ(draws(64, 256), drawn);
    }
    // Counts far beyond what can be drawn here: skips add up.
    // (1 << 32) - 2 has the skips and the draws cross from one block of the
    // sequence into the next.
    for (const uint64_t big : {uint64_t{1} << 31, (uint64_t{1} << 31) + 1, (uint64_t{1} << 32) - 2, uint64_t{1} << 62}) {
        SCOPED_TRACE(big);
        rnd::reseed(0xABCD);
        rnd::skip(big);
        rnd::skip(3);
        const auto drawn = draws(16, 256);
        rnd::reseed(0xABCD);
        rnd::skip(big - 1);
        draws(4, 2);
        EXPECT_EQ(draws(16, 256), drawn);
    }
}

TEST(Random, BoundedDrawIsLemiresMethodOnTheRawDraws)
{
    // Without rejection (power of two) the draw is the raw draw's top bits.
    for (uint64_t k = 0; k < 64; ++k)
        EXPECT_EQ(rnd::boundedDraw(11, k, 256), static_cast<int32_t>(rnd::rawDraw(11, k) >> 24)) << k;
    // SplitMix64 itself (the blocks' keys): its published first output for
    // seed 0.
    EXPECT_EQ(rnd::mix64(rnd::kGamma), 0xE220'A839'7B1D'CDAFull);
}

TEST(Random, DrawsAreTheMixedWeylSequenceOfTheirBlock)
{
    // Within a block, draw k mixes key + low(k) * kWeyl; the next block has
    // another key, also at the boundary.
    const uint64_t seed = 0x1234;
    for (const uint64_t k : {uint64_t{0}, uint64_t{1}, uint64_t{0xFFFF'FFFF}, uint64_t{1} << 32, (uint64_t{5} << 32) + 9}) {
        const uint32_t key = rnd::blockKey(seed, k >> 32);
        EXPECT_EQ(rnd::rawDraw(seed, k), rnd::mix32(key + static_cast<uint32_t>(k) * rnd::kWeyl)) << k;
    }
    EXPECT_NE(rnd::blockKey(seed, 0), rnd::blockKey(seed, 1));
    // The mix is a bijection: no two of a run of inputs collide.
    std::vector<uint32_t> mixed;
    for (uint32_t x = 0; x < 1 << 16; ++x) mixed.push_back(rnd::mix32(x * rnd::kWeyl));
    std::sort(mixed.begin(), mixed.end());
    EXPECT_EQ(std::adjacent_find(mixed.begin(), mixed.end()), mixed.end());
}

TEST(Random, BulkDrawsAreTheSequenceAcrossBlocks)
{
    // rawDraws, as the frames use it, gives draw after draw, also where a
    // run crosses from one block into the next.
    for (const uint64_t first : {uint64_t{0}, uint64_t{7}, (uint64_t{1} << 32) - 5, (uint64_t{3} << 32) - 1}) {
        std::vector<uint32_t> bulk(40);
        rnd::rawDraws(77, first, 40, bulk.data());
        for (uint32_t i = 0; i < 40; ++i) ASSERT_EQ(bulk[i], rnd::rawDraw(77, first + i)) << first << " + " << i;
    }
}

}  // namespace
