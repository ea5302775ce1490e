// CallLog: every library call the tester made since start, as lines of text
// for the call log window. Each press of a button (or move of a trackbar)
// starts with a header line; a call's line shows the operation, its
// arguments and, once it returned, its result; beneath it (indented) come the
// reports the library delivered during the call, and beneath each report the
// calls and boxes the tester's procedure made from inside it. During a
// colour-bar run, frames (the calls up to and including a ConsoleUpdate) that
// repeat the frame before them exactly fold into one line with a count and
// the frames per second.
//
// The lines since the last press are also kept rendered as bytes: for the
// crash report (CrashReport.hpp) and for a write-through file, which is
// brought up to date with every change, so that it holds the call in
// progress when the tester hangs or is killed.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "CrashReport.hpp"

namespace calllog {

class CallLog {
public:
    static constexpr size_t kMaxLines = 100000;
    using Clock = std::chrono::steady_clock;

    // The process's log: the operations it wraps carry no context, so they
    // find it here.
    static CallLog& instance();

    CallLog();
    ~CallLog();
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;

    // Tells whether a colour-bar run is going (frames fold only then).
    void setRunQuery(std::function<bool()> runGoing);
    // Clocks frames for the frames-per-second figure; tests step their own.
    void setClock(std::function<Clock::time_point()> now);

    // A call starts: `text` is "Operation(arguments)". Calls nest when the
    // library's report runs code that calls again.
    void begin(std::string_view operation, std::string text);
    void end(std::string_view result);
    // A report the library delivered to the installed procedure; `text` is
    // the library's message, empty where it offers none.
    void report(uint32_t error, std::string_view text);
    // A box shown (or a fault raised) by the tester.
    void note(std::string_view text);
    // A press of a control: a header line at the left edge, under which its
    // calls follow. A press of the same `control` with nothing logged since
    // replaces the header (a trackbar dragged gives one line).
    void press(std::string_view control, std::string header);
    // Replaces line `line`'s text if it is still kept (the library's line,
    // once its version is known).
    void rewrite(uint64_t line, std::string text);

    // Writes the log through to the file at `path` from now on: every kept line
    // at once, then each change as it comes. An empty path stops. Gives the
    // reason on failure (nothing is written through then).
    std::string writeThrough(const std::string& path);
    std::string writeThroughPath();

    // The lines that changed since the last take: those from line number
    // `from` (counted since start) to the end replace what a view had there.
    struct Update {
        uint64_t from = 0;
        std::vector<std::string> lines;
    };
    Update take();
    // Every line kept, and the number of the first one.
    Update all();

    // The number the next line will have.
    uint64_t next();

    // Drops everything (tests).
    void clear();

private:
    struct Line {
        std::string text;
        int depth = 0;
    };
    struct Call {
        uint64_t line;
        std::string text;
        bool endsFrame;
    };

    uint64_t end_() const { return first_ + lines_.size(); }
    void append(std::string text, int depth);
    void touched(uint64_t line) {
        dirty_ = std::min(dirty_, line);
        tailDirty_ = std::min(tailDirty_, line);
    }
    Line* at(uint64_t line);
    void leaveFrames();
    void closeFrame();
    static std::string render(const Line& line);
    // Brings the rendered tail, the crash text and the file up to date.
    void publish();
    void startTail(uint64_t line);
    void dropTailFront(uint64_t line);
    uint64_t settledBefore() const;
    void writeFile(size_t from);
    void stopFile(const char* why);

    std::mutex mutex_;
    std::thread::id owner_;
    std::function<bool()> runGoing_;
    std::function<Clock::time_point()> now_;
    std::deque<Line> lines_;
    uint64_t first_ = 0;       // number of the first line kept
    uint64_t dirty_ = 0;       // first line changed since the last take
    std::vector<Call> calls_;  // calls in flight, outermost first

    // Folding: the open frame, the last frame shown whole, and its fold line.
    bool inFrame_ = false;
    uint64_t frameStart_ = 0;
    std::string lastFrame_;
    bool folding_ = false;
    uint64_t foldLine_ = 0;
    uint64_t folded_ = 0;
    Clock::time_point shownAt_{};

    // The tail: lines from tailStart_ on (the last press's header, or later
    // where the tail grew past kTailBytes), rendered, each ending in '\n'.
    static constexpr size_t kTailBytes = size_t{1} << 20;
    uint64_t tailStart_ = 0;
    uint64_t tailDirty_ = 0;  // first line changed since the last publish
    std::string tail_;
    std::vector<size_t> tailOffsets_;  // where each tail line starts
    uint64_t header_ = UINT64_MAX;     // the last press's header line
    std::string headerText_;           // its text, once it left the tail
    uint64_t leftOut_ = 0;             // lines between it and the tail
    std::string pressKey_;             // the control of the last header
    CrashText crash_;
    bool crashPrefixChanged_ = true;
    // The write-through file: tail_ starts at fileBase_ in it.
    int file_ = -1;
    std::string filePath_;
    uint64_t fileBase_ = 0;
    uint64_t fileSize_ = 0;
};

// The log's spelling of values: handles and masks in hex, texts quoted.
std::string hex(uint64_t value);
std::string quoted(const char* text);

}  // namespace calllog
