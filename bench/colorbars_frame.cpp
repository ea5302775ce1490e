// Colour bar frame computation: (a) the per-pixel formula as a user would
// write it (six std::cos, std::nearbyint in the default rounding mode,
// std::mt19937 with std::uniform_int_distribution; this file is built -O2
// -ffp-contract=off), (a') the same with checked arithmetic (a rounding
// helper that checks its range, overflow-checked sums and index), (b)
// renderColorBars on one core, (c) a plain fill of the same frame, the bound
// no frame computation can beat. Prints ms per frame and the ratios a/b,
// a'/b and b/c. Rounds of the four are interleaved and each figure is the
// median over its rounds, so that a busy moment of a shared machine does
// not fall on one of them only.
#include "machine.hpp"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Checked.hpp"
#include "ColorBars.hpp"
#include "ColorBarsDetail.hpp"
#include "Random.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the compiler from dropping stores to a frame nobody reads.
void clobber(void* p)
{
    asm volatile("" : : "r"(p) : "memory");
}

struct Trackbars {
    int32_t bar[3];
    int32_t noise[3];
};

// (a): every term per pixel, plainly.
void straightforwardFrame(uint32_t* pixels, int32_t W, int32_t H, const Trackbars& t, const double phase[3],
                          std::mt19937& gen)
{
    auto rnd = [&gen](int32_t n) { return n <= 1 ? 0 : std::uniform_int_distribution<int32_t>(0, n - 1)(gen); };
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            const double aR = t.bar[0] / 4.0, aG = t.bar[1] / 4.0, aB = t.bar[2] / 4.0;
            int32_t R = static_cast<int32_t>(std::nearbyint(aR * std::cos(phase[0] + x / (W / 13.0)) + aR + aR +
                                                            aR * std::cos(phase[0] + y / (H / 7.0))));
            int32_t G = static_cast<int32_t>(std::nearbyint(aG * std::cos(phase[1] + x / (W / 11.0)) + aG + aG +
                                                            aG * std::cos(phase[1] + y / (H / 11.0))));
            int32_t B = static_cast<int32_t>(std::nearbyint(aB * std::cos(phase[2] + x / (W / 7.0)) + aB + aB +
                                                            aB * std::cos(phase[2] + y / (H / 13.0))));
            R += rnd(t.noise[0]);
            G += rnd(t.noise[1]);
            B += rnd(t.noise[2]);
            R = std::max(std::min(R, 255), 0);
            G = std::max(std::min(G, 255), 0);
            B = std::max(std::min(B, 255), 0);
            pixels[y * W + x] = static_cast<uint32_t>(R * 65536 + G * 256 + B);
        }
    }
}

// (a'): the same with checked arithmetic: a rounding helper that checks its
// range (floor and fmod per channel), overflow-checked sums and index.
void checkedFrame(uint32_t* pixels, int32_t W, int32_t H, const Trackbars& t, const double phase[3], std::mt19937& gen)
{
    using namespace nuvela;
    auto rnd = [&gen](int32_t n) { return n <= 1 ? 0 : std::uniform_int_distribution<int32_t>(0, n - 1)(gen); };
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            const double aR = t.bar[0] / 4.0, aG = t.bar[1] / 4.0, aB = t.bar[2] / 4.0;
            int32_t R = roundHalfEvenChecked(aR * std::cos(phase[0] + x / (W / 13.0)) + aR + aR +
                                             aR * std::cos(phase[0] + y / (H / 7.0)));
            int32_t G = roundHalfEvenChecked(aG * std::cos(phase[1] + x / (W / 11.0)) + aG + aG +
                                             aG * std::cos(phase[1] + y / (H / 11.0)));
            int32_t B = roundHalfEvenChecked(aB * std::cos(phase[2] + x / (W / 7.0)) + aB + aB +
                                             aB * std::cos(phase[2] + y / (H / 13.0)));
            R = checkedAdd(R, rnd(t.noise[0]));
            G = checkedAdd(G, rnd(t.noise[1]));
            B = checkedAdd(B, rnd(t.noise[2]));
            R = std::max(std::min(R, 255), 0);
            G = std::max(std::min(G, 255), 0);
            B = std::max(std::min(B, 255), 0);
            pixels[checkedAdd(checkedMul(y, W), x)] =
                static_cast<uint32_t>(checkedAdd(checkedAdd(checkedMul(R, 65536), checkedMul(G, 256)), B));
        }
    }
}

// Frames per round for about `seconds` of frame(i).
template <typename Frame>
int framesFor(Frame& frame, double seconds)
{
    frame(0);  // warm up (page faults, worker start)
    for (int frames = 1;; frames *= 2) {
        const auto t0 = Clock::now();
        for (int i = 0; i < frames; ++i) frame(i);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (s > seconds / 4 || frames > (1 << 20)) return std::max(1, static_cast<int>(frames * seconds / s));
    }
}

// Median ms per frame of each of `frames`, over `rounds` interleaved
// rounds of about `seconds[k]` each.
std::vector<double> msPerFrame(std::vector<std::function<void(int)>> frames, const std::vector<double>& seconds,
                               int rounds = 5)
{
    std::vector<int> counts;
    for (size_t k = 0; k < frames.size(); ++k) counts.push_back(framesFor(frames[k], seconds[k]));
    std::vector<std::vector<double>> ms(frames.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < frames.size(); ++k) {
            const auto t0 = Clock::now();
            for (int i = 0; i < counts[k]; ++i) frames[k](i);
            ms[k].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / counts[k]);
        }
    }
    std::vector<double> medians;
    for (auto& m : ms) {
        std::sort(m.begin(), m.end());
        medians.push_back(m[m.size() / 2]);
    }
    return medians;
}

nuvela::ColorBarParams paramsAt(const Trackbars& t, int frame)
{
    return nuvela::ColorBarParams{t.bar[0],   t.bar[1],   t.bar[2],   t.noise[0], t.noise[1],
                                  t.noise[2], frame * 0.07, frame * 0.11, frame * 0.13};
}

void measure(int32_t w, int32_t h, const Trackbars& t, const char* label)
{
    using nuvela::detail::defaultKernel;
    using nuvela::detail::renderColorBarsWith;
    std::vector<uint32_t> frame(static_cast<size_t>(w) * static_cast<size_t>(h));
    uint32_t* px = frame.data();
    std::mt19937 gen(5489u);
    auto ours = [&](nuvela::detail::Kernel kernel, unsigned threads) {
        return [&, kernel, threads](int i) {
            renderColorBarsWith(kernel, threads, px, w, h, paramsAt(t, i));
            clobber(px);
        };
    };
    const double referenceSeconds = 0.1 * w * h / (640.0 * 480.0);
    const std::vector<double> ms = msPerFrame(
        {[&](int i) {
             const double phase[3] = {i * 0.07, i * 0.11, i * 0.13};
             straightforwardFrame(px, w, h, t, phase, gen);
             clobber(px);
         },
         [&](int i) {
             const double phase[3] = {i * 0.07, i * 0.11, i * 0.13};
             checkedFrame(px, w, h, t, phase, gen);
             clobber(px);
         },
         ours(defaultKernel(), 1), ours(nuvela::detail::Kernel::Portable, 1),
         [&](int i) {
             std::fill_n(px, frame.size(), 0x00010203u * static_cast<uint32_t>(i));
             clobber(px);
         }},
        {referenceSeconds, referenceSeconds, 0.05, 0.05, 0.05});
    const double a = ms[0], checked = ms[1], b = ms[2], portable = ms[3], c = ms[4];
    std::printf("%4dx%-4d %-17s (a) straightforward %8.3f ms  (a') checked %8.3f ms  (b) ours %7.3f ms [%s; "
                "portable %.3f ms]  (c) fill %6.3f ms   a/b %6.1f   a'/b %6.1f   b/c %5.2f\n",
                w, h, label, a, checked, b, nuvela::detail::kernelName(defaultKernel()), portable, c, a / b,
                checked / b, b / c);
}

}  // namespace

int main()
{
    std::printf("colour bar frame: ms per frame, one core, median of 5 interleaved rounds\n");
    bench::printCpu();
    const Trackbars start{{256, 256, 256}, {256, 256, 256}};  // every trackbar at its start position
    const Trackbars odd{{200, 150, 100}, {200, 100, 3}};      // noise ranges that may reject
    const Trackbars bars{{256, 256, 256}, {1, 1, 1}};         // no noise: deterministic
    for (auto [w, h] : {std::pair{640, 480}, std::pair{1920, 1080}}) {
        measure(w, h, start, "trackbars at 256");
        measure(w, h, odd, "noise 200/100/3");
        measure(w, h, bars, "noise at 1");
    }
    return 0;
}
