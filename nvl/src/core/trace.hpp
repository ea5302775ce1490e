// NVL_TRACE=1: one line per call on standard error, e.g.
//   nvl trace: SurfaceLock(0x0000001B) -> NULL [SurfaceLock: surface 0x0000001B is already locked]
// The environment is read once; when tracing is off a call costs one test of
// a flag and formats nothing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "nvl.h"

namespace nvl::trace {

bool enabled();

// A text as a C string literal: quoted, with \\, \", \n, \t, \r and \xHH
// escapes; "NULL" for a null pointer. At most `limit` bytes of the text are
// shown, followed by "..." when it is longer.
std::string quote(const char* text, size_t limit = 200);

// How each argument and result type is shown: handles and masks in hex,
// numbers in decimal, texts quoted, pointers as addresses.
void append(std::string& out, uint32_t value);
void append(std::string& out, int32_t value);
void append(std::string& out, const char* text);
void append(std::string& out, const void* pointer);
void append(std::string& out, ErrorProcedure procedure);

// Writes the line; `report` is the failed call's message, or null.
void line(const char* operation, const std::string& arguments, const std::string& result,
          const std::string* report);

// The line when there is no memory to make it: the operation's name only.
void lineWithoutMemory(const char* operation) noexcept;

// Writes the parts and a newline to standard error as one line among other
// threads' lines, without allocating.
void writeLine(std::initializer_list<std::string_view> parts) noexcept;

}  // namespace nvl::trace
