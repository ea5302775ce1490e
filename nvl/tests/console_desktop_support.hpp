// Shell and screenshot helpers for the console's end-to-end tests on a real
// X server (with-xvfb.sh, with or without a window manager).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nvl.h"

namespace desktop {

// Runs a shell command and gives its standard output.
inline std::string run(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
    return out;
}

// A window's pixels as XRGB8888 ("root": the whole screen), read with xwd
// and converted by ImageMagick.
inline std::vector<uint32_t> screenshot(const std::string& window, int32_t w, int32_t h) {
    const std::string source = window == "root" ? "-root" : "-id " + window;
    const std::string rgb = run("xwd -silent " + source + " | convert xwd:- -depth 8 -size " + std::to_string(w) +
                                "x" + std::to_string(h) + " rgb:- 2>/dev/null");
    std::vector<uint32_t> out;
    if (rgb.size() != size_t(w) * h * 3) return out;
    out.resize(size_t(w) * h);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint32_t(uint8_t(rgb[3 * i])) << 16 | uint32_t(uint8_t(rgb[3 * i + 1])) << 8 | uint8_t(rgb[3 * i + 2]);
    return out;
}

// Retries for a few seconds: the X server may show the window a moment late.
inline std::vector<uint32_t> screenshotMatching(const std::string& window, int32_t w, int32_t h,
                                                const std::vector<uint32_t>& want) {
    std::vector<uint32_t> got;
    for (int attempt = 0; attempt < 50; ++attempt) {
        got = screenshot(window, w, h);
        if (got == want) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return got;
}

inline size_t differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

// The next key, waiting up to five seconds for one.
inline int32_t awaitKey(ConsoleHandle c) {
    for (int i = 0; i < 500 && !ConsoleKey(c); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ConsoleRead(c);
}

// Every key that waits once the console has been quiet for `quiet`.
inline std::vector<int32_t> drainKeys(ConsoleHandle c, std::chrono::milliseconds quiet = std::chrono::milliseconds(400)) {
    std::vector<int32_t> keys;
    std::this_thread::sleep_for(quiet);
    while (ConsoleKey(c)) keys.push_back(ConsoleRead(c));
    return keys;
}

// The id of the window named exactly `title`, as xdotool prints it ("" if
// none appears within its wait).
inline std::string windowNamed(const std::string& title) {
    std::string id = run("xdotool search --sync --name '^" + title + "$' 2>/dev/null | head -1");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

}  // namespace desktop
