// The one description of pixels: what FormatCreate() accepted, what a
// surface and a console keep a copy of, what the display engine shows and
// the conversion reads and writes. It holds no handle, so the display layer
// works on it without seeing the library's objects.
#pragma once

#include <cstdint>

namespace nvl {

struct PixelFormat {
    int32_t bits = 32;  // the pixel's storage: 8, 16, 24 or 32
    uint32_t red = 0x00FF0000, green = 0x0000FF00, blue = 0x000000FF, alpha = 0;
    bool direct = true;  // false: indexed; then the masks are 0 and only bits is meaningful

    int32_t bytesPerPixel() const { return (bits + 7) / 8; }
};

}  // namespace nvl
