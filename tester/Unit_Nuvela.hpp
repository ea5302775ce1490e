// Unit_Nuvela: the operations of the Nuvela pixel-console library that the
// tester calls, with the handle types they pass. The library is linked at
// load time (libnvl.so.1); the export number of each operation is kept
// beside its declaration and in kExports, and a test (tester_binding_test) holds
// both against the library's list of operations and its public header.
#pragma once

#include <cstdint>
#include <dlfcn.h>

#include <string_view>

#include "bound_exports.hpp"

extern "C" {

using ConsoleHandle = uint32_t;
using FormatHandle = uint32_t;
using SurfaceHandle = uint32_t;
using ModeHandle = uint32_t;
using ErrorHandle = uint32_t;

// Called by the library once per failing call, from inside that call.
typedef void (*ErrorProcedure)(ErrorHandle error);

ConsoleHandle ConsoleCreate(void);                                                                    /* 30 */
int32_t ConsoleDestroy(ConsoleHandle console);                                                        /* 31 */
int32_t ConsoleOption(ConsoleHandle console, const char* option);                                     /* 33 */
ModeHandle ConsoleMode(ConsoleHandle console, int32_t index);                                         /* 34 */
int32_t ConsoleOpen(ConsoleHandle console, const char* title, FormatHandle format, int32_t pages);    /* 36 */
int32_t ConsoleClose(ConsoleHandle console);                                                          /* 39 */
int32_t ConsoleUpdate(ConsoleHandle console);                                                         /* 42 */
int32_t ConsoleKey(ConsoleHandle console);                                                            /* 44 */
int32_t ConsoleWidth(ConsoleHandle console);                                                          /* 60 */
int32_t ConsoleHeight(ConsoleHandle console);                                                         /* 61 */
int32_t ErrorForward(ErrorHandle error);                                                              /* 89 */
int32_t ErrorSetHandler(ErrorProcedure procedure);                                                    /* 93 */
FormatHandle FormatCreate(int32_t bits, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha); /* 96 */
int32_t FormatDestroy(FormatHandle format);                                                           /* 97 */
uint32_t FormatRedMask(FormatHandle format);                                                          /* 98 */
uint32_t FormatGreenMask(FormatHandle format);                                                        /* 99 */
uint32_t FormatBlueMask(FormatHandle format);                                                         /* 100 */
uint32_t FormatAlphaMask(FormatHandle format);                                                        /* 101 */
int32_t FormatBits(FormatHandle format);                                                              /* 102 */
int32_t FormatDirect(FormatHandle format);                                                            /* 104 */
int32_t ModeValid(ModeHandle mode);                                                                   /* 119 */
FormatHandle ModeFormat(ModeHandle mode);                                                             /* 122 */
SurfaceHandle SurfaceCreate(int32_t width, int32_t height, FormatHandle format);                      /* 134 */
int32_t SurfaceDestroy(SurfaceHandle surface);                                                        /* 135 */
int32_t SurfaceCopy(SurfaceHandle surface, ConsoleHandle console);                                    /* 136 */
void* SurfaceLock(SurfaceHandle surface);                                                             /* 138 */
int32_t SurfaceUnlock(SurfaceHandle surface);                                                         /* 139 */
int32_t SurfaceWidth(SurfaceHandle surface);                                                          /* 150 */
int32_t SurfaceHeight(SurfaceHandle surface);                                                         /* 151 */

}  // extern "C"

// A locked surface's memory: 32-bit pixels 0x00RRGGBB, row-major, rows
// exactly the surface's width apart.
using PixelBuffer = uint32_t;

namespace Unit_Nuvela {

using Export = bound::Export;

// Every operation the tester binds, by export number (binding/bound_operations.def).
inline constexpr const auto& kExports = bound::kBound;

// Operations of the library's that the handlers do not call. A library may
// lack them, so they are looked up at run time, never bound at load time.
inline constexpr const auto& kOptionalExports = bound::kOptional;

using ErrorTextProc = const char* (*)(ErrorHandle error);

// The optional operation `name` of the libnvl this process loaded, or null
// where that library does not offer it.
template <class Procedure>
Procedure optional(const char* name) {
    return reinterpret_cast<Procedure>(dlsym(RTLD_DEFAULT, name));
}

}  // namespace Unit_Nuvela
