// How a failure travels from the check that finds it to the operation that
// reports it: every check records its reason, as a text of its own, in the
// call's Failure; the operation reports it once, under its name (error.hpp).
// The display engine records its reasons in the same way, knowing nothing of
// handles or reports.
#pragma once

#include <string>

namespace nvl {

// Converts to the zero of any result type, so that a failing body can write
// `return fail("...")` whatever it returns.
struct Zero {
    template <class T>
    operator T() const { return T{}; }
};

// Why a call failed; empty while it has not.
class Failure {
public:
    // Records the reason (printf-style).
    [[gnu::format(printf, 2, 3)]] Zero operator()(const char* format, ...);
    void set(std::string reason) { reason_ = std::move(reason); }
    explicit operator bool() const { return !reason_.empty(); }
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

}  // namespace nvl
