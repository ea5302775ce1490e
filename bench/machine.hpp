// What machine a benchmark's figures come from.
#pragma once

#include <sched.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace bench {

inline void printCpu()
{
    std::string model = "unknown CPU";
    if (FILE* f = std::fopen("/proc/cpuinfo", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "model name", 10) == 0) {
                const char* colon = std::strchr(line, ':');
                if (colon) model = std::string(colon + 2, std::strcspn(colon + 2, "\n"));
                break;
            }
        std::fclose(f);
    }
    // The cores this process may run on (taskset narrows them), beside all
    // that the machine has.
    cpu_set_t set;
    const int usable = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
    std::printf("CPU: %s, %u logical CPUs, %d usable by this process\n", model.c_str(),
                std::thread::hardware_concurrency(), usable);
}

}  // namespace bench
