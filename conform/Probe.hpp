// How a case calls the library and judges each call: every call is made
// through invoke(), which collects the reports the error procedure received
// during it; ok(), quiet() and fails() turn that into a pass or a Failure
// naming the call, what nvl.h expects and what came. A call of an operation
// the library does not export ends the case as not supported.
//
// Each case runs in a process of its own, so the probe's state is the
// process's: the error procedure has no context argument to carry it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "Runner.hpp"

namespace conform {

// The library the running case checks.
extern const Library* lib;

// A value that no library hands out in a case's few objects.
inline constexpr uint32_t kUnknown = 0xFFFFFFF1;

struct Report {
    ErrorHandle error;
    int call;  // the call in flight on the reporting thread, 0 for none
    std::string text;
};

extern std::mutex reportsMutex;
extern std::vector<Report> reports;
extern std::vector<std::string> procedureFaults;
extern std::atomic<int> lastCall;
extern std::atomic<ErrorHandle> lastError;
extern thread_local int callInFlight;
extern thread_local const char* operationInFlight;
// Extra work for the procedure to do from inside a report.
extern std::function<void()> insideProcedure;

extern "C" void Procedure(ErrorHandle error);

std::string hex(uint64_t v);
std::string quoted(const std::string& text);  // "text", with unprintable bytes as \xNN

template <class T>
int64_t value(T v) {
    if constexpr (std::is_pointer_v<T>)
        return int64_t(reinterpret_cast<uintptr_t>(v));
    else
        return int64_t(v);
}

struct Called {
    int64_t result;
    std::vector<Report> reports;
};

// Ends the case as not supported when the library lacks `operation`.
void needs(const char* operation);

// Makes one call as `operation`, and collects the reports that name it.
template <class F>
Called invoke(const char* operation, F call) {
    needs(operation);
    const int id = ++lastCall;
    const int outerCall = callInFlight;
    const char* outerOperation = operationInFlight;
    callInFlight = id;
    operationInFlight = operation;
    const int64_t result = value(call());
    callInFlight = outerCall;
    operationInFlight = outerOperation;
    Called out{result, {}};
    std::lock_guard lock(reportsMutex);
    for (const Report& r : reports)
        if (r.call == id) out.reports.push_back(r);
    return out;
}

// Reports that came outside any call, and faults seen inside the procedure.
void checkStrays(const std::string& after);
std::string reportList(const std::vector<Report>& list);

// A call that must succeed: a non-zero result and no report.
template <class F>
int64_t ok(const std::string& what, const char* operation, F call) {
    expecting(what + ": done, without a report");
    const Called c = invoke(operation, call);
    if (!c.reports.empty())
        throw Failure{what + ": done, without a report", what + " reported " + reportList(c.reports)};
    if (c.result == 0) throw Failure{what + ": done (non-zero result)", what + " gave 0"};
    checkStrays("during " + what);
    return c.result;
}

// A call that must not report; its result is the caller's to check.
template <class F>
int64_t quiet(const std::string& what, const char* operation, F call) {
    expecting(what + ": no report");
    const Called c = invoke(operation, call);
    if (!c.reports.empty()) throw Failure{what + ": no report", what + " reported " + reportList(c.reports)};
    checkStrays("during " + what);
    return c.result;
}

// What fails() expects, and what it found when the call did not fail so.
std::string failsExpected(const std::string& what, const char* operation);
void judgeFailure(const std::string& expected, const char* operation, const Called& c, const std::string& what);

// A call that must fail: exactly one report from inside it on this thread,
// and 0 (or NULL).
template <class F>
void fails(const std::string& what, const char* operation, F call) {
    const std::string expected = failsExpected(what, operation);
    expecting(expected);
    judgeFailure(expected, operation, invoke(operation, call), what);
}

// A value read back: `what` gave `got`, nvl.h wants `want`.
void expectValue(const std::string& what, int64_t got, int64_t want);
void expectHex(const std::string& what, uint64_t got, uint64_t want);

void require(bool condition, const std::string& expected, const std::string& happened);

// Waits for reports a library might still deliver late, then checks.
void settle();
void install();
// The library goes on after a failure: a format can be made and destroyed.
void goesOn();

FormatHandle newFormat();
ConsoleHandle newConsole();
SurfaceHandle newSurface(int32_t w, int32_t h, FormatHandle f);
void option(ConsoleHandle c, const std::string& text);
// A console opened small and windowed, titled uniquely (title()).
ConsoleHandle openConsole(FormatHandle f, int32_t w = 64, int32_t h = 48);
// A title no other window has: the process id and a count.
std::string uniqueTitle();
// The title the last openConsole() gave.
const std::string& lastTitle();

// Each case's body sets the library it runs against. Tags: "console"
// (opens a console or lists modes: needs a display), "window" (opens a
// console), "observed" (reads what the X server shows or types into it),
// and the nvl.h doc blocks the case checks.
Case make(const char* group, std::string name, std::string tags, std::function<void()> body);

}  // namespace conform
