// The converter on its own, bit for bit: what the window's read-back cannot
// show (alpha, exact widening of narrow channels, byte order in memory).
#include <gtest/gtest.h>

#include <cstring>

#include "convert.hpp"

using nvl::PixelFormat;

namespace {

// Masks come in the order red, green, blue, alpha. An alpha mask of 0 means the format has none,
// which is the only difference between kXrgb and kArgb.
const PixelFormat kXrgb{32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0, true};
const PixelFormat kArgb{32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000, true};
const PixelFormat kRgb24{24, 0x00FF0000, 0x0000FF00, 0x000000FF, 0, true};
const PixelFormat k565{16, 0xF800, 0x07E0, 0x001F, 0, true};
const PixelFormat k1555{16, 0x7C00, 0x03E0, 0x001F, 0x8000, true};
const PixelFormat k332{8, 0xE0, 0x1C, 0x03, 0, true};
const PixelFormat k2101010{32, 0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000, true};
const PixelFormat kOneBit{8, 0x04, 0x02, 0x01, 0, true};

// Converts one row of pixel values, given and returned as integers.
std::vector<uint32_t> convert(const PixelFormat& from, std::vector<uint32_t> in, const PixelFormat& to,
                              int32_t outWidth = 0) {
    // An outWidth of 0 keeps the input's width; another value makes the converter scale the row.
    const int32_t w = int32_t(in.size()), ow = outWidth ? outWidth : w;
    std::vector<std::byte> src(size_t(w) * size_t(from.bytesPerPixel())), dst(size_t(ow) * size_t(to.bytesPerPixel()));
    // Copies just the low bytes of each integer, which relies on a little-endian CPU: 0x123456 as
    // a 24-bit pixel becomes 56 34 12.
    for (int32_t i = 0; i < w; ++i) std::memcpy(&src[size_t(i) * size_t(from.bytesPerPixel())], &in[size_t(i)], size_t(from.bytesPerPixel()));
    nvl::convertScaled({src.data(), w, 1, from}, dst.data(), ow, 1, to);
    // Zeroed first, because a pixel narrower than four bytes fills only the low part of its
    // integer.
    std::vector<uint32_t> out(size_t(ow), 0);
    for (int32_t i = 0; i < ow; ++i) std::memcpy(&out[size_t(i)], &dst[size_t(i) * size_t(to.bytesPerPixel())], size_t(to.bytesPerPixel()));
    return out;
}

using Row = std::vector<uint32_t>;

TEST(Convert, AlphaIsCarriedOrMadeOpaqueOrDropped) {
    EXPECT_EQ(convert(kXrgb, {0x00123456, 0xAB000000}, kArgb), (Row{0xFF123456, 0xFF000000}));
    EXPECT_EQ(convert(kArgb, {0x80123456}, kXrgb), (Row{0x00123456}));
    EXPECT_EQ(convert(k1555, {0xFC00, 0x0421}, kArgb), (Row{0xFFFF0000, 0x00080808}));
    // Two alpha bits widen like a colour: 3 gives 0xFF, and 1 (01) repeats to 01010101, 0x55.
    EXPECT_EQ(convert(k2101010, {0xC0000000 | 0x3FF00000, 0x40000000}, kArgb), (Row{0xFFFF0000, 0x55000000}));
}

TEST(Convert, NarrowChannelsWidenByRepeatingTheirBits) {
    // 5-bit 0x1F -> 0xFF, 0x10 -> 0x84; 6-bit 0x20 -> 0x82.
    EXPECT_EQ(convert(k565, {0xFFFF, 0x8000 | 0x0400 | 0x0010, 0x0000}, kXrgb),
              (Row{0x00FFFFFF, 0x00848284, 0x00000000}));
    // 0x25 holds 1 in each channel: three bits 001 repeat to 00100100 (0x24), two bits 01 to 0x55.
    EXPECT_EQ(convert(k332, {0xFF, 0x20 | 0x04 | 0x01}, kXrgb), (Row{0x00FFFFFF, 0x00242455}));
    EXPECT_EQ(convert(kOneBit, {0x07, 0x04}, kXrgb), (Row{0x00FFFFFF, 0x00FF0000}));
    EXPECT_EQ(convert(kXrgb, {0x00FFFFFF}, k2101010), (Row{0xC0000000 | 0x3FFFFFFF}));
}

TEST(Convert, WideChannelsNarrowByDroppingLowBits) {
    // 0xFF >> 3 is 0x1F, 0x80 >> 2 is 0x20 and 0x40 >> 3 is 8, packed as 0xFC08. The second pixel
    // holds the largest values that still drop to 0, so rounding would show.
    EXPECT_EQ(convert(kXrgb, {0x00FF8040, 0x00070307}, k565), (Row{0xFC08, 0x0000}));
    EXPECT_EQ(convert(k2101010, {0x20000000 | 0x00080000 | 0x0000027F}, kXrgb), (Row{0x0080809F}));
    EXPECT_EQ(convert(kXrgb, {0x00E0E0C0, 0x001F1F3F}, k332), (Row{0xFF, 0x00}));
}

TEST(Convert, TwentyFourBitPixelsAreThreeBytesLowFirst) {
    const std::vector<uint32_t> in = {0x00123456, 0x00ABCDEF};
    // Exactly two 3-byte pixels, leaving no room for a fourth byte per pixel.
    std::vector<std::byte> dst(6);
    std::vector<std::byte> src(8);
    std::memcpy(src.data(), in.data(), 8);
    nvl::convertScaled({src.data(), 2, 1, kXrgb}, dst.data(), 2, 1, kRgb24);
    const unsigned char want[6] = {0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB};
    EXPECT_EQ(std::memcmp(dst.data(), want, 6), 0);
    EXPECT_EQ(convert(kRgb24, {0x123456, 0xABCDEF}, kXrgb), in);
}

TEST(Convert, NearestNeighbourTakesTheSourcePixelAtOrBelow) {
    EXPECT_EQ(convert(kXrgb, {1, 2, 3, 4}, kXrgb, 2), (Row{1, 3}));
    // Column x reads source x * 3 / 7 rounded down: 0 0 0 1 1 2 2. Sampling at pixel centres would
    // already move to the second pixel at x = 2.
    EXPECT_EQ(convert(kXrgb, {1, 2, 3}, kXrgb, 7), (Row{1, 1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(convert(kXrgb, {1, 2, 3}, k565, 6), (Row{0, 0, 0, 0, 0, 0}));

    // Rows: 2 x 2 -> 3 x 4, each source row twice.
    const uint32_t src[4] = {0x10, 0x20, 0x30, 0x40};
    uint32_t dst[12] = {};
    nvl::convertScaled({reinterpret_cast<const std::byte*>(src), 2, 2, kXrgb}, reinterpret_cast<std::byte*>(dst), 3,
                       4, kXrgb);
    // Columns read x * 2 / 3 (0 0 1) and rows y * 2 / 4 (0 0 1 1).
    const uint32_t want[12] = {0x10, 0x10, 0x20, 0x10, 0x10, 0x20, 0x30, 0x30, 0x40, 0x30, 0x30, 0x40};
    EXPECT_EQ(std::memcmp(dst, want, sizeof want), 0);
}

}  // namespace
