// The recording stand-in for libnvl (see recording.hpp).
#include "recording.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>

#include "operations.hpp"

#include <unistd.h>

namespace recording {
namespace {

constexpr uint32_t kGuard = 0xDEADBEEF;
constexpr int64_t kGuardWords = 16;

struct Script {
    std::deque<int64_t> queued;
    bool persistent = false;
    int64_t value = 0;
    int failures = 0;  // < 0: for ever
};

struct State {
    std::vector<std::string> calls;
    std::map<std::string, Script, std::less<>> scripts;
    std::vector<Mode> modes;
    std::function<void(std::string_view)> hook;
    ErrorProcedure procedure = nullptr;
    std::unique_ptr<uint32_t[]> surface;  // guards, pixels, guards
    int32_t width = 0, height = 0;
    bool lockNull = false;
    uint32_t errors = 0;
};

State& state() {
    static State s;
    return s;
}

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

std::string arg(int32_t v) { return std::to_string(v); }
std::string arg(uint32_t v) { return hex(v); }
std::string arg(const char* v) { return v ? "\"" + std::string(v) + "\"" : "NULL"; }
std::string arg(ErrorProcedure v) { return v ? "proc" : "null"; }

#ifdef RECORDING_CRASHES
// RECORDING_CRASH=Operation:How makes the stand-in die inside that operation
// (SEGV: a store to an unmapped address; BUS, FPE: the signal raised; ABRT:
// abort(); HANG: it never returns), as a broken library would.
void crashIfAsked(std::string_view op) {
    static const std::string asked = [] {
        const char* value = std::getenv("RECORDING_CRASH");
        return std::string(value ? value : "");
    }();
    const size_t colon = asked.find(':');
    if (colon == std::string::npos || asked.compare(0, colon, op) != 0) return;
    const std::string how = asked.substr(colon + 1);
    if (how == "SEGV") {
        volatile uintptr_t unmapped = 16;
        *reinterpret_cast<volatile int*>(unmapped) = 1;
    }
    if (how == "BUS") std::raise(SIGBUS);
    if (how == "FPE") std::raise(SIGFPE);
    if (how == "ABRT") std::abort();
    if (how == "HANG")
        for (;;) pause();
}
#endif

// Logs the call and tells whether it is scripted to fail.
template <class... Args>
bool enter(std::string_view op, Args... args) {
    State& s = state();
    std::string line(op);
    line += '(';
    bool first = true;
    ((line += (first ? "" : ","), line += arg(args), first = false), ...);
    line += ')';
    s.calls.push_back(std::move(line));
#ifdef RECORDING_CRASHES
    crashIfAsked(op);
#endif
    if (s.hook) {
        const auto hook = s.hook;  // the hook may replace itself
        hook(op);
    }
    auto it = s.scripts.find(op);
    if (it == s.scripts.end() || it->second.failures == 0) return false;
    if (it->second.failures > 0) --it->second.failures;
    return true;
}

// Reports one error through the installed procedure, as the library does
// from inside a failing call.
void report() {
    State& s = state();
    const uint32_t error = kErrorBase + ++s.errors;
    if (s.procedure) s.procedure(error);
}

// The scripted result of op, or its default.
int64_t result(std::string_view op, int64_t fallback) {
    State& s = state();
    auto it = s.scripts.find(op);
    if (it == s.scripts.end()) return fallback;
    Script& script = it->second;
    if (!script.queued.empty()) {
        const int64_t v = script.queued.front();
        script.queued.pop_front();
        return v;
    }
    return script.persistent ? script.value : fallback;
}

const Mode* modeFormat(uint32_t format) {
    const auto& modes = state().modes;
    if (format < kModeFormatBase || format >= kModeFormatBase + modes.size()) return nullptr;
    return &modes[format - kModeFormatBase];
}

// An argument as a number, for the answers below (texts and procedures: 0).
int64_t number(int32_t v) { return v; }
int64_t number(uint32_t v) { return v; }
int64_t number(const char*) { return 0; }
int64_t number(ErrorProcedure) { return 0; }

using Numbers = std::vector<int64_t>;
template <auto Field>
int64_t modeField(const Numbers& a) {
    const Mode* m = modeFormat(uint32_t(a[0]));
    return m ? m->*Field : 0;
}

// Operations whose unscripted result follows from their arguments or the
// scripted state.
using Answer = int64_t (*)(const Numbers& args);
const std::map<std::string_view, Answer>& answers() {
    static const std::map<std::string_view, Answer> table = {
        {"ConsoleMode", [](const Numbers& a) -> int64_t { return a[1] >= 0 ? kModeBase + a[1] : 0; }},
        {"FormatRedMask", modeField<&Mode::red>},
        {"FormatGreenMask", modeField<&Mode::green>},
        {"FormatBlueMask", modeField<&Mode::blue>},
        {"FormatAlphaMask", modeField<&Mode::alpha>},
        {"FormatBits", modeField<&Mode::bits>},
        {"FormatDirect", modeField<&Mode::direct>},
        {"ModeValid",
         [](const Numbers& a) -> int64_t {
             return a[0] >= kModeBase && a[0] < int64_t(kModeBase + state().modes.size());
         }},
        {"ModeFormat",
         [](const Numbers& a) -> int64_t { return a[0] >= kModeBase ? kModeFormatBase + (a[0] - kModeBase) : 0; }},
        {"SurfaceWidth", [](const Numbers&) -> int64_t { return state().width; }},
        {"SurfaceHeight", [](const Numbers&) -> int64_t { return state().height; }},
    };
    return table;
}

// The unscripted result of any other operation, by its result's kind.
template <class Result>
int64_t byKind() {
    namespace kind = nvl::kind;
    if constexpr (std::is_same_v<Result, kind::Status>) return 1;
    if constexpr (std::is_same_v<Result, kind::Console>) return kConsole;
    if constexpr (std::is_same_v<Result, kind::Format>) return kFormat;
    if constexpr (std::is_same_v<Result, kind::Surface>) return kSurface;
    return 0;
}

void remember(ErrorProcedure procedure) { state().procedure = procedure; }
template <class T>
void remember(T) {}

// Every operation of the list: logged, then failed as scripted (reported
// through the procedure, failure value), or answered with its scripted or
// default result. A text is the stand-in's one error text and never fails;
// pixels are the stand-in surface's; a procedure argument is installed.
template <class Result, class... Args>
typename Result::type respond(std::string_view op, typename Args::type... args) {
    const bool failing = enter(op, args...);
    if constexpr (std::is_same_v<Result, nvl::kind::Text>) {
        return "stand-in error";
    } else {
        (remember(args), ...);
        if (failing) {
            report();
            return {};
        }
        if constexpr (std::is_same_v<Result, nvl::kind::Pixels>) {
            return state().lockNull ? nullptr : surfacePixels();
        } else {
            const auto answer = answers().find(op);
            const int64_t fallback =
                answer != answers().end() ? answer->second(Numbers{number(args)...}) : byKind<Result>();
            return static_cast<typename Result::type>(result(op, fallback));
        }
    }
}

}  // namespace

void reset() { state() = State{}; }

const std::vector<std::string>& calls() { return state().calls; }

std::vector<std::string> takeCalls() {
    std::vector<std::string> out;
    out.swap(state().calls);
    return out;
}

void note(std::string line) { state().calls.push_back(std::move(line)); }

void setResult(std::string_view operation, int64_t value) {
    Script& s = state().scripts[std::string(operation)];
    s.persistent = true;
    s.value = value;
}

void queueResults(std::string_view operation, std::vector<int64_t> values) {
    Script& s = state().scripts[std::string(operation)];
    s.queued.insert(s.queued.end(), values.begin(), values.end());
}

void failOn(std::string_view operation, int times) { state().scripts[std::string(operation)].failures = times; }

void setSurface(int32_t width, int32_t height) {
    State& s = state();
    s.width = width;
    s.height = height;
    const int64_t count = int64_t{width > 0 ? width : 0} * (height > 0 ? height : 0);
    s.surface = std::make_unique<uint32_t[]>(static_cast<size_t>(count + 2 * kGuardWords));
    for (int64_t i = 0; i < kGuardWords; ++i) s.surface[i] = s.surface[kGuardWords + count + i] = kGuard;
}

void setLockGivesNull(bool null) { state().lockNull = null; }

uint32_t* surfacePixels() {
    State& s = state();
    return s.surface ? s.surface.get() + kGuardWords : nullptr;
}

int64_t surfacePixelCount() {
    const State& s = state();
    return s.surface ? int64_t{s.width} * s.height : 0;
}

bool surfaceGuardsIntact() {
    const State& s = state();
    if (!s.surface) return true;
    const int64_t count = surfacePixelCount();
    for (int64_t i = 0; i < kGuardWords; ++i)
        if (s.surface[i] != kGuard || s.surface[kGuardWords + count + i] != kGuard) return false;
    return true;
}

void setModes(std::vector<Mode> modes) { state().modes = std::move(modes); }

void setHook(std::function<void(std::string_view)> hook) { state().hook = std::move(hook); }

Procedure installedProcedure() { return state().procedure; }

}  // namespace recording

extern "C" {

#define NVL_OPERATION(name, number, result, ...)                                                           \
    ::nvl::kind::result::type name(NVL_FOR_ARGS(NVL_PARAM, __VA_ARGS__)) {                                 \
        return recording::respond<::nvl::kind::result __VA_OPT__(, ) NVL_FOR_ARGS(NVL_KIND, __VA_ARGS__)>( \
            #name __VA_OPT__(, ) NVL_FOR_ARGS(NVL_ARG, __VA_ARGS__));                                      \
    }
// A build with RECORDING_WITHOUT_ERROR_TEXT stands for a library that offers
// only the operations the tester binds: its ErrorText goes by another name.
#ifdef RECORDING_WITHOUT_ERROR_TEXT
#define ErrorText recording_withheld_ErrorText
#endif
#include "operations.def"
#undef NVL_OPERATION
#undef ErrorText

}  // extern "C"
