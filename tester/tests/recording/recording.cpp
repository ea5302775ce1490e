// The recording stand-in for libnvl (see recording.hpp).
#include "recording.hpp"

#include <cstdio>
#include <deque>
#include <map>
#include <memory>

#include "nvl.h"

namespace recording {
namespace {

// Sixteen of these words sit directly before the pixels and sixteen directly after them, so a
// write that runs off either end of the surface changes a guard and can be detected.
constexpr uint32_t kGuard = 0xDEADBEEF;
constexpr int64_t kGuardWords = 16;

// What a test has arranged for one operation. A result comes from the queue first, then from the
// persistent value, and otherwise from the entry point's own default; failures are counted apart
// from results.
struct Script {
  std::deque<int64_t> queued;
  bool persistent = false;
  int64_t value = 0;
  int failures = 0;  // < 0: for ever
};

struct State {
  std::vector<std::string> calls;
  // The transparent comparison lets enter() and result() look up a string_view without building a
  // string.
  std::map<std::string, Script, std::less<>> scripts;
  std::vector<Mode> modes;
  std::function<void(std::string_view)> hook;
  ErrorProcedure procedure = nullptr;
  std::unique_ptr<uint32_t[]> surface;  // guards, pixels, guards
  int32_t width = 0, height = 0;
  bool lockNull = false;
  uint32_t errors = 0;
};

State& state()
{
  // Built on first use, so a library call made before any setup still finds a valid, empty state.
  // References to it survive reset(), which assigns into the same object.
  static State s;
  return s;
}

std::string hex(uint32_t v)
{
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  return text;
}

std::string arg(int32_t v) { return std::to_string(v); }
std::string arg(uint32_t v) { return hex(v); }
// Strings are quoted so that an empty one differs from NULL. Procedures below are logged as a
// word, since their addresses change between runs.
std::string arg(const char* v) { return v ? "\"" + std::string(v) + "\"" : "NULL"; }
std::string arg(ErrorProcedure v) { return v ? "proc" : "null"; }

// Logs the call and tells whether it is scripted to fail.
template <class... Args>
bool enter(std::string_view op, Args... args)
{
  State& s = state();
  std::string line(op);
  line += '(';
  bool first = true;
  ((line += (first ? "" : ","), line += arg(args), first = false), ...);
  line += ')';
  // Logged before the hook runs, so a hook that reads calls() finds the current call as the last
  // entry.
  s.calls.push_back(std::move(line));
  if (s.hook) {
    const auto hook = s.hook;  // the hook may replace itself
    hook(op);
  }
  // Looked up only after the hook, which may itself script this operation and so decide whether
  // the current call fails.
  auto it = s.scripts.find(op);
  if (it == s.scripts.end() || it->second.failures == 0) return false;
  // With failOn(op, 2) the count goes 2, 1, 0: two calls fail and the third succeeds. A negative
  // count is left alone and fails for ever.
  if (it->second.failures > 0) --it->second.failures;
  return true;
}

// Reports one error through the installed procedure, as the library does
// from inside a failing call.
void report()
{
  State& s = state();
  // Numbers go up from kErrorBase + 1 and advance even when no procedure is installed, so a later
  // report shows how many failures came before it.
  const uint32_t error = kErrorBase + ++s.errors;
  if (s.procedure) s.procedure(error);
}

// The scripted result of op, or its default.
int64_t result(std::string_view op, int64_t fallback)
{
  State& s = state();
  auto it = s.scripts.find(op);
  if (it == s.scripts.end()) return fallback;
  Script& script = it->second;
  // Queued values are used up one call at a time. With {4, 65536} queued, two calls get those
  // values and the third falls back to the persistent value or the default.
  if (!script.queued.empty()) {
    const int64_t v = script.queued.front();
    script.queued.pop_front();
    return v;
  }
  return script.persistent ? script.value : fallback;
}

template <class T>
T finish(std::string_view op, bool failing, int64_t fallback)
{
  // Taken before the failure check, so a failing call uses up a queued value too. The report is
  // then delivered before the call returns, and the procedure may call the library again from
  // within it.
  const int64_t value = result(op, fallback);
  if (failing) {
    report();
    return T{};
  }
  return static_cast<T>(value);
}

// Format handles of modes are kModeFormatBase plus the mode's index. With one mode only the base
// itself matches; other handles give null, which the Format functions turn into zeros.
const Mode* modeFormat(uint32_t format)
{
  const auto& modes = state().modes;
  if (format < kModeFormatBase || format >= kModeFormatBase + modes.size()) return nullptr;
  return &modes[format - kModeFormatBase];
}

}  // namespace

void reset()
{
  // Also frees the surface and removes the hook and the procedure, so pixel pointers obtained
  // earlier are no longer valid.
  state() = State{};
}

const std::vector<std::string>& calls() { return state().calls; }

std::vector<std::string> takeCalls()
{
  std::vector<std::string> out;
  // The swap leaves the log empty, so the next takeCalls() returns only what happened since this
  // one.
  out.swap(state().calls);
  return out;
}

// Puts a test's own line among the recorded calls, so that their relative order can be compared.
void note(std::string line) { state().calls.push_back(std::move(line)); }

void setResult(std::string_view operation, int64_t value)
{
  Script& s = state().scripts[std::string(operation)];
  s.persistent = true;
  s.value = value;
}

void queueResults(std::string_view operation, std::vector<int64_t> values)
{
  Script& s = state().scripts[std::string(operation)];
  s.queued.insert(s.queued.end(), values.begin(), values.end());
}

void failOn(std::string_view operation, int times)
{
  // Replaces the remaining count instead of adding to it; 0 cancels a scripted failure.
  state().scripts[std::string(operation)].failures = times;
}

void setSurface(int32_t width, int32_t height)
{
  State& s = state();
  s.width = width;
  s.height = height;
  // Multiplied in 64 bits, as two int32_t sides can exceed 32 bits. For 300 by 3 this gives 900
  // pixels, and 932 words are allocated with the guards; make_unique zeroes the pixels.
  const int64_t count = int64_t{width > 0 ? width : 0} * (height > 0 ? height : 0);
  s.surface = std::make_unique<uint32_t[]>(static_cast<size_t>(count + 2 * kGuardWords));
  for (int64_t i = 0; i < kGuardWords; ++i) s.surface[i] = s.surface[kGuardWords + count + i] = kGuard;
}

void setLockGivesNull(bool null) { state().lockNull = null; }

uint32_t* surfacePixels()
{
  State& s = state();
  return s.surface ? s.surface.get() + kGuardWords : nullptr;
}

int64_t surfacePixelCount()
{
  const State& s = state();
  return s.surface ? int64_t{s.width} * s.height : 0;
}

bool surfaceGuardsIntact()
{
  const State& s = state();
  // Without a surface there is nothing to overrun, so the check passes.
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

using namespace recording;

extern "C" {

ConsoleHandle ConsoleCreate(void) { return finish<ConsoleHandle>("ConsoleCreate", enter("ConsoleCreate"), kConsole); }

int32_t ConsoleDestroy(ConsoleHandle c) { return finish<int32_t>("ConsoleDestroy", enter("ConsoleDestroy", c), 1); }

int32_t ConsoleOption(ConsoleHandle c, const char* option)
{
  return finish<int32_t>("ConsoleOption", enter("ConsoleOption", c, option), 1);
}

ModeHandle ConsoleMode(ConsoleHandle c, int32_t index)
{
  const bool failing = enter("ConsoleMode", c, index);
  // Handles are given for indexes past the end of the mode list as well; a caller finds the end
  // through ModeValid. With one mode, index 1 yields a handle that ModeValid answers with 0.
  return finish<ModeHandle>("ConsoleMode", failing, index >= 0 ? kModeBase + uint32_t(index) : 0);
}

int32_t ConsoleOpen(ConsoleHandle c, const char* title, FormatHandle f, int32_t pages)
{
  return finish<int32_t>("ConsoleOpen", enter("ConsoleOpen", c, title, f, pages), 1);
}

int32_t ConsoleClose(ConsoleHandle c) { return finish<int32_t>("ConsoleClose", enter("ConsoleClose", c), 1); }
int32_t ConsoleUpdate(ConsoleHandle c) { return finish<int32_t>("ConsoleUpdate", enter("ConsoleUpdate", c), 1); }
int32_t ConsoleKey(ConsoleHandle c) { return finish<int32_t>("ConsoleKey", enter("ConsoleKey", c), 0); }
int32_t ConsoleRead(ConsoleHandle c) { return finish<int32_t>("ConsoleRead", enter("ConsoleRead", c), 0); }
int32_t ConsoleWidth(ConsoleHandle c) { return finish<int32_t>("ConsoleWidth", enter("ConsoleWidth", c), 0); }
int32_t ConsoleHeight(ConsoleHandle c) { return finish<int32_t>("ConsoleHeight", enter("ConsoleHeight", c), 0); }

int32_t ErrorForward(ErrorHandle e) { return finish<int32_t>("ErrorForward", enter("ErrorForward", e), 1); }

// A build with RECORDING_WITHOUT_ERROR_TEXT stands for a library that
// offers only the operations the tester binds.
#ifndef RECORDING_WITHOUT_ERROR_TEXT
const char* ErrorText(ErrorHandle e)
{
  // The result of enter() is dropped, so a scripted failure does not change the text.
  enter("ErrorText", e);
  return "stand-in error";
}
#endif

int32_t ErrorSetHandler(ErrorProcedure procedure)
{
  const bool failing = enter("ErrorSetHandler", procedure);
  // Installed before finish(), so a scripted failure of this very call is reported to the new
  // procedure.
  state().procedure = procedure;
  return finish<int32_t>("ErrorSetHandler", failing, 1);
}

FormatHandle FormatCreate(int32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
  return finish<FormatHandle>("FormatCreate", enter("FormatCreate", bits, r, g, b, a), kFormat);
}

int32_t FormatDestroy(FormatHandle f) { return finish<int32_t>("FormatDestroy", enter("FormatDestroy", f), 1); }

uint32_t FormatRedMask(FormatHandle f)
{
  const Mode* m = modeFormat(f);
  return finish<uint32_t>("FormatRedMask", enter("FormatRedMask", f), m ? m->red : 0);
}

uint32_t FormatGreenMask(FormatHandle f)
{
  const Mode* m = modeFormat(f);
  return finish<uint32_t>("FormatGreenMask", enter("FormatGreenMask", f), m ? m->green : 0);
}

uint32_t FormatBlueMask(FormatHandle f)
{
  const Mode* m = modeFormat(f);
  return finish<uint32_t>("FormatBlueMask", enter("FormatBlueMask", f), m ? m->blue : 0);
}

uint32_t FormatAlphaMask(FormatHandle f)
{
  const Mode* m = modeFormat(f);
  return finish<uint32_t>("FormatAlphaMask", enter("FormatAlphaMask", f), m ? m->alpha : 0);
}

int32_t FormatBits(FormatHandle f)
{
  const Mode* m = modeFormat(f);
  return finish<int32_t>("FormatBits", enter("FormatBits", f), m ? m->bits : 0);
}

int32_t FormatDirect(FormatHandle f)
{
  const Mode* m = modeFormat(f);
  return finish<int32_t>("FormatDirect", enter("FormatDirect", f), m ? m->direct : 0);
}

int32_t ModeValid(ModeHandle mode)
{
  const bool valid = mode >= kModeBase && mode < kModeBase + state().modes.size();
  return finish<int32_t>("ModeValid", enter("ModeValid", mode), valid ? 1 : 0);
}

FormatHandle ModeFormat(ModeHandle mode)
{
  const bool failing = enter("ModeFormat", mode);
  return finish<FormatHandle>("ModeFormat", failing, mode >= kModeBase ? kModeFormatBase + (mode - kModeBase) : 0);
}

SurfaceHandle SurfaceCreate(int32_t w, int32_t h, FormatHandle f)
{
  // Allocates no pixels: the buffer that SurfaceLock hands out comes from setSurface().
  return finish<SurfaceHandle>("SurfaceCreate", enter("SurfaceCreate", w, h, f), kSurface);
}

int32_t SurfaceDestroy(SurfaceHandle s) { return finish<int32_t>("SurfaceDestroy", enter("SurfaceDestroy", s), 1); }

int32_t SurfaceCopy(SurfaceHandle s, ConsoleHandle c)
{
  return finish<int32_t>("SurfaceCopy", enter("SurfaceCopy", s, c), 1);
}

void* SurfaceLock(SurfaceHandle s)
{
  const bool failing = enter("SurfaceLock", s);
  if (failing) {
    report();
    return nullptr;
  }
  // A null set by setLockGivesNull() comes without a report, unlike a scripted failure. Results
  // scripted for SurfaceLock are not consulted.
  return state().lockNull ? nullptr : surfacePixels();
}

int32_t SurfaceUnlock(SurfaceHandle s) { return finish<int32_t>("SurfaceUnlock", enter("SurfaceUnlock", s), 1); }

int32_t SurfaceWidth(SurfaceHandle s)
{
  // A scripted size changes only what is reported, not the buffer, so a test can claim a huge
  // surface without allocating it.
  return finish<int32_t>("SurfaceWidth", enter("SurfaceWidth", s), state().width);
}

int32_t SurfaceHeight(SurfaceHandle s)
{
  return finish<int32_t>("SurfaceHeight", enter("SurfaceHeight", s), state().height);
}

}  // extern "C"
