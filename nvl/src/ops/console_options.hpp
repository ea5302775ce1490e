// The console options, once: each option's text, how its value is read and
// the field it sets. ConsoleOption parses from this table, and its "known
// options" list (in the report of an unknown one) is made from it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "objects.hpp"

namespace nvl {

constexpr int32_t kMaxConsoleSide = 16384;
constexpr int32_t kMaxFrameRate = 1000;

struct ConsoleOption {
    // The whole text of a flag; for a number, the text before " N".
    std::string_view text;
    // A flag sets `flag` to `flagValue`; a number, read as decimal digits
    // from `least` to `most`, sets `number`. `frameRate` lives on the console
    // itself, the rest in the window options the console opens with.
    bool display::WindowOptions::*flag = nullptr;
    bool flagValue = false;
    int32_t display::WindowOptions::*number = nullptr;
    bool frameRate = false;
    const char* what = nullptr;  // the number's name in a report ("width")
    const char* unit = nullptr;  // what it counts ("pixels")
    int32_t least = 0, most = 0;

    bool numbered() const { return number || frameRate; }
};

using WO = display::WindowOptions;
inline constexpr ConsoleOption kConsoleOptions[] = {
    {.text = "windowed output", .flag = &WO::fullscreen, .flagValue = false},
    {.text = "fullscreen output", .flag = &WO::fullscreen, .flagValue = true},
    {.text = "centred window", .flag = &WO::centred, .flagValue = true},
    {.text = "default width", .number = &WO::width, .what = "width", .unit = "pixels", .least = 1,
     .most = kMaxConsoleSide},
    {.text = "default height", .number = &WO::height, .what = "height", .unit = "pixels", .least = 1,
     .most = kMaxConsoleSide},
    {.text = "frame rate", .frameRate = true, .what = "rate", .unit = "frames a second", .least = 0,
     .most = kMaxFrameRate},
    {.text = "vsync", .flag = &WO::vsync, .flagValue = true},
    {.text = "no vsync", .flag = &WO::vsync, .flagValue = false},
};

// The options as an unknown option's report lists them:
// "windowed output", ..., "default width N", ...
inline std::string knownConsoleOptions() {
    std::string known;
    for (const ConsoleOption& o : kConsoleOptions) {
        if (!known.empty()) known += ", ";
        known += '"';
        known += o.text;
        known += o.numbered() ? " N\"" : "\"";
    }
    return known;
}

}  // namespace nvl
