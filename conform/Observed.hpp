// Cases that check what a console shows and what typing into it queues,
// observed through the X server; and nvl.h's pixel rules, computed here
// from the formats' masks alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Runner.hpp"

namespace conform {

// A direct pixel format, as FormatCreate() takes it.
struct Format {
    const char* name;
    int32_t bits;
    uint32_t red, green, blue, alpha;
    int32_t bytes() const { return (bits + 7) / 8; }
};

// nvl.h's SurfaceCopy rule: a pixel of `from` as a pixel of `to`.
uint32_t convertPixel(uint32_t pixel, const Format& from, const Format& to);
// What the window shows for a console pixel in `format` (XRGB8888).
uint32_t shownPixel(uint32_t pixel, const Format& format);

// Waits until the window titled `title` shows `picture` (the console's
// w x h pixels, XRGB8888) by nvl.h's placement rule; throws a Failure naming
// the first pixels that differ, `source(x, y)` saying where each came from.
void expectShown(const std::string& what, const std::string& title, int32_t w, int32_t h,
                 const std::vector<uint32_t>& picture, const std::function<std::string(int32_t, int32_t)>& source);

std::vector<Case> observedCases();

}  // namespace conform
