// X errors under a console (with-xvfb.sh, SDL's x11 driver). Xlib's default
// error handler ends the process from inside the call that met the error;
// on the library's own connection an error instead fails the engine's work
// that met it (or is dropped between calls), while errors on the program's
// own connections still reach the program's handler.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "display/display.hpp"

#include <X11/Xlib.h>  // last: its macros (None, Bool) clash with gtest's names

namespace display = nvl::display;

namespace {

int programErrors = 0;
int programHandler(Display*, XErrorEvent*) {
    ++programErrors;
    return 0;
}

TEST(XErrors, OnTheLibrarysConnectionTheyFailTheCallAndEndNoProcess) {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (!std::getenv("DISPLAY") || !driver || std::strcmp(driver, "x11") != 0) GTEST_SKIP() << "run under with-xvfb.sh";
    // The program's handler, installed before the library starts its video.
    XSetErrorHandler(programHandler);
    display::WindowOptions o;
    o.title = "x errors";
    o.width = 32;
    o.height = 24;
    o.fullscreen = false;
    nvl::Failure reason;
    auto window = display::Window::open(o, reason);
    ASSERT_TRUE(window) << reason.reason();

    nvl::Failure refused;
    ASSERT_TRUE(display::provokeXError(true, refused));
    EXPECT_EQ("the X server refused request 42.0: BadValue (integer parameter out of range for operation) (error 2)",
              refused.reason());
    nvl::Failure dropped;
    ASSERT_TRUE(display::provokeXError(false, dropped)) << "the process goes on";
    EXPECT_FALSE(dropped) << dropped.reason();
    EXPECT_EQ(0, programErrors) << "the library's errors are its own";

    // The window still works.
    const std::vector<uint8_t> frame(32 * 24 * 4, 0x40);
    window->present(frame.data());
    std::vector<uint32_t> shown;
    ASSERT_TRUE(window->lastShown(shown));
    EXPECT_EQ(std::vector<uint32_t>(32 * 24, 0x404040), shown);

    // An error on a connection of the program's own, on its own thread.
    Display* mine = XOpenDisplay(nullptr);
    ASSERT_NE(nullptr, mine);
    XSetInputFocus(mine, None, 99, CurrentTime);
    XSync(mine, False);
    EXPECT_EQ(1, programErrors) << "the program's handler got its own connection's error";
    XCloseDisplay(mine);
    window.reset();
}

}  // namespace
