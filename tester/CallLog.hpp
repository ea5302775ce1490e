// CallLog: every library call the tester made since start, as lines of text
// for the call log window. A call's line shows the operation, its arguments
// and, once it returned, its result; beneath it (indented) come the reports
// the library delivered during the call, and beneath each report the calls
// and boxes the tester's procedure made from inside it. During a colour-bar run, frames (the calls up to and
// including a ConsoleUpdate) that repeat the frame before them exactly fold
// into one line with a count and the frames per second.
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

namespace calllog {

class CallLog {
 public:
  static constexpr size_t kMaxLines = 100000;
  using Clock = std::chrono::steady_clock;

  // The process's log: the operations it wraps carry no context, so they
  // find it here.
  static CallLog& instance();

  CallLog();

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

  // The lines that changed since the last take: those from line number
  // `from` (counted since start) to the end replace what a view had there.
  struct Update {
    uint64_t from = 0;
    std::vector<std::string> lines;
  };
  Update take();
  // Every line kept, and the number of the first one.
  Update all();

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
  void touched(uint64_t line) { dirty_ = std::min(dirty_, line); }
  Line* at(uint64_t line);
  void leaveFrames();
  void closeFrame();
  static std::string render(const Line& line);

  std::mutex mutex_;
  std::thread::id owner_;
  std::function<bool()> runGoing_;
  std::function<Clock::time_point()> now_;
  std::deque<Line> lines_;
  uint64_t first_ = 0;   // number of the first line kept
  uint64_t dirty_ = 0;   // first line changed since the last take
  std::vector<Call> calls_;  // calls in flight, outermost first

  // Folding: the open frame, the last frame shown whole, and its fold line.
  bool inFrame_ = false;
  uint64_t frameStart_ = 0;
  std::string lastFrame_;
  bool folding_ = false;
  uint64_t foldLine_ = 0;
  uint64_t folded_ = 0;
  Clock::time_point shownAt_{};
};

// The log's spelling of values: handles and masks in hex, texts quoted.
std::string hex(uint64_t value);
std::string quoted(const char* text);

}  // namespace calllog
