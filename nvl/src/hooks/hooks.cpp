// Test hooks (nvl_internal.h). They report nothing: a test asks them about
// state, it does not misuse them.
#include <algorithm>

#include "nvl_internal.h"
#include "registry.hpp"
#include "display/test_support.hpp"

using namespace nvl;

namespace {

// The window of a live, open console, shared so that it outlives a close
// by another thread while a hook waits on it.
std::shared_ptr<display::Window> openWindow(ConsoleHandle console, int32_t* pixels = nullptr) {
    Registry& reg = registry();
    auto lock = reg.lock();
    Console* c = reg.consoles.get(console);
    if (!c || c->state != Console::State::Open) return nullptr;
    if (pixels) *pixels = c->openWidth * c->openHeight;
    return c->window;
}

}  // namespace

extern "C" NVL_API int32_t NvlInternal_SetNextHandle(uint32_t next) {
    Registry& reg = registry();
    auto lock = reg.lock();
    return reg.setNextHandle(next) ? 1 : 0;
}

extern "C" NVL_API int32_t NvlInternal_SetNextErrorHandle(uint32_t next) {
    if (next < 1 || next > kLastCounter) return 0;
    Registry& reg = registry();
    auto lock = reg.lock();
    reg.errors.setNext(next);
    return 1;
}

extern "C" NVL_API int32_t NvlInternal_LiveObjects(void) {
    Registry& reg = registry();
    auto lock = reg.lock();
    return reg.liveObjects();
}

extern "C" NVL_API int32_t NvlInternal_InjectKey(ConsoleHandle console, int32_t code) {
    auto window = openWindow(console);
    if (!window) return 0;
    injectKey(*window, code);
    return 1;
}

extern "C" NVL_API int32_t NvlInternal_ShownFrame(ConsoleHandle console, uint32_t* out, int32_t capacity) {
    int32_t pixels = 0;
    auto window = openWindow(console, &pixels);
    if (!window || !out || capacity <= 0) return 0;
    std::vector<uint32_t> frame;
    if (!lastShown(*window, frame)) return 0;  // waits for the display thread: no lock held
    const size_t n = std::min({frame.size(), size_t(capacity), size_t(pixels)});
    std::copy_n(frame.begin(), n, out);
    return int32_t(n);
}

extern "C" NVL_API void NvlInternal_ShareCallerCopies(int32_t on) { display::shareCallerCopies(on != 0); }

extern "C" NVL_API uint64_t NvlInternal_FramesShown(ConsoleHandle console) {
    auto window = openWindow(console);
    return window ? framesShown(*window) : 0;
}
