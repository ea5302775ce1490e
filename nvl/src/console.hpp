#pragma once

#include <memory>
#include <vector>

#include "registry.hpp"

namespace nvl {

// Objects that die with a console: its modes and their formats. Moved out
// under the lock, freed after it.
struct ConsoleRemains {
    std::vector<std::unique_ptr<Mode>> modes;
    std::vector<std::unique_ptr<Format>> formats;
};

// Takes the console's modes (and the formats they own) out of the registry.
// Caller holds the mutex.
void takeModes(Registry& reg, Console& console, ConsoleRemains& remains);

// Why an operation that needs an open console cannot run, or null.
bool requireOpen(uint32_t handle, const Console& console, Failure& fail);

}  // namespace nvl
