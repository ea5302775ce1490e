#include "Library.hpp"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <stdexcept>

namespace conform {

#define CONFORM_COUNT(op) +1
static_assert(0 CONFORM_OPERATIONS(CONFORM_COUNT) == std::size(Unit_Nuvela::kExports),
              "every operation the tester binds is checked");
#undef CONFORM_COUNT

void* lookup(const Library& library, const char* name)
{
  return library.handle ? dlsym(library.handle, name) : nullptr;
}

Library load(const std::string& file)
{
  Library library;
  library.handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library.handle) {
    const char* why = dlerror();
    throw std::runtime_error(why ? why : "cannot load " + file);
  }
  link_map* map = nullptr;
  library.path = dlinfo(library.handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name ? map->l_name : file;
  if (char* real = realpath(library.path.c_str(), nullptr)) {
    library.path = real;
    std::free(real);
  }
#define CONFORM_RESOLVE(op)                                                   \
  library.op = reinterpret_cast<decltype(library.op)>(lookup(library, #op)); \
  if (!library.op && library.missing.empty()) library.missing = #op;           \
  library.present += library.op != nullptr;
  CONFORM_OPERATIONS(CONFORM_RESOLVE)
#undef CONFORM_RESOLVE
  library.ConsoleRead = reinterpret_cast<decltype(library.ConsoleRead)>(lookup(library, "ConsoleRead"));
  library.ErrorText = reinterpret_cast<decltype(library.ErrorText)>(lookup(library, "ErrorText"));
  return library;
}

}  // namespace conform
