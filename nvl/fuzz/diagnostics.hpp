// What the harness tells and counts: its own output (the real standard
// error, kept apart from the library's), the last calls made, model
// mismatches, and the run's totals.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>

#include "text.hpp"

namespace nvl_fuzz {

// The fuzzing process's settings and counts (libFuzzer runs one input at a
// time; the second thread only counts calls).
struct Session {
    int out = 2;           // the real standard error, kept before fd 2 is silenced
    bool trace = false;    // NVL_TRACE=1: every call must also write one trace line
    bool verbose = false;  // NVL_FUZZ_VERBOSE=1: print every call (to read a reproducer)
    std::atomic<uint64_t> calls{0};
    uint64_t inputs = 0;
    uint64_t framesCompared = 0, framesExact = 0;  // shown frames checked, and of those pixel by pixel
    std::deque<std::string> recent;                // the last calls, for a mismatch's message
    // Per operation: calls that worked and calls that were reported.
    std::map<std::string, std::pair<uint64_t, uint64_t>> perOp;
};
Session& session();

void writeOut(const std::string& text);
// Prints the reason and the last calls, then traps.
[[noreturn, gnu::format(printf, 1, 2)]] void mismatch(const char* format, ...);
// The totals, at exit (per operation with NVL_FUZZ_STATS set).
void printTotals();

using testkit::hex;
using testkit::quoted;

}  // namespace nvl_fuzz
