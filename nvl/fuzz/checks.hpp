// One checked library call: the call runs inside a frame that counts its
// reports on both routes (the harness's error procedure, and the default
// report on standard error), and the count is held to what the model
// expects: a misuse is reported exactly once and returns its failure value,
// a valid call is not reported. With NVL_TRACE=1 every call must also write
// its one trace line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture.hpp"
#include "diagnostics.hpp"
#include "model.hpp"

namespace nvl_fuzz {

struct Frame {
    const char* op;
    Expect expect;
    int reports = 0;
    std::string forward;  // ErrorForward: the one default-report line it must write
};

class Checker {
public:
    void init() { capture_.init(); }

    // Makes one library call and checks its reports; `reported` tells
    // whether it was reported.
    template <class R, class F>
    R call(const char* op, Expect expect, const std::string& args, F&& fn, bool& reported, std::string forward = {}) {
        ++session().calls;
        Frame frame{op, expect, 0, std::move(forward)};
        remember(std::string(op) + "(" + args + ")" + (expect == Expect::Misuse ? "  [misuse]" : ""));
        const size_t entry = recentSerial_;
        stack_.push_back(&frame);
        capture_.enter();
        R result = fn();
        std::vector<std::string> lines = capture_.leave();
        stack_.pop_back();
        settle(frame, lines);
        reported = frame.reports > 0;
        noteOutcome(op, entry, show(result), reported);
        if (reported && !isFailure(result))
            mismatch("%s(%s) reported an error but returned %s instead of its failure value", op, args.c_str(),
                     show(result).c_str());
        return result;
    }

    // The innermost call being made, null outside calls.
    Frame* current() { return stack_.empty() ? nullptr : stack_.back(); }

    // Whether reports go to the harness's procedure (or to the default report).
    bool procedureInstalled = false;

private:
    void remember(std::string line);
    void noteOutcome(const char* op, size_t entry, const std::string& result, bool reported);
    // Counts the default reports a call wrote and checks the total.
    void settle(Frame& f, const std::vector<std::string>& lines);
    void settleLine(Frame& f, const std::string& line, int& traces, bool& forwarded);

    static std::string show(int32_t v) { return std::to_string(v); }
    static std::string show(uint32_t v) { return hex(v); }
    static std::string show(uint64_t v) { return std::to_string(v); }
    static std::string show(const void* p) { return p ? "non-null" : "NULL"; }
    static std::string show(const char* s) { return quoted(s); }
    static bool isFailure(int32_t v) { return v == 0; }
    static bool isFailure(uint32_t v) { return v == 0; }
    static bool isFailure(uint64_t v) { return v == 0; }
    static bool isFailure(const void* p) { return p == nullptr; }

    StderrCapture capture_;
    std::vector<Frame*> stack_;
    size_t recentSerial_ = 0;
};

}  // namespace nvl_fuzz
