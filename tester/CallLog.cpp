/*
 * Keeps a bounded list of numbered text lines about nested calls and passes changes on to a
 * polling view, a crash text and a file. A call gets its line when it begins and its result when
 * it ends, and whatever is logged in between is indented by the nesting. A line's number minus
 * first_ is its index in lines_, so numbers stay valid when old lines are trimmed. Changes record
 * the lowest altered line, and publish renders again only from there. Public methods lock the
 * mutex, which is not recursive; private helpers that use the state expect it held and must not
 * call public ones.
 */
#include "CallLog.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace calllog {

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string quoted(const char* text) {
    if (!text) return "NULL";
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        // Unsigned, because a negative char would pass the test for control characters below.
        // Bytes from 0x80 up are copied as they are, which keeps UTF-8 text readable, while a tab
        // becomes \x09.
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

CallLog& CallLog::instance() {
    static CallLog log;
    return log;
}

// The constructing thread becomes the owner, which report() compares against. For instance() that
// is the thread that calls it first.
CallLog::CallLog() : owner_(std::this_thread::get_id()), now_([] { return Clock::now(); }) {}

CallLog::~CallLog() {
    if (file_ >= 0) ::close(file_);
}

void CallLog::setRunQuery(std::function<bool()> runGoing) {
    std::lock_guard lock(mutex_);
    runGoing_ = std::move(runGoing);
}

void CallLog::setClock(std::function<Clock::time_point()> now) {
    std::lock_guard lock(mutex_);
    now_ = now ? std::move(now) : [] { return Clock::now(); };
}

// Null for a number already trimmed away or not yet given out, so callers must test the result
// before they use it.
CallLog::Line* CallLog::at(uint64_t line) { return line >= first_ && line < end_() ? &lines_[line - first_] : nullptr; }

void CallLog::append(std::string text, int depth) {
    // Before the push, end_() is the number the new line is about to get.
    touched(end_());
    lines_.push_back({std::move(text), depth});
    while (lines_.size() > kMaxLines) {
        lines_.pop_front();
        ++first_;
    }
    // Trimming can overtake the first changed line, and a number below first_ would no longer
    // index a kept line.
    dirty_ = std::max(dirty_, first_);
}

// Something outside any frame: the next frame is shown whole.
void CallLog::leaveFrames() {
    lastFrame_.clear();
    folding_ = false;
}

void CallLog::begin(std::string_view operation, std::string text) {
    std::lock_guard lock(mutex_);
    // Only an outermost call can open a frame; calls made from inside a report belong to whatever
    // is already open.
    if (calls_.empty()) {
        // The query runs with the mutex held, so it must not call back into the log.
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
    // Stores the number the line appended next will have, and keeps the text so that end() can
    // rebuild the line with its result.
    calls_.push_back({end_(), text, operation == "ConsoleUpdate"});
    // Calls take even depths: 0 for the outermost, 2 for one made inside it. The odd depths
    // between are left for reports.
    append(std::move(text) + " \xE2\x86\x92 \xE2\x80\xA6", 2 * (int(calls_.size()) - 1));
    publish();
}

void CallLog::end(std::string_view result) {
    std::lock_guard lock(mutex_);
    // An end with no matching begin is ignored, as happens when clear() ran during the call.
    if (calls_.empty()) return;
    Call call = std::move(calls_.back());
    calls_.pop_back();
    // The line may have been trimmed meanwhile; the call is popped all the same, so the nesting
    // stays right.
    if (Line* line = at(call.line)) {
        line->text = call.text + " \xE2\x86\x92 " + std::string(result);
        touched(call.line);
    }
    // Only an outermost ConsoleUpdate closes the frame, so one nested in a report does not split
    // it.
    if (calls_.empty() && inFrame_ && call.endsFrame) closeFrame();
    publish();
}

void CallLog::closeFrame() {
    inFrame_ = false;
    // A very long frame may have lost its first lines to trimming; only the kept ones are
    // compared.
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
    // Measured from when the frame was last shown whole: 30 repeats in 0.5 seconds give 60.0
    // frames/s. Zero elapsed time gives 0.0 instead of a division by zero.
    const double seconds = std::chrono::duration<double>(now - shownAt_).count();
    char text[160];
    std::snprintf(text, sizeof text, "  = the frame above again \xC3\x97%llu (%.1f frames/s)",
                  static_cast<unsigned long long>(folded_), seconds > 0 ? double(folded_) / seconds : 0.0);
    at(foldLine_)->text = text;
    // Needed when the fold line already existed, since marking the erased lines covers only what
    // comes after it.
    touched(foldLine_);
}

void CallLog::report(uint32_t error, std::string_view text) {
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
        // One deeper than the innermost call in flight: depth 1 under a single call, 3 under a
        // nested one.
        append(std::move(line), 2 * int(calls_.size()) - 1);
    }
    publish();
}

void CallLog::note(std::string_view text) {
    std::lock_guard lock(mutex_);
    // A note between two calls of an open frame stays part of that frame and is compared with it.
    if (calls_.empty() && !inFrame_) leaveFrames();
    append(std::string(text), 2 * int(calls_.size()));
    publish();
}

void CallLog::press(std::string_view control, std::string header) {
    std::lock_guard lock(mutex_);
    // A press outside any call ends the frame that was being watched: the
    // frame after it is shown whole beneath the header.
    if (calls_.empty()) inFrame_ = false;
    leaveFrames();
    // The header must still be the last line. With no header yet, header_ + 1 wraps to 0, which
    // matches an empty log, so at() is needed to reject it.
    if (control == pressKey_ && header_ + 1 == end_() && at(header_) && calls_.empty()) {
        at(header_)->text = header;
        headerText_ = std::move(header);
        touched(header_);
        crashPrefixChanged_ = true;
        publish();
        return;
    }
    pressKey_ = control;
    headerText_ = header;
    append(std::move(header), 0);
    header_ = end_() - 1;
    // Must come before startTail: the lines about to leave the tail reach the file through this
    // call.
    publish();
    // The lines before the header are settled (but a call still in flight):
    // the crash text starts at the header now.
    startTail(std::min(header_, settledBefore()));
    crash_.update({}, true, tail_, 0);
    crashPrefixChanged_ = false;
}

void CallLog::rewrite(uint64_t line, std::string text) {
    std::lock_guard lock(mutex_);
    if (Line* l = at(line)) {
        l->text = std::move(text);
        touched(line);
        publish();
    }
}

std::string CallLog::render(const Line& line) { return std::string(size_t(line.depth) * 2, ' ') + line.text; }

CallLog::Update CallLog::take() {
    std::lock_guard lock(mutex_);
    // If folding removed lines, this starts at the first removed one, so the view drops its stale
    // lines even when fewer replace them.
    Update update{std::max(dirty_, first_), {}};
    for (uint64_t n = update.from; n < end_(); ++n) update.lines.push_back(render(lines_[n - first_]));
    dirty_ = end_();
    return update;
}

CallLog::Update CallLog::all() {
    std::lock_guard lock(mutex_);
    Update update{first_, {}};
    for (const Line& line : lines_) update.lines.push_back(render(line));
    // The caller now has everything, so the next take() returns only later changes.
    dirty_ = end_();
    return update;
}

uint64_t CallLog::next() {
    std::lock_guard lock(mutex_);
    return end_();
}

void CallLog::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    calls_.clear();
    first_ = dirty_ = 0;
    inFrame_ = false;
    leaveFrames();
    tailStart_ = tailDirty_ = 0;
    tail_.clear();
    tailOffsets_.clear();
    header_ = UINT64_MAX;
    headerText_.clear();
    pressKey_.clear();
    fileBase_ = 0;
    // With an empty tail based at 0, this cuts an open file back to nothing.
    writeFile(0);
    crash_.update({}, true, tail_, 0);
}

// ------------------------------------------------------------ the tail

// The first line that may still change: a call in flight has its result to
// come, an open frame may fold away, a fold line counts on.
uint64_t CallLog::settledBefore() const {
    // Takes the smallest of the candidates: with a fold line at 19, an open frame from 20 and a
    // call at 22, the answer is 19.
    uint64_t line = end_();
    if (!calls_.empty()) line = std::min(line, calls_.front().line);
    if (inFrame_) line = std::min(line, frameStart_);
    if (folding_) line = std::min(line, foldLine_);
    return line;
}

// The tail starts at `line` (settled, and not before the tail's start):
// what goes before it is in the file for good.
void CallLog::dropTailFront(uint64_t line) {
    if (line <= tailStart_) return;
    // Example: with offsets 0, 10, 25 and a tail of 40 bytes, dropping two lines removes 25 bytes,
    // leaves the single offset 0 and moves fileBase_ on by 25. The file itself is not touched.
    const size_t lines = std::min<uint64_t>(line - tailStart_, tailOffsets_.size());
    const size_t bytes = lines < tailOffsets_.size() ? tailOffsets_[lines] : tail_.size();
    tail_.erase(0, bytes);
    tailOffsets_.erase(tailOffsets_.begin(), tailOffsets_.begin() + std::ptrdiff_t(lines));
    for (size_t& offset : tailOffsets_) offset -= bytes;
    fileBase_ += bytes;
    tailStart_ = line;
    crashPrefixChanged_ = true;
}

void CallLog::startTail(uint64_t line) { dropTailFront(line); }

void CallLog::publish() {
    // Lines no longer kept leave the tail (they are in the file already).
    if (tailStart_ < first_) dropTailFront(first_);
    const uint64_t from = std::max(tailDirty_, tailStart_);
    const size_t index = std::min<uint64_t>(from - tailStart_, tailOffsets_.size());
    // Bytes before the first changed line are kept; everything after them is cut and rendered
    // again.
    size_t unchanged = index < tailOffsets_.size() ? tailOffsets_[index] : tail_.size();
    tail_.resize(unchanged);
    tailOffsets_.resize(index);
    for (uint64_t n = tailStart_ + index; n < end_(); ++n) {
        tailOffsets_.push_back(tail_.size());
        (tail_ += render(lines_[n - first_])) += '\n';
    }
    tailDirty_ = end_();
    // Runs before the tail is shortened below, so that lines dropped there are already in the
    // file.
    writeFile(unchanged);

    // A tail past its bound keeps its newer half (but what may still change).
    if (tail_.size() > kTailBytes) {
        const uint64_t settled = settledBefore();
        uint64_t line = tailStart_;
        // Stops at the first line from which at most half the bound remains. A call or frame still
        // open near the front ends the search sooner, so the tail can stay above its bound.
        for (size_t i = 0; i < tailOffsets_.size() && line < settled; ++i, ++line)
            if (tail_.size() - tailOffsets_[i] <= kTailBytes / 2) break;
        if (line > tailStart_) {
            dropTailFront(line);
            unchanged = 0;
        }
    }

    std::string prefix;
    if (header_ != UINT64_MAX && header_ < tailStart_) {
        prefix = headerText_ + '\n';
        if (const uint64_t gap = tailStart_ - header_ - 1; gap > 0)
            prefix +=
                "  \xE2\x80\xA6 " + std::to_string(gap) + " more lines here (in the call log window) \xE2\x80\xA6\n";
    }
    // Once the prefix changes or the tail loses its front, no earlier bytes can be reused, so the
    // unchanged count passed is 0.
    crash_.update(prefix, crashPrefixChanged_, tail_, crashPrefixChanged_ ? 0 : unchanged);
    crashPrefixChanged_ = false;
}

// ------------------------------------------------------- write-through

namespace {

// Writes all of `data` at `offset`; the reason where it cannot.
const char* writeAt(int fd, std::string_view data, uint64_t offset) {
    // pwrite may write only part of the data, so the loop continues with the rest at the advanced
    // offset, and retries when a signal interrupts it.
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? std::strerror(errno) : "nothing written";
        data.remove_prefix(size_t(n));
        offset += uint64_t(n);
    }
    return nullptr;
}

}  // namespace

void CallLog::writeFile(size_t from) {
    if (file_ < 0) return;
    from = std::min(from, tail_.size());
    if (const char* why = writeAt(file_, std::string_view(tail_).substr(from), fileBase_ + from)) return stopFile(why);
    const uint64_t end = fileBase_ + tail_.size();
    // Folding can make the log shorter than what was written before; without the cut, old lines
    // would remain at the end of the file.
    if (end < fileSize_ && ::ftruncate(file_, off_t(end)) != 0) return stopFile(std::strerror(errno));
    fileSize_ = end;
}

// A write failure ends only the write-through; the log goes on in memory. The path is printed
// before it is cleared.
void CallLog::stopFile(const char* why) {
    std::fprintf(stderr, "nuvela-tester: the call log is no longer written through to %s: %s\n", filePath_.c_str(),
                 why);
    ::close(file_);
    file_ = -1;
    filePath_.clear();
}

std::string CallLog::writeThrough(const std::string& path) {
    std::lock_guard lock(mutex_);
    // The earlier file is closed first, so a failed open leaves no write-through at all.
    if (file_ >= 0) ::close(file_);
    file_ = -1;
    filePath_.clear();
    if (path.empty()) return {};
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::strerror(errno);
    // What is kept before the tail, then the tail as every change leaves it.
    std::string head;
    if (first_ > 0) head = "\xE2\x80\xA6 " + std::to_string(first_) + " earlier lines are no longer kept\n";
    for (uint64_t n = first_; n < tailStart_; ++n) (head += render(lines_[n - first_])) += '\n';
    if (const char* why = writeAt(fd, head, 0)) {
        ::close(fd);
        return why;
    }
    file_ = fd;
    filePath_ = path;
    // The tail follows the head in the file, so both positions must be set before the first
    // writeFile.
    fileBase_ = head.size();
    fileSize_ = head.size();
    writeFile(0);
    // writeFile returns nothing; a failure shows only in stopFile having reset file_.
    if (file_ < 0) return "cannot write";
    return {};
}

std::string CallLog::writeThroughPath() {
    std::lock_guard lock(mutex_);
    return filePath_;
}

}  // namespace calllog
