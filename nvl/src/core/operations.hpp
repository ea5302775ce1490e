// The kinds that operations.def names, as C++ types, and the macros that
// expand an operation's argument kinds, for the code that expands the list.
#pragma once

#include <type_traits>

#include "nvl.h"

namespace nvl::kind {

// A handle argument or result; `name` is the kind as reports name it.
template <class Handle>
struct HandleKind {
    using type = Handle;
    static constexpr bool handle = true;
};
struct Console : HandleKind<ConsoleHandle> { static constexpr const char* name = "console"; };
struct Format : HandleKind<FormatHandle> { static constexpr const char* name = "format"; };
struct Surface : HandleKind<SurfaceHandle> { static constexpr const char* name = "surface"; };
struct Mode : HandleKind<ModeHandle> { static constexpr const char* name = "mode"; };
struct Error : HandleKind<ErrorHandle> { static constexpr const char* name = "error"; };

template <class T>
struct ValueKind {
    using type = T;
    static constexpr bool handle = false;
};
struct Status : ValueKind<int32_t> {};         // 1 done, 0 failed
struct Flag : ValueKind<int32_t> {};           // 1 or 0, an answer
struct Key : ValueKind<int32_t> {};            // a key code, 0 for none
struct Size : ValueKind<int32_t> {};           // a width or height in pixels
struct Index : ValueKind<int32_t> {};          // a display mode's place in the list
struct Pages : ValueKind<int32_t> {};          // a console's back buffers
struct Bits : ValueKind<int32_t> {};           // bits per pixel
struct Mask : ValueKind<uint32_t> {};          // a channel's bits in a pixel
struct Option : ValueKind<const char*> {};     // a console option's text
struct Title : ValueKind<const char*> {};      // a window title
struct Text : ValueKind<const char*> {};       // a text the library hands out
struct Pixels : ValueKind<void*> {};           // a locked surface's memory
struct Version : ValueKind<int32_t> {};        // major * 10000 + minor * 100 + patch
struct Procedure : ValueKind<ErrorProcedure> {};

// The C function type of an operation with these result and argument kinds.
template <class Result, class... Args>
using Signature = typename Result::type(typename Args::type...);

}  // namespace nvl::kind

// NVL_FOR_ARGS(M, kinds...): M(kind, position) for each kind (positions from
// 1), separated by commas; at most six kinds.
#define NVL_KIND(k, i) ::nvl::kind::k
#define NVL_PARAM(k, i) ::nvl::kind::k::type a##i
#define NVL_ARG(k, i) a##i

#define NVL_FOR_ARGS(M, ...) NVL_FOR_ARGS_CAT(NVL_FOR_ARGS_, NVL_FOR_ARGS_COUNT(__VA_ARGS__))(M __VA_OPT__(, ) __VA_ARGS__)
#define NVL_FOR_ARGS_COUNT(...) NVL_FOR_ARGS_PICK(_ __VA_OPT__(, ) __VA_ARGS__, 6, 5, 4, 3, 2, 1, 0)
#define NVL_FOR_ARGS_PICK(_, a, b, c, d, e, f, n, ...) n
#define NVL_FOR_ARGS_CAT(a, b) NVL_FOR_ARGS_CAT2(a, b)
#define NVL_FOR_ARGS_CAT2(a, b) a##b
#define NVL_FOR_ARGS_0(M)
#define NVL_FOR_ARGS_1(M, a) M(a, 1)
#define NVL_FOR_ARGS_2(M, a, b) M(a, 1), M(b, 2)
#define NVL_FOR_ARGS_3(M, a, b, c) M(a, 1), M(b, 2), M(c, 3)
#define NVL_FOR_ARGS_4(M, a, b, c, d) M(a, 1), M(b, 2), M(c, 3), M(d, 4)
#define NVL_FOR_ARGS_5(M, a, b, c, d, e) M(a, 1), M(b, 2), M(c, 3), M(d, 4), M(e, 5)
#define NVL_FOR_ARGS_6(M, a, b, c, d, e, f) M(a, 1), M(b, 2), M(c, 3), M(d, 4), M(e, 5), M(f, 6)
