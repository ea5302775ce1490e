// Misuse: every wrong call is reported exactly once, with the operation and
// a precise reason, returns its failure value (0 or NULL) and leaves the
// library as it was.
#include <climits>
#include <functional>
#include <memory>
#include <string_view>
#include <tuple>
#include <utility>

#include "console_options.hpp"
#include "core_support.hpp"
#include "operations.hpp"

using namespace coretest;

namespace {

// The objects a row sets up; all released afterwards.
class World {
public:
    // Releases in the order the library's rules ask for: locks end first, because SurfaceDestroy
    // refuses a locked surface, and surfaces go before the formats they were made with. Return
    // values are ignored, since a broken row may already have released something.
    ~World() {
        ErrorSetHandler(nullptr);  // a broken row must not report into the next
        for (SurfaceHandle s : locked_) SurfaceUnlock(s);
        for (SurfaceHandle s : surfaces_) SurfaceDestroy(s);
        for (FormatHandle f : formats_) FormatDestroy(f);
        for (ConsoleHandle c : consoles_) ConsoleDestroy(c);
        ErrorSetHandler(&Reports::procedure);
    }
    // Without arguments this is the 32-bit direct format the other helpers use. The handle is
    // recorded for the destructor, so a row must not destroy it in its set-up.
    FormatHandle format(int32_t bits = 32, uint32_t r = kRed, uint32_t g = kGreen, uint32_t b = kBlue,
                        uint32_t a = 0) {
        FormatHandle f = FormatCreate(bits, r, g, b, a);
        EXPECT_NE(f, 0u);
        formats_.push_back(f);
        return f;
    }
    // Eight bits with every mask 0 is the one indexed format FormatCreate accepts. It is a valid
    // format, which surfaces and consoles then refuse.
    FormatHandle indexed() { return format(8, 0, 0, 0, 0); }
    // Each surface gets a format of its own through format(), so a row that needs a surface does
    // not have to make one first.
    SurfaceHandle surface(int32_t w = 8, int32_t h = 4) {
        SurfaceHandle s = SurfaceCreate(w, h, format());
        EXPECT_NE(s, 0u);
        surfaces_.push_back(s);
        return s;
    }
    // The surface ends up in two lists: locked_ to be unlocked, and surfaces_ to be destroyed
    // after that.
    SurfaceHandle lockedSurface() {
        SurfaceHandle s = surface();
        EXPECT_NE(SurfaceLock(s), nullptr);
        locked_.push_back(s);
        return s;
    }
    ConsoleHandle console() {
        ConsoleHandle c = ConsoleCreate();
        EXPECT_NE(c, 0u);
        consoles_.push_back(c);
        return c;
    }
    // The options come before the open because the size is taken when the console opens. The
    // console is left open, and the destructor destroys it without closing it.
    ConsoleHandle openConsole() {
        ConsoleHandle c = console();
        EXPECT_EQ(ConsoleOption(c, "windowed output"), 1);
        EXPECT_EQ(ConsoleOption(c, "default width 64"), 1);
        EXPECT_EQ(ConsoleOption(c, "default height 48"), 1);
        EXPECT_EQ(ConsoleOpen(c, "misuse", format(), 0), 1);
        return c;
    }
    // The mode handle is not recorded anywhere, because modes die with their console, which
    // console() has recorded.
    ModeHandle mode(int32_t index = 0) {
        ModeHandle m = ConsoleMode(console(), index);
        EXPECT_NE(m, 0u);
        return m;
    }
    // Walks the indexes up from 0 until ModeValid answers 0. With n modes, indexes 0 to n - 1 are
    // valid and index n gives a handle that is not 0 but stands past the last mode. A handle of 0
    // means that ConsoleMode failed, and it ends the walk too.
    ModeHandle endMode() {
        ConsoleHandle c = console();
        for (int32_t i = 0;; ++i) {
            ModeHandle m = ConsoleMode(c, i);
            EXPECT_NE(m, 0u);
            if (m == 0 || !ModeValid(m)) return m;
        }
    }
    // Handles that were live once, of each kind.
    ConsoleHandle destroyedConsole() {
        // Made by a direct call and not through console(), so the destructor does not destroy it a
        // second time.
        ConsoleHandle c = ConsoleCreate();
        EXPECT_EQ(ConsoleDestroy(c), 1);
        return c;
    }
    FormatHandle destroyedFormat() {
        FormatHandle f = FormatCreate(32, kRed, kGreen, kBlue, 0);
        EXPECT_EQ(FormatDestroy(f), 1);
        return f;
    }
    // Only the surface is gone. Its format comes from format() and lives until the World ends.
    SurfaceHandle destroyedSurface() {
        SurfaceHandle s = SurfaceCreate(1, 1, format());
        EXPECT_EQ(SurfaceDestroy(s), 1);
        return s;
    }
    // There is no call that destroys a mode. It goes when its console does, so the console is what
    // gets destroyed here.
    ModeHandle destroyedMode() {
        ConsoleHandle c = ConsoleCreate();
        ModeHandle m = ConsoleMode(c, 0);
        EXPECT_EQ(ConsoleDestroy(c), 1);
        return m;
    }
    // An error handle from a report that is over.
    ErrorHandle destroyedError() {
        // Static because the procedure is a plain function pointer: its lambda can capture
        // nothing, but it can reach a static.
        static ErrorHandle seen;
        ErrorSetHandler([](ErrorHandle e) { seen = e; });
        // Destroying format 0 always fails, which is all that is needed to have a report made. It
        // goes to the lambda and not to Reports, so the row's check for a clean set-up still finds
        // an empty list.
        FormatDestroy(0);
        // Put back before returning, or the row's own report would go to the lambda and never be
        // recorded.
        ErrorSetHandler(&Reports::procedure);
        return seen;
    }

private:
    std::vector<ConsoleHandle> consoles_;
    std::vector<FormatHandle> formats_;
    std::vector<SurfaceHandle> surfaces_;
    // Each entry is in surfaces_ as well.
    std::vector<SurfaceHandle> locked_;
};

// The failing call of a row, made once its objects exist, and the one
// report it must produce.
struct Failing {
    // Results of every type are widened to one integer by value(), so that a single comparison
    // with 0 serves handles, counts and pointers. The report is the whole text, with the
    // operation's name in front.
    std::function<uint64_t()> call;
    std::string report;
};

// A row holds no handles, only the function that makes them. The table is built before any test
// runs, and setUp is called inside the test with that test's own World.
struct Row {
    std::string name;
    std::function<Failing(World&)> setUp;
};

template <class T>
uint64_t value(T result) {
    // A pointer cannot be cast straight to uint64_t with this form of cast, so it goes through
    // uintptr_t. NULL becomes 0, and a negative result stays different from 0: -1 becomes
    // 0xFFFFFFFFFFFFFFFF.
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<uintptr_t>(result);
    else
        return uint64_t(result);
}

// Every handle argument of every operation (operations.def), in a call that
// is fine in all other respects, so that only the handle can be wrong.
using Use = std::function<uint64_t(uint32_t)>;
// Calling prepare makes the objects for the other arguments in the given World and returns a Use.
// That Use needs only the handle to be tried, so one entry serves zero, destroyed, wrong-kind and
// unknown handles alike.
struct HandleUse {
    const char* operation;
    const char* kind;
    std::function<Use(World&)> prepare;
};

// A fine value for an argument of each kind of operation `op`. A console is
// closed for ConsoleOpen and open for the others (SurfaceCopy needs one open).
template <class Kind>
typename Kind::type fine(World& w, std::string_view op) {
    namespace kind = nvl::kind;
    // The branch is picked at compile time because the results differ in type between handles,
    // numbers and text. The texts are string literals, so the pointers kept in a prepared call
    // stay valid as long as the program runs.
    if constexpr (std::is_same_v<Kind, kind::Console>) return op == "ConsoleOpen" ? w.console() : w.openConsole();
    else if constexpr (std::is_same_v<Kind, kind::Format>) return w.format();
    else if constexpr (std::is_same_v<Kind, kind::Surface>) return w.surface();
    else if constexpr (std::is_same_v<Kind, kind::Mode>) return w.mode();
    else if constexpr (std::is_same_v<Kind, kind::Size>) return 4;
    else if constexpr (std::is_same_v<Kind, kind::Bits>) return 32;
    else if constexpr (std::is_same_v<Kind, kind::Option>) return "windowed output";
    else if constexpr (std::is_same_v<Kind, kind::Title>) return "t";
    else return {};  // index 0, pages 0, mask 0, no procedure; no error handle is fine
}

// The use of argument `I`: the other arguments fine, this one the handle.
template <size_t I, class... Args, size_t... J, class Fn>
void addUse(std::vector<HandleUse>& uses, const char* op, Fn fn, std::index_sequence<J...>) {
    using Kind = std::tuple_element_t<I, std::tuple<Args...>>;
    // An argument that is not a handle adds nothing. SurfaceCopy takes a surface and a console, so
    // it adds two uses, one for each.
    if constexpr (Kind::handle)
        uses.push_back({op, Kind::name, [fn, op](World& w) -> Use {
                            std::tuple<typename Args::type...> args{
                                I == J ? typename Args::type{} : fine<Args>(w, op)...};
                            // Mutable because the call writes the handle into its own copy of the
                            // arguments.
                            return [fn, args](uint32_t h) mutable {
                                std::get<I>(args) = h;
                                // Spreads the tuple into the operation's parameters and turns the
                                // result into the integer the test compares.
                                return value(std::apply(fn, args));
                            };
                        }});
}

// (An operation without arguments has no use.)
template <class... Args, class Fn, size_t... I>
void addUsesAt([[maybe_unused]] std::vector<HandleUse>& uses, [[maybe_unused]] const char* op, [[maybe_unused]] Fn fn,
               [[maybe_unused]] std::index_sequence<I...> positions) {
    (addUse<I, Args...>(uses, op, fn, positions), ...);
}

// The kinds are passed explicitly, since they cannot be deduced from their nested types. They also
// fix the type of the function pointer, so an entry in operations.def whose signature differs from
// the declared function does not compile.
template <class Result, class... Args>
void addUses(std::vector<HandleUse>& uses, const char* op, typename Result::type (*fn)(typename Args::type...)) {
    // Makes the positions 0 to n - 1 that addUsesAt runs through. For an operation without
    // arguments the list is empty.
    addUsesAt<Args...>(uses, op, fn, std::index_sequence_for<Args...>{});
}

// Includes operations.def with NVL_OPERATION defined as a call to addUses, so an operation listed
// there gets its handle rows without a change here.
std::vector<HandleUse> handleUses() {
    std::vector<HandleUse> uses;
// __VA_OPT__ puts in the comma only if there are arguments. Without it, an operation that takes
// none would leave a trailing comma in the template's list.
#define NVL_OPERATION(name, number, result, ...) \
    addUses<::nvl::kind::result __VA_OPT__(, ) NVL_FOR_ARGS(NVL_KIND, __VA_ARGS__)>(uses, #name, &::name);
#include "operations.def"
#undef NVL_OPERATION
    return uses;
}

// Matches the wording of the reports, such as "is not an error" and "is not a surface".
std::string article(const std::string& kind) { return kind == "error" ? "an " : "a "; }

// Zero, destroyed, wrong-kind and unknown handles for every use.
void addHandleRows(std::vector<Row>& rows) {
    // A use gets twelve rows: zero, destroyed, wrong kind, destroyed other kind and eight unknown
    // numbers. A mode argument gets eleven unless the operation is ModeFormat, because its zero
    // row is left out.
    for (const HandleUse& use : handleUses()) {
        const std::string op = use.operation, kind = use.kind;
        // The use is captured by copy, since the rows run long after this loop and its list are
        // gone. prepare is called while the row is set up, so the objects it makes are already in
        // the live count taken before the failing call.
        auto fail = [use](World& w, uint32_t h, std::string reason) {
            return Failing{[call = use.prepare(w), h] { return call(h); }, std::string(use.operation) + ": " + reason};
        };
        if (kind != "mode")  // ModeValid(0) is an answer, not a misuse; ModeFormat(0) is below
            rows.push_back({op + " zero " + kind, [=](World& w) { return fail(w, 0, "no " + kind + " (handle 0)"); }});
        if (op == "ModeFormat")
            rows.push_back({op + " zero mode", [=](World& w) { return fail(w, 0, "no mode (handle 0)"); }});
        rows.push_back({op + " destroyed " + kind, [=](World& w) {
                            // What is left for the last branch is an error handle, which can only
                            // be had from a report that has ended.
                            uint32_t h = kind == "console" ? w.destroyedConsole()
                                         : kind == "format" ? w.destroyedFormat()
                                         : kind == "surface" ? w.destroyedSurface()
                                         : kind == "mode"    ? w.destroyedMode()
                                                             : w.destroyedError();
                            return fail(w, h, kind + " " + hex(h) + " was destroyed");
                        }});
        rows.push_back({op + " wrong kind for " + kind, [=](World& w) {
                            // A live object of another kind.
                            bool surfaceKind = kind == "surface";
                            // A surface serves as the wrong object for every kind except surface
                            // itself, which gets a format. It is live, so the report has to name
                            // its kind and not call it destroyed.
                            uint32_t h = surfaceKind ? w.format() : w.surface();
                            return fail(w, h, "handle " + hex(h) + " is not " + article(kind) + kind + " (it is a " +
                                                  (surfaceKind ? "format" : "surface") + ")");
                        }});
        rows.push_back({op + " destroyed other kind for " + kind, [=](World& w) {
                            bool consoleKind = kind == "console";
                            // The kind is checked before the state: a destroyed console passed as
                            // a format is reported as the wrong kind, with "destroyed" added, and
                            // not as a destroyed format.
                            uint32_t h = consoleKind ? w.destroyedSurface() : w.destroyedConsole();
                            return fail(w, h, "handle " + hex(h) + " is not " + article(kind) + kind + " (it is a destroyed " +
                                                  (consoleKind ? "surface" : "console") + ")");
                        }});
        // The low three bits of a handle give its kind, as core_handles_test.cpp shows with 1 for
        // a console, 2 for a format, 3 for a surface and 5 for an error. The first five numbers
        // end in 1 to 5 and have the highest counter, so they were not given out yet. The last
        // three end in 6, 7 and 0.
        for (uint32_t unknown : {0xFFFFFFF9u, 0xFFFFFFFAu, 0xFFFFFFFBu, 0xFFFFFFFCu, 0xFFFFFFFDu, 0x00001236u,
                                 0x00000007u, 0x00000008u})
            rows.push_back({op + " unknown " + hex(unknown) + " for " + kind,
                            [=](World& w) { return fail(w, unknown, "handle " + hex(unknown) + " is unknown"); }});
    }
}

void addFormatRows(std::vector<Row>& rows) {
    // The reason is the report without the operation's name, and it also names the row.
    struct Bad {
        int32_t bits;
        uint32_t r, g, b, a;
        std::string reason;
    };
    // Some rows break two rules and so fix which one is reported. Mask 0x103 is too wide for 8
    // bits and has a gap, and the width is reported. Alpha 0x80000001 has a gap and overlaps blue,
    // and the gap is reported. An alpha mask alone, as in 0xC0 with 8 bits, already makes a format
    // direct, so the missing red is reported.
    const std::vector<Bad> bad = {
        {0, kRed, kGreen, kBlue, 0, "bits must be 8, 16, 24 or 32, not 0"},
        {-32, kRed, kGreen, kBlue, 0, "bits must be 8, 16, 24 or 32, not -32"},
        {15, 0x7C00, 0x03E0, 0x001F, 0, "bits must be 8, 16, 24 or 32, not 15"},
        {64, kRed, kGreen, kBlue, 0, "bits must be 8, 16, 24 or 32, not 64"},
        {INT_MIN, 0, 0, 0, 0, "bits must be 8, 16, 24 or 32, not -2147483648"},
        {32, 0, 0, 0, 0, "a 32-bit format needs red, green and blue masks (only an 8-bit format can be indexed)"},
        {16, 0, 0, 0, 0, "a 16-bit format needs red, green and blue masks (only an 8-bit format can be indexed)"},
        {32, 0, kGreen, kBlue, 0, "red mask is 0 (a direct format needs red, green and blue)"},
        {32, kRed, 0, kBlue, 0, "green mask is 0 (a direct format needs red, green and blue)"},
        {32, kRed, kGreen, 0, 0xFF000000, "blue mask is 0 (a direct format needs red, green and blue)"},
        {8, 0, 0, 0, 0xC0, "red mask is 0 (a direct format needs red, green and blue)"},
        {16, kRed, kGreen, kBlue, 0, "red mask 0x00FF0000 does not fit in 16 bits"},
        {24, kRed, kGreen, kBlue, 0xFF000000, "alpha mask 0xFF000000 does not fit in 24 bits"},
        {8, 0xE0, 0x1C, 0x103, 0, "blue mask 0x00000103 does not fit in 8 bits"},
        {32, 0x00FF00FF, 0x0000FF00, 0xFF000000, 0, "red mask 0x00FF00FF is not contiguous"},
        {16, 0xF800, 0x07E0, 0x0015, 0, "blue mask 0x00000015 is not contiguous"},
        {32, kRed, kGreen, kBlue, 0x80000001, "alpha mask 0x80000001 is not contiguous"},
        {32, 0x00FFFF00, kGreen, kBlue, 0, "red mask 0x00FFFF00 overlaps green mask 0x0000FF00"},
        {32, kRed, kGreen, kRed, 0, "red mask 0x00FF0000 overlaps blue mask 0x00FF0000"},
        {32, kRed, kGreen, kBlue, 0x0000000F, "blue mask 0x000000FF overlaps alpha mask 0x0000000F"},
        {16, 0xF800, 0x07E0, 0x001F, 0x0001, "blue mask 0x0000001F overlaps alpha mask 0x00000001"},
    };
    for (const Bad& f : bad)
        rows.push_back({"FormatCreate " + f.reason, [f](World&) {
                            // Captured by copy, because the table is local to this function and
                            // the call is made much later.
                            return Failing{[f] { return value(FormatCreate(f.bits, f.r, f.g, f.b, f.a)); },
                                           "FormatCreate: " + f.reason};
                        }});
}

void addSurfaceRows(std::vector<Row>& rows) {
    // Covers both sides of the range 1 to 16384 for each dimension, with 16385 as the first size
    // too large. The extreme values must be refused before any size in bytes is worked out:
    // INT_MAX x 1 at 4 bytes a pixel does not fit in 32 bits.
    const std::vector<std::pair<int32_t, int32_t>> sizes = {
        {0, 1}, {1, 0}, {0, 0}, {-1, 4}, {4, -1}, {16385, 1}, {1, 16385}, {INT_MIN, INT_MIN}, {INT_MAX, 1}};
    for (auto [w, h] : sizes)
        rows.push_back({"SurfaceCreate " + std::to_string(w) + " x " + std::to_string(h), [w, h](World& world) {
                            FormatHandle f = world.format();
                            return Failing{[=] { return value(SurfaceCreate(w, h, f)); },
                                           "SurfaceCreate: size " + std::to_string(w) + " x " + std::to_string(h) +
                                               " is out of range (1 to 16384 each)"};
                        }});
    rows.push_back({"SurfaceCreate indexed format", [](World& w) {
                        FormatHandle f = w.indexed();
                        // The size is a fine 4 x 4, so the format is the only thing to refuse.
                        return Failing{[=] { return value(SurfaceCreate(4, 4, f)); },
                                       "SurfaceCreate: format " + hex(f) + " is indexed; a surface needs a direct format"};
                    }});
    // The second lock must fail without ending the first, which World's destructor still has to
    // unlock.
    rows.push_back({"SurfaceLock locked", [](World& w) {
                        SurfaceHandle s = w.lockedSurface();
                        return Failing{[=] { return value(SurfaceLock(s)); },
                                       "SurfaceLock: surface " + hex(s) + " is already locked"};
                    }});
    rows.push_back({"SurfaceUnlock unlocked", [](World& w) {
                        SurfaceHandle s = w.surface();
                        return Failing{[=] { return value(SurfaceUnlock(s)); },
                                       "SurfaceUnlock: surface " + hex(s) + " is not locked"};
                    }});
    // The refused call must leave the surface alive and locked; the destructor then unlocks and
    // destroys it.
    rows.push_back({"SurfaceDestroy locked", [](World& w) {
                        SurfaceHandle s = w.lockedSurface();
                        return Failing{[=] { return value(SurfaceDestroy(s)); },
                                       "SurfaceDestroy: surface " + hex(s) +
                                           " is locked (unlock it before destroying it)"};
                    }});
    rows.push_back({"SurfaceCopy locked", [](World& w) {
                        SurfaceHandle s = w.lockedSurface();
                        // Open, so that the lock is the only thing wrong.
                        ConsoleHandle c = w.openConsole();
                        return Failing{[=] { return value(SurfaceCopy(s, c)); },
                                       "SurfaceCopy: surface " + hex(s) + " is locked (unlock it before copying it)"};
                    }});
    rows.push_back({"SurfaceCopy closed console", [](World& w) {
                        SurfaceHandle s = w.surface();
                        ConsoleHandle c = w.console();
                        return Failing{[=] { return value(SurfaceCopy(s, c)); },
                                       "SurfaceCopy: console " + hex(c) + " is not open"};
                    }});
    // A console that was open once must be refused with the same words as one that never was,
    // which the row before covers.
    rows.push_back({"SurfaceCopy after close", [](World& w) {
                        SurfaceHandle s = w.surface();
                        ConsoleHandle c = w.openConsole();
                        EXPECT_EQ(ConsoleClose(c), 1);
                        return Failing{[=] { return value(SurfaceCopy(s, c)); },
                                       "SurfaceCopy: console " + hex(c) + " is not open"};
                    }});
}

void addConsoleRows(std::vector<Row>& rows) {
    // Taken from the library's own list, so the expected reports follow when an option is added.
    const std::string known = " (known: " + nvl::knownConsoleOptions() + ")";
    // Options match exactly, in case and in spaces. A value made only of digits but out of range
    // is shown bare, while other text is shown in quotes. The twenty nines exceed 64 bits, so the
    // range check must not depend on the number fitting in an integer. A number of 40 digits is
    // cut after 24, and control characters are shown as escapes.
    const std::vector<std::pair<std::string, std::string>> options = {
        {"", "unknown option \"\"" + known},
        {"windowed", "unknown option \"windowed\"" + known},
        {"Windowed Output", "unknown option \"Windowed Output\"" + known},
        {"windowed output ", "unknown option \"windowed output \"" + known},
        {" windowed output", "unknown option \" windowed output\"" + known},
        {"default widths 5", "unknown option \"default widths 5\"" + known},
        {"default depth 32", "unknown option \"default depth 32\"" + known},
        {"tab\there\n", "unknown option \"tab\\there\\n\"" + known},
        {"default width", "option \"default width\" needs a number of pixels"},
        {"default width ", "option \"default width \" needs a number of pixels"},
        {"default height ", "option \"default height \" needs a number of pixels"},
        {"default width 0", "option \"default width 0\": width 0 is out of range (1 to 16384)"},
        {"default width 16385", "option \"default width 16385\": width 16385 is out of range (1 to 16384)"},
        {"default height 99999999999999999999",
         "option \"default height 99999999999999999999\": height 99999999999999999999 is out of range (1 to 16384)"},
        // A number too long to show whole is cut visibly.
        {"default width 1234567890123456789012345678901234567890",
         "option \"default width 1234567890123456789012345678901234567890\": width "
         "123456789012345678901234... is out of range (1 to 16384)"},
        {"default width -5", "option \"default width -5\": width \"-5\" is not a positive decimal number"},
        {"default width +5", "option \"default width +5\": width \"+5\" is not a positive decimal number"},
        {"default width 12x", "option \"default width 12x\": width \"12x\" is not a positive decimal number"},
        {"default width 640 ", "option \"default width 640 \": width \"640 \" is not a positive decimal number"},
        {"default width  640", "option \"default width  640\": width \" 640\" is not a positive decimal number"},
        {"default height 0x100", "option \"default height 0x100\": height \"0x100\" is not a positive decimal number"},
        {"default height 4.5", "option \"default height 4.5\": height \"4.5\" is not a positive decimal number"},
        {"frame rate", "option \"frame rate\" needs a number of frames a second"},
        {"frame rate 1001", "option \"frame rate 1001\": rate 1001 is out of range (0 to 1000)"},
        {"frame rate -1", "option \"frame rate -1\": rate \"-1\" is not a positive decimal number"},
        {"frame rate 60.5", "option \"frame rate 60.5\": rate \"60.5\" is not a positive decimal number"},
        {"frame rates 60", "unknown option \"frame rates 60\"" + known},
        {"vsync on", "unknown option \"vsync on\"" + known},
        {"no vsync ", "unknown option \"no vsync \"" + known},
    };
    for (const auto& [option, reason] : options)
        rows.push_back({"ConsoleOption " + option, [option, reason](World& w) {
                            // The text is held by the call as a std::string, so the pointer from
                            // c_str() is valid when the option is set.
                            ConsoleHandle c = w.console();
                            return Failing{[=] { return value(ConsoleOption(c, option.c_str())); },
                                           "ConsoleOption: " + reason};
                        }});
    rows.push_back({"ConsoleOption NULL", [](World& w) {
                        ConsoleHandle c = w.console();
                        return Failing{[=] { return value(ConsoleOption(c, nullptr)); },
                                       "ConsoleOption: no option text (NULL)"};
                    }});
    // The second open gets a fresh and valid format, so only the state of the console can be
    // refused.
    rows.push_back({"ConsoleOpen twice", [](World& w) {
                        ConsoleHandle c = w.openConsole();
                        FormatHandle f = w.format();
                        return Failing{[=] { return value(ConsoleOpen(c, "again", f, 0)); },
                                       "ConsoleOpen: console " + hex(c) + " is already open"};
                    }});
    rows.push_back({"ConsoleOpen indexed format", [](World& w) {
                        ConsoleHandle c = w.console();
                        FormatHandle f = w.indexed();
                        return Failing{[=] { return value(ConsoleOpen(c, "t", f, 0)); },
                                       "ConsoleOpen: format " + hex(f) + " is indexed; a console needs a direct format"};
                    }});
    // Pages of 0 are allowed and mean the default, so the failing range starts at -1.
    for (int32_t pages : {-1, INT_MIN})
        rows.push_back({"ConsoleOpen pages " + std::to_string(pages), [pages](World& w) {
                            ConsoleHandle c = w.console();
                            FormatHandle f = w.format();
                            return Failing{[=] { return value(ConsoleOpen(c, "t", f, pages)); },
                                           "ConsoleOpen: pages must be 0 (the default) or more, not " +
                                               std::to_string(pages)};
                        }});
    using Op = uint64_t (*)(ConsoleHandle);
    // Lambdas that capture nothing convert to one type of function pointer, whatever each
    // operation returns. ConsoleOption and ConsoleMode are not listed, because they work on a
    // closed console.
    const std::vector<std::pair<const char*, Op>> needOpen = {
        {"ConsoleClose", [](ConsoleHandle c) { return value(ConsoleClose(c)); }},
        {"ConsoleUpdate", [](ConsoleHandle c) { return value(ConsoleUpdate(c)); }},
        {"ConsoleKey", [](ConsoleHandle c) { return value(ConsoleKey(c)); }},
        {"ConsoleRead", [](ConsoleHandle c) { return value(ConsoleRead(c)); }},
        {"ConsoleWidth", [](ConsoleHandle c) { return value(ConsoleWidth(c)); }},
        {"ConsoleHeight", [](ConsoleHandle c) { return value(ConsoleHeight(c)); }},
    };
    for (auto [name, op] : needOpen) {
        rows.push_back({std::string(name) + " closed console", [name, op](World& w) {
                            ConsoleHandle c = w.console();
                            return Failing{[=] { return op(c); }, std::string(name) + ": console " + hex(c) + " is not open"};
                        }});
        // The console was opened and closed in the set-up, so this catches an operation that still
        // uses what was left from the open.
        rows.push_back({std::string(name) + " closed again", [name, op](World& w) {
                            ConsoleHandle c = w.openConsole();
                            EXPECT_EQ(ConsoleClose(c), 1);
                            return Failing{[=] { return op(c); }, std::string(name) + ": console " + hex(c) + " is not open"};
                        }});
    }
}

void addModeRows(std::vector<Row>& rows) {
    // The upper end has no row here, because an index past the last mode is not a misuse: it gives
    // the end handle that endMode looks for.
    for (int32_t index : {-1, INT_MIN})
        rows.push_back({"ConsoleMode index " + std::to_string(index), [index](World& w) {
                            ConsoleHandle c = w.console();
                            return Failing{[=] { return value(ConsoleMode(c, index)); },
                                           "ConsoleMode: index must be 0 or more, not " + std::to_string(index)};
                        }});
    rows.push_back({"ModeFormat past the last mode", [](World& w) {
                        // This handle is live and ModeValid answers 0 for it without a report.
                        // Asking for its format is what counts as misuse.
                        ModeHandle m = w.endMode();
                        return Failing{[=] { return value(ModeFormat(m)); },
                                       "ModeFormat: mode " + hex(m) + " is past the last display mode"};
                    }});
    rows.push_back({"FormatDestroy of a mode's format", [](World& w) {
                        ModeHandle m = w.mode();
                        // Not recorded in the World, because the format belongs to the mode and
                        // goes with the console.
                        FormatHandle f = ModeFormat(m);
                        return Failing{[=] { return value(FormatDestroy(f)); },
                                       "FormatDestroy: format " + hex(f) + " belongs to display mode " + hex(m) +
                                           " and cannot be destroyed"};
                    }});
    rows.push_back({"ModeFormat after its console died", [](World& w) {
                        // Made directly and not through console(), since the set-up destroys it
                        // itself. The mode and its format go with it, and the failing call is
                        // FormatBits on that format.
                        ConsoleHandle c = ConsoleCreate();
                        ModeHandle m = ConsoleMode(c, 0);
                        FormatHandle f = ModeFormat(m);
                        EXPECT_EQ(ConsoleDestroy(c), 1);
                        (void)w;
                        return Failing{[=] { return value(FormatBits(f)); }, "FormatBits: format " + hex(f) + " was destroyed"};
                    }});
}

// Only builds descriptions; none of these functions creates a library object. The order decides
// the index at the start of each test's name.
std::vector<Row> allRows() {
    std::vector<Row> rows;
    addHandleRows(rows);
    addFormatRows(rows);
    addSurfaceRows(rows);
    addConsoleRows(rows);
    addModeRows(rows);
    return rows;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Row's namespace.
// Without it, a failing row would be printed as raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Takes WithParamInterface and not TestWithParam, because CoreTest is already the fixture and a
// second testing::Test base would be ambiguous.
class Misuse : public CoreTest, public ::testing::WithParamInterface<Row> {};

TEST_P(Misuse, ReportsOnceAndChangesNothing) {
    const Row& row = GetParam();
    {
        // The inner block ends the World, and with it all clean-up, before the last check for
        // reports.
        World world;
        Failing failing = row.setUp(world);
        // An ASSERT returns from the test at once, but the World is still destroyed and releases
        // what the set-up made.
        ASSERT_EQ(Reports::get().take(), std::vector<std::string>{}) << "the set-up itself failed";
        // Counted after the set-up, so a difference can only come from the failing call. An error
        // object that outlived its report would show up here too.
        const int32_t live = NvlInternal_LiveObjects();
        EXPECT_EQ(failing.call(), 0u) << "the failure value is 0 or NULL";
        expectReports({failing.report});
        EXPECT_EQ(NvlInternal_LiveObjects(), live) << "a failed call made or destroyed objects";
    }
    expectNoReport();  // the clean-up reported nothing
}

// Test names may hold only letters, digits and underscores, and must be unique. The index keeps
// them apart where the replacement makes them equal: "default width -5" and "default width +5"
// both become default_width__5.
std::string rowName(const ::testing::TestParamInfo<Row>& info) {
    std::string name = std::to_string(info.index) + "_";
    // The cast is needed because isalnum is undefined for a negative char.
    for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// Evaluates allRows once and copies the rows, so they last for the whole run.
INSTANTIATE_TEST_SUITE_P(Table, Misuse, ::testing::ValuesIn(allRows()), rowName);

// The default report is one line on standard error; ErrorForward gives the
// same line from inside a procedure.
TEST(DefaultReport, OneLineOnStandardError) {
    // A null procedure selects the default report. This is a plain TEST without the CoreTest
    // fixture, so it sets the procedure itself each time.
    ErrorSetHandler(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(SurfaceUnlock(0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "nvl: SurfaceUnlock: no surface (handle 0)\n");

    // The forwarding is checked inside the procedure, because the error handle is valid only while
    // the procedure runs.
    ErrorSetHandler([](ErrorHandle e) { EXPECT_EQ(ErrorForward(e), 1); });
    testing::internal::CaptureStderr();
    EXPECT_EQ(FormatBits(0x1236), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "nvl: FormatBits: handle 0x00001236 is unknown\n");

    ErrorSetHandler([](ErrorHandle) {});  // a procedure that forwards nothing silences the report
    // GoogleTest allows one capture of standard error at a time, so each one is read, which ends
    // it, before the next begins.
    testing::internal::CaptureStderr();
    EXPECT_EQ(FormatBits(0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ErrorSetHandler(nullptr);
    // The three reports above each had an error object, and none of them may be left.
    EXPECT_EQ(NvlInternal_LiveObjects(), 0);
}

}  // namespace
