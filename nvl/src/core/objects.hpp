// The objects behind the handles. Each keeps what it needs by value (a
// surface or console keeps its own copy of the format it was made with), so
// destroying one object never changes another.
#pragma once

// The display engine and the pixel conversion work on pixel formats alone
// (nvl/CMakeLists.txt compiles them with NVL_NO_OBJECTS).
#ifdef NVL_NO_OBJECTS
#error "the display engine and the pixel conversion know nothing of the library's objects"
#endif

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "display/display.hpp"
#include "pixel_format.hpp"

namespace nvl {

// What a handle names; the handle's low three bits.
enum class Kind : uint32_t { Console = 1, Format = 2, Surface = 3, Mode = 4, Error = 5 };

struct Format {
    static constexpr Kind kind = Kind::Format;
    PixelFormat format;
    uint32_t ownerMode = 0;  // the display mode it describes, 0 if made by FormatCreate
};

// Pixel memory of a surface: 64-byte aligned, freed by the aligned delete.
struct AlignedDelete {
    void operator()(std::byte* p) const;
};
using PixelMemory = std::unique_ptr<std::byte[], AlignedDelete>;
constexpr size_t kPixelAlignment = 64;

struct Surface {
    static constexpr Kind kind = Kind::Surface;
    // Held while its pixels are read by SurfaceCopy and while it is locked
    // (see registry.hpp on the order of locks).
    std::mutex work;
    int32_t width = 0, height = 0;
    PixelFormat format;
    PixelMemory pixels;
    bool locked = false;  // guarded by the registry's mutex

    size_t stride() const { return size_t(width) * size_t(format.bytesPerPixel()); }
};

struct Console {
    static constexpr Kind kind = Kind::Console;
    enum class State { Closed, Opening, Open };

    // Held while its back buffer is written (SurfaceCopy) or handed to the
    // window (ConsoleUpdate); `window`, `back`, `format` and the open size
    // change only with it held as well as the registry's mutex, so pixel
    // work that holds it may use them without the registry's mutex. The
    // rest is guarded by the registry's mutex alone.
    std::mutex work;

    // Options, applied at the next open (title and layout come with it).
    display::WindowOptions options;
    // "frame rate N": updates at most N a second (0: as fast as they come),
    // from the next ConsoleUpdate on, open or not.
    int32_t frameRate = 0;
    // When a paced ConsoleUpdate may hand its frame over next.
    std::chrono::steady_clock::time_point nextUpdate{};

    State state = State::Closed;
    // Set while open. Shared so that a test hook waiting on the window keeps
    // it alive while another thread closes the console.
    std::shared_ptr<display::Window> window;
    PixelFormat format;           // the format it was opened in
    int32_t openWidth = 0, openHeight = 0;
    bool openVsync = false;       // "vsync" was set when it opened
    std::vector<std::byte> back;  // the back buffer, in `format`, rows openWidth pixels apart
    // Where the back buffer's pixels are. Where the window takes frames in
    // the console's format, SurfaceCopy writes them straight into the
    // window's next frame and ConsoleUpdate hands that over without a copy.
    // Guarded like `back`.
    enum class Back {
        Own,   // in `back`
        Next,  // in the window's next frame (Window::nextFrame)
        Shown  // in the frame last handed to the window
    };
    Back backIn = Back::Own;

    // Display modes, listed at the first ConsoleMode(); then one handle per
    // mode and one "end" handle past the last.
    bool modesListed = false;
    std::vector<uint32_t> modeHandles;
    uint32_t endMode = 0;
};

struct Mode {
    static constexpr Kind kind = Kind::Mode;
    uint32_t console = 0;
    bool valid = false;  // false for the "end" mode past the last
    display::Mode mode;
    uint32_t format = 0;  // made at the first ModeFormat(), owned by the mode
};

struct Error {
    static constexpr Kind kind = Kind::Error;
    std::string message;  // "<Operation>: <reason>"
};

}  // namespace nvl
