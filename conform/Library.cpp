/*
 * Opens the library with dlopen, records the resolved path of the file found, and fills one typed
 * pointer per entry of bound_operations.def. An operation the library lacks stays null and does
 * not stop the load.
 */
#include "Library.hpp"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <stdexcept>

namespace conform {

void* lookup(const Library& library, const char* name) {
    // A null handle must not reach dlsym, where it can mean the global search scope.
    return library.handle ? dlsym(library.handle, name) : nullptr;
}

Library load(const std::string& file) {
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
// Counts exported operations and keeps the first absent name.
#define NVL_BOUND(result, op, ...)                                             \
    library.op = reinterpret_cast<decltype(library.op)>(lookup(library, #op)); \
    if (!library.op && library.missing.empty()) library.missing = #op;         \
    library.present += library.op != nullptr;
#define NVL_OPTIONAL(result, op, ...) library.op = reinterpret_cast<decltype(library.op)>(lookup(library, #op));
#include "bound_operations.def"
    return library;
}

}  // namespace conform
