// The libnvl under check, loaded at run time: the operations the tester
// binds, and those a library may or may not offer.
#pragma once

#include <string>
#include <string_view>

#include "nvl.h"

namespace conform {

// The operations the tester binds (the tester's binding list), and those it
// looks up at run time (ConsoleRead, ErrorText, LibraryVersion).
struct Library {
#define NVL_BOUND(result, op, ...) decltype(&::op) op = nullptr;
#define NVL_BOUND_HANDLER NVL_BOUND
#define NVL_OPTIONAL(op, number) decltype(&::op) op = nullptr;
#include "bound_operations.def"
#undef NVL_BOUND
#undef NVL_BOUND_HANDLER
#undef NVL_OPTIONAL

    void* handle = nullptr;
    std::string path;     // the file the loader found
    std::string missing;  // the first operation of the tester's it lacks
    int present = 0;      // how many of the tester's it exports
};

struct Export {
    std::string_view name;
    int number;
};
// The operations the tester binds, and those it looks up at run time, by
// export number.
inline constexpr Export kBound[] = {
#define NVL_BOUND(result, op, number, ...) {#op, number},
#define NVL_BOUND_HANDLER NVL_BOUND
#define NVL_OPTIONAL(op, number)
#include "bound_operations.def"
#undef NVL_BOUND
#undef NVL_BOUND_HANDLER
#undef NVL_OPTIONAL
};
inline constexpr Export kOptional[] = {
#define NVL_BOUND(...)
#define NVL_BOUND_HANDLER(...)
#define NVL_OPTIONAL(op, number) {#op, number},
#include "bound_operations.def"
#undef NVL_BOUND
#undef NVL_BOUND_HANDLER
#undef NVL_OPTIONAL
};

// Loads `file` (a bare name goes through the loader's search) and looks up
// every operation. Throws std::runtime_error with the loader's message when
// the file does not load.
Library load(const std::string& file);

// The address of operation `name` in `library`, null where it is absent.
void* lookup(const Library& library, const char* name);

}  // namespace conform
