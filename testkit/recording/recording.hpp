// A stand-in for libnvl for the tester's tests: it implements the same ABI,
// records every call with its arguments, returns scripted results and
// reports scripted errors through the installed error procedure.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace recording {

// Back to the start: empty log, no scripts, no procedure, no surface.
void reset();

// Every call since the last reset or take, as "Operation(arg,...)": handles
// and masks in hex, numbers in decimal, texts quoted, a procedure as "proc"
// or "null".
const std::vector<std::string>& calls();
std::vector<std::string> takeCalls();
// Adds a line of the test's own to the log (for instance a box shown).
void note(std::string line);

// The result of every later call of `operation` (a pointer result is not
// scripted this way; see setSurface).
void setResult(std::string_view operation, int64_t value);
// Results for the next calls of `operation`, before the persistent one.
void queueResults(std::string_view operation, std::vector<int64_t> values);

// The next `times` calls of `operation` report an error (and return 0);
// times < 0: every call does.
void failOn(std::string_view operation, int times = 1);

// The surface that SurfaceLock hands out: width x height pixels, guarded at
// both ends. SurfaceWidth and SurfaceHeight give this size unless scripted.
void setSurface(int32_t width, int32_t height);
void setLockGivesNull(bool null);
uint32_t* surfacePixels();
int64_t surfacePixelCount();
bool surfaceGuardsIntact();

// Display modes that ConsoleMode lists, by their formats.
struct Mode {
    int32_t bits;
    int32_t direct;
    uint32_t red, green, blue, alpha;
};
void setModes(std::vector<Mode> modes);

// Called after every call is logged, with the operation's name, before the
// call returns (and before it reports a scripted error).
void setHook(std::function<void(std::string_view operation)> hook);

using Procedure = void (*)(uint32_t);
Procedure installedProcedure();

// Handles the stand-in gives by default.
inline constexpr uint32_t kConsole = 0x11, kFormat = 0x22, kSurface = 0x33;
inline constexpr uint32_t kModeBase = 0x1000, kModeFormatBase = 0x2000, kErrorBase = 0xE000;

}  // namespace recording
