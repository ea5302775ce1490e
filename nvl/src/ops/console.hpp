#pragma once

#include <memory>
#include <vector>

#include "registry.hpp"

namespace nvl {

// Removes the console's modes (and the formats they own) from the registry.
// Allocates nothing. Caller holds the mutex.
void dropModes(Registry& reg, Console& console) noexcept;

// Why an operation that needs an open console cannot run, or null.
bool requireOpen(uint32_t handle, const Console& console, Failure& fail);

}  // namespace nvl
