// Text for the tests' messages and expected reports: handles and masks as
// the library's reports and trace write them, and texts quoted. Header-only,
// so that the library's tests and its fuzzer take it without a library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace testkit {

// 0x and eight upper-case hex digits, as the library writes a handle or mask.
inline std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// "text", bytes outside printable ASCII as \xNN, cut after 60 characters (with
// the whole length said); NULL for a null pointer.
inline std::string quoted(const char* text) {
    if (!text) return "NULL";
    std::string out = "\"";
    size_t n = 0;
    for (const char* p = text; *p; ++p, ++n) {
        if (n == 60) return out + "\"...(" + std::to_string(std::strlen(text)) + " chars)";
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

}  // namespace testkit
