// The operations the tester binds, and those it looks up at run time, by
// name and export number (bound_operations.def): the tester's binding and
// nvl-conform both take them from here.
#pragma once

#include <string_view>

namespace bound {

struct Export {
    std::string_view name;
    int number;
};

inline constexpr Export kBound[] = {
#define NVL_BOUND(result, name, number, ...) {#name, number},
#include "bound_operations.def"
};

inline constexpr Export kOptional[] = {
#define NVL_BOUND(...)
#define NVL_OPTIONAL(name, number) {#name, number},
#include "bound_operations.def"
};

}  // namespace bound
