// Error reports and the frame every exported operation runs in.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <type_traits>

#include "registry.hpp"
#include "trace.hpp"

namespace nvl {

// Reports `message` ("<Operation>: <reason>") once: makes an ErrorHandle for
// it, calls the installed procedure with it (or the default report) and
// destroys the error afterwards. The caller must hold no lock of the
// library: the procedure may call any operation. Throws std::bad_alloc only
// before anything is reported; an exception thrown by the procedure itself
// ends there (nothing escapes into C callers).
void report(const std::string& message);

// Reports that `operation` failed for `reason`, exactly once, whatever
// memory is left: as "<operation>: <reason>", else (no memory for that) as
// "<operation>: out of memory", else as that line on standard error alone.
void reportFailure(const char* operation, const std::string& reason);

// The default report: "nvl: <message>" as one line on standard error.
void defaultReport(const std::string& message) noexcept;

// The last resort when there is no memory left even for the report: the
// operation's name and "out of memory" on standard error.
void reportWithoutMemory(const char* operation) noexcept;

// Runs one exported operation. `body(fail)` does the work under whatever
// locks it takes itself and releases them before it returns; when it has
// recorded a reason in `fail`, the operation's failure value (R's zero) is
// returned and the failure is reported, after the body's locks are gone.
// Exceptions (out of memory, mostly) become reports too: nothing escapes
// into C callers. A body that runs out of memory must leave the library as
// it found it. With tracing on, the call is traced afterwards.
template <class R, class Body, class... Args>
R call(const char* operation, Body&& body, Args... args) {
    Failure fail;
    R result{};
    try {
        result = body(fail);
    } catch (const std::bad_alloc&) {
        fail("out of memory");  // fits in the string's own storage
    } catch (const std::exception& e) {
        try {
            fail("%s", e.what());
        } catch (const std::bad_alloc&) {
            fail("out of memory");
        }
    }
    if (fail) {
        result = R{};
        reportFailure(operation, fail.reason());
    }
    if (trace::enabled()) {
        try {
            std::string arguments, shown;
            bool first = true;
            ((arguments += first ? "" : ", ", first = false, trace::append(arguments, args)), ...);
            trace::append(shown, result);
            const std::string message = fail ? std::string(operation) + ": " + fail.reason() : std::string();
            trace::line(operation, arguments, shown, fail ? &message : nullptr);
        } catch (const std::bad_alloc&) {
            trace::lineWithoutMemory(operation);
        }
    }
    return result;
}

// The frame of an operation on one object that does all its work under the
// registry's lock: looks `handle` up as a live T (a bad handle is reported
// with Registry::find's reason) and runs `body(object, fail)`, or
// `body(object)` for one that cannot fail, on it under the lock. `handle`
// and `more` are the call's arguments, as traced. Operations that must drop
// the lock on the way (opening a window, allocating pixels, listing modes,
// waiting for pixel work) look up with Registry::find themselves.
template <class T, class R, class Body, class... More>
R withLive(const char* operation, Body&& body, uint32_t handle, More... more) {
    return call<R>(
        operation,
        [&](Failure& fail) -> R {
            Registry& reg = registry();
            auto lock = reg.lock();
            T* object = reg.find<T>(handle, fail);
            if (!object) return R{};
            if constexpr (std::is_invocable_v<Body&, T&, Failure&>)
                return body(*object, fail);
            else
                return body(*object);
        },
        handle, more...);
}

}  // namespace nvl
