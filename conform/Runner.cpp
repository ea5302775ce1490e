#include "Runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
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
std::string childNote;

// A page shared with the parent, holding the check in progress: it outlives
// a child that crashes or hangs.
constexpr size_t kExpectingSize = 4096;
char* expectingPage = nullptr;

void writeAll(int fd, const std::string& text)
{
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

// One record: kind, then fields, each ended by a unit separator.
void sendResult(char kind, std::initializer_list<std::string> fields)
{
  std::string record(1, kind);
  for (const std::string& f : fields) (record += f) += '\x1f';
  writeAll(resultFd, record);
}

[[noreturn]] void runChild(const Case& c, const std::string& library, int fd)
{
  resultFd = fd;
  setpgid(0, 0);
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);  // the default report and the library's chatter
  }
  try {
    const Library lib = load(library);
    if (c.group != "binding" && !lib.missing.empty())
      throw Failure{"the operations the tester binds", "the library lacks " + lib.missing};
    c.body(lib);
    sendResult('P', {childNote});
  } catch (const Failure& f) {
    sendResult('F', {f.expected, f.happened});
  } catch (const Skip& s) {
    sendResult('S', {s.reason});
  } catch (const std::exception& e) {
    sendResult('F', {"no fault", std::string("an exception: ") + e.what()});
  }
  // No destructors or exit handlers: a case ends when its checks are done.
  _exit(0);
}

std::string signalText(int sig)
{
  const char* abbrev = sigabbrev_np(sig);
  const char* text = strsignal(sig);
  return "crashed with SIG" + std::string(abbrev ? abbrev : std::to_string(sig).c_str()) + " (" +
         (text ? text : "unknown signal") + ")";
}

std::string xmlEscaped(const std::string& text)
{
  std::string out;
  for (const char ch : text) {
    switch (ch) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default:
        if (static_cast<unsigned char>(ch) < 0x20 && ch != '\n' && ch != '\t') out += '?';
        else out += ch;
    }
  }
  return out;
}

}  // namespace

void expecting(const std::string& text)
{
  if (!expectingPage) return;
  const size_t n = std::min(text.size(), kExpectingSize - 1);
  std::memcpy(expectingPage, text.data(), n);
  expectingPage[n] = '\0';
}

void note(const std::string& text)
{
  if (!childNote.empty()) childNote += "; ";
  childNote += text;
}

Outcome runCase(const Case& c, const std::string& library, int timeoutSeconds)
{
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(timeoutSeconds);
  void* page = mmap(nullptr, kExpectingSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) throw std::runtime_error("mmap: " + std::string(std::strerror(errno)));
  expectingPage = static_cast<char*>(page);
  expectingPage[0] = '\0';
  struct Unmap {
    void* page;
    ~Unmap()
    {
      munmap(page, kExpectingSize);
      expectingPage = nullptr;
    }
  } unmap{page};
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
  if (pid == 0) {
    close(fds[0]);
    runChild(c, library, fds[1]);
  }
  close(fds[1]);
  setpgid(pid, pid);  // also here, so that the group exists before any kill

  std::string record;
  bool timedOut = false, eof = false;
  int status = 0;
  bool reaped = false;
  while (!reaped) {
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
        if (n > 0) record.append(buffer, size_t(n));
        else eof = true;
      }
    } else {
      usleep(2000);
    }
    reaped = waitpid(pid, &status, WNOHANG) == pid;
  }
  if (timedOut) {
    kill(-pid, SIGKILL);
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

  Outcome out;
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<std::string> fields;
  for (size_t at = 1; record.size() > 1 && at <= record.size();) {
    const size_t end = record.find('\x1f', at);
    if (end == std::string::npos) break;
    fields.push_back(record.substr(at, end - at));
    at = end + 1;
  }
  const std::string inProgress(expectingPage);
  if (timedOut) {
    out.kind = Outcome::Failed;
    out.expected = !record.empty() ? "the case to end" : !inProgress.empty() ? inProgress : "an answer";
    out.happened = "no answer in " + std::to_string(timeoutSeconds) + " s";
  } else if (WIFSIGNALED(status)) {
    out.kind = Outcome::Failed;
    out.expected = !record.empty() ? "no crash after the checks" : !inProgress.empty() ? inProgress : "no crash";
    out.happened = signalText(WTERMSIG(status));
  } else if (record.empty()) {
    out.kind = Outcome::Failed;
    out.expected = "the case to finish its checks";
    out.happened = "the process ended with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                   " before it did (exit from inside the library?)";
  } else if (record[0] == 'F' && fields.size() >= 2) {
    out.kind = Outcome::Failed;
    out.expected = fields[0];
    out.happened = fields[1];
  } else if (record[0] == 'S' && !fields.empty()) {
    out.kind = Outcome::Skipped;
    out.note = fields[0];
  } else {
    out.kind = Outcome::Passed;
    if (!fields.empty()) out.note = fields[0];
  }
  return out;
}

void writeJUnit(const std::string& file, const std::vector<Case>& cases, const std::vector<Outcome>& outcomes)
{
  std::ofstream xml(file);
  if (!xml) throw std::runtime_error("cannot write " + file);
  size_t failures = 0, skipped = 0;
  double total = 0;
  for (const Outcome& o : outcomes) {
    failures += o.kind == Outcome::Failed;
    skipped += o.kind == Outcome::Skipped;
    total += o.seconds;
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
    if (o.kind == Outcome::Failed)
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
