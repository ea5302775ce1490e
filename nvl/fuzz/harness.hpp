// The library's operations, each made as one checked call (checks.hpp) and
// held to the model (model.hpp): the arguments decide what the call must do,
// its results must be what the model predicts, and the model follows what
// the call did. The driver (driver.cpp) chooses the calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "checks.hpp"
#include "model.hpp"
#include "nvl.h"

namespace nvl_fuzz {

// Keep every input cheap: opening a console creates an SDL window and a
// surface is filled and verified over its whole extent on every lock.
constexpr int kMaxConsoles = 3;  // live at once
constexpr int kMaxOpenAtOnce = 2;
constexpr int kMaxOpensPerInput = 4;
constexpr int64_t kMaxConsolePixels = 1 << 18;  // larger consoles are not opened
constexpr int kMaxFormats = 12;
constexpr int kMaxSurfaces = 6;
constexpr int64_t kMaxSurfaceBytes = 1 << 20;
constexpr size_t kMaxKeysModelled = 8;  // the library's queue bound is its own

enum class Query { Red, Green, Blue, Alpha, Bits, Direct };

class Harness {
public:
    // Installs the harness's error procedure.
    void init();
    const Model& model() const { return model_; }

    // An input starts and ends: at its end everything it made is destroyed,
    // and the library must hold no more objects than at its start.
    void startInput();
    void endInput();

    // What the error procedure does while the error is live (the driver
    // reads it from the input).
    std::function<void(ErrorHandle)> whileReported;
    void handleError(ErrorHandle e);

    // Operations, by object kind (harness_console.cpp, harness_format.cpp,
    // harness_surface.cpp, harness.cpp). Calls the caps rule out are not made.
    ConsoleHandle consoleCreate();
    void consoleDestroy(ConsoleHandle c);
    void consoleOption(ConsoleHandle c, const char* text);
    ModeHandle consoleMode(ConsoleHandle c, int32_t index);
    void consoleOpen(ConsoleHandle c, const char* title, FormatHandle f, int32_t pages);
    void consoleClose(ConsoleHandle c);
    void consoleUpdate(ConsoleHandle c);
    void consoleKey(ConsoleHandle c);
    void consoleRead(ConsoleHandle c);
    void consoleSize(ConsoleHandle c, bool width);
    void injectKey(ConsoleHandle c, int32_t code);
    void shownFrame(ConsoleHandle c, int32_t capacity);

    void forwardError(ErrorHandle e);
    void errorText(ErrorHandle e);
    void setHandler(bool install);

    FormatHandle formatCreate(int32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a);
    void formatDestroy(FormatHandle f);
    void formatQuery(FormatHandle f, Query which);
    void modeValid(ModeHandle m);
    void modeFormat(ModeHandle m);

    SurfaceHandle surfaceCreate(int32_t w, int32_t h, FormatHandle f);
    void surfaceDestroy(SurfaceHandle s);
    void surfaceCopy(SurfaceHandle s, ConsoleHandle c);
    void surfaceLock(SurfaceHandle s, uint8_t how);
    void surfaceUnlock(SurfaceHandle s);
    void surfaceSize(SurfaceHandle s, bool width);
    void libraryVersion();
    // Writes again into the `pick`th locked surface, if one is locked.
    void writeLocked(uint8_t pick, uint8_t how);

private:
    int32_t liveObjects();
    void cleanup();
    const char* reportText(const Frame& f, ErrorHandle e);
    void checkFramesShown(ConsoleHandle c, int32_t shown);
    void checkShownPixels(ConsoleHandle c, const std::vector<uint32_t>& out);
    FormatInfo describe(FormatHandle f);
    FormatInfo checkedModeFormat(ModeHandle m, FormatHandle f);
    void writePixels(SurfaceInfo& si, uint8_t how);
    void verifyPixels(SurfaceHandle s, const SurfaceInfo& si);

    Model model_;
    Checker calls_;
    std::thread::id mainThread_;
    int opensThisInput_ = 0;
    int32_t liveAtStart_ = 0;
};

}  // namespace nvl_fuzz
