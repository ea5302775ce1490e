// Consoles at the handle level: create, options, open, close, update, keys,
// size, destroy, and SurfaceCopy into a console's back buffer. The window
// itself is the display engine's (display/display.hpp).
#include "console.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <thread>

#include "console_options.hpp"
#include "convert.hpp"
#include "error.hpp"

namespace nvl {

bool requireOpen(uint32_t handle, const Console& console, Failure& fail) {
    switch (console.state) {
    case Console::State::Open: return true;
    case Console::State::Opening: fail("console %s is being opened by another call", hex(handle).c_str()); break;
    case Console::State::Closed: fail("console %s is not open", hex(handle).c_str()); break;
    }
    return false;
}

// In a child forked after a console opened, its window and the display are
// the parent's: operations that would use them fail at once, saying so. A
// child forked from a process without the display engine has no such
// consoles. Caller holds the registry's mutex.
bool notTheParents(uint32_t handle, const Console& console, Failure& fail) {
    if (!display::inForkedChild() || !console.window || !console.window->ownedByParent()) return true;
    fail("console %s belongs to the parent process (this process was forked after it opened; its window is "
         "the parent's)",
         hex(handle).c_str());
    return false;
}

namespace {

// The same before the console's own lock is taken, so that a child fails
// without waiting for anything. Costs nothing in a process that was not
// forked so.
bool notTheParents(Registry& reg, uint32_t handle, Failure& fail) {
    if (!display::inForkedChild()) return true;
    auto lock = reg.lock();
    Console* c = reg.find<Console>(handle, fail);
    return c && notTheParents(handle, *c, fail);
}

// "default width N": N is a decimal of digits only, `least` to `most`.
bool parseNumber(const char* option, std::string_view number, const char* what, const char* unit, int32_t least,
                 int32_t most, int32_t& out, Failure& fail) {
    if (number.empty()) {
        fail("option %s needs a number of %s", trace::quote(option, 64).c_str(), unit);
        return false;
    }
    uint64_t value = 0;
    for (char c : number) {
        if (c < '0' || c > '9') {
            fail("option %s: %s %s is not a positive decimal number", trace::quote(option, 64).c_str(), what,
                 trace::quote(std::string(number).c_str(), 64).c_str());
            return false;
        }
        if (value <= uint64_t(most)) value = value * 10 + uint64_t(c - '0');
    }
    if (value < uint64_t(least) || value > uint64_t(most)) {
        // A number too long to show whole is cut, visibly.
        constexpr size_t kShown = 24;
        fail("option %s: %s %.*s%s is out of range (%d to %d)", trace::quote(option, 64).c_str(), what,
             int(std::min(number.size(), kShown)), number.data(), number.size() > kShown ? "..." : "", least, most);
        return false;
    }
    out = int32_t(value);
    return true;
}

// Applies one option to `console`; false (console unchanged) if it is not one.
bool applyOption(const char* option, Console& console, Failure& fail) {
    const std::string_view text(option);
    for (const ConsoleOption& o : kConsoleOptions) {
        if (!o.numbered()) {
            if (text != o.text) continue;
            console.options.*o.flag = o.flagValue;
            return true;
        }
        if (!text.starts_with(o.text)) continue;
        std::string_view rest = text.substr(o.text.size());
        if (!rest.empty() && rest.front() != ' ') continue;  // "default widths": not this one
        if (!rest.empty()) rest.remove_prefix(1);
        int32_t& field = o.frameRate ? console.frameRate : console.options.*o.number;
        return parseNumber(option, rest, o.what, o.unit, o.least, o.most, field, fail);
    }
    fail("unknown option %s (known: %s)", trace::quote(option, 64).c_str(), knownConsoleOptions().c_str());
    return false;
}

}  // namespace
}  // namespace nvl

using namespace nvl;

extern "C" NVL_API ConsoleHandle ConsoleCreate(void) {
    return call<ConsoleHandle>("ConsoleCreate", [&](Failure& fail) -> ConsoleHandle {
        Registry& reg = registry();
        auto console = std::make_shared<Console>();
        auto lock = reg.lock();
        ConsoleHandle handle = reg.consoles.add(std::move(console));
        if (!handle) fail.set(Registry::exhaustedReason(Kind::Console));
        return handle;
    });
}

extern "C" NVL_API int32_t ConsoleDestroy(ConsoleHandle console) {
    return call<int32_t>(
        "ConsoleDestroy",
        [&](Failure& fail) -> int32_t {
            Registry& reg = registry();
            // Freed after the locks are released: closing the window waits
            // for the display thread. Nothing here allocates: a destroy
            // never fails for want of memory.
            std::shared_ptr<display::Window> window;
            std::vector<std::byte> back;
            Held<Console> held{reg.pin<Console>(console, fail), {}};
            if (!held) return 0;
            // Waits for pixel work on it. In a forked child a console of the
            // parent's goes with its handle only: the window stays the
            // parent's.
            held.hold();
            auto lock = reg.lock();
            Console* c = reg.find<Console>(console, fail);
            if (!c) return 0;
            if (c->state == Console::State::Opening)
                return fail("console %s is being opened by another call", hex(console).c_str());
            dropModes(reg, *c);
            reg.consoles.take(console);  // held.object keeps it until the locks are gone
            window = std::move(c->window);
            back = std::move(c->back);
            c->state = Console::State::Closed;
            return 1;
        },
        console);
}

extern "C" NVL_API int32_t ConsoleOption(ConsoleHandle console, const char* option) {
    return withLive<Console, int32_t>(
        "ConsoleOption",
        [&](Console& c, Failure& fail) -> int32_t {
            if (!option) return fail("no option text (NULL)");
            return applyOption(option, c, fail) ? 1 : 0;
        },
        console, option);
}

extern "C" NVL_API int32_t ConsoleOpen(ConsoleHandle console, const char* title, FormatHandle format,
                                       int32_t pages) {
    return call<int32_t>(
        "ConsoleOpen",
        [&](Failure& fail) -> int32_t {
            Registry& reg = registry();
            display::WindowOptions options;
            PixelFormat pixelFormat;
            std::shared_ptr<Console> pinned;
            {
                auto lock = reg.lock();
                Console* c = reg.find<Console>(console, fail);
                if (!c) return 0;
                Format* f = reg.find<Format>(format, fail);
                if (!f) return 0;
                if (c->state == Console::State::Open)
                    return fail("console %s is already open", hex(console).c_str());
                if (c->state == Console::State::Opening)
                    return fail("console %s is being opened by another call", hex(console).c_str());
                if (!f->format.direct)
                    return fail("format %s is indexed; a console needs a direct format", hex(format).c_str());
                if (pages < 0) return fail("pages must be 0 (the default) or more, not %d", pages);
                pixelFormat = f->format;
                options = c->options;
                options.title = title ? title : "";
                options.layout = pixelFormat;
                pinned = reg.consoles.share(console);
                // Nobody else may open, close or destroy it while the
                // window opens without the lock held.
                c->state = Console::State::Opening;
            }
            // However this call ends from here on, the console leaves
            // Opening: open if the window is handed over, else closed.
            struct Opening {
                Console& console;
                bool handedOver = false;
                ~Opening() {
                    if (handedOver) return;
                    auto lock = registry().lock();
                    console.state = Console::State::Closed;
                }
            } opening{*pinned};
            // Declared after `opening`: a window not handed over closes
            // before the console counts as closed again.
            std::shared_ptr<display::Window> window;
            std::vector<std::byte> back;
            Failure why;  // the display engine's reason
            try {
                back.resize(size_t(options.width) * size_t(options.height) * size_t(pixelFormat.bytesPerPixel()));
                window = display::Window::open(options, why);
                if (!window && !why) why("the display gave no reason");
            } catch (const std::bad_alloc&) {
                why("out of memory");  // fits in the string's own storage
            } catch (const std::exception& e) {
                why("%s", e.what());
            }
            std::lock_guard work(pinned->work);
            auto lock = reg.lock();
            if (!window) {
                fail.set(why.reason());  // the display's reason names what failed
                return 0;
            }
            if (!reg.consoles.live(console)) return fail("the library is shutting down");
            // Nothing below allocates: the console is open once this runs.
            Console& c = *pinned;
            c.window = std::move(window);
            c.back = std::move(back);
            c.backIn = Console::Back::Own;
            c.format = pixelFormat;
            c.openWidth = options.width;
            c.openHeight = options.height;
            c.openVsync = options.vsync;
            c.state = Console::State::Open;
            opening.handedOver = true;
            return 1;
        },
        console, title, format, pages);
}

extern "C" NVL_API int32_t ConsoleClose(ConsoleHandle console) {
    return call<int32_t>(
        "ConsoleClose",
        [&](Failure& fail) -> int32_t {
            Registry& reg = registry();
            std::shared_ptr<display::Window> window;  // closed after the locks are released
            std::vector<std::byte> back;
            if (!notTheParents(reg, console, fail)) return 0;
            Held held = hold<Console>(reg, console, fail);  // waits for pixel work on it
            if (!held) return 0;
            auto lock = reg.lock();
            Console* c = reg.find<Console>(console, fail);
            if (!c || !requireOpen(console, *c, fail)) return 0;
            window = std::move(c->window);
            back = std::move(c->back);
            c->back.clear();
            c->openWidth = c->openHeight = 0;
            c->state = Console::State::Closed;
            return 1;
        },
        console);
}

namespace {

// Runs `body(console)` on a live, open console under the lock.
template <class R, class Body>
R onOpenConsole(const char* operation, ConsoleHandle console, Body body) {
    return withLive<Console, R>(
        operation, [&](Console& c, Failure& fail) { return requireOpen(console, c, fail) ? body(c) : R{}; },
        console);
}

}  // namespace

namespace {

// How long an update waits for the display to take the frame before it, at
// most: a display that has stopped taking frames (a window the compositor
// does not draw) must not stop the program; its frames replace each other.
constexpr auto kLongestTakeWait = std::chrono::milliseconds(100);

// The time between two updates of a console: "frame rate N", or with
// "vsync" where the renderer does not wait for the display's refresh
// itself, the display's refresh rate. Zero: not paced.
std::chrono::steady_clock::duration updatePeriod(const Console& c) {
    int32_t rate = c.frameRate;
    if (rate == 0 && c.openVsync && !c.window->syncsToDisplay()) rate = c.window->refreshRate();
    if (rate <= 0) return {};
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / rate));
}

}  // namespace

extern "C" NVL_API int32_t ConsoleUpdate(ConsoleHandle console) {
    return call<int32_t>(
        "ConsoleUpdate",
        [&](Failure& fail) -> int32_t {
            Registry& reg = registry();
            if (!notTheParents(reg, console, fail)) return 0;
            // A paced update first waits for its slot, sleeping and holding
            // nothing: slots are one period apart, and an update later than
            // its slot takes the time it came at (a late frame does not make
            // the next ones hurry).
            using Clock = std::chrono::steady_clock;
            Clock::time_point slot{};
            std::shared_ptr<display::Window> window;
            {
                auto lock = reg.lock();
                Console* c = reg.find<Console>(console, fail);
                if (!c || !requireOpen(console, *c, fail)) return 0;
                if (const auto period = updatePeriod(*c); period > Clock::duration{}) {
                    slot = std::max(c->nextUpdate, Clock::now());
                    c->nextUpdate = slot + period;
                }
                window = c->window;
            }
            if (slot != Clock::time_point{}) std::this_thread::sleep_until(slot);
            // A frame handed over before and not yet taken by the display
            // would only be replaced: wait (sleeping) until it is taken, so
            // that a program drawing faster than the window shows spends
            // nothing on frames never shown. With the renderer's vsync this
            // is what paces the program at the refresh rate.
            window->waitTaken(Clock::now() + kLongestTakeWait);
            Held held = hold<Console>(reg, console, fail);
            if (!held) return 0;
            {
                auto lock = reg.lock();
                Console* c = reg.find<Console>(console, fail);
                if (!c || !requireOpen(console, *c, fail)) return 0;
            }
            // With only the console's own lock: the frame goes to the
            // engine's mailbox and this returns; it never waits for the
            // display.
            Console& c = *held.object;
            switch (c.backIn) {
            case Console::Back::Own: c.window->present(c.back.data()); break;
            case Console::Back::Next:
                c.window->presentNext();
                c.backIn = Console::Back::Shown;
                break;
            case Console::Back::Shown: c.window->presentAgain(); break;
            }
            return 1;
        },
        console);
}

// Keys come from the window: in a forked child, from the parent's.
extern "C" NVL_API int32_t ConsoleKey(ConsoleHandle console) {
    return withLive<Console, int32_t>(
        "ConsoleKey",
        [&](Console& c, Failure& fail) {
            if (!requireOpen(console, c, fail) || !notTheParents(console, c, fail)) return 0;
            return c.window->keyWaiting() ? 1 : 0;
        },
        console);
}

extern "C" NVL_API int32_t ConsoleRead(ConsoleHandle console) {
    return withLive<Console, int32_t>(
        "ConsoleRead",
        [&](Console& c, Failure& fail) {
            if (!requireOpen(console, c, fail) || !notTheParents(console, c, fail)) return 0;
            return c.window->readKey();
        },
        console);
}

extern "C" NVL_API int32_t ConsoleWidth(ConsoleHandle console) {
    return onOpenConsole<int32_t>("ConsoleWidth", console, [](Console& c) { return c.openWidth; });
}

extern "C" NVL_API int32_t ConsoleHeight(ConsoleHandle console) {
    return onOpenConsole<int32_t>("ConsoleHeight", console, [](Console& c) { return c.openHeight; });
}

extern "C" NVL_API int32_t SurfaceCopy(SurfaceHandle surface, ConsoleHandle console) {
    return call<int32_t>(
        "SurfaceCopy",
        [&](Failure& fail) -> int32_t {
            Registry& reg = registry();
            Held<Surface> from{reg.pin<Surface>(surface, fail), {}};
            if (!from) return 0;
            Held<Console> to{reg.pin<Console>(console, fail), {}};
            if (!to) return 0;
            if (!notTheParents(reg, console, fail)) return 0;
            to.hold();  // the console's lock first, then the surface's
            from.hold();
            {
                auto lock = reg.lock();
                Surface* s = reg.find<Surface>(surface, fail);
                if (!s) return 0;
                Console* c = reg.find<Console>(console, fail);
                if (!c) return 0;
                if (s->locked)
                    return fail("surface %s is locked (unlock it before copying it)", hex(surface).c_str());
                if (!requireOpen(console, *c, fail)) return 0;
            }
            // With only their own locks held: neither may be locked, closed or
            // freed halfway through, and calls on other objects go on.
            const Surface& s = *from.object;
            Console& c = *to.object;
            // Every pixel of the back buffer is written: into the window's
            // next frame where it takes the console's format, copied there
            // straight where the surface already has it.
            if (s.width == c.openWidth && s.height == c.openHeight && sameLayout(s.format, c.format) &&
                c.window->writeNext(s.pixels.get())) {
                c.backIn = Console::Back::Next;
                return 1;
            }
            std::byte* next = c.window->nextFrame();
            convertScaled({s.pixels.get(), s.width, s.height, s.format}, next ? next : c.back.data(), c.openWidth,
                          c.openHeight, c.format);
            if (next) c.backIn = Console::Back::Next;
            return 1;
        },
        surface, console);
}
