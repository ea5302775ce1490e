// The libnvl under check, loaded at run time: the operations the tester
// binds, and those a library may or may not offer.
#pragma once

#include <string>
#include <string_view>

#include "bound_exports.hpp"
#include "nvl.h"

namespace conform {

// The operations the tester binds (the tester's binding list), and those it
// looks up at run time (ConsoleRead, ErrorText, LibraryVersion).
struct Library {
#define NVL_BOUND(result, op, ...) decltype(&::op) op = nullptr;
#define NVL_OPTIONAL(result, op, ...) decltype(&::op) op = nullptr;
#include "bound_operations.def"

    void* handle = nullptr;
    std::string path;     // the file the loader found
    std::string missing;  // the first operation of the tester's it lacks
    int present = 0;      // how many of the tester's it exports
};

using bound::Export;
using bound::kBound;
using bound::kOptional;

// Loads `file` (a bare name goes through the loader's search) and looks up
// every operation. Throws std::runtime_error with the loader's message when
// the file does not load.
Library load(const std::string& file);

// The address of operation `name` in `library`, null where it is absent.
void* lookup(const Library& library, const char* name);

}  // namespace conform
