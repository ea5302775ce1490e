/*
 * Formats a failure's reason by measuring its length first, then writing it.
 */
#include "failure.hpp"

#include <cstdarg>
#include <cstdio>

namespace nvl {

Zero Failure::operator()(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Measuring uses up `args`, so writing needs its own copy.
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    // Replaced last, so arguments may point into the old reason.
    reason_ = std::move(text);
    return {};
}

}  // namespace nvl
