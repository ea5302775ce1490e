/*
 * Keeps the process's single seed and draw number, and computes draws purely from that pair.
 * Single draws advance the number, while rawDraws and boundedDrawSlow never touch it. A bulk
 * caller therefore reads position(), computes its draws, then calls skip() with the number used.
 */
#include "Random.hpp"

#include <algorithm>
#include <chrono>

namespace nuvela::random {
namespace {

// The one generator of the process.
Position g_state{kStartupSeed, 0};

}  // namespace

void seedFromClock()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ticks = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    // Mixed so that seeds taken close together give unrelated sequences.
    reseed(mix64(ticks ^ kStartupSeed));
}

int32_t rand(int32_t n)
{
    if (n <= 1) return 0;
    // Advances by one even when the draw is rejected, since retries come from their own stream.
    return boundedDraw(g_state.seed, g_state.next++, static_cast<uint32_t>(n));
}

Position position()
{
    return g_state;
}

void skip(uint64_t count)
{
    g_state.next += count;
}

void reseed(uint64_t seed)
{
    g_state = Position{seed, 0};
}

void rawDraws(uint64_t seed, uint64_t first, uint32_t count, uint32_t* out)
{
    while (count > 0) {
        // The rest of first's block, or all that is asked.
        const uint64_t inBlock = (uint64_t{1} << 32) - static_cast<uint32_t>(first);
        // From first = 2^32 - 3 with count 10, this takes 3 draws, then 7 under the next block's
        // key.
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(count, inBlock));
        const uint32_t key = blockKey(seed, first >> 32);
        const auto low = static_cast<uint32_t>(first);
        for (uint32_t i = 0; i < n; ++i) out[i] = mix32(key + (low + i) * kWeyl);
        first += n;
        out += n;
        count -= n;
    }
}

int32_t boundedDrawSlow(uint64_t seed, uint64_t k, uint32_t n, uint64_t product)
{
    const uint32_t threshold = rejectThreshold(n);
    // For n = 3 the threshold is 1, so only a zero low half is retried; for powers of two it is 0
    // and the first product stands.
    for (uint32_t attempt = 1; static_cast<uint32_t>(product) < threshold; ++attempt)
        product = uint64_t{retryDraw(seed, k, attempt)} * n;
    return static_cast<int32_t>(product >> 32);
}

}  // namespace nuvela::random
