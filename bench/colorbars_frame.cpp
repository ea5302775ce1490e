// Colour bar frame computation: (a) the per-pixel formula as first written
// (six cosines per pixel, std::mt19937 with std::uniform_int_distribution),
// (b) renderColorBars, (c) a plain fill of the same frame, the bound no frame
// computation can beat. Prints ms per frame and the ratios a/b and b/c.
#include "machine.hpp"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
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

// (a): every term per pixel, checked arithmetic, the library generator of
// the standard library.
void referenceFrame(uint32_t* pixels, int32_t W, int32_t H, const Trackbars& t, const double phase[3], std::mt19937& gen)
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

// Median ms per frame over `batches` batches of frames lasting about
// `batchSeconds` each.
template <typename Frame>
double msPerFrame(Frame frame, double batchSeconds = 0.15, int batches = 7)
{
    frame(0);  // warm up (page faults, worker start)
    int frames = 1;
    for (;;) {  // frames per batch
        const auto t0 = Clock::now();
        for (int i = 0; i < frames; ++i) frame(i);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (s > batchSeconds / 4 || frames > (1 << 20)) {
            frames = std::max(1, static_cast<int>(frames * batchSeconds / s));
            break;
        }
        frames *= 2;
    }
    std::vector<double> ms;
    for (int b = 0; b < batches; ++b) {
        const auto t0 = Clock::now();
        for (int i = 0; i < frames; ++i) frame(i);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / frames);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

nuvela::ColorBarParams paramsAt(const Trackbars& t, int frame)
{
    return nuvela::ColorBarParams{t.bar[0],   t.bar[1],   t.bar[2],   t.noise[0], t.noise[1],
                                  t.noise[2], frame * 0.07, frame * 0.11, frame * 0.13};
}

void measure(int32_t w, int32_t h, const Trackbars& t, const char* label)
{
    std::vector<uint32_t> frame(static_cast<size_t>(w) * static_cast<size_t>(h));
    uint32_t* px = frame.data();
    std::mt19937 gen(5489u);

    const double a = msPerFrame(
        [&](int i) {
            const double phase[3] = {i * 0.07, i * 0.11, i * 0.13};
            referenceFrame(px, w, h, t, phase, gen);
            clobber(px);
        },
        0.3, 3);
    const double b = msPerFrame([&](int i) {
        nuvela::detail::renderColorBarsWith(nuvela::detail::defaultKernel(), 1, px, w, h, paramsAt(t, i));
        clobber(px);
    });
    const double portable = msPerFrame([&](int i) {
        nuvela::detail::renderColorBarsWith(nuvela::detail::Kernel::Portable, 1, px, w, h, paramsAt(t, i));
        clobber(px);
    });
    const double c = msPerFrame([&](int i) {
        std::fill_n(px, frame.size(), 0x00010203u * static_cast<uint32_t>(i));
        clobber(px);
    });

    std::printf("%4dx%-4d %-20s (a) reference %8.3f ms  (b) ours %7.3f ms [%s; portable %.3f ms]  "
                "(c) fill %6.3f ms   a/b %6.1f   b/c %5.2f\n",
                w, h, label, a, b, nuvela::detail::kernelName(nuvela::detail::defaultKernel()), portable, c, a / b,
                b / c);
    for (unsigned threads : {2u, 4u, 8u}) {
        if (threads > std::thread::hardware_concurrency()) break;
        const double bt = msPerFrame([&](int i) {
            nuvela::detail::renderColorBarsWith(nuvela::detail::defaultKernel(), threads, px, w, h, paramsAt(t, i));
            clobber(px);
        });
        std::printf("%4dx%-4d %-20s     ours on %u threads %7.3f ms   a/b %6.1f   b/c %5.2f\n", w, h, label, threads,
                    bt, a / bt, bt / c);
    }
}

}  // namespace

int main()
{
    std::printf("colour bar frame: ms per frame (median of batches), one core unless stated\n");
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
