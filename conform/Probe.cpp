/*
 * Keeps the process-wide record of error reports and judges library calls against it. invoke()
 * marks the calling thread with a call number; when the library reports an error, Procedure()
 * stores a report carrying the number it finds on its own thread. judgeFailure() and checkStrays()
 * read that record and throw a Failure when it does not fit. `lib` must be set before any helper
 * runs, which the wrapper built by make() does, and install() must come before a failure can be
 * recorded.
 */
#include "Probe.hpp"

#include "Repro.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace conform {

const Library* lib = nullptr;
// Guards `reports` and `procedureFaults`, since a library may report on a thread other than the
// case's.
std::mutex reportsMutex;
std::vector<Report> reports;
std::vector<std::string> procedureFaults;
// invoke() counts this up before using it, so the first call is 1 and 0 stays free to mean no
// call.
std::atomic<int> lastCall{0};
std::atomic<ErrorHandle> lastError{0};
// Thread-local, so a report arriving on another thread finds 0 here and counts as a stray, even
// while a call is running on the case's thread.
thread_local int callInFlight = 0;
thread_local const char* operationInFlight = nullptr;
std::function<void()> insideProcedure;

namespace {

std::string title;
int titles = 0;

// Notes a fault for checkStrays() to throw later; throwing from the procedure would send an
// exception through the library's own frames. It locks reportsMutex, which is not recursive, so
// the caller must not hold it.
void procedureFault(std::string fault) {
    std::lock_guard lock(reportsMutex);
    procedureFaults.push_back(std::move(fault));
}

}  // namespace

std::string hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
    return text;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        // Where plain char is signed, a byte such as 0xE9 would widen to a negative number and no
        // longer print as \xE9.
        const auto u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u == 0x7F || u >= 0x80) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", u);
            out += esc;
        } else if (ch == '"' || ch == '\\') {
            (out += '\\') += ch;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

extern "C" void Procedure(ErrorHandle error) {
    reproReport(error);
    Report report{error, callInFlight, {}};
    const char* op = operationInFlight;
    if (lib->ErrorText) {
        const char* text = lib->ErrorText(error);
        if (!text)
            procedureFault("ErrorText gave NULL for the error being reported (" + hex(error) + ")");
        else
            report.text = text;
    }
    {
        // The lock covers just this push. It must be free again before the work further down,
        // because a call made there through invoke() locks the same mutex on this thread.
        std::lock_guard lock(reportsMutex);
        reports.push_back(report);
    }
    lastError = error;
    // rfind() from position 0 tests the start alone: during FormatCreate the text must begin with
    // "FormatCreate: ". Without an operation in flight there is no name to compare with.
    if (op && lib->ErrorText && !report.text.empty() && report.text.rfind(std::string(op) + ": ", 0) != 0)
        procedureFault("ErrorText gave " + quoted(report.text) + ", which does not start with \"" + op + ": \"");
    if (lib->ErrorForward) {
        // ErrorForward's line goes to standard error, which a case's process
        // sends to /dev/null unless a case captures it.
        const int32_t forwarded = lib->ErrorForward(error);
        if (forwarded != 1)
            procedureFault("ErrorForward(" + hex(error) + ") from inside the procedure gave " +
                           std::to_string(forwarded) + ", want 1");
    }
    if (insideProcedure) {
        // Moved out and cleared before it runs, so a failing call inside the work, which enters
        // Procedure() again, does not start the work a second time.
        const auto work = std::move(insideProcedure);
        insideProcedure = nullptr;
        work();
    }
}

void needs(const char* operation) {
    if (!lookup(*lib, operation)) throw Skip{std::string("not supported: the library does not export ") + operation};
}

// Throws for the first report with call number 0, then for the first fault noted in the procedure.
// The lists are not emptied here, so a stray that arrives between two checks is still found by the
// next one.
void checkStrays(const std::string& after) {
    std::lock_guard lock(reportsMutex);
    for (const Report& r : reports)
        if (r.call == 0)
            throw Failure{"reports from inside the failing call, on the caller's thread",
                          "a report (ErrorHandle " + hex(r.error) + (r.text.empty() ? "" : ", " + quoted(r.text)) +
                              ") came outside any call (after it returned, or on another thread), " + after};
    if (!procedureFaults.empty()) throw Failure{"the procedure free to call the library", procedureFaults.front()};
}

std::string reportList(const std::vector<Report>& list) {
    std::string text;
    for (const Report& r : list) text += (text.empty() ? "" : ", ") + (r.text.empty() ? hex(r.error) : quoted(r.text));
    return text;
}

std::string failsExpected(const std::string& what, const char* operation) {
    return what + ": one report from inside " + operation + " on the caller's thread, and 0";
}

// Passes with exactly one report and result 0. The number of reports is judged before the result,
// so a call with two reports and a non-zero result is described by its reports. Strays are looked
// for even when the call itself failed as it should.
void judgeFailure(const std::string& expected, const char* operation, const Called& c, const std::string& what) {
    if (c.reports.empty()) {
        // A report that comes late names the fault better than its absence.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        checkStrays("instead of inside " + std::string(operation));
        throw Failure{expected, what + ": no report (result " + hex(uint64_t(c.result)) + ")"};
    }
    if (c.reports.size() > 1)
        throw Failure{expected, what + ": " + std::to_string(c.reports.size()) + " reports: " + reportList(c.reports)};
    if (c.result != 0) throw Failure{expected, what + ": one report, but the result " + hex(uint64_t(c.result))};
    checkStrays("after " + what);
}

void expectValue(const std::string& what, int64_t got, int64_t want) {
    if (got != want)
        throw Failure{what + " gives " + std::to_string(want),
                      what + " gave " + std::to_string(got) + ", want " + std::to_string(want)};
}

void expectHex(const std::string& what, uint64_t got, uint64_t want) {
    if (got != want) throw Failure{what + " gives " + hex(want), what + " gave " + hex(got) + ", want " + hex(want)};
}

void require(bool condition, const std::string& expected, const std::string& happened) {
    if (!condition) throw Failure{expected, happened};
}

void settle() {
    // A report that takes longer than these 30 ms is not seen by the check below.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    checkStrays("at the end of the case");
}

void install() {
    ok("ErrorSetHandler(Procedure)", "ErrorSetHandler", [] { return lib->ErrorSetHandler(Procedure); });
}

void goesOn() {
    const auto f = FormatHandle(ok("FormatCreate after the failure", "FormatCreate",
                                   [] { return lib->FormatCreate(32, 0xFF0000, 0xFF00, 0xFF, 0); }));
    ok("FormatDestroy after the failure", "FormatDestroy", [f] { return lib->FormatDestroy(f); });
}

FormatHandle newFormat() {
    return FormatHandle(ok("FormatCreate(32, 0xFF0000, 0xFF00, 0xFF, 0)", "FormatCreate",
                           [] { return lib->FormatCreate(32, 0xFF0000, 0xFF00, 0xFF, 0); }));
}

ConsoleHandle newConsole() {
    return ConsoleHandle(ok("ConsoleCreate", "ConsoleCreate", [] { return lib->ConsoleCreate(); }));
}

SurfaceHandle newSurface(int32_t w, int32_t h, FormatHandle f) {
    return SurfaceHandle(ok("SurfaceCreate(" + std::to_string(w) + ", " + std::to_string(h) + ", " + hex(f) + ")",
                            "SurfaceCreate", [=] { return lib->SurfaceCreate(w, h, f); }));
}

void option(ConsoleHandle c, const std::string& text) {
    ok("ConsoleOption(" + hex(c) + ", " + quoted(text) + ")", "ConsoleOption",
       [&] { return lib->ConsoleOption(c, text.c_str()); });
}

// The process id keeps processes apart and the count keeps windows within one apart: in process
// 812 the first title is "nvl-conform 812.1".
std::string uniqueTitle() { return "nvl-conform " + std::to_string(getpid()) + "." + std::to_string(++titles); }

const std::string& lastTitle() { return title; }

// The options are set on the new console before it is opened. The title is stored before
// ConsoleOpen, so the pointer passed stays good until the next openConsole() assigns `title`
// again.
ConsoleHandle openConsole(FormatHandle f, int32_t w, int32_t h) {
    const ConsoleHandle c = newConsole();
    option(c, "windowed output");
    option(c, "default width " + std::to_string(w));
    option(c, "default height " + std::to_string(h));
    title = uniqueTitle();
    ok("ConsoleOpen(" + hex(c) + ", " + quoted(title) + ", " + hex(f) + ", 0)", "ConsoleOpen",
       [=] { return lib->ConsoleOpen(c, title.c_str(), f, 0); });
    return c;
}

Case make(const char* group, std::string name, std::string tags, std::function<void()> body) {
    Case c{group, std::string(group) + "." + std::move(name), false, {}, [body = std::move(body)](const Library& l) {
               lib = &l;
               body();
           }};
    for (size_t at = 0; at < tags.size();) {
        // Splits at spaces. "console window" gives "console" (at 0, end 7), then "window" (at 8,
        // where find() fails and min() sets end to 14); at becomes 15 and the loop stops. Doubled
        // spaces give an empty piece, which is skipped.
        const size_t end = std::min(tags.find(' ', at), tags.size());
        if (end > at) c.tags.push_back(tags.substr(at, end - at));
        at = end + 1;
    }
    for (const std::string& t : c.tags) c.console = c.console || t == "console";
    return c;
}

}  // namespace conform
