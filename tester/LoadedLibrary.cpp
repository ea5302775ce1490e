#include "LoadedLibrary.hpp"

#include <dlfcn.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "Unit_Nuvela.hpp"

namespace calllog {

LoadedLibrary loadedLibrary() {
    LoadedLibrary library;
    // The global scope's ConsoleCreate is the one the program was bound to at
    // start-up (-z now): whatever LD_LIBRARY_PATH, RUNPATH or the system's
    // directories made the loader pick.
    void* const bound = dlsym(RTLD_DEFAULT, "ConsoleCreate");
    Dl_info info{};
    if (!bound || dladdr(bound, &info) == 0 || !info.dli_fname) return library;
    library.path = info.dli_fname;
    const std::unique_ptr<char, decltype(&std::free)> real(realpath(info.dli_fname, nullptr), &std::free);
    if (real) library.resolved = real.get();
    return library;
}

int askLibraryVersion() {
    using VersionProc = int32_t (*)();
    const auto version = Unit_Nuvela::optional<VersionProc>("LibraryVersion");
    return version ? version() : -1;
}

std::string describe(const LoadedLibrary& library) {
    if (library.path.empty()) return "(the loader names no file for ConsoleCreate)";
    std::string text = library.resolved.empty() ? library.path : library.resolved;
    if (!library.resolved.empty() && library.resolved != library.path) text += " (loaded as " + library.path + ")";
    if (library.version >= 0) {
        const int v = library.version;
        text += ", version " + std::to_string(v / 10000) + '.' + std::to_string(v / 100 % 100) + '.' +
                std::to_string(v % 100);
    }
    return text;
}

}  // namespace calllog
