// Case tables over nvl.h's promises beyond misuse: queries, argument
// ranges, what refused calls leave, report texts, handles, growth, latency.
#pragma once

#include <vector>

#include "Runner.hpp"

namespace conform {

std::vector<Case> contractCases();

}  // namespace conform
