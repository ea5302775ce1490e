#pragma once

#include <string>

#include "objects.hpp"

namespace nvl {

// Checks FormatCreate()'s arguments; gives the format, or sets `reason`.
bool makeFormat(int32_t bits, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha,
                PixelFormat& format, std::string& reason);

}  // namespace nvl
