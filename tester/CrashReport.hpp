// What the tester leaves behind when it dies of a signal: the call log's
// lines since the last press, kept ready as bytes (CrashText), written to
// standard error by a handler for SIGSEGV, SIGBUS, SIGABRT and SIGFPE that
// then lets the signal end the process as before.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace calllog {

// The text a crash report shows: a prefix (the press's header where the tail
// no longer starts with it) and a tail. Two buffers take turns: the one the
// handler may be reading is never written, the other is brought up to date
// and then handed over in one atomic store.
class CrashText {
public:
    CrashText() = default;
    ~CrashText();  // hands nothing to the handler any more
    CrashText(const CrashText&) = delete;
    CrashText& operator=(const CrashText&) = delete;

    // The text is now prefix + tail, whose first `unchanged` bytes of tail are
    // the same as in the last update (with the same prefix).
    void update(std::string_view prefix, bool prefixChanged, std::string_view tail, size_t unchanged);

    struct Snapshot {
        const char* data = nullptr;
        size_t size = 0;
    };

private:
    struct Buffer {
        std::unique_ptr<char[]> data;
        size_t capacity = 0;
        size_t prefix = 0;      // bytes of prefix at the start
        size_t synced = 0;      // bytes of tail after it that are up to date
        bool prefixOk = false;  // holds the current prefix
        Snapshot view;
    };
    Buffer buffers_[2];
    int shown_ = -1;  // the buffer handed to the handler
};

// What a crash would write of the log now (tests).
std::string shownCrashText();

// Installs the handlers (once; an alternate stack for the calling thread, so
// that a stack overflow is reported too). `library` names the library in the
// report's first line.
void installCrashReport(std::string_view library);

}  // namespace calllog
