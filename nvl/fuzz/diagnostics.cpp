/*
 * Holds the one Session that the harness shares and writes the harness's messages to
 * session().out. mismatch() and printTotals() build their text from the session's log and counts,
 * then send it through writeOut().
 */
#include "diagnostics.hpp"

#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace nvl_fuzz {

Session& session() {
    // Built on first use. The driver calls session() before it registers printTotals() with
    // atexit, so the object is still alive when the totals are printed.
    static Session s;
    return s;
}

void writeOut(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(session().out, text.data() + done, text.size() - done);
        // A short write continues from done; an error or zero drops the rest.
        if (n <= 0) return;
        done += size_t(n);
    }
}

void mismatch(const char* format, ...) {
    char reason[4096];
    va_list args;
    va_start(args, format);
    // A longer reason is cut to 4095 characters and stays terminated.
    std::vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    std::string text = "nvl-fuzz: last calls of this input (oldest first, nested calls indented):\n";
    for (const std::string& line : session().recent) text += "  " + line + "\n";
    text += "nvl-fuzz: MODEL MISMATCH: ";
    text += reason;
    text += "\n";
    writeOut(text);
    __builtin_trap();
}

void printTotals() {
    const Session& s = session();
    char line[160];
    std::snprintf(line, sizeof line, "nvl-fuzz: %" PRIu64 " library calls in %" PRIu64 " inputs\n", s.calls.load(),
                  s.inputs);
    writeOut(line);
    if (!std::getenv("NVL_FUZZ_STATS")) return;
    std::string text = "nvl-fuzz: " + std::to_string(s.framesCompared) + " shown frames checked, " +
                       std::to_string(s.framesExact) + " of them pixel by pixel; calls per operation (worked/reported):";
    for (auto& [op, counts] : s.perOp)
        text += " " + op + " " + std::to_string(counts.first) + "/" + std::to_string(counts.second);
    writeOut(text + "\n");
}

}  // namespace nvl_fuzz
