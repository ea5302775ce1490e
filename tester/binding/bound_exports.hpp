// The operations the tester binds, and those it looks up at run time, by
// name, export number and the kinds of their parameters
// (bound_operations.def): the tester's binding and nvl-conform both take them
// from here.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace bound {

// A parameter: a handle of one kind, or a value.
enum class Kind { Value, Console, Format, Surface, Mode, Error };

// A handle kind as the library's reports name it ("console"); "value" for a value.
constexpr const char* kindName(Kind k) {
    switch (k) {
    case Kind::Value: return "value";
    case Kind::Console: return "console";
    case Kind::Format: return "format";
    case Kind::Surface: return "surface";
    case Kind::Mode: return "mode";
    case Kind::Error: return "error";
    }
    return "?";
}

struct Export {
    std::string_view name;  // a string literal's: null-terminated
    int number;
    std::span<const Kind> parameters;  // each parameter's kind, in order
};

namespace typed {

// The list read with a type of its own for each handle type (nvl.h's are all
// uint32_t), so that each parameter's type gives its kind. ErrorProcedure
// too, so that this header needs neither nvl.h nor Unit_Nuvela.hpp.
struct ConsoleHandle;
struct FormatHandle;
struct SurfaceHandle;
struct ModeHandle;
struct ErrorHandle;
struct ErrorProcedure;

template <class T>
inline constexpr Kind kKindOf = Kind::Value;
template <>
inline constexpr Kind kKindOf<ConsoleHandle> = Kind::Console;
template <>
inline constexpr Kind kKindOf<FormatHandle> = Kind::Format;
template <>
inline constexpr Kind kKindOf<SurfaceHandle> = Kind::Surface;
template <>
inline constexpr Kind kKindOf<ModeHandle> = Kind::Mode;
template <>
inline constexpr Kind kKindOf<ErrorHandle> = Kind::Error;

template <class Function>
struct Parameters;
template <class Result, class... Args>
struct Parameters<Result(Args...)> {
    static constexpr std::array<Kind, sizeof...(Args)> kinds{kKindOf<Args>...};
};

inline constexpr Export kBound[] = {
#define NVL_BOUND(result, name, number, parameters, ...) {#name, number, Parameters<void parameters>::kinds},
#include "bound_operations.def"
};

inline constexpr Export kOptional[] = {
#define NVL_BOUND(...)
#define NVL_OPTIONAL(result, name, number, parameters, ...) {#name, number, Parameters<void parameters>::kinds},
#include "bound_operations.def"
};

}  // namespace typed

using typed::kBound;
using typed::kOptional;

// The entry of the bound or optional operation `name`; no other name compiles.
consteval const Export& find(std::string_view name) {
    for (const Export& e : kBound)
        if (e.name == name) return e;
    for (const Export& e : kOptional)
        if (e.name == name) return e;
    throw "not an operation of bound_operations.def";
}

}  // namespace bound
