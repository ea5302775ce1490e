// The libnvl under check, loaded at run time: the operations the tester
// binds, and those a library may or may not offer.
#pragma once

#include <string>

#include "Unit_Nuvela.hpp"
#include "nvl.h"

namespace conform {

// The operations of Unit_Nuvela::kExports.
#define CONFORM_OPERATIONS(X)                                                                        \
  X(ConsoleCreate) X(ConsoleDestroy) X(ConsoleOption) X(ConsoleMode) X(ConsoleOpen) X(ConsoleClose) \
  X(ConsoleUpdate) X(ConsoleKey) X(ConsoleWidth) X(ConsoleHeight) X(ErrorForward) X(ErrorSetHandler) \
  X(FormatCreate) X(FormatDestroy) X(FormatRedMask) X(FormatGreenMask) X(FormatBlueMask)            \
  X(FormatAlphaMask) X(FormatBits) X(FormatDirect) X(ModeValid) X(ModeFormat) X(SurfaceCreate)       \
  X(SurfaceDestroy) X(SurfaceCopy) X(SurfaceLock) X(SurfaceUnlock) X(SurfaceWidth) X(SurfaceHeight)

struct Library {
#define CONFORM_POINTER(op) decltype(&::op) op = nullptr;
  CONFORM_OPERATIONS(CONFORM_POINTER)
#undef CONFORM_POINTER
  decltype(&::ConsoleRead) ConsoleRead = nullptr;
  decltype(&::ErrorText) ErrorText = nullptr;

  void* handle = nullptr;
  std::string path;  // the file the loader found
  std::string missing;  // the first operation of the tester's it lacks
  int present = 0;      // how many of the tester's it exports
};

// Loads `file` (a bare name goes through the loader's search) and looks up
// every operation. Throws std::runtime_error with the loader's message when
// the file does not load.
Library load(const std::string& file);

// The address of operation `name` in `library`, null where it is absent.
void* lookup(const Library& library, const char* name);

}  // namespace conform
