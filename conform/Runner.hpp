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
  std::string group;  // binding, lifecycle, misuse, modes, threads, resources
  std::string name;   // group.what
  bool console;       // opens a console or lists modes: needs a display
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

Outcome runCase(const Case& c, const std::string& library, int timeoutSeconds);

void writeJUnit(const std::string& file, const std::vector<Case>& cases, const std::vector<Outcome>& outcomes);

}  // namespace conform
