/*
 * Makes the list of test cases run against the library behind `lib`, and holds the bodies of a
 * good part of them. allCases() is the only way out: it strings the cases together by group,
 * generates the misuse cases from the operations in bound_operations.def, and merges in those that
 * contractCases() and observedCases() return. A body generally calls install() first, makes its
 * library calls through wrappers such as ok(), fails() and quiet(), which are given the call as a
 * lambda, and ends with settle(). Bodies share `lib`, the procedure's lastError, the
 * insideProcedure hook and the list of reports, so a body that needs a report must have the
 * procedure installed before the call.
 */
#include "Cases.hpp"

#include "Contract.hpp"
#include "Observed.hpp"
#include "Probe.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

namespace conform {
namespace {

// ---------------------------------------------------------------- objects

using bound::Kind;
using bound::kindName;

// ConsoleMode gives a handle for an index past the last mode too (listModes() relies on it), so
// this returns a handle even for a console without modes; ModeValid is not asked here.
ModeHandle firstMode(ConsoleHandle c) {
    return ModeHandle(ok("ConsoleMode(console, 0)", "ConsoleMode", [c] { return lib->ConsoleMode(c, 0); }));
}

// A new live object of kind `k`.
uint32_t live(Kind k) {
    // The format under a surface and the console behind a mode are made along the way and their
    // handles dropped, so the caller cannot destroy them itself.
    switch (k) {
    case Kind::Console: return newConsole();
    case Kind::Format: return newFormat();
    case Kind::Surface: return newSurface(8, 8, newFormat());
    case Kind::Mode: return firstMode(newConsole());
    case Kind::Error:  // live only inside the procedure: never made for a call
    case Kind::Value: break;
    }
    // callWith() does not get here: fits() lets a Slot stand only for a handle, and an error
    // handle is the only handle of its operation, so it is the one replaced by the bad value.
    throw std::logic_error(std::string("no live ") + kindName(k) + " is made for a call");
}

// A handle that was good once: makes an object, destroys it by its own operation and returns the
// number left over. That number stays a dead one only if the library does not give it out again,
// which handlesNotReused() checks for formats and consoles.
uint32_t destroyed(Kind k) {
    switch (k) {
    case Kind::Console: {
        const ConsoleHandle c = newConsole();
        ok("ConsoleDestroy", "ConsoleDestroy", [c] { return lib->ConsoleDestroy(c); });
        return c;
    }
    case Kind::Format: {
        const FormatHandle f = newFormat();
        ok("FormatDestroy", "FormatDestroy", [f] { return lib->FormatDestroy(f); });
        return f;
    }
    case Kind::Surface: {
        const SurfaceHandle s = newSurface(8, 8, newFormat());
        ok("SurfaceDestroy", "SurfaceDestroy", [s] { return lib->SurfaceDestroy(s); });
        return s;
    }
    // A mode is ended through its console, so the console is destroyed and the mode's handle
    // returned.
    case Kind::Mode: {
        const ConsoleHandle c = newConsole();
        const ModeHandle m = firstMode(c);
        ok("ConsoleDestroy (its modes die with it)", "ConsoleDestroy", [c] { return lib->ConsoleDestroy(c); });
        return m;
    }
    // An error handle comes only with a report, so a call is made to fail first. The procedure
    // must be installed by then, or lastError would not be this call's; checkMisuse() installs it
    // before coming here.
    case Kind::Error: {
        fails("FormatBits with an unknown handle, for an error handle", "FormatBits",
              [] { return lib->FormatBits(kUnknown); });
        return lastError;  // dead since the procedure returned
    }
    case Kind::Value: break;
    }
    // Reached for Kind::Value alone, which misuses() makes no row for.
    return 0;
}

// A live handle of another kind.
uint32_t foreign(Kind k) {
    // One wrong kind for each right one is enough here; everyForeignKind() tries the other
    // pairings.
    switch (k) {
    case Kind::Console: return newFormat();
    case Kind::Format: return newSurface(8, 8, newFormat());
    case Kind::Surface: return newConsole();
    case Kind::Mode: return newFormat();
    case Kind::Error: return newFormat();
    case Kind::Value: break;
    }
    return 0;
}

// ----------------------------------------------------------------- misuse

// Where a handle goes in a misuse call's arguments.
struct Slot {};

// `arguments` has a Slot where the list has a handle parameter, and a value
// elsewhere; a live error handle cannot be made for a call, so an error
// handle is the only handle of its operation.
template <class... A>
constexpr bool fits(const std::tuple<A...>&, std::span<const Kind> kinds) {
    // Compared first, because the folds below read kinds[I] for every element of the tuple and a
    // shorter list would be read past its end.
    if (kinds.size() != sizeof...(A)) return false;
    const auto check = [&]<size_t... I>(std::index_sequence<I...>) {
        // At each position, being a Slot must agree with being a handle; a mismatch either way
        // makes the whole fold false. For ConsoleOpen(c, title, f, pages) the Slots at 0 and 2
        // must meet two handle kinds, and the text and the number two Values.
        const bool slotted = ((std::is_same_v<A, Slot> == (kinds[I] != Kind::Value)) && ...);
        // Counts the handle parameters, 2 for ConsoleOpen. The final 0u gives the sum a start,
        // without which an operation with no parameters would not compile.
        const size_t handles = ((kinds[I] != Kind::Value ? 1u : 0u) + ... + 0u);
        const bool error = ((kinds[I] == Kind::Error) || ...);
        return slotted && (!error || handles == 1);
    };
    return check(std::index_sequence_for<A...>{});
}

// `function` with `arguments`: the handle at `position` is `bad`, every
// other slot a new live object of its kind (made in order, inside the call
// as the case sees it).
template <class Function, class... A>
int64_t callWith(Function function, std::span<const Kind> kinds, size_t position, uint32_t bad,
                 const std::tuple<A...>& arguments) {
    // The index comes as a type, not a number, because tuple_element_t and std::get need it at
    // compile time. `if constexpr` is needed too: the two branches return different types. With
    // ConsoleOpen and position 2 the call becomes ConsoleOpen(new console, title, bad, 0); with
    // position 0 it becomes ConsoleOpen(bad, title, new format, 0). No live object is made for the
    // bad position.
    const auto pass = [&]<size_t I>(std::integral_constant<size_t, I>) {
        if constexpr (std::is_same_v<std::tuple_element_t<I, std::tuple<A...>>, Slot>)
            return I == position ? bad : live(kinds[I]);
        else
            return std::get<I>(arguments);
    };
    // The arguments pass through a tuple because a plain call may evaluate its arguments in any
    // order, while a braced list fixes it. The objects are thus made in the same order on every
    // run.
    const auto call = [&]<size_t... I>(std::index_sequence<I...>) {
        const std::tuple passed{pass(std::integral_constant<size_t, I>{})...};  // braces: made left to right
        return value(std::apply(function, passed));
    };
    return call(std::index_sequence_for<A...>{});
}

// A good value for every parameter name the list uses, a Slot for each
// handle; from them, each operation's call with one bad handle. (FormatCreate's
// and ErrorSetHandler's values are never passed: they take no handle.)
struct Arguments {
    // The member names are the parameter names of the list: the macro below pastes those names
    // into a tuple, where they resolve to these constants. A new parameter name in the list needs
    // a member here.
    static constexpr Slot c{}, f{}, s{}, m{}, e{};
    static constexpr const char* option = "windowed output";
    static constexpr const char* title = "nvl-conform";
    // Values the operations accept, so that when a call is refused the bad handle is the one thing
    // wrong with it.
    static constexpr int32_t index = 0, pages = 0, w = 8, h = 8, bits = 32;
    static constexpr uint32_t r = 0xFF0000, g = 0xFF00, b = 0xFF, a = 0;
    static constexpr ErrorProcedure procedure = nullptr;

// Defines one static function per operation, named after it, that calls the library's function of
// that name with one handle replaced. All of them share one signature whatever the operation
// takes, so misuses() can keep them in a table. The static_assert stops the build when the list's
// names and the export table's kinds disagree.
#define NVL_BOUND(result, op, number, params, ...)                                       \
    static int64_t op(size_t position, uint32_t bad) {                                   \
        constexpr std::tuple arguments{__VA_ARGS__};                                     \
        constexpr std::span kinds = bound::find(#op).parameters;                         \
        static_assert(fits(arguments, kinds), #op ": a Slot for each handle parameter"); \
        return callWith(lib->op, kinds, position, bad, arguments);                       \
    }
// An optional operation gets the same function. lib->op is read only when that function runs, so
// whoever calls it must first have found the operation with lookup(), as checkMisuse() and
// everyForeignKind() do.
#define NVL_OPTIONAL NVL_BOUND
#include "bound_operations.def"
};

// One operation with one bad handle argument; the others are good.
struct Misuse {
    // Borrowed from the export entry's name, not owned, and used as a zero-ended string.
    const char* operation;
    // The kind the operation expects at the bad position, not the kind of the handle passed.
    Kind kind;
    std::string suffix;  // names the bad argument after the operation's first handle
    // Each call makes new live objects for the operation's other handles, so one row can be called
    // many times over.
    std::function<int64_t(uint32_t bad)> call;
    // When true, the operation has to be looked up before `call` is used.
    bool optional = false;  // ConsoleRead, ErrorText
};

// A row for every handle parameter of every operation of the list, in
// export order (as nvl.h has them).
std::vector<Misuse> misuses() {
    // One line of the list joined to its export entry; the entry has the number and the parameter
    // kinds, the list has the function and whether it is optional.
    struct Operation {
        const Export* entry;
        int64_t (*call)(size_t position, uint32_t bad);
        bool optional;
    };
    std::vector<Operation> operations = {
#define NVL_BOUND(result, op, ...) {&bound::find(#op), &Arguments::op, false},
#define NVL_OPTIONAL(result, op, ...) {&bound::find(#op), &Arguments::op, true},
#include "bound_operations.def"
    };
    // The cases come out in the order of these rows. Sorting by number makes them independent of
    // the order in the .def file, and a stable sort keeps that file's order for equal numbers.
    std::ranges::stable_sort(operations, {}, [](const Operation& o) { return o.entry->number; });
    std::vector<Misuse> list;
    for (const Operation& o : operations) {
        // Tells the operation's first handle, which need not be its first parameter. SurfaceCopy
        // gives two rows: the surface's with an empty suffix, the console's with "-" and the
        // kind's name, so the two get different case names.
        bool first = true;
        // `i` counts the Value parameters too, because callWith() compares it with positions in
        // the full argument tuple: ConsoleOpen gives rows for 0 and 2, not for 0 and 1.
        for (size_t i = 0; i < o.entry->parameters.size(); ++i) {
            const Kind kind = o.entry->parameters[i];
            if (kind == Kind::Value) continue;
            // The function pointer and the index are captured by copy; `o` lives in a local vector
            // that is gone when the row is called.
            list.push_back({o.entry->name.data(), kind, first ? "" : std::string("-") + kindName(kind),
                            [call = o.call, i](uint32_t h) { return call(i, h); }, o.optional});
            first = false;
        }
    }
    return list;
}

// The ways a handle can be wrong. allCases() crosses each row of misuses() with kBads, so a row
// becomes four cases; a new value needs an entry there, a name in badName() and a branch in
// checkMisuse().
enum class Bad { Zero, Destroyed, Foreign, Unknown };
constexpr Bad kBads[] = {Bad::Zero, Bad::Destroyed, Bad::Foreign, Bad::Unknown};

// The result is part of the case's name as well as of the message, so changing a word renames
// cases.
const char* badName(Bad b) {
    switch (b) {
    case Bad::Zero: return "zero";
    case Bad::Destroyed: return "destroyed";
    case Bad::Foreign: return "foreign";
    case Bad::Unknown: return "unknown";
    }
    return "?";
}

// Runs one row with one kind of bad handle. The optional operation is looked up before anything
// else, so that a library without it makes the case a skip and the absent function is never
// called.
void checkMisuse(const Misuse& m, Bad bad) {
    if (m.optional && !lookup(*lib, m.operation)) throw Skip{std::string("the library does not offer ") + m.operation};
    install();
    uint32_t handle = 0;
    // The bad handle is made before the call under test, so what making it takes, such as the
    // failing FormatBits behind a dead error handle, is over before that call is watched.
    switch (bad) {
    case Bad::Zero: handle = 0; break;
    case Bad::Destroyed: handle = destroyed(m.kind); break;
    case Bad::Foreign: handle = foreign(m.kind); break;
    case Bad::Unknown: handle = kUnknown; break;
    }
    const std::string what =
        std::string(m.operation) + " with a " + badName(bad) + " " + kindName(m.kind) + " (" + hex(handle) + ")";
    // The operation is compared as a std::string because two char pointers would compare by
    // address. Only zero is excepted: ModeValid with a destroyed, foreign or unknown handle goes
    // the ordinary way below.
    if (m.kind == Kind::Mode && m.operation == std::string("ModeValid") && bad == Bad::Zero) {
        // nvl.h: ModeValid(0) is 0 and is not reported.
        require(quiet(what, m.operation, [&] { return m.call(handle); }) == 0, what + ": 0", "non-zero");
    } else {
        fails(what, m.operation, [&] { return m.call(handle); });
    }
    goesOn();
    settle();
}

// Every operation refuses a live handle of every kind but its own (error
// handles of live reports are tried from inside the procedure).
void everyForeignKind() {
    // One object of each kind serves all the calls as the wrong handle; only the good arguments
    // beside it are made anew each time.
    install();
    const ConsoleHandle console = newConsole();
    const FormatHandle format = newFormat();
    const SurfaceHandle surface = newSurface(8, 8, format);
    const ModeHandle mode = firstMode(console);
    const std::pair<Kind, uint32_t> live[] = {
        {Kind::Console, console}, {Kind::Format, format}, {Kind::Surface, surface}, {Kind::Mode, mode}};
    // Counts the calls, not the operations. A row that wants a console adds 4: a format, a
    // surface, a mode and, inside the procedure, an error handle. SurfaceCopy has two rows and
    // adds 8. A row that wants an error handle adds the 4 live kinds and stops there.
    size_t tried = 0;
    for (const Misuse& m : misuses()) {
        if (m.optional && !lookup(*lib, m.operation)) continue;
        for (const auto& [kind, handle] : live) {
            if (kind == m.kind) continue;
            fails(std::string(m.operation) + " with a live " + kindName(kind) + " (" + hex(handle) + ") for its " +
                      kindName(m.kind),
                  m.operation, [&, h = handle] { return m.call(h); });
            ++tried;
        }
        if (m.kind == Kind::Error) continue;
        // A live error handle: only inside the procedure.
        std::optional<Failure> inside;
        // Tells a procedure that was never called from one whose calls all went well; `inside` is
        // empty in both cases.
        bool ran = false;
        // Runs while the library is still inside the outer FormatBits. A Failure is therefore
        // stored and not let out, since it would have to unwind through the library's own frames;
        // it is thrown again once FormatBits has returned. The call tried here fails in its turn,
        // so its report is nested in the outer one.
        insideProcedure = [&] {
            ran = true;
            const ErrorHandle e = lastError;
            try {
                fails(
                    std::string(m.operation) + " with a live error handle (" + hex(e) + ") for its " + kindName(m.kind),
                    m.operation, [&] { return m.call(e); });
            } catch (const Failure& f) {
                inside = f;
            }
        };
        fails("FormatBits(unknown), whose procedure tries " + std::string(m.operation), "FormatBits",
              [] { return lib->FormatBits(kUnknown); });
        if (inside) throw *inside;
        require(ran, "the procedure called for FormatBits(unknown)", "it was not");
        ++tried;
    }
    note(std::to_string(tried) + " calls refused");
    settle();
}

// Lifecycle calls out of order: each fails with one report, and the objects
// stay usable.
struct OutOfOrder {
    const char* name;
    // True for the bodies that get a console open. allCases() then puts "console window" before
    // "errors"; a console only created, or one whose opening must fail, leaves this false.
    bool needsConsole;
    // Runs between the install() and the goesOn() and settle() that allCases() wraps around it, so
    // a body starts with the procedure in place.
    std::function<void()> body;
};

// Where a body goes on after the refused call, the later calls are the real test of the state:
// they succeed only if the refusal changed nothing.
std::vector<OutOfOrder> outOfOrder() {
    return {
        {"lock-twice", false,
         [] {
             const SurfaceHandle s = newSurface(8, 8, newFormat());
             ok("SurfaceLock", "SurfaceLock", [s] { return lib->SurfaceLock(s); });
             // Had the refused lock released the first one, the unlock after it would fail, as
             // "unlock-unlocked" shows.
             fails("SurfaceLock of a locked surface", "SurfaceLock", [s] { return lib->SurfaceLock(s); });
             ok("SurfaceUnlock after it", "SurfaceUnlock", [s] { return lib->SurfaceUnlock(s); });
         }},
        {"unlock-unlocked", false,
         [] {
             const SurfaceHandle s = newSurface(8, 8, newFormat());
             fails("SurfaceUnlock of an unlocked surface", "SurfaceUnlock", [s] { return lib->SurfaceUnlock(s); });
             ok("SurfaceLock after it", "SurfaceLock", [s] { return lib->SurfaceLock(s); });
         }},
        {"destroy-locked", false,
         [] {
             const SurfaceHandle s = newSurface(8, 8, newFormat());
             ok("SurfaceLock", "SurfaceLock", [s] { return lib->SurfaceLock(s); });
             // The refusal must keep both the surface and its lock: the unlock needs the one, the
             // last destroy the other.
             fails("SurfaceDestroy of a locked surface", "SurfaceDestroy", [s] { return lib->SurfaceDestroy(s); });
             ok("SurfaceUnlock after it", "SurfaceUnlock", [s] { return lib->SurfaceUnlock(s); });
             ok("SurfaceDestroy once unlocked", "SurfaceDestroy", [s] { return lib->SurfaceDestroy(s); });
         }},
        {"copy-locked", true,
         [] {
             const FormatHandle f = newFormat();
             const ConsoleHandle c = openConsole(f);
             const SurfaceHandle s = newSurface(64, 48, f);
             ok("SurfaceLock", "SurfaceLock", [s] { return lib->SurfaceLock(s); });
             fails("SurfaceCopy of a locked surface", "SurfaceCopy", [=] { return lib->SurfaceCopy(s, c); });
             ok("SurfaceUnlock", "SurfaceUnlock", [s] { return lib->SurfaceUnlock(s); });
             // Same surface and console as in the refused copy, so the lock alone was the reason
             // for the refusal.
             ok("SurfaceCopy once unlocked", "SurfaceCopy", [=] { return lib->SurfaceCopy(s, c); });
         }},
        {"copy-closed", false,
         [] {
             const FormatHandle f = newFormat();
             const ConsoleHandle c = newConsole();
             const SurfaceHandle s = newSurface(8, 8, f);
             fails("SurfaceCopy to a closed console", "SurfaceCopy", [=] { return lib->SurfaceCopy(s, c); });
         }},
        {"open-open", true,
         [] {
             const FormatHandle f = newFormat();
             const ConsoleHandle c = openConsole(f);
             // The console must stay open with its first window: update and close both fail on a
             // closed console.
             fails("ConsoleOpen of an open console", "ConsoleOpen", [=] { return lib->ConsoleOpen(c, "again", f, 0); });
             ok("ConsoleUpdate after it", "ConsoleUpdate", [c] { return lib->ConsoleUpdate(c); });
             ok("ConsoleClose", "ConsoleClose", [c] { return lib->ConsoleClose(c); });
         }},
        {"close-closed", false,
         [] {
             const ConsoleHandle c = newConsole();
             fails("ConsoleClose of a closed console", "ConsoleClose", [c] { return lib->ConsoleClose(c); });
         }},
        {"closed-console-queries", false,
         [] {
             const ConsoleHandle c = newConsole();
             fails("ConsoleUpdate of a closed console", "ConsoleUpdate", [c] { return lib->ConsoleUpdate(c); });
             fails("ConsoleKey of a closed console", "ConsoleKey", [c] { return lib->ConsoleKey(c); });
             fails("ConsoleWidth of a closed console", "ConsoleWidth", [c] { return lib->ConsoleWidth(c); });
             fails("ConsoleHeight of a closed console", "ConsoleHeight", [c] { return lib->ConsoleHeight(c); });
         }},
        {"bad-arguments", false,
         [] {
             const ConsoleHandle c = newConsole();
             fails("ConsoleOption \"no such option\"", "ConsoleOption",
                   [c] { return lib->ConsoleOption(c, "no such option"); });
             // The same option with a width above zero is accepted, see options(), so it is the
             // number that is refused.
             fails("ConsoleOption \"default width 0\"", "ConsoleOption",
                   [c] { return lib->ConsoleOption(c, "default width 0"); });
             fails("ConsoleMode(console, -1)", "ConsoleMode", [c] { return lib->ConsoleMode(c, -1); });
             // Red and green both claim the low eight bits; blue, at 0xFF00, is clear of them.
             fails("FormatCreate with overlapping masks", "FormatCreate",
                   [] { return lib->FormatCreate(32, 0xFF, 0xFF, 0xFF00, 0); });
             fails("SurfaceCreate 0 x 8", "SurfaceCreate", [] { return lib->SurfaceCreate(0, 8, newFormat()); });
             // 8 bits with all masks zero is a good format in itself, so making it must succeed;
             // only a console refuses to open in it.
             const FormatHandle indexed = FormatHandle(
                 ok("FormatCreate indexed", "FormatCreate", [] { return lib->FormatCreate(8, 0, 0, 0, 0); }));
             fails("ConsoleOpen in an indexed format", "ConsoleOpen",
                   [=] { return lib->ConsoleOpen(c, "nvl-conform", indexed, 0); });
             // The console is the one refused just above and must still be closed, so that the
             // page count is all that is wrong now.
             fails("ConsoleOpen with -1 pages", "ConsoleOpen",
                   [=] { return lib->ConsoleOpen(c, "nvl-conform", newFormat(), -1); });
         }},
        {"procedure-calls-operations", false,
         [] {
             // From inside the report: make and query a format, and fail again
             // (one report of its own, nested).
             std::optional<std::string> fault = "the procedure's own calls did not run";
             // `fault` starts out set and is cleared only after the last call in here, so a
             // procedure that never runs, or stops halfway, counts as a fault too. A Failure is
             // turned into text because it must not leave the procedure through the library; it is
             // thrown after FormatBits has returned.
             insideProcedure = [&fault] {
                 try {
                     const FormatHandle f = newFormat();
                     expectValue("FormatBits from inside the procedure",
                                 quiet("FormatBits from inside the procedure", "FormatBits",
                                       [f] { return lib->FormatBits(f); }),
                                 32);
                     ok("FormatDestroy from inside the procedure", "FormatDestroy",
                        [f] { return lib->FormatDestroy(f); });
                     fails("SurfaceLock(unknown) from inside the procedure", "SurfaceLock",
                           [] { return lib->SurfaceLock(kUnknown); });
                     fault.reset();
                 } catch (const Failure& f) {
                     fault = f.expected + " -- " + f.happened;
                 }
             };
             fails("FormatBits(unknown), whose procedure calls the library", "FormatBits",
                   [] { return lib->FormatBits(kUnknown); });
             if (fault) throw Failure{"the procedure free to call the library", *fault};
         }},
        {"reinstall", false,
         [] {
             // The second installation, as allCases() has already made one before the body. The
             // failing call must still give a single report.
             install();
             fails("FormatBits(unknown) after installing the procedure twice", "FormatBits",
                   [] { return lib->FormatBits(kUnknown); });
             ok("ErrorSetHandler(NULL)", "ErrorSetHandler", [] { return lib->ErrorSetHandler(nullptr); });
             // invoke() and not fails(), because this time a report would be the fault: the result
             // is 0 as for any refused call, but nobody is told.
             const Called c = invoke("FormatBits", [] { return lib->FormatBits(kUnknown); });
             require(c.reports.empty() && c.result == 0, "FormatBits(unknown) without a procedure: 0 and no call of it",
                     "the removed procedure was called");
         }},
        {"default-report", false,
         [] {
             // Without a procedure, one line on standard error.
             ok("ErrorSetHandler(NULL)", "ErrorSetHandler", [] { return lib->ErrorSetHandler(nullptr); });
             // An in-memory file put in place of descriptor 2 catches the line whether the library
             // writes it through stdio or straight to the descriptor.
             const int file = memfd_create("stderr", 0);
             require(file >= 0, "a file for standard error", "memfd_create failed");
             // Flushed so that text the tester still has buffered goes to the real standard error
             // and not into the file.
             std::fflush(stderr);
             const int saved = dup(STDERR_FILENO);
             dup2(file, STDERR_FILENO);
             // Called directly, without a wrapper: until the second dup2, anything else written
             // would be taken for the library's line, and an exception would leave standard error
             // redirected.
             const int32_t result = lib->FormatBits(kUnknown);
             std::fflush(stderr);
             dup2(saved, STDERR_FILENO);
             close(saved);
             std::string text(4096, '\0');
             // pread reads from offset 0 because the file's own position stands at the end of what
             // was written. A failed read gives -1, which max() turns into an empty text.
             text.resize(size_t(std::max<ssize_t>(0, pread(file, text.data(), text.size(), 0))));
             close(file);
             require(result == 0, "FormatBits(unknown): 0", std::to_string(result));
             const std::string expected = "one line \"nvl: FormatBits: <reason>\" on standard error";
             // rfind with position 0 can match only at the start, so this tests the prefix.
             require(text.rfind("nvl: FormatBits: ", 0) == 0, expected, text.empty() ? "nothing" : "\"" + text + "\"");
             // The first newline must be the last character, so exactly one line was written. A
             // text without a newline gives npos and fails. The check above has to come first: for
             // an empty text size() - 1 wraps round to npos and the two would be equal.
             require(text.find('\n') == text.size() - 1, expected, "\"" + text + "\"");
         }},
    };
}

// -------------------------------------------------------------- lifecycle

uint32_t patternAt(int32_t x, int32_t y) {
    // Red follows the column, green the row, blue both: (10, 3) gives 40, 15 and 10 ^ 3 = 9, so
    // 0x280F09. Red repeats every 64 columns and green every 256 rows, so in a 64 x 48 picture no
    // two pixels are alike and a shifted or transposed one shows.
    return uint32_t(x * 4 % 256) << 16 | uint32_t(y * 5 % 256) << 8 | uint32_t((x ^ y) & 0xFF);
}

// Expects 32-bit pixels with no gap between rows, and a surface locked and at least w x h in size.
// The index is worked out in size_t so that a large picture does not overflow int32_t.
void writePattern(void* pixels, int32_t w, int32_t h) {
    auto* p = static_cast<uint32_t*>(pixels);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) p[size_t(y) * size_t(w) + size_t(x)] = patternAt(x, y);
}

// A whole program's life in one go: the surface takes its size from the open console, is filled
// while locked, then copied and shown. The order matters, as outOfOrder() has several of these
// steps refused when they come too early.
void typicalWalk() {
    install();
    const ConsoleHandle c = newConsole();
    const FormatHandle f = newFormat();
    ok("ConsoleOption \"windowed output\"", "ConsoleOption", [c] { return lib->ConsoleOption(c, "windowed output"); });
    ok("ConsoleOpen", "ConsoleOpen", [=] { return lib->ConsoleOpen(c, "nvl-conform", f, 0); });
    const auto h = int32_t(ok("ConsoleHeight", "ConsoleHeight", [c] { return lib->ConsoleHeight(c); }));
    const auto w = int32_t(ok("ConsoleWidth", "ConsoleWidth", [c] { return lib->ConsoleWidth(c); }));
    const SurfaceHandle s = newSurface(w, h, f);
    void* pixels = reinterpret_cast<void*>(ok("SurfaceLock", "SurfaceLock", [s] { return lib->SurfaceLock(s); }));
    expectValue("SurfaceWidth of a surface made " + std::to_string(w) + " wide",
                ok("SurfaceWidth", "SurfaceWidth", [s] { return lib->SurfaceWidth(s); }), w);
    expectValue("SurfaceHeight of a surface made " + std::to_string(h) + " high",
                ok("SurfaceHeight", "SurfaceHeight", [s] { return lib->SurfaceHeight(s); }), h);
    writePattern(pixels, w, h);
    ok("SurfaceUnlock", "SurfaceUnlock", [s] { return lib->SurfaceUnlock(s); });
    ok("SurfaceCopy", "SurfaceCopy", [=] { return lib->SurfaceCopy(s, c); });
    ok("ConsoleUpdate", "ConsoleUpdate", [c] { return lib->ConsoleUpdate(c); });
    // The answer is not looked at: whether a key is waiting depends on the desktop, not on the
    // library.
    quiet("ConsoleKey", "ConsoleKey", [c] { return lib->ConsoleKey(c); });
    ok("ConsoleClose", "ConsoleClose", [c] { return lib->ConsoleClose(c); });
    // The format goes before the surface made with it; both destroys must succeed in this order.
    ok("FormatDestroy", "FormatDestroy", [f] { return lib->FormatDestroy(f); });
    ok("SurfaceDestroy", "SurfaceDestroy", [s] { return lib->SurfaceDestroy(s); });
    ok("ConsoleDestroy", "ConsoleDestroy", [c] { return lib->ConsoleDestroy(c); });
    settle();
}

// Tries sizes from a single pixel up. At 37 x 5 a row takes 148 bytes, no multiple of 64, so the
// alignment asked for is that of the first pixel and not of each row.
void lockGivesPixels() {
    install();
    const FormatHandle f = newFormat();
    for (const auto& [w, h] : {std::pair{1, 1}, {37, 5}, {64, 48}, {640, 480}}) {
        const std::string size = std::to_string(w) + " x " + std::to_string(h);
        const SurfaceHandle s = newSurface(w, h, f);
        auto* p =
            reinterpret_cast<uint32_t*>(ok("SurfaceLock " + size, "SurfaceLock", [s] { return lib->SurfaceLock(s); }));
        require(reinterpret_cast<uintptr_t>(p) % 64 == 0, size + ": the first pixel 64-byte aligned",
                hex(uintptr_t(p)));
        // Has to come before writePattern(): only untouched memory shows whether the surface began
        // as zeros.
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
            if (p[i] != 0)
                throw Failure{size + ": a new surface zero-filled", "pixel " + std::to_string(i) + " is " + hex(p[i])};
        writePattern(p, w, h);
        ok("SurfaceUnlock", "SurfaceUnlock", [s] { return lib->SurfaceUnlock(s); });
        // The pointer is taken anew, as the second lock may give another address; only the pixels
        // have to be the same.
        p = reinterpret_cast<uint32_t*>(ok("SurfaceLock again", "SurfaceLock", [s] { return lib->SurfaceLock(s); }));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (p[size_t(y) * size_t(w) + size_t(x)] != patternAt(x, y))
                    throw Failure{size + ": the pixels written before, at the next lock",
                                  "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") changed"};
        ok("SurfaceUnlock", "SurfaceUnlock", [s] { return lib->SurfaceUnlock(s); });
        ok("SurfaceDestroy", "SurfaceDestroy", [s] { return lib->SurfaceDestroy(s); });
    }
    settle();
}

// Follows pixels all the way to the window. The expected picture is worked out again from
// patternAt() and not read back from the surface, so pixels that went astray in the surface show
// as well.
void copyShowsPixels() {
    install();
    constexpr int32_t w = 64, h = 48;
    const FormatHandle f = newFormat();
    const ConsoleHandle c = openConsole(f, w, h);
    // Read right after openConsole(), since expectShown() finds the window by this title.
    const std::string title = lastTitle();
    expectValue("ConsoleWidth after \"default width 64\"",
                ok("ConsoleWidth", "ConsoleWidth", [c] { return lib->ConsoleWidth(c); }), w);
    expectValue("ConsoleHeight after \"default height 48\"",
                ok("ConsoleHeight", "ConsoleHeight", [c] { return lib->ConsoleHeight(c); }), h);
    const SurfaceHandle s = newSurface(w, h, f);
    writePattern(reinterpret_cast<void*>(ok("SurfaceLock", "SurfaceLock", [s] { return lib->SurfaceLock(s); })), w, h);
    ok("SurfaceUnlock", "SurfaceUnlock", [s] { return lib->SurfaceUnlock(s); });
    ok("SurfaceCopy", "SurfaceCopy", [=] { return lib->SurfaceCopy(s, c); });
    ok("ConsoleUpdate", "ConsoleUpdate", [c] { return lib->ConsoleUpdate(c); });
    std::vector<uint32_t> picture(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) picture[size_t(y) * w + size_t(x)] = patternAt(x, y);
    // Compared while the console is still open, after the update. The lambda names the index a
    // pixel was written at: (10, 3) is 3 * 64 + 10 = 202.
    expectShown("the pattern written at y * width + x, copied and shown", title, w, h, picture,
                [](int32_t x, int32_t y) { return "written at index " + std::to_string(y * w + x); });
    ok("ConsoleClose", "ConsoleClose", [c] { return lib->ConsoleClose(c); });
    settle();
}

// Closing must leave the console itself alive: the same handle opens again with another title, and
// is destroyed only after a second close.
void reopen() {
    install();
    const FormatHandle f = newFormat();
    const ConsoleHandle c = openConsole(f);
    ok("ConsoleClose", "ConsoleClose", [c] { return lib->ConsoleClose(c); });
    ok("ConsoleOpen again", "ConsoleOpen", [=] { return lib->ConsoleOpen(c, "nvl-conform again", f, 0); });
    ok("ConsoleUpdate", "ConsoleUpdate", [c] { return lib->ConsoleUpdate(c); });
    ok("ConsoleClose", "ConsoleClose", [c] { return lib->ConsoleClose(c); });
    ok("ConsoleDestroy", "ConsoleDestroy", [c] { return lib->ConsoleDestroy(c); });
    settle();
}

// Tests only that the options are accepted, on a console never opened; copyShowsPixels() checks
// that a default size takes effect.
void options() {
    install();
    const ConsoleHandle c = newConsole();
    for (const char* option : {"windowed output", "fullscreen output", "default width 320", "default height 200"})
        ok(std::string("ConsoleOption \"") + option + "\"", "ConsoleOption",
           [=] { return lib->ConsoleOption(c, option); });
    settle();
}

// ------------------------------------------------------------------ modes

struct ModeList {
    // Kept beside the modes because they die with their console.
    ConsoleHandle console;
    std::vector<ModeHandle> modes;  // the valid ones
    // The handle for index modes.size(), the first that ModeValid answered 0 for; with no modes at
    // all, that is index 0.
    ModeHandle pastEnd;
};

// Walks the indices from 0 until ModeValid says 0. With three modes, 0 to 2 go into the list and 3
// gives pastEnd. ConsoleMode must succeed for that last one too: the end is told by ModeValid, not
// by a failing call.
ModeList listModes() {
    // Stops the walk over a library that never reports an end; the case then fails where it would
    // otherwise loop for good.
    constexpr int32_t kLimit = 4096;
    ModeList list{newConsole(), {}, 0};
    for (int32_t i = 0; i < kLimit; ++i) {
        const std::string what = "ConsoleMode(console, " + std::to_string(i) + ")";
        const auto m = ModeHandle(ok(what, "ConsoleMode", [&] { return lib->ConsoleMode(list.console, i); }));
        if (quiet("ModeValid of " + what, "ModeValid", [m] { return lib->ModeValid(m); }) == 0) {
            list.pastEnd = m;
            return list;
        }
        list.modes.push_back(m);
    }
    throw Failure{"ModeValid 0 past the last mode", "valid modes at every index up to " + std::to_string(kLimit)};
}

void modesEnd() {
    install();
    const ModeList list = listModes();
    const auto count = int32_t(list.modes.size());
    // Index count was pastEnd, so count + 1 is the next one out; the end must hold there as well.
    const auto next = ModeHandle(ok("ConsoleMode one further past the end", "ConsoleMode",
                                    [&] { return lib->ConsoleMode(list.console, count + 1); }));
    require(quiet("ModeValid one further past the end", "ModeValid", [next] { return lib->ModeValid(next); }) == 0,
            "ModeValid 0 at every index past the last mode", "non-zero at index " + std::to_string(count + 1));
    // Asked again after the whole list has been walked, so a library that makes a new handle for
    // each call is found out.
    for (int32_t i = 0; i < count; ++i)
        require(ok("ConsoleMode again", "ConsoleMode", [&] { return lib->ConsoleMode(list.console, i); }) ==
                    list.modes[size_t(i)],
                "the same handle for the same console and index",
                "ConsoleMode(console, " + std::to_string(i) + ") gave another handle than the first time, " +
                    hex(list.modes[size_t(i)]));
    // Asking ModeValid about this handle is allowed, but using it as a mode is an error.
    fails("ModeFormat past the last mode", "ModeFormat", [&] { return lib->ModeFormat(list.pastEnd); });
    require(quiet("ModeValid(0)", "ModeValid", [] { return lib->ModeValid(0); }) == 0, "ModeValid(0): 0", "non-zero");
    note(std::to_string(count) + " modes");
    settle();
}

// Shifts the low zeros away; what is left is a single run of ones exactly when adding 1 shares no
// bit with it. 0xF800 becomes 0x1F, and 0x1F & 0x20 is 0. 0xF0F stays as it is, and 0xF0F & 0xF10
// is 0xF00, so it is refused. Zero is ruled out first, as __builtin_ctz(0) is undefined.
bool contiguous(uint32_t mask) {
    return mask && ((mask >> __builtin_ctz(mask)) & ((mask >> __builtin_ctz(mask)) + 1)) == 0;
}

// Checks that the format of every mode makes sense as a whole, not just that each query answers. A
// library without modes passes with nothing looked at.
void modeFormatsAnswer() {
    install();
    const ModeList list = listModes();
    for (size_t i = 0; i < list.modes.size(); ++i) {
        const ModeHandle m = list.modes[i];
        const std::string which = "mode " + std::to_string(i);
        const auto f = FormatHandle(ok("ModeFormat of " + which, "ModeFormat", [m] { return lib->ModeFormat(m); }));
        const auto bits = int32_t(quiet("FormatBits", "FormatBits", [f] { return lib->FormatBits(f); }));
        require(bits == 8 || bits == 16 || bits == 24 || bits == 32, which + ": 8, 16, 24 or 32 bits",
                "FormatBits of " + which + "'s format gave " + std::to_string(bits));
        const bool direct = quiet("FormatDirect", "FormatDirect", [f] { return lib->FormatDirect(f); }) != 0;
        const auto r = uint32_t(quiet("FormatRedMask", "FormatRedMask", [f] { return lib->FormatRedMask(f); }));
        const auto g = uint32_t(quiet("FormatGreenMask", "FormatGreenMask", [f] { return lib->FormatGreenMask(f); }));
        const auto b = uint32_t(quiet("FormatBlueMask", "FormatBlueMask", [f] { return lib->FormatBlueMask(f); }));
        const auto a = uint32_t(quiet("FormatAlphaMask", "FormatAlphaMask", [f] { return lib->FormatAlphaMask(f); }));
        const std::string masks = std::to_string(bits) + " bits " + hex(r) + "," + hex(g) + "," + hex(b) + "," + hex(a);
        // An indexed format has no colour masks to check, so only its depth matters and the rest
        // of the round is skipped.
        if (!direct) {
            require(bits == 8, which + ": an indexed format has 8 bits",
                    "FormatDirect of " + which + "'s format gave 0 with " + masks);
            continue;
        }
        // The bits a mask may use: 0xFFFF for 16. A mask with a bit beyond them leaves something
        // after `& ~fits`.
        const uint64_t fits = bits == 32 ? 0xFFFFFFFFull : (1ull << bits) - 1;
        // Red, green and blue must each be present, as contiguous() refuses zero; alpha may be 0,
        // and is held to the same shape only when it is there.
        require(contiguous(r) && contiguous(g) && contiguous(b) && !(r & g) && !(r & b) && !(g & b) &&
                    !(a & (r | g | b)) && ((uint64_t(r) | g | b | a) & ~fits) == 0 && (a == 0 || contiguous(a)),
                which + ": contiguous, non-overlapping masks that fit the bits",
                which + "'s format gave bits, red, green, blue and alpha masks " + masks);
    }
    if (!list.modes.empty()) {
        const ModeHandle m = list.modes[0];
        const auto f = FormatHandle(ok("ModeFormat", "ModeFormat", [m] { return lib->ModeFormat(m); }));
        // The format belongs to the mode, so the caller may not destroy it, and it must still
        // answer afterwards.
        fails("FormatDestroy of a mode's format", "FormatDestroy", [f] { return lib->FormatDestroy(f); });
        quiet("FormatBits of that format afterwards", "FormatBits", [f] { return lib->FormatBits(f); });
    }
    settle();
}

// ---------------------------------------------------------------- threads

// Runs body on a thread of its own; its failure is the case's.
void onThread(const std::function<void()>& body) {
    // An exception that leaves a thread's function ends the program, so the failure is stored and
    // thrown again on the calling thread. Reading it needs no lock, because join() has waited for
    // the thread. Only Failure is carried over, so a body must throw nothing else.
    std::optional<Failure> failure;
    std::thread([&] {
        try {
            body();
        } catch (const Failure& f) {
            failure = f;
        }
    }).join();
    if (failure) throw *failure;
}

// Each round makes, uses and destroys its own objects and fails once on purpose, so two threads in
// here at once also report at once. The seed keeps their pixels apart: 0x10000 to 0x101FF on one,
// 0x20000 to 0x201FF on the other.
void objectWork(int rounds, uint32_t seed) {
    for (int i = 0; i < rounds; ++i) {
        const FormatHandle f = newFormat();
        const SurfaceHandle s = newSurface(32, 16, f);
        auto* p = reinterpret_cast<uint32_t*>(ok("SurfaceLock", "SurfaceLock", [s] { return lib->SurfaceLock(s); }));
        for (int k = 0; k < 32 * 16; ++k) p[k] = seed + uint32_t(k);
        ok("SurfaceUnlock", "SurfaceUnlock", [s] { return lib->SurfaceUnlock(s); });
        expectValue("SurfaceWidth of a 32 x 16 surface",
                    ok("SurfaceWidth", "SurfaceWidth", [s] { return lib->SurfaceWidth(s); }), 32);
        fails("FormatBits with an unknown handle", "FormatBits", [] { return lib->FormatBits(kUnknown); });
        ok("SurfaceDestroy", "SurfaceDestroy", [s] { return lib->SurfaceDestroy(s); });
        ok("FormatDestroy", "FormatDestroy", [f] { return lib->FormatDestroy(f); });
    }
}

void secondThread() {
    install();
    std::optional<Failure> other;
    std::thread worker([&] {
        try {
            objectWork(300, 0x10000);
        } catch (const Failure& f) {
            other = f;
        }
    });
    // A failure on this thread is held back until after the join: destroying a std::thread that is
    // still joinable ends the program.
    std::optional<Failure> mine;
    try {
        objectWork(300, 0x20000);
    } catch (const Failure& f) {
        mine = f;
    }
    worker.join();
    // When both threads failed, the second thread's failure is the one shown.
    if (other) throw Failure{"on the second thread: " + other->expected, other->happened};
    if (mine) throw *mine;
    settle();
}

// The procedure is installed on the first thread and the call fails on another, so it has to serve
// the whole process and not only the thread that set it.
void reportOnCallersThread() {
    install();
    onThread([] {
        fails("SurfaceLock with an unknown handle, on a second thread", "SurfaceLock",
              [] { return lib->SurfaceLock(kUnknown); });
    });
    settle();
}

void consoleAcrossThreads() {
    install();
    const FormatHandle f = newFormat();
    ConsoleHandle c = 0;
    // onThread() waits for its thread, so the one that opened the console has ended before the
    // copy below; the close then comes from yet another thread. The calls take turns and do not
    // overlap.
    onThread([&] { c = openConsole(f); });
    const SurfaceHandle s = newSurface(64, 48, f);
    ok("SurfaceCopy on the first thread", "SurfaceCopy", [=] { return lib->SurfaceCopy(s, c); });
    ok("ConsoleUpdate on the first thread", "ConsoleUpdate", [c] { return lib->ConsoleUpdate(c); });
    onThread([c] { ok("ConsoleClose on the second thread", "ConsoleClose", [c] { return lib->ConsoleClose(c); }); });
    settle();
}

// -------------------------------------------------------------- resources

long residentKiB() {
    // The second number in statm is the resident set, counted in pages: with 4096-byte pages, 1024
    // of them give 4096 KiB. A file that cannot be read gives 0.
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// One round of making and destroying a format, a surface and a console, plus one failing call, so
// that memory kept for any of these adds up over the rounds.
void cycle() {
    const FormatHandle f = newFormat();
    const SurfaceHandle s = newSurface(64, 64, f);
    // Writing a pixel makes the system back that page with real memory; an untouched one might not
    // count as resident.
    static_cast<uint32_t*>(
        reinterpret_cast<void*>(ok("SurfaceLock", "SurfaceLock", [s] { return lib->SurfaceLock(s); })))[0] = 1;
    ok("SurfaceUnlock", "SurfaceUnlock", [s] { return lib->SurfaceUnlock(s); });
    ok("SurfaceDestroy", "SurfaceDestroy", [s] { return lib->SurfaceDestroy(s); });
    ok("FormatDestroy", "FormatDestroy", [f] { return lib->FormatDestroy(f); });
    const ConsoleHandle c = newConsole();
    ok("ConsoleOption", "ConsoleOption", [c] { return lib->ConsoleOption(c, "default width 320"); });
    ok("ConsoleDestroy", "ConsoleDestroy", [c] { return lib->ConsoleDestroy(c); });
    fails("FormatBits(unknown)", "FormatBits", [] { return lib->FormatBits(kUnknown); });
    // The tester's own record of reports has to be emptied each round, or its growth would be
    // taken for the library's. The lock is the one that guards that list.
    std::lock_guard lock(reportsMutex);
    reports.clear();
}

void cyclesFlatMemory() {
    install();
    // Rounds that are not measured, so that allocators and tables reach their working size before
    // the first reading.
    for (int i = 0; i < 200; ++i) cycle();
    const long before = residentKiB();
    // With 4096 KiB allowed over 1000 rounds, a steady loss of little more than 4 KiB a round is
    // enough to fail.
    constexpr int kCycles = 1000;
    for (int i = 0; i < kCycles; ++i) cycle();
    const long grown = residentKiB() - before;
    // One 64 x 64 surface kept per cycle would be 16 MiB.
    require(grown <= 4096,
            "flat memory over " + std::to_string(kCycles) + " create/destroy cycles (at most 4 MiB more)",
            "resident memory grew by " + std::to_string(grown / 1024) + " MiB");
    note("resident memory " + std::to_string(grown) + " KiB more after " + std::to_string(kCycles) + " cycles");
    settle();
}

// insert() gives false for a number already seen. Each object is destroyed before the next is
// made, which is when a freed number would be tempting to use again. Both kinds share one set, so
// a console may not get a former format's number either.
void handlesNotReused() {
    install();
    std::set<uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        const FormatHandle f = newFormat();
        require(seen.insert(f).second, "a new handle for every new object", "format handle " + hex(f) + " again");
        ok("FormatDestroy", "FormatDestroy", [f] { return lib->FormatDestroy(f); });
        const ConsoleHandle c = newConsole();
        require(seen.insert(c).second, "a new handle for every new object", "console handle " + hex(c) + " again");
        ok("ConsoleDestroy", "ConsoleDestroy", [c] { return lib->ConsoleDestroy(c); });
    }
    settle();
}

// The console is destroyed while open, without a close before it. The format and the surface stay
// through all six rounds and must not suffer from it.
void openCloseCycles() {
    install();
    const FormatHandle f = newFormat();
    const SurfaceHandle s = newSurface(64, 48, f);
    for (int i = 0; i < 6; ++i) {
        const ConsoleHandle c = openConsole(f);
        ok("SurfaceCopy", "SurfaceCopy", [=] { return lib->SurfaceCopy(s, c); });
        ok("ConsoleUpdate", "ConsoleUpdate", [c] { return lib->ConsoleUpdate(c); });
        ok("ConsoleDestroy of the open console", "ConsoleDestroy", [c] { return lib->ConsoleDestroy(c); });
    }
    settle();
}

}  // namespace

// The order here is the order of the list. `misuses()` and `outOfOrder()` return temporary
// vectors, so the lambdas below take copies of what they need from a row.
std::vector<Case> allCases() {
    std::vector<Case> cases;
    // One case per required operation, so that each missing one is named by itself.
    for (const auto& e : kBound) {
        const std::string name(e.name);
        cases.push_back(make("binding", name, "", [name] {
            if (!lookup(*lib, name.c_str())) throw Failure{name + " exported", "absent"};
        }));
    }
    // These cases only note what they find: the absence of an optional operation is no failure.
    std::vector<std::string> optional;
    for (const auto& e : kOptional)
        if (e.name != "LibraryVersion") optional.emplace_back(e.name);  // its own case below
    for (const std::string& name : optional)
        cases.push_back(make("binding", "optional." + name, "",
                             [name] { note(lookup(*lib, name.c_str()) ? "present" : "absent"); }));
    // Newer than the tester: present or absent, and what it says.
    cases.push_back(make("binding", "optional.LibraryVersion", "", [] {
        using VersionProc = int32_t (*)(void);
        // lookup() knows nothing of the function's type, so it is given here; the pointer is
        // tested before the call, as the library may not have it.
        const auto version = reinterpret_cast<VersionProc>(lookup(*lib, "LibraryVersion"));
        if (!version) return note("absent");
        const int32_t v = version();
        // Two decimal digits each for the last two parts: 20104 is shown as 2.1.4.
        note("present: " + std::to_string(v) + " (" + std::to_string(v / 10000) + "." + std::to_string(v / 100 % 100) +
             "." + std::to_string(v % 100) + ")");
    }));

    cases.push_back(make("lifecycle", "typical-walk", "console window", typicalWalk));
    cases.push_back(make("lifecycle", "lock-gives-pixels", "SurfaceCreate SurfaceLock", lockGivesPixels));
    cases.push_back(make("lifecycle", "copy-shows-pixels",
                         "console window observed pixels SurfaceLock SurfaceCopy ConsoleUpdate", copyShowsPixels));
    cases.push_back(make("lifecycle", "reopen", "console window ConsoleClose", reopen));
    cases.push_back(make("lifecycle", "options", "ConsoleOption", options));

    // Four cases for each row, in the order of kBads. A dead mode handle is got from a real
    // console, hence the extra "console" for that one.
    for (const Misuse& m : misuses())
        for (const Bad bad : kBads)
            cases.push_back(make("misuse", std::string(m.operation) + m.suffix + "." + badName(bad),
                                 std::string(m.kind == Kind::Mode && bad == Bad::Destroyed ? "console " : "") +
                                     "errors handles " + m.operation,
                                 [m, bad] { checkMisuse(m, bad); }));
    // Wraps each body in the same beginning and end, so that after the misuse the library is also
    // shown to go on working.
    for (const OutOfOrder& o : outOfOrder())
        cases.push_back(
            make("misuse", o.name, std::string(o.needsConsole ? "console window " : "") + "errors", [body = o.body] {
                install();
                body();
                goesOn();
                settle();
            }));

    cases.push_back(make("modes", "end-past-the-last", "console ConsoleMode ModeValid", modesEnd));
    cases.push_back(make("modes", "formats-answer", "console ModeFormat FormatDestroy", modeFormatsAnswer));

    std::vector<Case> contract = contractCases();
    // Moves one group out of the contract cases, so that they stand beside this file's own cases
    // of that group. Each group is to be taken once, and one that no take() names does not reach
    // the list: a new group in contractCases() needs a call here.
    const auto take = [&](const char* group) {
        for (Case& c : contract)
            if (c.group == group) cases.push_back(std::move(c));
    };
    for (const char* group : {"queries", "arguments", "unchanged", "errors", "handles"}) take(group);
    cases.push_back(make("handles", "every-foreign-kind", "console errors handles foreign-kinds", everyForeignKind));
    for (Case& c : observedCases()) cases.push_back(std::move(c));

    cases.push_back(make("threads", "second-thread-calls", "threads", secondThread));
    cases.push_back(make("threads", "report-on-callers-thread", "threads errors", reportOnCallersThread));
    cases.push_back(make("threads", "console-across-threads", "console window threads", consoleAcrossThreads));
    take("threads");

    cases.push_back(make("resources", "cycles-flat-memory", "resources", cyclesFlatMemory));
    cases.push_back(make("resources", "handles-not-reused", "handles", handlesNotReused));
    take("resources");
    cases.push_back(make("resources", "open-close-cycles", "console window resources", openCloseCycles));
    return cases;
}

}  // namespace conform
