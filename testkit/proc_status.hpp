// A number from the tests' own /proc/self/status ("VmRSS", "VmSize",
// "Threads", ...): the value after "Field:", in the unit the kernel gives
// (kB for memory). Header-only, like text.hpp.
#pragma once

#include <fstream>
#include <string>

namespace testkit {

// -1 when the field is not there.
inline long procStatus(const std::string& field) {
    std::ifstream status("/proc/self/status");
    const std::string key = field + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return -1;
}

}  // namespace testkit
