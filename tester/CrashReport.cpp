#include "CrashReport.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace calllog {
namespace {

// Everything the handler reads. It may run on any thread at any moment, so it
// touches only these: constant-initialised, atomics or written before the
// handlers are installed.
constinit std::atomic<const CrashText::Snapshot*> shownText{nullptr};
constinit std::atomic<bool> reporting{false};
constinit char libraryName[4096] = {};
constinit size_t libraryNameSize = 0;

struct Watched {
    int signal;
    const char* name;
    struct sigaction previous;
};
constinit Watched watched[] = {{SIGSEGV, "SIGSEGV (segmentation fault)", {}},
                               {SIGBUS, "SIGBUS (bus error)", {}},
                               {SIGABRT, "SIGABRT (aborted)", {}},
                               {SIGFPE, "SIGFPE (arithmetic exception)", {}}};

void put(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= size_t(n);
    }
}

void put(const char* text) { put(text, std::strlen(text)); }

void onCrash(int signal, siginfo_t* info, void*) {
    const int savedErrno = errno;
    Watched* entry = nullptr;
    for (Watched& w : watched)
        if (w.signal == signal) entry = &w;
    // One report, from the first thread that gets here; no buffer is written
    // once this is set.
    if (!reporting.exchange(true)) {
        put("\nnuvela-tester: ");
        put(entry ? entry->name : "signal");
        put(" in the tester on ");
        put(libraryName, libraryNameSize);
        put("\nnuvela-tester: the call log since the last press (a call whose result is \xE2\x80\xA6 was in progress):\n");
        if (const CrashText::Snapshot* text = shownText.load()) put(text->data, text->size);
        put("nuvela-tester: end of the call log\n");
    }
    // Then the signal takes its course as it would have without us: the
    // earlier disposition comes back, a fault happens again when the
    // instruction is retried, a sent signal is sent again (delivered once
    // this handler returns).
    if (entry) sigaction(signal, &entry->previous, nullptr);
    if (!info || info->si_code <= 0) raise(signal);
    errno = savedErrno;
}

}  // namespace

CrashText::~CrashText() {
    const Snapshot* mine[] = {&buffers_[0].view, &buffers_[1].view};
    for (const Snapshot* s : mine) {
        const Snapshot* expected = s;
        shownText.compare_exchange_strong(expected, nullptr);
    }
}

void CrashText::update(std::string_view prefix, bool prefixChanged, std::string_view tail, size_t unchanged) {
    if (prefixChanged) {
        for (Buffer& b : buffers_) b.prefixOk = false;
    }
    for (Buffer& b : buffers_) b.synced = std::min(b.synced, unchanged);
    // A report has begun: leave both buffers as they are.
    if (reporting.load()) return;
    Buffer& b = buffers_[shown_ == 0 ? 1 : 0];
    const size_t needed = prefix.size() + tail.size();
    if (needed > b.capacity) {
        // The handler never reads this buffer: it may go.
        const size_t capacity = std::max(needed + needed / 2, size_t{4096});
        b.data = std::make_unique<char[]>(capacity);
        b.capacity = capacity;
        b.prefixOk = false;
    }
    if (!b.prefixOk) {
        if (!prefix.empty()) std::memcpy(b.data.get(), prefix.data(), prefix.size());
        b.prefix = prefix.size();
        b.synced = 0;
        b.prefixOk = true;
    }
    if (tail.size() > b.synced)
        std::memcpy(b.data.get() + b.prefix + b.synced, tail.data() + b.synced, tail.size() - b.synced);
    b.synced = tail.size();
    b.view = {b.data.get(), b.prefix + tail.size()};
    shownText.store(&b.view);
    shown_ = int(&b - buffers_);
}

std::string shownCrashText() {
    const CrashText::Snapshot* text = shownText.load();
    return text ? std::string(text->data, text->size) : std::string();
}

void installCrashReport(std::string_view library) {
    static bool installed = false;
    if (installed) return;
    installed = true;
    libraryNameSize = std::min(library.size(), sizeof libraryName);
    std::memcpy(libraryName, library.data(), libraryNameSize);

    // A stack overflow leaves no stack to report on: the handler gets its own.
    static const auto altStack = std::make_unique<char[]>(size_t{64} * 1024);
    stack_t stack{};
    stack.ss_sp = altStack.get();
    stack.ss_size = size_t{64} * 1024;
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = &onCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (Watched& w : watched) sigaction(w.signal, &action, &w.previous);
}

}  // namespace calllog
