/*
 * Runs each case's body in a forked child and builds one Outcome from three sources: the record
 * the child writes to a pipe, its wait status, and a shared page that names the check in progress.
 * The child writes its record once, after the body has returned or thrown. The parent gathers it
 * until the child is reaped, the deadline passes or a stop signal comes. Without fork, the same
 * record goes through a pipe within this process. The pipe's descriptor, the remark, the page and
 * the stop signal are globals of the process, so cases must run one after another.
 */
#include "Runner.hpp"

#include "Repro.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace conform {
namespace {

// The child's end of the result pipe, and the remark it collects.
int resultFd = -1;
// The unforked path clears this before each case, because there the cases share one process.
std::string childNote;

// A page shared with the parent, holding the check in progress: it outlives
// a child that crashes or hangs.
constexpr size_t kExpectingSize = 4096;
// Null except during a forked runCase, which makes expecting() do nothing in an unforked run.
char* expectingPage = nullptr;

// write may take only part of the text, so each turn goes on from the count already written.
void writeAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

// One record: kind, then fields, each ended by a unit separator.
void sendResult(char kind, std::initializer_list<std::string> fields) {
    // Expected "a" and happened "b" become the bytes F, a, 0x1F, b, 0x1F. The separator also
    // follows the last field, since decode takes a field only when it finds one. A field must not
    // hold 0x1F itself, or it would be split there.
    std::string record(1, kind);
    for (const std::string& f : fields) (record += f) += '\x1f';
    writeAll(resultFd, record);
}

// volatile sig_atomic_t is a type that a signal handler may write. Nothing sets it back to 0, so
// after a stop signal each further forked runCase ends its case at once as interrupted.
volatile sig_atomic_t stopSignal = 0;

void onStopSignal(int sig) { stopSignal = sig; }

// Runs the case and sends its outcome; returns only if it ends normally.
void runBody(const Case& c, const std::string& library) {
    const bool repro = !reproDirectory.empty();
    // The way the body ends picks the record's letter: P for a return, F for a Failure or a
    // standard exception, S for a Skip. Anything else thrown reaches std::terminate, which the
    // parent of a forked case sees as a crash.
    try {
        Library lib = load(library);
        if (repro) startRepro(lib, reproFile(c), c.name);
        c.body(lib);
        // A pass or a skip removes the program, so that only failing cases leave one.
        if (repro) unlink(reproFile(c).c_str());
        // Sent while lib is still in scope. Should the child crash after this point, the parent
        // holds both a record and a signal and reports a crash after the checks.
        sendResult('P', {childNote});
    } catch (const Failure& f) {
        if (repro) endRepro(f.expected, f.happened, false);
        sendResult('F', {f.expected, f.happened});
    } catch (const Skip& s) {
        if (repro) unlink(reproFile(c).c_str());
        sendResult('S', {s.reason});
    } catch (const std::exception& e) {
        if (repro) endRepro("no fault", std::string("an exception: ") + e.what(), false);
        sendResult('F', {"no fault", std::string("an exception: ") + e.what()});
    }
}

[[noreturn]] void runChild(const Case& c, const std::string& library, int fd, pid_t parent) {
    resultFd = fd;
    // A case never outlives nvl-conform, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    // The fork inherits the handlers set by catchStopSignals, which would only set this process's
    // copy of stopSignal. With the default action the signal ends the child.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    // A group of its own lets the parent kill the case together with whatever it started, through
    // kill(-pid).
    setpgid(0, 0);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);  // the default report and the library's chatter
    }
    runBody(c, library);
    // No destructors or exit handlers: a case ends when its checks are done.
    _exit(0);
}

// Signal 11 gives "crashed with SIGSEGV (Segmentation fault)"; a signal with no abbreviation is
// shown by its number.
std::string signalText(int sig) {
    const char* abbrev = sigabbrev_np(sig);
    const char* text = strsignal(sig);
    // The to_string temporary lives until the end of the whole expression, so its c_str() is still
    // valid when the std::string copies it.
    return "crashed with SIG" + std::string(abbrev ? abbrev : std::to_string(sig).c_str()) + " (" +
           (text ? text : "unknown signal") + ")";
}

// xmlText goes first, so that only characters XML allows are left to escape. The bytes of longer
// UTF-8 sequences are all 0x80 or above and cannot match a case here. Apostrophes stay as they
// are, because writeJUnit puts its attributes in double quotes.
std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (const char ch : xmlText(text)) {
        switch (ch) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += ch;
        }
    }
    return out;
}

// The outcome of a record the child sent (or none).
Outcome decode(const std::string& record) {
    std::vector<std::string> fields;
    // Starts at 1, past the kind. For F, a, 0x1F, b, 0x1F the separators are found at 2 and 4,
    // giving "a" and "b"; then at is 5, the record's size, find returns npos and the loop ends. An
    // empty field is kept as an empty string.
    for (size_t at = 1; record.size() > 1 && at <= record.size();) {
        const size_t end = record.find('\x1f', at);
        if (end == std::string::npos) break;
        fields.push_back(record.substr(at, end - at));
        at = end + 1;
    }
    Outcome out;
    if (!record.empty() && record[0] == 'F' && fields.size() >= 2) {
        out.kind = Outcome::Failed;
        out.expected = fields[0];
        out.happened = fields[1];
    } else if (!record.empty() && record[0] == 'S' && !fields.empty()) {
        out.kind = Outcome::Skipped;
        out.note = fields[0];
    } else {
        out.kind = Outcome::Passed;
        if (!fields.empty()) out.note = fields[0];
    }
    return out;
}

}  // namespace

void expecting(const std::string& text) {
    if (!expectingPage) return;
    // At most 4095 bytes are copied, which leaves room for the NUL that ends the parent's reading
    // of the page.
    const size_t n = std::min(text.size(), kExpectingSize - 1);
    std::memcpy(expectingPage, text.data(), n);
    expectingPage[n] = '\0';
}

void note(const std::string& text) {
    if (!childNote.empty()) childNote += "; ";
    childNote += text;
}

std::string reproDirectory;

// Child and parent both get the path here, so the parent can finish or remove the program the
// child began. Case names must differ, or two cases would share a file.
std::string reproFile(const Case& c) { return reproDirectory + "/" + c.name + ".c"; }

int stopRequested() { return stopSignal; }

// A signal breaks off the poll or usleep in runCase's loop, so a stop is noticed without waiting
// for the time limit.
void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

std::string seconds(double s) {
    char text[32];
    // %g keeps six significant digits and drops trailing zeros, so 1234567 becomes "1.23457e+06".
    // The longest result fits easily in 32 bytes.
    std::snprintf(text, sizeof text, "%g", s);
    return text;
}

std::string xmlText(const std::string& text) {
    std::string out;
    const auto escape = [&out](unsigned char byte) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\x%02X", byte);
        out += esc;
    };
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            // Carriage return is escaped too, as \x0D; only tab and newline pass among the control
            // characters.
            if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F)
                escape(b);
            else
                out += char(b);
            ++i;
            continue;
        }
        // The length of a well-formed UTF-8 sequence starting here, or 0.
        size_t len = 0;
        uint32_t cp = 0;
        // Continuation bytes (0x80 to 0xBF), 0xC0, 0xC1 and anything above 0xF4 cannot start a
        // well-formed sequence and leave len at 0.
        if (b >= 0xC2 && b <= 0xDF)
            len = 2, cp = b & 0x1F;
        else if (b >= 0xE0 && b <= 0xEF)
            len = 3, cp = b & 0x0F;
        else if (b >= 0xF0 && b <= 0xF4)
            len = 4, cp = b & 0x07;
        // The length test comes first, so that a sequence cut off at the end of the text is never
        // read past it.
        bool good = len > 0 && i + len <= n;
        for (size_t k = 1; good && k < len; ++k) {
            good = (p[i + k] & 0xC0) == 0x80;
            // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC,
            // the euro sign.
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates, past U+10FFFF, and the two non-characters
        // XML excludes.
        good = good && !(len == 3 && cp < 0x800) && !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
               !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF;
        // Only the first byte is escaped and the scan resumes at the next one, so good text after
        // a bad byte survives: C3 41 becomes \xC3 followed by A.
        if (!good) {
            escape(b);
            ++i;
            continue;
        }
        out.append(text, i, len);
        i += len;
    }
    return out;
}

Outcome runCase(const Case& c, const std::string& library, double timeoutSeconds, bool fork) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    if (!fork) {
        // In this process, for a debugger: no time limit, and a crash is the
        // process's. The outcome goes through the same record as a child's.
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
        resultFd = fds[1];
        childNote.clear();
        runBody(c, library);
        // The write end must be closed before the reading starts, or read would wait for more
        // instead of reporting the end. Nothing reads while runBody writes, so the record has to
        // fit in the pipe's buffer.
        close(fds[1]);
        std::string record;
        char buffer[4096];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) record.append(buffer, size_t(n));
        close(fds[0]);
        Outcome out = decode(record);
        out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return out;
    }
    const auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    // Mapped before the fork and shared, so what the child writes here is still readable after its
    // death. Private memory would be copied at the fork.
    void* page = mmap(nullptr, kExpectingSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) throw std::runtime_error("mmap: " + std::string(std::strerror(errno)));
    expectingPage = static_cast<char*>(page);
    expectingPage[0] = '\0';
    // Unmaps on every way out of the function, the throws below included, and clears the pointer
    // so that expecting() does not write to an unmapped page.
    struct Unmap {
        void* page;
        ~Unmap() {
            munmap(page, kExpectingSize);
            expectingPage = nullptr;
        }
    } unmap{page};
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        close(fds[0]);
        runChild(c, library, fds[1], getppid());
    }
    // While the parent held this end open, its reads would never see the end of the pipe.
    close(fds[1]);
    setpgid(pid, pid);  // also here, so that the group exists before any kill

    std::string record;
    bool timedOut = false, eof = false, stopped = false;
    int status = 0;
    bool reaped = false;
    // Ends when the child is reaped, not at the end of the pipe, since something the case started
    // may still hold the write end. poll waits 100 ms at most, so the child's exit is noticed soon
    // even if no data comes.
    while (!reaped) {
        if (stopSignal) {
            stopped = true;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        if (!eof) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, int(std::min<long long>(left, 100))) > 0) {
                char buffer[4096];
                const ssize_t n = read(fds[0], buffer, sizeof buffer);
                if (n > 0)
                    record.append(buffer, size_t(n));
                else
                    eof = true;
            }
        } else {
            // Once the pipe has ended, poll would return at once every time; this short sleep
            // keeps the loop from spinning.
            usleep(2000);
        }
        reaped = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (timedOut || stopped) {
        kill(-pid, SIGKILL);
        // Reaches the child even if it has left its group. It is not reaped yet, so the pid is
        // still its own.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else if (!eof) {
        // The child is gone; take whatever it wrote.
        char buffer[4096];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) record.append(buffer, size_t(n));
    }
    close(fds[0]);
    // Threads or children the library left in the case's group go with it.
    kill(-pid, SIGKILL);

    const std::string inProgress(expectingPage);
    Outcome out;
    // The order matters: after a stop or a timeout the child died of the SIGKILL sent above, and
    // testing WIFSIGNALED first would report that as a crash of the library.
    if (stopped) {
        out.kind = Outcome::Skipped;
        out.note = std::string("interrupted by SIG") + (sigabbrev_np(stopSignal) ? sigabbrev_np(stopSignal) : "?");
    } else if (timedOut) {
        out.kind = Outcome::Failed;
        // A record means that the checks were over and the process hung afterwards. Otherwise the
        // check last announced through expecting() is named, and a general phrase if there was
        // none.
        out.expected = !record.empty() ? "the case to end" : !inProgress.empty() ? inProgress : "an answer";
        out.happened = "no answer in " + seconds(timeoutSeconds) + " s";
    } else if (WIFSIGNALED(status)) {
        out.kind = Outcome::Failed;
        out.expected = !record.empty() ? "no crash after the checks" : !inProgress.empty() ? inProgress : "no crash";
        out.happened = signalText(WTERMSIG(status));
    } else if (record.empty()) {
        out.kind = Outcome::Failed;
        out.expected = !inProgress.empty() ? inProgress : "the case to finish its checks";
        out.happened = "the process ended with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                       " before the case did (exit from inside the library?)";
    } else {
        out = decode(record);
    }
    // A call that crashed or hung ends the case's program where it was.
    if (!reproDirectory.empty() && out.kind == Outcome::Failed && (timedOut || WIFSIGNALED(status) || record.empty()))
        endReproAfterCall(reproFile(c), out.happened);
    // An interrupted case counts as skipped, so its half-written program is not kept.
    if (!reproDirectory.empty() && stopped) unlink(reproFile(c).c_str());
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return out;
}

// cases must have at least as many entries as outcomes, which are matched by index. expectedToFail
// may be shorter; an index past its end counts as not expected.
void writeJUnit(const std::string& file, const std::vector<Case>& cases, const std::vector<Outcome>& outcomes,
                const std::vector<bool>& expectedToFail) {
    std::ofstream xml(file);
    if (!xml) throw std::runtime_error("cannot write " + file);
    size_t failures = 0, skipped = 0;
    double total = 0;
    // The totals come before the cases in the XML, so they are counted in a pass of their own. A
    // pass, a failure and an expected failure give tests 3, failures 1, skipped 1.
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const bool expected = i < expectedToFail.size() && expectedToFail[i];
        failures += outcomes[i].kind == Outcome::Failed && !expected;
        skipped += outcomes[i].kind == Outcome::Skipped || (outcomes[i].kind == Outcome::Failed && expected);
        total += outcomes[i].seconds;
    }
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<testsuites name=\"nvl-conform\" tests=\"" << outcomes.size() << "\" failures=\"" << failures
        << "\" skipped=\"" << skipped << "\" time=\"" << total << "\">\n"
        << "  <testsuite name=\"nvl-conform\" tests=\"" << outcomes.size() << "\" failures=\"" << failures
        << "\" errors=\"0\" skipped=\"" << skipped << "\" time=\"" << total << "\">\n";
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const Case& c = cases[i];
        const Outcome& o = outcomes[i];
        xml << "    <testcase classname=\"nvl-conform." << xmlEscaped(c.group) << "\" name=\"" << xmlEscaped(c.name)
            << "\" time=\"" << o.seconds << "\"";
        if (o.kind == Outcome::Passed && o.note.empty()) {
            xml << "/>\n";
            continue;
        }
        xml << ">\n";
        if (o.kind == Outcome::Failed && i < expectedToFail.size() && expectedToFail[i])
            xml << "      <skipped message=\"expected failure: " << xmlEscaped(o.happened) << "\"/>\n";
        else if (o.kind == Outcome::Failed)
            xml << "      <failure message=\"" << xmlEscaped(o.happened) << "\">expected: " << xmlEscaped(o.expected)
                << "\nhappened: " << xmlEscaped(o.happened) << "</failure>\n";
        else if (o.kind == Outcome::Skipped)
            xml << "      <skipped message=\"" << xmlEscaped(o.note) << "\"/>\n";
        else
            xml << "      <system-out>" << xmlEscaped(o.note) << "</system-out>\n";
        xml << "    </testcase>\n";
    }
    xml << "  </testsuite>\n</testsuites>\n";
}

}  // namespace conform
