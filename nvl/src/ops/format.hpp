#pragma once

#include "pixel_format.hpp"
#include "registry.hpp"

namespace nvl {

// Checks FormatCreate()'s arguments; gives the format, or records why not.
bool makeFormat(int32_t bits, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha,
                PixelFormat& format, Failure& fail);

}  // namespace nvl
