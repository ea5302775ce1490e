/*
 * Records a running case as a C program that makes the same calls and checks each answer.
 * startRepro() opens the file and swaps each operation the library has for a Thunk, which writes
 * the call, forwards it to the real function and then writes a check of the result and the number
 * of reports. reproReport() feeds that number and must be called from the error procedure. Maps
 * from handle values to variable names let later calls refer to earlier results. endRepro() closes
 * the program after a failed check, while endReproAfterCall() completes a file that stops at a
 * call.
 */
#include "Repro.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

namespace conform {

extern const char* const kNvlHeader;  // NvlHeader.cpp, made from nvl.h

namespace {

// What a parameter is, for writing it back: a handle (named by the
// variable that holds it), an error handle, a plain number, a text, the
// procedure.
enum class Param { Handle, Error, Int, Unsigned, Text, Procedure };
// What a result is, for the check after the call: a handle or pointer
// (zero or not, and kept in a variable), a value (exactly), a flag (zero
// or not), a text (NULL or not).
enum class Result { Handle, Pointer, Value, Flag, Text };

// `params` must match the real function's parameters in number and order, because Thunk uses each
// argument's position to look up how it is written.
struct Signature {
    const char* name;
    std::vector<Param> params;
    Result result;
};

using P = Param;
using R = Result;

// One row for each operation, expanded into the index, the signatures and the wrapping in
// startRepro(), so a new operation is added here once. The name must be that of the Library
// member. Lists with several parameters stand inside parentheses because the preprocessor splits
// macro arguments at commas, and braces do not stop it.
#define REPRO_OPERATIONS(X)                                                                                  \
    X(ConsoleCreate, {}, R::Handle)                                                                          \
    X(ConsoleDestroy, {P::Handle}, R::Value)                                                                 \
    X(ConsoleOption, (std::vector<P>{P::Handle, P::Text}), R::Value)                                         \
    X(ConsoleMode, (std::vector<P>{P::Handle, P::Int}), R::Handle)                                           \
    X(ConsoleOpen, (std::vector<P>{P::Handle, P::Text, P::Handle, P::Int}), R::Value)                        \
    X(ConsoleClose, {P::Handle}, R::Value)                                                                   \
    X(ConsoleUpdate, {P::Handle}, R::Value)                                                                  \
    X(ConsoleKey, {P::Handle}, R::Flag)                                                                      \
    X(ConsoleRead, {P::Handle}, R::Value)                                                                    \
    X(ConsoleWidth, {P::Handle}, R::Value)                                                                   \
    X(ConsoleHeight, {P::Handle}, R::Value)                                                                  \
    X(ErrorForward, {P::Error}, R::Value)                                                                    \
    X(ErrorText, {P::Error}, R::Text)                                                                        \
    X(ErrorSetHandler, {P::Procedure}, R::Value)                                                             \
    X(FormatCreate, (std::vector<P>{P::Int, P::Unsigned, P::Unsigned, P::Unsigned, P::Unsigned}), R::Handle) \
    X(FormatDestroy, {P::Handle}, R::Value)                                                                  \
    X(FormatRedMask, {P::Handle}, R::Value)                                                                  \
    X(FormatGreenMask, {P::Handle}, R::Value)                                                                \
    X(FormatBlueMask, {P::Handle}, R::Value)                                                                 \
    X(FormatAlphaMask, {P::Handle}, R::Value)                                                                \
    X(FormatBits, {P::Handle}, R::Value)                                                                     \
    X(FormatDirect, {P::Handle}, R::Flag)                                                                    \
    X(ModeValid, {P::Handle}, R::Flag)                                                                       \
    X(ModeFormat, {P::Handle}, R::Handle)                                                                    \
    X(SurfaceCreate, (std::vector<P>{P::Int, P::Int, P::Handle}), R::Handle)                                 \
    X(SurfaceDestroy, {P::Handle}, R::Value)                                                                 \
    X(SurfaceCopy, (std::vector<P>{P::Handle, P::Handle}), R::Value)                                         \
    X(SurfaceLock, {P::Handle}, R::Pointer)                                                                  \
    X(SurfaceUnlock, {P::Handle}, R::Value)                                                                  \
    X(SurfaceWidth, {P::Handle}, R::Value)                                                                   \
    X(SurfaceHeight, {P::Handle}, R::Value)

// Both this enum and kSignatures expand the same rows in the same order, so kConsoleCreate is 0
// and kSignatures[0] describes ConsoleCreate.
enum Index {
#define REPRO_INDEX(op, params, result) k##op,
    REPRO_OPERATIONS(REPRO_INDEX)
#undef REPRO_INDEX
};

const Signature kSignatures[] = {
#define REPRO_SIGNATURE(op, params, result) {#op, params, result},
    REPRO_OPERATIONS(REPRO_SIGNATURE)
#undef REPRO_SIGNATURE
};

// An argument as it was passed.
struct Arg {
    int64_t number = 0;
    std::string text;
    // Tells a NULL argument from an empty text, which otherwise look the same here.
    bool null = false;
};

// These overloads choose by the C type alone. An unsigned 0xFFFFFFF1 is kept as 4294967281 and a
// signed -1 stays -1; whether a number is a handle, a mask or a count comes from the signature.
Arg arg(uint32_t v) { return {int64_t(v), {}, false}; }
Arg arg(int32_t v) { return {int64_t(v), {}, false}; }
Arg arg(const char* v) { return {0, v ? v : "", v == nullptr}; }
Arg arg(ErrorProcedure v) { return {0, {}, v == nullptr}; }

// Null while nothing is being recorded. The wrappers stay in the library after endRepro() and then
// just forward their calls.
std::FILE* out = nullptr;
std::thread::id caseThread;
// Above 0 while this thread is inside a real library function. A call made at that point comes
// from the error procedure, and the written program would be wrong to make it again as a step of
// its own.
thread_local int depth = 0;
// Counted for each thread, so a report on another thread does not change the count expected for
// the call being written.
thread_local long reportCount = 0;
int calls = 0;
bool observedCheck = false;
bool skippedThreads = false, skippedNested = false;
// Handles of every kind share this map. An entry stays after its object is destroyed, so a case
// that passes a dead handle is written with the same variable; if the library gives the value out
// again, the newer variable replaces it.
std::map<uint32_t, std::string> handleNames;                   // value -> variable
std::map<uint32_t, std::pair<int32_t, int32_t>> surfaceSizes;  // surface -> width, height
// Pixel sizes are known just for formats made through a recorded FormatCreate. A surface in
// another format, such as one from ModeFormat, gets no entry, and emitPixels() then writes nothing
// for it.
std::map<uint32_t, int32_t> surfaceBytes, formatBytes;
std::map<uint32_t, std::pair<void*, std::string>> locked;  // surface -> memory, variable
ErrorHandle lastErrorSeen = 0;

std::string cString(const std::string& text) {
    std::string s = "\"";
    for (const unsigned char ch : text) {
        char esc[8];
        // Octal escapes end after three digits, while a C hex escape would also take in a
        // following letter such as B. A newline becomes \012. The question mark is escaped so that
        // no trigraph can form.
        if (ch < 0x20 || ch >= 0x7F || ch == '"' || ch == '\\' || ch == '?') {
            std::snprintf(esc, sizeof esc, "\\%03o", ch);
            s += esc;
        } else {
            s += char(ch);
        }
    }
    return s + "\"";
}

std::string number(int64_t v, bool hexadecimal) {
    char text[32];
    // Cut to 32 bits, the width of handles and masks: 0xFF0000 is written as 0xFF0000u.
    if (hexadecimal)
        std::snprintf(text, sizeof text, "0x%llXu", static_cast<unsigned long long>(uint64_t(v) & 0xFFFFFFFFu));
    else if (v == INT32_MIN)
        std::snprintf(text, sizeof text, "INT32_MIN");
    else
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
    return text;
}

// Flushed each time, so the file holds everything up to the current call even if the process dies
// inside it. `out` must be open.
void emit(const std::string& text) {
    std::fputs(text.c_str(), out);
    std::fflush(out);
}

std::string argument(Param p, const Arg& a) {
    switch (p) {
    case Param::Handle: {
        // Zero and values that no recorded call returned are written as plain numbers, which keeps
        // deliberately bad handles as they were.
        const auto it = handleNames.find(uint32_t(a.number));
        return a.number != 0 && it != handleNames.end() ? it->second : number(a.number, true);
    }
    case Param::Error:
        // The newest error handle becomes the written program's own `lastError`, since its value
        // may differ there. Older ones are written as numbers.
        return a.number != 0 && uint32_t(a.number) == lastErrorSeen ? "lastError" : number(a.number, true);
    case Param::Int: return number(a.number, false);
    case Param::Unsigned: return number(a.number, true);
    case Param::Text: return a.null ? "NULL" : cString(a.text);
    case Param::Procedure: return a.null ? "NULL" : "Procedure";
    }
    return "?";
}

// Writes the pixels the case put into a locked surface, before its unlock.
void emitPixels(uint32_t surface) {
    const auto it = locked.find(surface);
    const auto size = surfaceSizes.find(surface);
    const auto bytes = surfaceBytes.find(surface);
    if (it == locked.end() || size == surfaceSizes.end() || bytes == surfaceBytes.end()) return;
    // Rows are counted as packed, without padding: 64 x 48 pixels of 4 bytes give 12288 bytes.
    const size_t n = size_t(size->second.first) * size_t(size->second.second) * size_t(bytes->second);
    const auto* p = static_cast<const unsigned char*>(it->second.first);
    size_t last = n;
    while (last > 0 && p[last - 1] == 0) --last;  // the zeros a new surface has
    if (last == 0) return;
    // The limit is 4 MiB of pixel bytes. Each byte takes four characters in the file, so that much
    // is already about 16 MiB of text.
    if (last > (size_t(4) << 20)) {
        emit("  /* the " + std::to_string(last) + " bytes written into " + it->second.second +
             " are not written here */\n");
        return;
    }
    std::string text = "  memcpy(" + it->second.second + ", \"";
    text.reserve(text.size() + last * 4 + 64);
    char esc[8];
    // Each hex escape is followed by a backslash or a closing quote, so it cannot run on into the
    // next byte. The string is broken after every 64 bytes, but not after the last one: with
    // exactly 64 bytes there is no second piece.
    for (size_t i = 0; i < last; ++i) {
        std::snprintf(esc, sizeof esc, "\\x%02X", p[i]);
        text += esc;
        if (i % 64 == 63 && i + 1 < last) text += "\"\n         \"";
    }
    emit(text + "\", " + std::to_string(last) + ");\n");
}

template <int I, class F>
struct Thunk;

template <int I, class Ret, class... A>
struct Thunk<I, Ret(A...)> {
    static inline Ret (*real)(A...) = nullptr;

    static Ret call(A... a) {
        const Signature& sig = kSignatures[I];
        // Calls from other threads or from inside the error procedure are forwarded but not
        // written; the flags set below make endRepro() say so in the program.
        const bool written = depth == 0 && std::this_thread::get_id() == caseThread && out;
        if (depth > 0) skippedNested = true;
        if (depth == 0 && std::this_thread::get_id() != caseThread) skippedThreads = true;
        std::string var;
        if (written) {
            // The extra Arg at the end keeps the array from being empty for ConsoleCreate, which
            // takes no arguments.
            const Arg args[] = {arg(a)..., Arg{}};
            const int n = ++calls;
            // This has to come before the real unlock, while the locked memory may still be read,
            // and before the SurfaceUnlock line, so that the program fills the pixels while it
            // holds the lock too.
            if (I == kSurfaceUnlock) emitPixels(uint32_t(args[0].number));
            std::string line = "  reports = 0;\n  ";
            switch (sig.result) {
            case Result::Handle:
                var = "h" + std::to_string(n);
                line += "uint32_t " + var + " = ";
                break;
            case Result::Pointer:
                var = "p" + std::to_string(n);
                line += "void *" + var + " = ";
                break;
            case Result::Text:
                var = "t" + std::to_string(n);
                line += "const char *" + var + " = ";
                break;
            default:
                var = "r" + std::to_string(n);
                line += "int64_t " + var + " = ";
                break;
            }
            line += std::string(sig.name) + "(";
            for (size_t i = 0; i < sizeof...(A); ++i) line += (i ? ", " : "") + argument(sig.params[i], args[i]);
            // Written before the real call is made. If that call crashes or hangs, the file ends
            // with the call that did it, ready for endReproAfterCall().
            emit(line + ");\n");
        }
        // The procedure runs inside real() and raises reportCount through reproReport(), so the
        // difference afterwards is the number of reports during this call.
        const long before = reportCount;
        ++depth;
        const Ret r = real(a...);
        --depth;
        if (!written) return r;
        const long reports = reportCount - before;
        // Still this call's number, because calls nested in it do not raise `calls`.
        const int n = calls;
        std::string check = "  check(" + std::to_string(n) + ", \"" + sig.name + "\", ";
        // Handles, pointers and texts may have other values in another run, so they are compared
        // as zero or not: a third call that made a format gives check(3, "FormatCreate", h3 != 0,
        // 1, 0). Plain values must match exactly.
        switch (sig.result) {
        case Result::Handle:
        case Result::Pointer:
        case Result::Text:
        case Result::Flag: {
            int64_t v = 0;
            if constexpr (std::is_pointer_v<Ret>)
                v = r != nullptr;
            else
                v = r != 0;
            check += var + " != 0, " + std::to_string(v);
            break;
        }
        case Result::Value:
            // A pointer does not convert to int64_t this way, so this line must be left out when
            // Ret is a pointer or the template would not compile.
            if constexpr (!std::is_pointer_v<Ret>) check += var + ", " + std::to_string(int64_t(r));
            break;
        }
        emit(check + ", " + std::to_string(reports) + ");\n");
        if constexpr (!std::is_pointer_v<Ret>) {
            const Arg args[] = {arg(a)..., Arg{}};
            // Names are stored after the call's own line has been written, since the value is not
            // known before. A zero result is a failure and gets no name.
            if (sig.result == Result::Handle && r != 0) handleNames[uint32_t(r)] = var;
            // Rounds up to whole bytes: 32 bits give 4 and 15 bits give 2.
            if (I == kFormatCreate && r != 0) formatBytes[uint32_t(r)] = (int32_t(args[0].number) + 7) / 8;
            if (I == kSurfaceCreate && r != 0) {
                surfaceSizes[uint32_t(r)] = {int32_t(args[0].number), int32_t(args[1].number)};
                const auto f = formatBytes.find(uint32_t(args[2].number));
                if (f != formatBytes.end()) surfaceBytes[uint32_t(r)] = f->second;
            }
            // A failed unlock keeps the entry, so the pixels are written again before the next
            // attempt.
            if (I == kSurfaceUnlock && r != 0) locked.erase(uint32_t(args[0].number));
        } else {
            const Arg args[] = {arg(a)..., Arg{}};
            // Keeps the real memory together with the variable that holds it in the program, which
            // emitPixels() needs as source and as target. The casts let this branch compile for
            // operations that return const pointers as well.
            if (I == kSurfaceLock && r)
                locked[uint32_t(args[0].number)] = {const_cast<void*>(static_cast<const void*>(r)), var};
        }
        return r;
    }
};

// Ends inside main(), so the recorded calls become its body and endRepro() or endReproAfterCall()
// must add the return and the closing brace. The written check() leaves with status 0 at the first
// answer that differs.
const char* const kPrologue = R"c(
#define _POSIX_C_SOURCE 200809L
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "nvl.h"

static long reports;
static ErrorHandle lastError;

/* Each report, as nvl-conform's procedure takes it. */
static void Procedure(ErrorHandle error)
{
  const char *text = ErrorText(error);
  ++reports;
  lastError = error;
  fprintf(stderr, "report: %s\n", text ? text : "(ErrorText gave NULL)");
}

/* The library answered as it did under nvl-conform, or the failure does not
 * reproduce as it was. */
static void check(int call, const char *operation, int64_t got, int64_t want, long wantReports)
{
  if (got == want && reports == wantReports) return;
  fprintf(stderr, "call %d (%s) gave %" PRId64 " with %ld reports, under nvl-conform %" PRId64 " with %ld: "
                  "the failure does not reproduce as it was\n", call, operation, got, reports, want, wantReports);
  exit(0);
}

int main(void)
{
)c";

}  // namespace

// Runs on the thread that reports, and during the call, so that the wrapper sees the count rise
// before real() returns.
void reproReport(ErrorHandle error) {
    ++reportCount;
    lastErrorSeen = error;
}
void reproObserving(bool observed) { observedCheck = observed; }

// Call it on the case's thread before the case makes its first call, as calls from other threads
// are not written. It changes `library` in place and must do so once: a second pass would store a
// wrapper as its own `real`, and the call would never end.
void startRepro(Library& library, const std::string& file, const std::string& caseName) {
    out = std::fopen(file.c_str(), "w");
    if (!out) throw std::runtime_error("cannot write " + file + ": " + std::strerror(errno));
    caseThread = std::this_thread::get_id();
    emit("/* nvl-conform case " + caseName +
         ", written down as a program: the same calls on the case's\n"
         " * thread, each checked against what the library answered under nvl-conform.\n"
         " * Exit status 1: the failure reproduced at the same check; 0: the library answers\n"
         " * otherwise now. */" +
         kPrologue);
#define REPRO_WRAP(op, params, result)                                                 \
    if (library.op) {                                                                  \
        Thunk<k##op, std::remove_pointer_t<decltype(library.op)>>::real = library.op;  \
        library.op = &Thunk<k##op, std::remove_pointer_t<decltype(library.op)>>::call; \
    }
    REPRO_OPERATIONS(REPRO_WRAP)
#undef REPRO_WRAP
}

// Does nothing when no recording is open. The written program gets here just if each check before
// it matched, so its return 1 means that the whole sequence was reproduced.
void endRepro(const std::string& expected, const std::string& happened, bool observed) {
    if (!out) return;
    std::string text;
    if (skippedThreads) text += "  /* calls on the case's other threads are not written here */\n";
    if (skippedNested) text += "  /* calls made from inside the error procedure are not written here */\n";
    if (observed || observedCheck) {
        // NVL_REPRO_HOLD sets how many seconds the program keeps the window up; without it the
        // program waits 3.
        text +=
            "  /* nvl-conform read the console's window back from the X server here: look at it. */\n"
            "  sleep(getenv(\"NVL_REPRO_HOLD\") ? (unsigned) atoi(getenv(\"NVL_REPRO_HOLD\")) : 3u);\n";
    }
    // The texts are passed as arguments for %s, not put into the format string, so a percent sign
    // in them is printed as it is.
    text += "  fprintf(stderr, \"nvl-conform expected: %s\\n  and saw: %s\\n\", " + cString(expected) + ", " +
            cString(happened) + ");\n  return 1;\n}\n";
    emit(text);
    std::fclose(out);
    out = nullptr;
}

// Finishes a recording whose last line is a call without a check. It opens the file by name and
// appends, so it does not depend on `out` or on the process that wrote the calls. The program
// returns 0 here, because reaching this point means that the last call came back.
void endReproAfterCall(const std::string& file, const std::string& happened) {
    std::FILE* f = std::fopen(file.c_str(), "a");
    if (!f) return;
    const std::string text = "  /* nvl-conform: the call above " + happened +
                             " */\n  fprintf(stderr, \"the last call returned: " + "under nvl-conform it %s\\n\", " +
                             cString(happened) + ");\n  return 0;\n}\n";
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

// Puts the header next to the program, where its #include "nvl.h" finds it.
void writeReproHeader(const std::string& directory) {
    std::ofstream header(directory + "/nvl.h");
    header << kNvlHeader;
    // Tested after the write, so a file that could not be opened is caught here too.
    if (!header) throw std::runtime_error("cannot write " + directory + "/nvl.h");
}

}  // namespace conform
