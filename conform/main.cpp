// nvl-conform: checks a libnvl against what the tester relies on and what
// nvl.h promises, one case per line, each in a child process of its own,
// observing consoles through an X server (its own Xvfb by default).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "Cases.hpp"
#include "Repro.hpp"
#include "XServer.hpp"

namespace {

// The group names in this text are for the reader only: main checks --group against
// conform::kGroups, so a new group has to be added in both places.
constexpr const char* kUsage =
    "usage: nvl-conform [--library FILE] [--group NAME]... [--case NAME]... [--junit FILE] [--expect FILE]\n"
    "                   [--timeout SECONDS] [--xvfb | --offscreen] [--no-fork] [--repro DIR] [--list]\n"
    "  --library FILE  the libnvl to check (default: libnvl.so.1 through the loader's search)\n"
    "  --group NAME    only this group (binding, lifecycle, misuse, queries, arguments, unchanged, errors,\n"
    "                  handles, pixels, keys, modes, threads, resources); repeatable\n"
    "  --case NAME     only this case (as --list names it); repeatable\n"
    "  --junit FILE    also write the outcomes as JUnit XML\n"
    "  --expect FILE   the cases known to fail, one name a line ('#' starts a comment): the run passes\n"
    "                  while only those fail, and says which of them pass now\n"
    "  --timeout S     seconds a case may take before it counts as hung (default 10; fractions allowed)\n"
    "  --xvfb          observe consoles on an Xvfb of nvl-conform's own (the default without DISPLAY)\n"
    "  --offscreen     no X server: consoles under SDL's offscreen driver, nothing observed\n"
    "  --no-fork       run the cases in this process (one case, under a debugger)\n"
    "  --repro DIR     write each failing case as a standalone C program into DIR (with nvl.h)\n"
    "  --list          print the cases, each with its tags, and exit\n";

// Exits with 2, the status main also returns for a library it cannot load; 1 is kept for
// unexpected failures. std::exit does not destroy main's locals, so main calls this only before it
// starts an Xvfb.
[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(stderr, "nvl-conform: %s\n%s", problem.c_str(), kUsage);
    std::exit(2);
}

// A variable set to the empty string counts as unset, so DISPLAY= leads to an Xvfb just as no
// DISPLAY does.
bool empty(const char* variable) {
    const char* value = std::getenv(variable);
    return !value || !*value;
}

// A word as the shell reads it back.
std::string shellWord(const std::string& word) {
    // An empty word fails this test on purpose: it has to come out as '' or the shell would drop
    // the argument.
    if (!word.empty() &&
        word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./:=+-,") ==
            std::string::npos)
        return word;
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (const char ch : word) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

std::string absolute(const std::string& file) {
    if (file.find('/') == std::string::npos || file[0] == '/') return file;  // a bare name: the loader's search
    // With a null buffer getcwd allocates the result itself, hence the free below. If it fails,
    // the relative path is returned unchanged.
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return file;
    // Only one leading "./" is dropped: in /home/u, "./build/libnvl.so.1" gives
    // "/home/u/build/libnvl.so.1", while "../x.so" keeps its dots.
    std::string out = std::string(cwd) + "/" + (file.rfind("./", 0) == 0 ? file.substr(2) : file);
    std::free(cwd);
    return out;
}

std::set<std::string> readExpect(const std::string& file) {
    std::ifstream in(file);
    if (!in) usage("cannot read " + file);
    std::set<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        // Without a '#', find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        const size_t a = line.find_first_not_of(" \t\r"), b = line.find_last_not_of(" \t\r");
        // Blank and comment-only lines leave a at npos and add nothing. The carriage return among
        // the trimmed characters lets files with CRLF line ends match too.
        if (a != std::string::npos) names.insert(line.substr(a, b - a + 1));
    }
    return names;
}

}  // namespace

// Works in a fixed order: options, choice of cases, a trial load of the library, the display
// environment, the cases, the report. Wrong options and an unusable library thus end the run
// before any case starts. It returns 0 when no case failed unexpectedly, 1 when one did, 2 when
// the run could not be set up or the JUnit file not written, and 128 plus the signal number when
// stopped.
int main(int argc, char** argv) {
    std::string library = "libnvl.so.1", junit, expectFile;
    std::set<std::string> groups, only;
    double timeout = 10;
    bool list = false, fork = true;
    enum class Display { Auto, Xvfb, Offscreen } display = Display::Auto;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i on to the value, so the loop does not read it again as an option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--library")
            library = value();
        else if (arg == "--group")
            groups.insert(value());
        else if (arg == "--case")
            only.insert(value());
        else if (arg == "--junit")
            junit = value();
        else if (arg == "--expect")
            expectFile = value();
        else if (arg == "--timeout") {
            // Named because end points into this string's buffer and is read after strtod returns.
            const std::string text = value();
            char* end = nullptr;
            timeout = std::strtod(text.c_str(), &end);
            // The first test catches text with no number, the second trailing text such as "10s".
            // !(timeout > 0) also refuses NaN, which timeout <= 0 would let through, and the upper
            // bound of one day refuses infinity.
            if (end == text.c_str() || *end || !(timeout > 0) || timeout > 86400)
                usage("--timeout takes a positive number of seconds, not " + text);
        } else if (arg == "--xvfb")
            display = Display::Xvfb;
        else if (arg == "--offscreen")
            display = Display::Offscreen;
        else if (arg == "--no-fork")
            fork = false;
        else if (arg == "--repro")
            conform::reproDirectory = value();
        else if (arg == "--list")
            list = true;
        else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else
            usage("unknown argument " + arg);
    }
    // A misspelt group would otherwise select no cases, and a run of no cases passes.
    for (const std::string& g : groups) {
        bool known = false;
        for (const char* k : conform::kGroups) known = known || g == k;
        if (!known) usage("no group " + g);
    }

    std::vector<conform::Case> all = conform::allCases(), cases;
    std::set<std::string> names;
    // Holds the names of all cases, not just the selected ones, so an --expect file for the full
    // set draws no warnings in a partial run. It must be filled before the loop below moves cases
    // out of all.
    for (const conform::Case& c : all) names.insert(c.name);
    for (const std::string& n : only)
        if (!names.count(n)) usage("no case " + n + " (--list names them)");
    // An empty set sets no limit; when both are given, a case must satisfy both. Selected cases
    // are moved, so all must not be read after this loop.
    for (conform::Case& c : all)
        if ((groups.empty() || groups.count(c.group)) && (only.empty() || only.count(c.name)))
            cases.push_back(std::move(c));
    // Comes after the selection, so --list honours --group and --case, and before the load, so it
    // needs no library.
    if (list) {
        for (const conform::Case& c : cases) {
            std::string tags;
            for (const std::string& t : c.tags) tags += (tags.empty() ? "" : " ") + t;
            std::printf("%s%s\n", c.name.c_str(), tags.empty() ? "" : (" [" + tags + "]").c_str());
        }
        return 0;
    }
    if (!fork && cases.size() != 1) usage("--no-fork runs one case: name it with --case");
    std::set<std::string> expected;
    if (!expectFile.empty()) {
        // An unknown name only draws a warning and does not change the exit status.
        expected = readExpect(expectFile);
        for (const std::string& n : expected)
            if (!names.count(n))
                std::fprintf(stderr, "nvl-conform: %s names no case: %s\n", expectFile.c_str(), n.c_str());
    }

    // A bare name goes through the loader's search; a path is taken as it is.
    if (library.find('/') == std::string::npos && access(library.c_str(), F_OK) == 0 && library != "libnvl.so.1")
        library = "./" + library;
    try {
        // This load only serves the checks and messages here: runCase is given the library's name,
        // not this object.
        const conform::Library lib = conform::load(library);
        if (lib.present == 0) {
            std::printf("nvl-conform: %s is not a libnvl: it exports none of the %zu operations\n", library.c_str(),
                        std::size(conform::kBound));
            return 2;
        }
        std::printf("nvl-conform: %s (%s)\n", library.c_str(), lib.path.c_str());
        if (!lib.missing.empty())
            std::printf(
                "nvl-conform: the library lacks %d of the %zu operations: cases that call them are not supported\n",
                int(std::size(conform::kBound)) - lib.present, std::size(conform::kBound));
    } catch (const std::exception& e) {
        std::printf("nvl-conform: cannot load %s: %s\n", library.c_str(), e.what());
        return 2;
    }
    // A relative path is made absolute so that the printed rerun commands work from any directory;
    // a bare name stays bare for the loader's search.
    const std::string rerunLibrary = shellWord(absolute(library));
    if (!conform::reproDirectory.empty()) {
        // absolute() leaves a name without a slash alone, so a bare directory gets "./" first:
        // "out" becomes "./out", then "/home/u/out".
        conform::reproDirectory =
            absolute(conform::reproDirectory.find('/') == std::string::npos ? "./" + conform::reproDirectory
                                                                            : conform::reproDirectory);
        // An existing directory is reused. Only the last component is created, so its parents must
        // exist.
        if (mkdir(conform::reproDirectory.c_str(), 0777) != 0 && errno != EEXIST)
            usage("--repro: cannot make " + conform::reproDirectory + ": " + std::strerror(errno));
        try {
            conform::writeReproHeader(conform::reproDirectory);
        } catch (const std::exception& e) {
            usage(std::string("--repro: ") + e.what());
        }
    }
    // How a failing case's program builds: nvl.h beside it, the library as
    // nvl-conform loaded it.
    const auto reproBuild = [&](const conform::Case& c) {
        const std::string dir = shellWord(conform::reproDirectory),
                          program = shellWord(conform::reproDirectory + "/" + c.name);
        const std::string lib = absolute(library);
        // -l: makes the linker search for that exact file name. A path is linked directly, and its
        // directory is added as an rpath so the program also finds the library when it runs:
        // /opt/nvl/libnvl.so.1 adds -Wl,-rpath,/opt/nvl.
        std::string link = lib.find('/') == std::string::npos ? "-l:" + lib : shellWord(lib);
        if (lib.find('/') != std::string::npos) link += " -Wl,-rpath," + shellWord(lib.substr(0, lib.rfind('/')));
        return "cc -std=c11 -I " + dir + " " + shellWord(conform::reproFile(c)) + " " + link + " -o " + program +
               " && " + program;
    };

    // Consoles are observed on an X server: the caller's ($DISPLAY) or one of
    // nvl-conform's own. Without either, SDL's offscreen driver, unobserved.
    const bool consoles = std::any_of(cases.begin(), cases.end(), [](const conform::Case& c) { return c.console; });
    // Stays null unless an Xvfb is started here; it has to live until the last case has run.
    std::unique_ptr<conform::OwnXServer> server;
    // No server is started when no selected case uses a console. --xvfb wins over a DISPLAY that
    // is already set.
    if (consoles && display != Display::Offscreen && (display == Display::Xvfb || empty("DISPLAY"))) {
        try {
            server = std::make_unique<conform::OwnXServer>("1280x1024x24");
            // Set in this process so that the case processes inherit it, which is why it comes
            // before any runCase.
            setenv("DISPLAY", server->display().c_str(), 1);
            std::printf("nvl-conform: consoles observed on an Xvfb of its own (DISPLAY=%s, 1280 x 1024)\n",
                        server->display().c_str());
        } catch (const std::exception& e) {
            // An Xvfb asked for by --xvfb is required, so its failure ends the run; one chosen by
            // default falls back to offscreen, and the changed display value leads into the block
            // below.
            if (display == Display::Xvfb) {
                std::printf("nvl-conform: --xvfb: %s\n", e.what());
                return 2;
            }
            std::printf("nvl-conform: no display, and %s: console cases run unobserved\n", e.what());
            display = Display::Offscreen;
        }
    } else if (consoles && display != Display::Offscreen) {
        std::printf("nvl-conform: consoles observed on DISPLAY=%s\n", std::getenv("DISPLAY"));
    }
    std::string consoleSkip;
    if (consoles && display == Display::Offscreen) {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        std::printf(
            "nvl-conform: console cases run under SDL's offscreen driver (SDL_VIDEODRIVER=offscreen); what "
            "consoles show and keys are not observed\n");
        // Tries once whether a console opens at all under this driver, run through runCase like a
        // real case.
        const conform::Case probe{"probe", "probe", true, {}, [](const conform::Library& l) {
                                      const FormatHandle f = l.FormatCreate(32, 0xFF0000, 0xFF00, 0xFF, 0);
                                      const ConsoleHandle c = l.ConsoleCreate();
                                      l.ConsoleOption(c, "windowed output");
                                      if (!l.ConsoleOpen(c, "nvl-conform", f, 0))
                                          throw conform::Failure{"open", "not open"};
                                  }};
        const conform::Outcome o = conform::runCase(probe, library, timeout);
        // Only the probe's own "not open" text, which must match the Failure above, leads to
        // skipping. If the probe ends in another way, such as a hang, the console cases still run
        // and report for themselves.
        if (o.kind == conform::Outcome::Failed && o.happened == "not open")
            consoleSkip = "the library opens no console under SDL_VIDEODRIVER=offscreen";
    } else if (consoles) {
        // The library shows its consoles there; SDL's driver is named so that a
        // driver set for other tests (offscreen) does not hide them.
        setenv("SDL_VIDEODRIVER", "x11", 1);
        unsetenv("WAYLAND_DISPLAY");
    }
    if (!consoleSkip.empty()) std::printf("nvl-conform: %s: console cases are skipped\n", consoleSkip.c_str());
    // Text still buffered when a child is forked would be copied into it and could be printed
    // twice; the loop flushes after each case for the same reason.
    std::fflush(stdout);

    conform::catchStopSignals();
    // outcomes and expectedToFail grow together, one entry per case in the order of cases, so
    // index i means the same case in all three. After a stop they cover only the first part of
    // cases.
    std::vector<conform::Outcome> outcomes;
    std::vector<bool> expectedToFail;
    size_t passed = 0, failed = 0, skipped = 0, failedAsExpected = 0;
    std::vector<std::string> nowPass;
    for (const conform::Case& c : cases) {
        // A stop is acted on here between cases; the totals and the JUnit file are still written
        // for what has run.
        if (conform::stopRequested()) break;
        conform::Outcome o;
        if (c.console && !consoleSkip.empty()) {
            o.kind = conform::Outcome::Skipped;
            o.note = consoleSkip;
        } else {
            o = conform::runCase(c, library, timeout, fork);
        }
        const bool known = expected.count(c.name) > 0;
        switch (o.kind) {
        case conform::Outcome::Passed:
            ++passed;
            std::printf("PASS %s%s\n", c.name.c_str(), o.note.empty() ? "" : ("  (" + o.note + ")").c_str());
            if (known) nowPass.push_back(c.name);
            break;
        case conform::Outcome::Failed:
            ++failed;
            // known adds 1 or 0, so this counts the failures named in the --expect file and never
            // exceeds failed.
            failedAsExpected += known;
            std::printf("FAIL %s: %s%s  -- rerun: nvl-conform --library %s --case %s\n", c.name.c_str(),
                        o.happened.c_str(), known ? " (expected)" : "", rerunLibrary.c_str(), c.name.c_str());
            break;
        case conform::Outcome::Skipped:
            ++skipped;
            std::printf("SKIP %s: %s\n", c.name.c_str(), o.note.c_str());
            break;
        }
        std::fflush(stdout);
        outcomes.push_back(std::move(o));
        expectedToFail.push_back(known);
    }
    const int stop = conform::stopRequested();
    // A last case whose note starts with "interrupted" has an outcome but counts as not run: with
    // 10 cases and 4 outcomes, the last interrupted, 10 - 4 + 1 = 7 are reported.
    if (stop)
        std::printf(
            "\nnvl-conform: stopped by SIG%s: %zu of %zu cases not run\n", sigabbrev_np(stop),
            cases.size() - outcomes.size() + (outcomes.empty() ? 0 : outcomes.back().note.rfind("interrupted", 0) == 0),
            cases.size());

    if (failed > 0) {
        std::printf("\nFailures (%zu):\n", failed);
        for (size_t i = 0; i < outcomes.size(); ++i)
            if (outcomes[i].kind == conform::Outcome::Failed) {
                std::printf(
                    "  %s%s\n    expected: %s\n    happened: %s\n    rerun:    nvl-conform --library %s --case %s\n",
                    cases[i].name.c_str(), expectedToFail[i] ? " (expected)" : "", outcomes[i].expected.c_str(),
                    outcomes[i].happened.c_str(), rerunLibrary.c_str(), cases[i].name.c_str());
                // The build command is printed only if the case's program is really there.
                if (!conform::reproDirectory.empty() && access(conform::reproFile(cases[i]).c_str(), F_OK) == 0)
                    std::printf("    repro:    %s\n", reproBuild(cases[i]).c_str());
            }
    }
    for (const std::string& n : nowPass) std::printf("now passes (expected to fail): %s\n", n.c_str());
    // Three failures, all expected, give 0; a fourth that is not gives 1. Cases that now pass do
    // not affect the status.
    int status = failed > failedAsExpected ? 1 : 0;
    if (!junit.empty()) {
        // Cut to the cases that have an outcome, so the three lists handed to writeJUnit are
        // equally long.
        const std::vector<conform::Case> run(cases.begin(), cases.begin() + long(outcomes.size()));
        try {
            conform::writeJUnit(junit, run, outcomes, expectedToFail);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "nvl-conform: %s\n", e.what());
            // Replaces even a 1, so a missing report is not taken for an ordinary test result.
            status = 2;
        }
    }
    if (skipped > 0) std::printf("%zu skipped\n", skipped);
    if (!expected.empty())
        std::printf("%zu passed, %zu failed (%zu of them expected)\n", passed, failed, failedAsExpected);
    else
        std::printf("%zu passed, %zu failed\n", passed, failed);
    std::fflush(stdout);
    // Ends the run's own Xvfb, if there is one, now that no case needs it.
    server.reset();
    // Follows the shell's convention, SIGINT (2) giving 130, and takes precedence over the status
    // worked out above.
    if (stop) return 128 + stop;
    return status;
}
