// Which libnvl this process runs on: the file the loader bound the
// operations to, as the loader found it and with every link resolved.
#pragma once

#include <string>

namespace calllog {

struct LoadedLibrary {
    std::string path;      // as the loader has it (may be a link or relative)
    std::string resolved;  // realpath of it; empty where it cannot be resolved
    // LibraryVersion()'s major*10000+minor*100+patch, or -1 where it was not
    // asked or the library does not offer it.
    int version = -1;
};

// The file that holds the ConsoleCreate the tester is bound to. Makes no
// library call.
LoadedLibrary loadedLibrary();

// Asks the library's optional LibraryVersion, where it offers one (a call
// into the library: the log makes it only when it is first opened).
int askLibraryVersion();

// "/usr/lib/x86_64-linux-gnu/libnvl.so.1.0.0" and, where they differ, the
// name it was loaded by, then the version where it is known:
//   /lib/libnvl.so.1.0.0 (loaded as /tmp/lib/libnvl.so.1), version 1.0.0
std::string describe(const LoadedLibrary& library);

}  // namespace calllog
