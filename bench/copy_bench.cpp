// SurfaceCopy's cost per frame for common surface -> console formats, same
// size and scaled, through the public operations (SDL offscreen driver).
// Built with the tests, not run by them:
//   SDL_VIDEODRIVER=offscreen build/<dir>/bench/copy_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "nvl_internal.h"

namespace {

// Bits per pixel, then one mask per channel; an alpha mask of 0 means the format has no alpha.
struct Fmt {
    int32_t bits;
    uint32_t r, g, b, a;
};
const Fmt kXrgb{32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0};
const Fmt kArgb{32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
const Fmt kBgrx{32, 0x0000FF00, 0x00FF0000, 0xFF000000, 0};
const Fmt kRgb24{24, 0x00FF0000, 0x0000FF00, 0x000000FF, 0};
const Fmt k565{16, 0xF800, 0x07E0, 0x001F, 0};

// Setup and teardown stay outside the timed loop, so only SurfaceCopy is measured. A source size
// of 0 x 0 means the console's own size.
void copy(benchmark::State& state, Fmt from, Fmt to, int32_t sw, int32_t sh) {
    const int32_t cw = int32_t(state.range(0)), ch = int32_t(state.range(1));
    FormatHandle ff = FormatCreate(from.bits, from.r, from.g, from.b, from.a);
    FormatHandle tf = FormatCreate(to.bits, to.r, to.g, to.b, to.a);
    ConsoleHandle c = ConsoleCreate();
    ConsoleOption(c, "windowed output");
    ConsoleOption(c, ("default width " + std::to_string(cw)).c_str());
    ConsoleOption(c, ("default height " + std::to_string(ch)).c_str());
    if (ConsoleOpen(c, "bench", tf, 0) != 1) {
        state.SkipWithError("cannot open a console");
        return;
    }
    // A 320 x 240 source is stretched 2 x 2 onto 640 x 480, but 6 x 4.5 onto 1920 x 1080.
    const int32_t w = sw ? sw : cw, h = sh ? sh : ch;
    SurfaceHandle s = SurfaceCreate(w, h, ff);
    auto* p = static_cast<unsigned char*>(SurfaceLock(s));
    // Fills by bytes, so one loop serves 2, 3 and 4 byte pixels. As 7 is odd, the pattern runs
    // through all 256 byte values before repeating.
    for (size_t i = 0; i < size_t(w) * size_t(h) * size_t(from.bits / 8); ++i) p[i] = (unsigned char)(i * 7);
    SurfaceUnlock(s);
    for (auto _ : state) benchmark::DoNotOptimize(SurfaceCopy(s, c));
    // Counts console pixels, not source pixels, so scaled and same-size cases compare directly:
    // 307200 per copy at 640 x 480.
    state.SetItemsProcessed(state.iterations() * int64_t(cw) * ch);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    SurfaceDestroy(s);
    ConsoleDestroy(c);
    FormatDestroy(ff);
    FormatDestroy(tf);
}

// Each pair reaches copy as range(0) and range(1), the console's width and height.
#define SIZES ->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond)
BENCHMARK_CAPTURE(copy, xrgb_to_xrgb, kXrgb, kXrgb, 0, 0) SIZES;
BENCHMARK_CAPTURE(copy, xrgb_to_argb, kXrgb, kArgb, 0, 0) SIZES;
BENCHMARK_CAPTURE(copy, xrgb_to_bgrx, kXrgb, kBgrx, 0, 0) SIZES;
BENCHMARK_CAPTURE(copy, xrgb_to_rgb565, kXrgb, k565, 0, 0) SIZES;
BENCHMARK_CAPTURE(copy, rgb565_to_xrgb, k565, kXrgb, 0, 0) SIZES;
BENCHMARK_CAPTURE(copy, xrgb_to_rgb24, kXrgb, kRgb24, 0, 0) SIZES;
BENCHMARK_CAPTURE(copy, xrgb_320x240_scaled_to_xrgb, kXrgb, kXrgb, 320, 240) SIZES;
BENCHMARK_CAPTURE(copy, rgb565_320x240_scaled_to_xrgb, k565, kXrgb, 320, 240) SIZES;

}  // namespace

int main(int argc, char** argv) {
    // The final 0 keeps a driver already set in the environment. This must come before the first
    // console opens.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
