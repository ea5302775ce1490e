// nvl-conform: checks a libnvl against what the tester relies on and what
// nvl.h promises, one case per line, each in a child process of its own.
//   nvl-conform [--library FILE] [--group NAME]... [--junit FILE] [--timeout S] [--list]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "Cases.hpp"

namespace {

constexpr const char* kUsage =
    "usage: nvl-conform [--library FILE] [--group NAME]... [--junit FILE] [--timeout SECONDS] [--list]\n"
    "  --library FILE  the libnvl to check (default: libnvl.so.1 through the loader's search)\n"
    "  --group NAME    only this group (binding, lifecycle, misuse, modes, threads, resources); repeatable\n"
    "  --junit FILE    also write the outcomes as JUnit XML\n"
    "  --timeout S     seconds a case may take before it counts as hung (default 10)\n"
    "  --list          print the cases and exit\n";

[[noreturn]] void usage(const std::string& problem)
{
  std::fprintf(stderr, "nvl-conform: %s\n%s", problem.c_str(), kUsage);
  std::exit(2);
}

bool empty(const char* variable)
{
  const char* value = std::getenv(variable);
  return !value || !*value;
}

}  // namespace

int main(int argc, char** argv)
{
  std::string library = "libnvl.so.1", junit;
  std::set<std::string> groups;
  int timeout = 10;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--library") library = value();
    else if (arg == "--group") groups.insert(value());
    else if (arg == "--junit") junit = value();
    else if (arg == "--timeout") timeout = std::atoi(value().c_str());
    else if (arg == "--list") list = true;
    else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else usage("unknown argument " + arg);
  }
  if (timeout <= 0) usage("--timeout takes a positive number of seconds");
  for (const std::string& g : groups) {
    bool known = false;
    for (const char* k : conform::kGroups) known = known || g == k;
    if (!known) usage("no group " + g);
  }

  std::vector<conform::Case> cases;
  for (conform::Case& c : conform::allCases())
    if (groups.empty() || groups.count(c.group)) cases.push_back(std::move(c));
  if (list) {
    for (const conform::Case& c : cases) std::printf("%s%s\n", c.name.c_str(), c.console ? " (console)" : "");
    return 0;
  }

  // A bare name goes through the loader's search; a path is taken as it is.
  if (library.find('/') == std::string::npos && access(library.c_str(), F_OK) == 0 && library != "libnvl.so.1")
    library = "./" + library;
  try {
    const conform::Library lib = conform::load(library);
    std::printf("nvl-conform: %s (%s)\n", library.c_str(), lib.path.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nvl-conform: cannot load %s: %s\n", library.c_str(), e.what());
    return 2;
  }

  // Console cases need a display; without one, SDL's offscreen driver,
  // where the library honours SDL_VIDEODRIVER.
  std::string consoleSkip;
  if (empty("DISPLAY") && empty("WAYLAND_DISPLAY") && empty("SDL_VIDEODRIVER")) {
    std::printf("nvl-conform: no display (DISPLAY and WAYLAND_DISPLAY are unset): console cases run under "
                "SDL's offscreen driver (SDL_VIDEODRIVER=offscreen)\n");
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    const conform::Case probe{"probe", "probe", true, [](const conform::Library& l) {
                                const FormatHandle f = l.FormatCreate(32, 0xFF0000, 0xFF00, 0xFF, 0);
                                const ConsoleHandle c = l.ConsoleCreate();
                                l.ConsoleOption(c, "windowed output");
                                if (!l.ConsoleOpen(c, "nvl-conform", f, 0)) throw conform::Failure{"open", "not open"};
                              }};
    const conform::Outcome o = conform::runCase(probe, library, timeout);
    if (o.kind == conform::Outcome::Failed && o.happened == "not open")
      consoleSkip = "no display, and the library opens no console under SDL_VIDEODRIVER=offscreen";
  } else if (!empty("SDL_VIDEODRIVER") && empty("DISPLAY") && empty("WAYLAND_DISPLAY")) {
    std::printf("nvl-conform: no display; console cases run under SDL_VIDEODRIVER=%s\n", std::getenv("SDL_VIDEODRIVER"));
  }
  if (!consoleSkip.empty()) std::printf("nvl-conform: %s: console cases are skipped\n", consoleSkip.c_str());
  std::fflush(stdout);

  std::vector<conform::Outcome> outcomes;
  size_t passed = 0, failed = 0, skipped = 0;
  for (const conform::Case& c : cases) {
    conform::Outcome o;
    if (c.console && !consoleSkip.empty()) {
      o.kind = conform::Outcome::Skipped;
      o.note = consoleSkip;
    } else {
      o = conform::runCase(c, library, timeout);
    }
    switch (o.kind) {
      case conform::Outcome::Passed:
        ++passed;
        std::printf("PASS %s%s\n", c.name.c_str(), o.note.empty() ? "" : ("  (" + o.note + ")").c_str());
        break;
      case conform::Outcome::Failed:
        ++failed;
        std::printf("FAIL %s: %s\n", c.name.c_str(), o.happened.c_str());
        break;
      case conform::Outcome::Skipped:
        ++skipped;
        std::printf("SKIP %s: %s\n", c.name.c_str(), o.note.c_str());
        break;
    }
    std::fflush(stdout);
    outcomes.push_back(std::move(o));
  }

  if (failed > 0) {
    std::printf("\nFailures (%zu):\n", failed);
    for (size_t i = 0; i < cases.size(); ++i)
      if (outcomes[i].kind == conform::Outcome::Failed)
        std::printf("  %s\n    expected: %s\n    happened: %s\n", cases[i].name.c_str(), outcomes[i].expected.c_str(),
                    outcomes[i].happened.c_str());
  }
  if (!junit.empty()) {
    try {
      conform::writeJUnit(junit, cases, outcomes);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "nvl-conform: %s\n", e.what());
      return 2;
    }
  }
  if (skipped > 0) std::printf("%zu skipped\n", skipped);
  std::printf("%zu passed, %zu failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
