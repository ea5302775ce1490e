/*
 * Turns the arguments and result of a call into text and writes them to standard error as one
 * line. The append overloads add to a string the caller keeps, and line() frames the finished
 * strings. None of the writers tests enabled(), so that is left to the caller.
 */
#include "trace.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nvl::trace {

bool enabled() {
    // Initialised on the first call, thread-safely; later changes to the environment have no
    // effect.
    static const bool on = [] {
        const char* value = std::getenv("NVL_TRACE");
        return value && std::strcmp(value, "1") == 0;
    }();
    return on;
}

std::string quote(const char* text, size_t limit) {
    if (!text) return "NULL";
    std::string out = "\"";
    size_t n = 0;
    for (const char* p = text; *p; ++p, ++n) {
        // Tested before the byte is taken, so with limit 3 "abc" closes normally and "abcd" gives
        // "abc"... with the dots outside the quotes. An escape counts as one byte.
        if (n == limit) {
            out += "\"...";
            return out;
        }
        // A negative char would be sign-extended and print as \xFFFFFFC3 instead of \xC3.
        unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\x%02X", c);
                out += esc;
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
    return out;
}

void append(std::string& out, uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    out += text;
}

void append(std::string& out, int32_t value) { out += std::to_string(value); }

void append(std::string& out, const char* text) { out += quote(text); }

void append(std::string& out, const void* pointer) {
    if (!pointer) {
        out += "NULL";
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    out += text;
}

void append(std::string& out, ErrorProcedure procedure) {
    append(out, reinterpret_cast<const void*>(procedure));
}

void line(const char* operation, const std::string& arguments, const std::string& result,
          const std::string* report) {
    std::string text = "nvl trace: ";
    text += operation;
    text += '(';
    text += arguments;
    text += ") -> ";
    text += result;
    if (report) {
        text += " [";
        text += *report;
        text += ']';
    }
    text += '\n';
    // A single write keeps the line whole among other threads' output.
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void lineWithoutMemory(const char* operation) noexcept {
    writeLine({"nvl trace: ", operation, "(...) -> (no memory left to trace the call)"});
}

void writeLine(std::initializer_list<std::string_view> parts) noexcept {
    // The lock is recursive, so the stdio calls below can take it again.
    flockfile(stderr);
    for (std::string_view part : parts) std::fwrite(part.data(), 1, part.size(), stderr);
    std::fputc('\n', stderr);
    funlockfile(stderr);
}

}  // namespace nvl::trace
