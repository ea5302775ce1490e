// The cases nvl-conform checks, by group: what the tester relies on and
// what nvl.h promises its callers.
#pragma once

#include <vector>

#include "Runner.hpp"

namespace conform {

// Every case, in the order they run.
std::vector<Case> allCases();

// The groups, in order.
inline constexpr const char* kGroups[] = {"binding",   "lifecycle", "misuse",   "queries", "arguments",
                                          "unchanged", "errors",    "handles",  "pixels",  "keys",
                                          "modes",     "threads",   "resources"};

}  // namespace conform
