#include "CallLog.hpp"

#include <algorithm>
#include <cstdio>

namespace calllog {

std::string hex(uint64_t value)
{
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string quoted(const char* text)
{
  if (!text) return "NULL";
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    } else {
      out += char(c);
    }
  }
  return out + '"';
}

CallLog& CallLog::instance()
{
  static CallLog log;
  return log;
}

CallLog::CallLog() : owner_(std::this_thread::get_id()), now_([] { return Clock::now(); }) {}

void CallLog::setRunQuery(std::function<bool()> runGoing)
{
  std::lock_guard lock(mutex_);
  runGoing_ = std::move(runGoing);
}

void CallLog::setClock(std::function<Clock::time_point()> now)
{
  std::lock_guard lock(mutex_);
  now_ = now ? std::move(now) : [] { return Clock::now(); };
}

CallLog::Line* CallLog::at(uint64_t line)
{
  return line >= first_ && line < end_() ? &lines_[line - first_] : nullptr;
}

void CallLog::append(std::string text, int depth)
{
  touched(end_());
  lines_.push_back({std::move(text), depth});
  while (lines_.size() > kMaxLines) {
    lines_.pop_front();
    ++first_;
  }
  dirty_ = std::max(dirty_, first_);
}

// Something outside any frame: the next frame is shown whole.
void CallLog::leaveFrames()
{
  lastFrame_.clear();
  folding_ = false;
}

void CallLog::begin(std::string_view operation, std::string text)
{
  std::lock_guard lock(mutex_);
  if (calls_.empty()) {
    if (runGoing_ && runGoing_()) {
      if (!inFrame_) {
        inFrame_ = true;
        frameStart_ = end_();
      }
    } else {
      inFrame_ = false;
      leaveFrames();
    }
  }
  calls_.push_back({end_(), text, operation == "ConsoleUpdate"});
  append(std::move(text) + " \xE2\x86\x92 \xE2\x80\xA6", 2 * (int(calls_.size()) - 1));
}

void CallLog::end(std::string_view result)
{
  std::lock_guard lock(mutex_);
  if (calls_.empty()) return;
  Call call = std::move(calls_.back());
  calls_.pop_back();
  if (Line* line = at(call.line)) {
    line->text = call.text + " \xE2\x86\x92 " + std::string(result);
    touched(call.line);
  }
  if (calls_.empty() && inFrame_ && call.endsFrame) closeFrame();
}

void CallLog::closeFrame()
{
  inFrame_ = false;
  const uint64_t start = std::max(frameStart_, first_);
  std::string frame;
  for (uint64_t n = start; n < end_(); ++n) (frame += render(lines_[n - first_])) += '\n';
  const Clock::time_point now = now_();
  if (frame != lastFrame_ || lastFrame_.empty()) {
    lastFrame_ = std::move(frame);
    folding_ = false;
    shownAt_ = now;
    return;
  }
  // The same frame again: drop its lines and count it on the fold line.
  touched(start);
  lines_.erase(lines_.begin() + std::ptrdiff_t(start - first_), lines_.end());
  if (!folding_ || !at(foldLine_)) {
    folding_ = true;
    folded_ = 0;
    foldLine_ = end_();
    append({}, 0);
  }
  ++folded_;
  const double seconds = std::chrono::duration<double>(now - shownAt_).count();
  char text[160];
  std::snprintf(text, sizeof text, "  = the frame above again \xC3\x97%llu (%.1f frames/s)",
                static_cast<unsigned long long>(folded_), seconds > 0 ? double(folded_) / seconds : 0.0);
  at(foldLine_)->text = text;
  touched(foldLine_);
}

void CallLog::report(uint32_t error, std::string_view text)
{
  std::lock_guard lock(mutex_);
  std::string line = "report: ErrorHandle " + hex(error);
  if (!text.empty()) (line += ' ') += text;
  if (std::this_thread::get_id() != owner_) {
    // Not the caller's thread: no call of the tester's is its own.
    line += "  (!) delivered on another thread, not the caller's";
    inFrame_ = false;
    leaveFrames();
    append(std::move(line), 0);
  } else if (calls_.empty()) {
    line += "  (!) delivered outside any call";
    inFrame_ = false;
    leaveFrames();
    append(std::move(line), 0);
  } else {
    append(std::move(line), 2 * int(calls_.size()) - 1);
  }
}

void CallLog::note(std::string_view text)
{
  std::lock_guard lock(mutex_);
  if (calls_.empty() && !inFrame_) leaveFrames();
  append(std::string(text), 2 * int(calls_.size()));
}

std::string CallLog::render(const Line& line)
{
  return std::string(size_t(line.depth) * 2, ' ') + line.text;
}

CallLog::Update CallLog::take()
{
  std::lock_guard lock(mutex_);
  Update update{std::max(dirty_, first_), {}};
  for (uint64_t n = update.from; n < end_(); ++n) update.lines.push_back(render(lines_[n - first_]));
  dirty_ = end_();
  return update;
}

CallLog::Update CallLog::all()
{
  std::lock_guard lock(mutex_);
  Update update{first_, {}};
  for (const Line& line : lines_) update.lines.push_back(render(line));
  dirty_ = end_();
  return update;
}

void CallLog::clear()
{
  std::lock_guard lock(mutex_);
  lines_.clear();
  calls_.clear();
  first_ = dirty_ = 0;
  inFrame_ = false;
  leaveFrames();
}

}  // namespace calllog
