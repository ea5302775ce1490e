#pragma once

#include <cstdint>
#include <thread>
#include <vector>

namespace nvl_fuzz {

// A second thread that works on objects of its own while the main thread
// goes on with its modelled calls, so that the library's locking and its
// display thread meet real contention. Every call it makes is valid and is
// checked by what it returns; it never touches the main thread's objects.
class Burst {
public:
    ~Burst() { join(); }
    bool running() const { return thread_.joinable(); }
    // Runs the script's jobs (ops.hpp, BurstJob) on the second thread.
    void start(std::vector<uint8_t> script);
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

}  // namespace nvl_fuzz
