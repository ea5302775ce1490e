#pragma once

#include <memory>
#include <vector>

#include "registry.hpp"

namespace nvl {

// Objects that die with a console: its modes and their formats. Moved out
// under the lock, freed after it.
struct ConsoleRemains {
    std::vector<std::shared_ptr<Mode>> modes;
    std::vector<std::shared_ptr<Format>> formats;
};

// Takes the console's modes (and the formats they own) out of the registry:
// all of them, or none when there is no memory to hold them (std::bad_alloc).
// Caller holds the mutex.
void takeModes(Registry& reg, Console& console, ConsoleRemains& remains);

// Why an operation that needs an open console cannot run, or null.
bool requireOpen(uint32_t handle, const Console& console, Failure& fail);

}  // namespace nvl
