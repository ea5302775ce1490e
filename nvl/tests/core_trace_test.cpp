// NVL_TRACE=1: one line per call on standard error. The library reads the
// variable once, at its first call, so this program sets it before any.
#include <cstdlib>
#include <sstream>

#include "console_options.hpp"
#include "core_support.hpp"

using namespace coretest;

namespace {

// This lambda runs while the program's globals are initialized, so the variable is set before
// gtest enters the first test. The outcome is kept because nothing can be asserted at that point;
// the test asserts it instead.
const bool kTraceOn = [] { return setenv("NVL_TRACE", "1", 1) == 0; }();

// A newline that ends the text adds no empty last element, so the size of the result is the number
// of lines written.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// No error procedure is installed here, so a failing call writes two lines: its default report
// while it runs, then its trace line, which repeats the message in brackets after the result.
TEST(Trace, OneLinePerCallWithArgumentsResultAndReport) {
    ASSERT_TRUE(kTraceOn);
    testing::internal::CaptureStderr();
    FormatHandle f = FormatCreate(32, kRed, kGreen, kBlue, 0);
    ConsoleHandle c = ConsoleCreate();
    ConsoleOption(c, "say \"hi\"\n\t\x01\\");
    ConsoleOption(c, nullptr);
    ModeValid(0);
    SurfaceHandle s = SurfaceCreate(2, 3, f);
    void* p = SurfaceLock(s);
    SurfaceUnlock(s);
    SurfaceDestroy(s);
    ConsoleDestroy(c);
    FormatDestroy(f);
    // The option text holds a quote, a newline, a tab, a control byte and a backslash. The message
    // must show each one escaped; a raw newline would split the report over two lines.
    const std::string unknown = std::string("ConsoleOption: unknown option \"say \\\"hi\\\"\\n\\t\\x01\\\\\"") +
                                " (known: " + nvl::knownConsoleOptions() + ")";
    std::ostringstream pointer;
    pointer << p;
    EXPECT_EQ(lines(testing::internal::GetCapturedStderr()),
              (std::vector<std::string>{
                  "nvl trace: FormatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0x00000000) -> " + hex(f),
                  "nvl trace: ConsoleCreate() -> " + hex(c),
                  "nvl: " + unknown,  // the default report, from inside the call
                  "nvl trace: ConsoleOption(" + hex(c) + ", \"say \\\"hi\\\"\\n\\t\\x01\\\\\") -> 0 [" + unknown + "]",
                  "nvl: ConsoleOption: no option text (NULL)",
                  "nvl trace: ConsoleOption(" + hex(c) + ", NULL) -> 0 [ConsoleOption: no option text (NULL)]",
                  "nvl trace: ModeValid(0x00000000) -> 0",
                  "nvl trace: SurfaceCreate(2, 3, " + hex(f) + ") -> " + hex(s),
                  "nvl trace: SurfaceLock(" + hex(s) + ") -> " + pointer.str(),
                  "nvl trace: SurfaceUnlock(" + hex(s) + ") -> 1",
                  "nvl trace: SurfaceDestroy(" + hex(s) + ") -> 1",
                  "nvl trace: ConsoleDestroy(" + hex(c) + ") -> 1",
                  "nvl trace: FormatDestroy(" + hex(f) + ") -> 1",
              }));
}

// Calls made by the error procedure are traced inside the failing call's line.
TEST(Trace, NestedCallsComeFirst) {
    testing::internal::CaptureStderr();
    ErrorSetHandler([](ErrorHandle e) { ErrorText(e); });
    SurfaceLock(0);
    // Puts the default route back. The other test expects default reports and would miss them if
    // it ran after this one with a procedure still installed.
    ErrorSetHandler(nullptr);
    auto got = lines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(got.size(), 4u);
    EXPECT_TRUE(got[0].starts_with("nvl trace: ErrorSetHandler(0x")) << got[0];
    EXPECT_TRUE(got[1].starts_with("nvl trace: ErrorText(0x")) << got[1];
    EXPECT_TRUE(got[1].ends_with(") -> \"SurfaceLock: no surface (handle 0)\"")) << got[1];
    EXPECT_EQ(got[2], "nvl trace: SurfaceLock(0x00000000) -> NULL [SurfaceLock: no surface (handle 0)]");
    EXPECT_EQ(got[3], "nvl trace: ErrorSetHandler(NULL) -> 1");
}

}  // namespace
