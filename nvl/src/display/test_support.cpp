// What the tests and benchmarks ask of the display engine (test_support.hpp).
#include "test_support.hpp"

#include "engine.hpp"

namespace nvl::display {

using namespace detail;

void injectKey(Window& window, int32_t code) { window.state().shared->pushKey(code); }

bool lastShown(Window& window, std::vector<uint32_t>& xrgb) {
    Window::State& s = window.state();
    return s.engine->call([&s, &xrgb] {
        s.engine->takeFrame(*s.native);  // a frame presented before this call is shown first
        s.engine->freshen(*s.native);
        return s.native->readBack(xrgb);
    }, false);
}

uint64_t framesShown(const Window& window) {
    return window.state().shared->frames.load(std::memory_order_relaxed);
}

PumpStats takePumpStats() {
    return {pumpCount.exchange(0), longestPumpGapNs.exchange(0) / 1000, pumpGapsOver5ms.exchange(0)};
}

void shareCallerCopies(bool on) { callerHelpersOn.store(on); }

size_t openWindows() { return windowCount.load(); }

}  // namespace nvl::display
