// What the library says about itself.
#include "error.hpp"

using namespace nvl;

extern "C" NVL_API int32_t LibraryVersion(void) {
    return call<int32_t>("LibraryVersion", [](Failure&) -> int32_t { return NVL_VERSION; });
}
