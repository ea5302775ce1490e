// The process-wide pseudo-random generator shared by the test pattern and
// the colour bars.
//
// It is counter-based: draw number k of the sequence is a pure function of
// the seed and k, so a frame's draws can be computed in bulk, vectorised or
// split over threads, and still be exactly the draws that successive calls
// of rand() would give, and skip(n) costs the same for any n. The draws
// come in blocks of 2^32: within a block, draw k is a 32-bit mixing
// bijection (lowbias32's shape) of a Weyl sequence, the low half of k times
// an odd constant plus the block's key, and each block's key is SplitMix64
// of the seed and the block's number. Everything per draw is 32-bit, so
// eight draws fit one AVX2 register. rand(n) maps a raw draw onto 0 .. n-1
// with Lemire's multiply-and-reject method; a rejected raw draw is replaced
// by draws from a separate retry stream keyed by the draw's number, so a
// rejection never shifts later draws.
//
// rand(n) with n <= 1 returns 0 and does not advance the sequence: there is
// nothing to choose from.
//
// Not thread-safe: it belongs to the GUI thread, like the form that uses it.
#pragma once

#include <cstdint>

namespace nuvela::random {

// The seed the sequence starts from in every run of the program.
inline constexpr uint64_t kStartupSeed = 0x4E55'5645'4C41'0001ull;

// Restarts the sequence from a seed taken from the clock.
void seedFromClock();

// A uniformly drawn integer from 0 to n-1; 0 when n <= 1.
int32_t rand(int32_t n);

// --- bulk access, for the colour bars -------------------------------------

struct Position {
    uint64_t seed;
    uint64_t next;  // number of the draw that the next rand(n > 1) takes
};

Position position();
// Leaves the generator exactly where `count` calls of rand(n > 1) would
// have left it, whatever their ranges; constant time.
void skip(uint64_t count);
// Restarts the sequence at draw 0 of `seed` (tests and benchmarks).
void reseed(uint64_t seed);

inline constexpr uint64_t kGamma = 0x9E37'79B9'7F4A'7C15ull;

// SplitMix64's output function.
constexpr uint64_t mix64(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58'476D'1CE4'E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D0'49BB'1331'11EBull;
    return z ^ (z >> 31);
}

// The Weyl step between successive draws of a block (odd, so a block's
// 2^32 inputs are all different).
inline constexpr uint32_t kWeyl = 0x9E37'79B9u;
// The mixing bijection's multipliers and shifts, in the order applied.
inline constexpr uint32_t kMix1 = 0x21F0'AAADu;
inline constexpr uint32_t kMix2 = 0x735A'2D97u;

constexpr uint32_t mix32(uint32_t x)
{
    x ^= x >> 16;
    x *= kMix1;
    x ^= x >> 15;
    x *= kMix2;
    return x ^ (x >> 15);
}

// The key of block number `block` (draws block * 2^32 .. block * 2^32 + 2^32 - 1).
constexpr uint32_t blockKey(uint64_t seed, uint64_t block)
{
    return static_cast<uint32_t>(mix64(seed + (block + 1) * kGamma));
}

// Raw 32-bit draw number k of the sequence of `seed`.
constexpr uint32_t rawDraw(uint64_t seed, uint64_t k)
{
    return mix32(blockKey(seed, k >> 32) + static_cast<uint32_t>(k) * kWeyl);
}

// Raw draws first .. first + count - 1 of `seed`, in order, into out.
void rawDraws(uint64_t seed, uint64_t first, uint32_t count, uint32_t* out);

// Replacement number `attempt` (1, 2, ...) for a rejected draw k.
constexpr uint32_t retryDraw(uint64_t seed, uint64_t k, uint32_t attempt)
{
    const uint64_t key = mix64((seed ^ 0xD1B5'4A32'D192'ED03ull) + (k + 1) * kGamma);
    return static_cast<uint32_t>(mix64(key + attempt * kGamma) >> 32);
}

// Lemire's threshold: raw draws whose low product half is below it are
// rejected; 0 for powers of two.
constexpr uint32_t rejectThreshold(uint32_t n)
{
    return static_cast<uint32_t>(-n) % n;
}

// The slow part of boundedDraw: the raw draw's low product half fell below n,
// so it may have to be rejected.
int32_t boundedDrawSlow(uint64_t seed, uint64_t k, uint32_t n, uint64_t product);

// rand(n) for a raw draw `raw` taken as draw number k (n > 1).
inline int32_t boundRaw(uint64_t seed, uint64_t k, uint32_t n, uint32_t raw)
{
    const uint64_t product = uint64_t{raw} * n;
    if (static_cast<uint32_t>(product) < n) return boundedDrawSlow(seed, k, n, product);
    return static_cast<int32_t>(product >> 32);
}

// What rand(n) gives (n > 1) when it takes draw number k of `seed`.
inline int32_t boundedDraw(uint64_t seed, uint64_t k, uint32_t n)
{
    return boundRaw(seed, k, n, rawDraw(seed, k));
}

}  // namespace nuvela::random
