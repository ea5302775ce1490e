// Runs each case in a child process of its own with a time limit, so that a
// library that crashes or hangs fails that case and the run goes on; reports
// the outcomes as lines, a table of failures and JUnit XML.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Library.hpp"

namespace conform {

// What a case found wrong: what nvl.h (or the tester) relies on, and what
// the library did instead.
struct Failure {
    std::string expected, happened;
};
// A case that cannot run here, with the reason.
struct Skip {
    std::string reason;
};

struct Case {
    std::string group;              // binding, lifecycle, misuse, modes, threads, resources
    std::string name;               // group.what
    bool console;                   // opens a console or lists modes: needs a display
    std::vector<std::string> tags;  // what --list shows: console, window, observed, the nvl.h blocks checked
    // Runs in the child with the library loaded; throws Failure or Skip.
    std::function<void(const Library&)> body;
};

struct Outcome {
    enum Kind { Passed, Failed, Skipped } kind = Passed;
    std::string expected, happened;  // a failure's
    std::string note;                // a pass's remark, a skip's reason
    double seconds = 0;
};

// A remark on the running case's pass ("not checked: ...").
void note(const std::string& text);
// What the running case checks next: the expectation shown should the
// library crash or hang in it.
void expecting(const std::string& text);

// Where --repro writes each failing case's program, "" for nowhere.
extern std::string reproDirectory;
std::string reproFile(const Case& c);

// The signal (SIGINT, SIGTERM) that asked the run to stop, 0 while none did.
int stopRequested();
// Makes SIGINT and SIGTERM stop the run: the case in progress ends (its
// child killed) and the run writes what it has.
void catchStopSignals();

// Runs `c` in a child process of its own (`fork`), or in this process, with
// no time limit, for a debugger.
Outcome runCase(const Case& c, const std::string& library, double timeoutSeconds, bool fork = true);

// Expected failures (--expect) are written as skipped, with the failure.
void writeJUnit(const std::string& file, const std::vector<Case>& cases, const std::vector<Outcome>& outcomes,
                const std::vector<bool>& expectedToFail);

// Text made fit for an XML document: valid UTF-8 kept, every other byte
// and every control character but tab and newline as \xNN.
std::string xmlText(const std::string& text);

// "1.5", "10": seconds as a person writes them.
std::string seconds(double s);

}  // namespace conform
