// --repro: a case's calls written down as a standalone C program as they
// are made, so that a failing case leaves a program that makes the same
// calls (nvl.h only) and exits non-zero at the same check. Each call's line
// is written before the call, so a call that crashes or hangs ends the
// program there too; after each call the program checks that the library
// answered as it did under nvl-conform, so that it follows the same path.
#pragma once

#include <string>

#include "Library.hpp"

namespace conform {

// Replaces every operation of `library` with one that writes its call to
// `file` and then makes it. Calls from other threads and from inside the
// error procedure are not written (the file says so).
void startRepro(Library& library, const std::string& file, const std::string& caseName);

// The case's last check failed: the program ends there with exit status 1.
// `observed`: the check read the console's window, which the program shows
// instead of judging.
void endRepro(const std::string& expected, const std::string& happened, bool observed);

// For the parent, after a case's process crashed or hung in a call.
void endReproAfterCall(const std::string& file, const std::string& happened);

// Marks the next failure as one of what the X server showed.
void reproObserving(bool observed);

// Each report the procedure receives: counted for the calls' checks.
void reproReport(ErrorHandle error);

// nvl.h, as this nvl-conform was built with, written beside the programs.
void writeReproHeader(const std::string& directory);

}  // namespace conform
