// The tester's calls into libnvl, recorded in the call log. The program is
// linked with --wrap for each operation below, so that the handlers' calls
// reach __wrap_X, which records and calls the library's X (__real_X) with
// the same arguments. The library still binds at load time; the handlers'
// code does not change. The build reads the operations to wrap from the
// LOGGED lines of this file.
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
std::string spell(ErrorProcedure v)
{
  if (!v) return "NULL";
  return v == &ErrorCallback ? "ErrorCallback" : hex(reinterpret_cast<uintptr_t>(v));
}

template <class R, class... A>
R logged(std::string_view operation, R (*real)(A...), A... args)
{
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

std::string_view errorTextOperation()
{
  return Unit_Nuvela::optional<Unit_Nuvela::ErrorTextProc>("ErrorText") ? "ErrorText" : "";
}

// Stands between the library and the tester's procedure, to log each report
// with the call it came in.
extern "C" void ReportToLog(ErrorHandle error)
{
  std::string text;
  if (askText) {
    static const auto errorText = Unit_Nuvela::optional<Unit_Nuvela::ErrorTextProc>("ErrorText");
    if (errorText) text = quoted(errorText(error));
  }
  CallLog::instance().report(error, text);
  if (const ErrorProcedure procedure = installed) procedure(error);
}

}  // namespace calllog

// Each LOGGED line takes one __COUNTER__ value, so that the lines can be
// counted against the binding at the end of this file.
namespace calllog {
constexpr int kFirstLogged = __COUNTER__ + 1;
}

#define LOGGED(R, op, params, ...)                                                       \
  extern "C" R __real_##op params;                                                       \
  extern "C" R __wrap_##op params { return calllog::logged(#op, __real_##op __VA_OPT__(, ) __VA_ARGS__); } \
  static_assert(std::is_same_v<decltype(__wrap_##op), decltype(op)>, #op " as Unit_Nuvela.hpp has it"); \
  static_assert(__COUNTER__ >= calllog::kFirstLogged);

// clang-format off
LOGGED(ConsoleHandle, ConsoleCreate, (void))
LOGGED(int32_t, ConsoleDestroy, (ConsoleHandle c), c)
LOGGED(int32_t, ConsoleOption, (ConsoleHandle c, const char* option), c, option)
LOGGED(ModeHandle, ConsoleMode, (ConsoleHandle c, int32_t index), c, index)
LOGGED(int32_t, ConsoleOpen, (ConsoleHandle c, const char* title, FormatHandle f, int32_t pages), c, title, f, pages)
LOGGED(int32_t, ConsoleClose, (ConsoleHandle c), c)
LOGGED(int32_t, ConsoleUpdate, (ConsoleHandle c), c)
LOGGED(int32_t, ConsoleKey, (ConsoleHandle c), c)
LOGGED(int32_t, ConsoleWidth, (ConsoleHandle c), c)
LOGGED(int32_t, ConsoleHeight, (ConsoleHandle c), c)
LOGGED(int32_t, ErrorForward, (ErrorHandle e), e)
LOGGED(FormatHandle, FormatCreate, (int32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a), bits, r, g, b, a)
LOGGED(int32_t, FormatDestroy, (FormatHandle f), f)
LOGGED(uint32_t, FormatRedMask, (FormatHandle f), f)
LOGGED(uint32_t, FormatGreenMask, (FormatHandle f), f)
LOGGED(uint32_t, FormatBlueMask, (FormatHandle f), f)
LOGGED(uint32_t, FormatAlphaMask, (FormatHandle f), f)
LOGGED(int32_t, FormatBits, (FormatHandle f), f)
LOGGED(int32_t, FormatDirect, (FormatHandle f), f)
LOGGED(int32_t, ModeValid, (ModeHandle m), m)
LOGGED(FormatHandle, ModeFormat, (ModeHandle m), m)
LOGGED(SurfaceHandle, SurfaceCreate, (int32_t w, int32_t h, FormatHandle f), w, h, f)
LOGGED(int32_t, SurfaceDestroy, (SurfaceHandle s), s)
LOGGED(int32_t, SurfaceCopy, (SurfaceHandle s, ConsoleHandle c), s, c)
LOGGED(void*, SurfaceLock, (SurfaceHandle s), s)
LOGGED(int32_t, SurfaceUnlock, (SurfaceHandle s), s)
LOGGED(int32_t, SurfaceWidth, (SurfaceHandle s), s)
LOGGED(int32_t, SurfaceHeight, (SurfaceHandle s), s)
// clang-format on

// The procedure itself is the tester's; the library is handed ReportToLog,
// which passes every report on to it.
extern "C" int32_t __real_ErrorSetHandler(ErrorProcedure procedure);
extern "C" int32_t __wrap_ErrorSetHandler(ErrorProcedure procedure)
{
  calllog::installed = procedure;
  const auto real = [](ErrorProcedure p) { return __real_ErrorSetHandler(p ? &calllog::ReportToLog : nullptr); };
  return calllog::logged("ErrorSetHandler", +real, procedure);
}
static_assert(std::is_same_v<decltype(__wrap_ErrorSetHandler), decltype(ErrorSetHandler)>);

// Every operation the tester binds is wrapped: each LOGGED line names a
// different one (two would define one __wrap_ twice) that Unit_Nuvela.hpp
// declares, and with ErrorSetHandler they are as many as it binds.
static_assert(__COUNTER__ - calllog::kFirstLogged + 1 == std::size(Unit_Nuvela::kExports),
              "an operation of Unit_Nuvela::kExports has no LOGGED line");
