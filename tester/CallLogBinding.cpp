// The tester's calls into libnvl, recorded in the call log. The program is
// linked with --wrap for each operation the tester binds (binding/
// operations.def), so that the handlers' calls reach __wrap_X, which records
// and calls the library's X (__real_X) with the same arguments. The library
// still binds at load time; the handlers' code does not change. The build
// reads the operations to wrap from that list.
#include <atomic>
#include <type_traits>

#include "CallLog.hpp"
#include "CallLogBinding.hpp"
#include "UnitGUI.hpp"
#include "Unit_Nuvela.hpp"

namespace calllog {
namespace {

std::atomic<ErrorProcedure> installed{nullptr};
std::atomic<bool> askText{false};

std::string spell(int32_t v) { return std::to_string(v); }
std::string spell(uint32_t v) { return hex(v); }
std::string spell(const char* v) { return quoted(v); }
std::string spell(void* v) { return v ? hex(reinterpret_cast<uintptr_t>(v)) : "NULL"; }
std::string spell(ErrorProcedure v) {
    if (!v) return "NULL";
    return v == &ErrorCallback ? "ErrorCallback" : hex(reinterpret_cast<uintptr_t>(v));
}

template <class R, class... A>
R logged(std::string_view operation, R (*real)(A...), A... args) {
    std::string text(operation);
    text += '(';
    bool first = true;
    ((text += first ? "" : ", ", text += spell(args), first = false), ...);
    text += ')';
    CallLog& log = CallLog::instance();
    log.begin(operation, std::move(text));
    const R result = real(args...);
    log.end(spell(result));
    return result;
}

}  // namespace

void askErrorText(bool on) { askText = on; }

std::string_view errorTextOperation() {
    return Unit_Nuvela::optional<Unit_Nuvela::ErrorTextProc>("ErrorText") ? "ErrorText" : "";
}

// Stands between the library and the tester's procedure, to log each report
// with the call it came in.
extern "C" void ReportToLog(ErrorHandle error) {
    std::string text;
    if (askText) {
        static const auto errorText = Unit_Nuvela::optional<Unit_Nuvela::ErrorTextProc>("ErrorText");
        if (errorText) text = quoted(errorText(error));
    }
    CallLog::instance().report(error, text);
    if (const ErrorProcedure procedure = installed) procedure(error);
}

}  // namespace calllog

// One wrapper for each operation the tester binds, with the signature the
// list gives it (which must be Unit_Nuvela.hpp's).
#define NVL_BOUND(R, op, number, params, ...)                                                                \
    extern "C" R __real_##op params;                                                                         \
    extern "C" R __wrap_##op params { return calllog::logged(#op, __real_##op __VA_OPT__(, ) __VA_ARGS__); } \
    static_assert(std::is_same_v<decltype(__wrap_##op), decltype(op)>, #op " as Unit_Nuvela.hpp has it");
#define NVL_BOUND_HANDLER(...)  // wrapped by hand below
#include "bound_operations.def"

// The procedure itself is the tester's; the library is handed ReportToLog,
// which passes every report on to it.
extern "C" int32_t __real_ErrorSetHandler(ErrorProcedure procedure);
extern "C" int32_t __wrap_ErrorSetHandler(ErrorProcedure procedure) {
    calllog::installed = procedure;
    const auto real = [](ErrorProcedure p) { return __real_ErrorSetHandler(p ? &calllog::ReportToLog : nullptr); };
    return calllog::logged("ErrorSetHandler", +real, procedure);
}
static_assert(std::is_same_v<decltype(__wrap_ErrorSetHandler), decltype(ErrorSetHandler)>);
