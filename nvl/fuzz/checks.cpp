/*
 * Judges what one library call wrote to standard error and keeps the log of recent calls.
 * Checker::call() logs the call with remember(), runs it, then has settle() sort the captured
 * lines through settleLine() and check the totals, and last adds the result with noteOutcome(). A
 * broken rule ends in mismatch(), which does not return.
 */
#include "checks.hpp"

#include <cstring>

namespace nvl_fuzz {

void Checker::remember(std::string line) {
    auto& recent = session().recent;
    if (recent.size() == 60) recent.pop_front();
    // stack_ holds only the enclosing calls here, since call() pushes its frame after logging and
    // pops it before the outcome: an outermost call gets no indent, one nested in it two spaces.
    recent.push_back(std::string(2 * stack_.size(), ' ') + line);
    // Counts every line ever added, unlike recent.size(), which stops at 60, so noteOutcome() can
    // tell whether the call's line is still the last.
    ++recentSerial_;
}

// The result goes on the call's line, unless nested calls came in between.
void Checker::noteOutcome(const char* op, size_t entry, const std::string& result, bool reported) {
    auto& counts = session().perOp[op];
    ++(reported ? counts.second : counts.first);
    auto& recent = session().recent;
    const std::string outcome = " -> " + result + (reported ? " (reported)" : "");
    if (entry == recentSerial_ && !recent.empty())
        recent.back() += outcome;
    else
        remember(std::string("... ") + op + outcome);
    if (session().verbose) writeOut("nvl-fuzz: " + recent.back() + "\n");
}

// Adds to f.reports instead of starting from zero, so that reports counted during the call through
// the error procedure are in the total.
void Checker::settle(Frame& f, const std::vector<std::string>& lines) {
    int traces = 0;
    bool forwarded = false;
    for (const std::string& line : lines) settleLine(f, line, traces, forwarded);
    if (!f.forward.empty() && f.expect == Expect::Ok && !forwarded)
        mismatch("ErrorForward did not write the default report \"%s\"", f.forward.c_str());
    // 12 is the length of the prefix; these hooks need not write a trace line.
    bool hook = std::strncmp(f.op, "NvlInternal_", 12) == 0;
    if (session().trace && !hook && traces != 1) mismatch("%s wrote %d trace lines, not 1", f.op, traces);
    if (f.reports > 1) mismatch("%s reported %d times", f.op, f.reports);
    if (f.expect == Expect::Misuse && f.reports == 0) mismatch("%s: a misuse was not reported", f.op);
    if (f.expect == Expect::Ok && f.reports != 0) mismatch("%s: a valid call was reported", f.op);
}

// One line the call wrote: its trace, the forwarded report, its default
// report, or something else (shown).
void Checker::settleLine(Frame& f, const std::string& line, int& traces, bool& forwarded) {
    const std::string reportPrefix = std::string("nvl: ") + f.op + ": ";
    const std::string tracePrefix = std::string("nvl trace: ") + f.op + "(";
    const std::string notePrefix = std::string("nvl trace: ") + f.op + ": ";
    if (line.rfind("nvl trace: ", 0) == 0) {
        if (!session().trace) mismatch("%s wrote a trace line with tracing off: %s", f.op, line.c_str());
        // A note ("nvl trace: ConsoleOpen: video driver ...") tells a fact
        // about the call beside its line; it is not counted.
        if (line.rfind(notePrefix, 0) == 0 && line.size() > notePrefix.size()) return;
        if (line.rfind(tracePrefix, 0) != 0) mismatch("%s wrote another call's trace: %s", f.op, line.c_str());
        ++traces;
    } else if (!f.forward.empty() && f.expect == Expect::Ok && !forwarded && line == f.forward) {
        // Tested ahead of the "nvl: " branch, which would take the forwarded line for a report by
        // this call. Only the first match is let through.
        forwarded = true;
    } else if (line.rfind("nvl: ", 0) == 0) {
        if (line.rfind(reportPrefix, 0) != 0 || line.size() == reportPrefix.size())
            mismatch("%s wrote a line that is not its report: %s", f.op, line.c_str());
        if (procedureInstalled)
            mismatch("%s reported on standard error although a procedure is installed: %s", f.op, line.c_str());
        if (f.expect == Expect::Ok) mismatch("%s reported a valid call: %s", f.op, line.c_str());
        ++f.reports;
    } else {
        writeOut("nvl-fuzz: (standard error during " + std::string(f.op) + ") " + line + "\n");
    }
}

}  // namespace nvl_fuzz
