#include "ColorBars.hpp"

#include <cmath>
#include <vector>

#include "Checked.hpp"
#include "Random.hpp"

namespace nuvela {
namespace {

// Per-frame cosine terms of one channel: the left part of the sum,
// a*cos(col) + a + a, per column, and the right part, a*cos(row), per row.
// Evaluating them apart and adding them per pixel is the formula's own
// left-to-right order.
struct ChannelTerms {
    std::vector<double> column;
    std::vector<double> row;
};

ChannelTerms channelTerms(int32_t bar, double phase, int32_t width, int32_t height, double colDiv, double rowDiv)
{
    const double a = bar / 4.0;
    const double colQuot = width / colDiv;
    const double rowQuot = height / rowDiv;
    ChannelTerms t;
    t.column.resize(static_cast<size_t>(width));
    t.row.resize(static_cast<size_t>(height));
    for (int32_t x = 0; x < width; ++x) t.column[static_cast<size_t>(x)] = a * std::cos(phase + x / colQuot) + a + a;
    for (int32_t y = 0; y < height; ++y) t.row[static_cast<size_t>(y)] = a * std::cos(phase + y / rowQuot);
    return t;
}

int32_t clampChannel(int32_t v)
{
    if (v > 255) v = 255;
    if (v < 0) v = 0;
    return v;
}

}  // namespace

void renderColorBars(uint32_t* pixels, int32_t width, int32_t height, const ColorBarParams& p)
{
    if (pixels == nullptr || width <= 0 || height <= 0) return;

    const ChannelTerms red = channelTerms(p.barRed, p.phaseRed, width, height, 13.0, 7.0);
    const ChannelTerms green = channelTerms(p.barGreen, p.phaseGreen, width, height, 11.0, 11.0);
    const ChannelTerms blue = channelTerms(p.barBlue, p.phaseBlue, width, height, 7.0, 13.0);

    for (int32_t y = 0; y < height; ++y) {
        const auto yi = static_cast<size_t>(y);
        for (int32_t x = 0; x < width; ++x) {
            const auto xi = static_cast<size_t>(x);
            int32_t r = roundHalfEvenChecked(red.column[xi] + red.row[yi]);
            int32_t g = roundHalfEvenChecked(green.column[xi] + green.row[yi]);
            int32_t b = roundHalfEvenChecked(blue.column[xi] + blue.row[yi]);
            r = checkedAdd(r, random::rand(p.noiseRed));
            g = checkedAdd(g, random::rand(p.noiseGreen));
            b = checkedAdd(b, random::rand(p.noiseBlue));
            const int32_t value =
                checkedAdd(checkedAdd(checkedMul(clampChannel(r), 65536), checkedMul(clampChannel(g), 256)), clampChannel(b));
            pixels[checkedAdd(checkedMul(y, width), x)] = static_cast<uint32_t>(value);
        }
    }
}

}  // namespace nuvela
