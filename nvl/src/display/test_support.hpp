// What the library's tests and benchmarks ask of the display engine, beside
// its contract (display.hpp). Not for the operations: nothing of the
// library's own includes this.
#pragma once

#include <cstdint>
#include <vector>

#include "display.hpp"

namespace nvl::display {

// Queues a key press in the window as if it was typed there.
void injectKey(Window& window, int32_t code);
// Waits until the most recent present() has been shown, then gives that
// frame as the window shows it, converted to XRGB8888 (0x00RRGGBB) at the
// console's size. False if nothing was presented yet.
bool lastShown(Window& window, std::vector<uint32_t>& xrgb);
// Frames actually shown (a replaced, never-shown frame does not count).
uint64_t framesShown(const Window& window);

// how the engine has served events since the last call (which
// starts the count again). A gap is the time between two event pumps while a
// window was open.
struct PumpStats {
    uint64_t pumps = 0;
    int64_t longestGapMicros = 0;
    uint64_t gapsOver5ms = 0;
};
PumpStats takePumpStats();

// has the engine thread make a request that the X server
// refuses (a bad argument, harmless), on the connection of its open windows,
// as the work of a call would (`watched`: the call then fails, with the
// reason in `fail`) or between calls (dropped). False, with nothing done,
// where no window is open on X11.
bool provokeXError(bool watched, Failure& fail);

// the windows the engine holds open.
size_t openWindows();

// For the benchmarks: whether Window::writeNext() may use helper threads (on
// by default); off, every frame is copied on the caller's thread alone.
void shareCallerCopies(bool on);

}  // namespace nvl::display
