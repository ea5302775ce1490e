/*
 * Points fd 2 at an in-memory file while library calls run and cuts the text into lines. init()
 * comes first, then enter() and leave() in pairs; nested pairs share the file and taken_, the
 * offset up to which lines were handed out.
 */
#include "capture.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include "diagnostics.hpp"

namespace nvl_fuzz {

void StderrCapture::init() {
    fd_ = memfd_create("nvl-fuzz-stderr", 0);
    if (fd_ < 0) mismatch("memfd_create failed");
}

void StderrCapture::enter() {
    if (depth_++ > 0) return;
    saved_ = dup(2);
    if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) mismatch("cannot reset the capture");
    taken_ = 0;
    dup2(fd_, 2);
}

std::vector<std::string> StderrCapture::leave() {
    // fd 2 is a duplicate of fd_ and shares its file offset, so this is where the library's writes
    // ended; pread() does not move it.
    off_t end = lseek(fd_, 0, SEEK_CUR);
    std::vector<std::string> lines = takeLines(end);
    if (--depth_ == 0) {
        dup2(saved_, 2);
        close(saved_);
        if (end > taken_) {  // a line without its end: show it, it is not a report
            std::string rest(size_t(end - taken_), '\0');
            if (pread(fd_, rest.data(), rest.size(), taken_) > 0) writeOut(rest + "\n");
        }
    }
    return lines;
}

// The complete lines written since the last ones taken.
std::vector<std::string> StderrCapture::takeLines(off_t end) {
    std::vector<std::string> lines;
    if (end <= taken_) return lines;
    std::string data(size_t(end - taken_), '\0');
    ssize_t n = pread(fd_, data.data(), data.size(), taken_);
    data.resize(n > 0 ? size_t(n) : 0);
    size_t last = data.rfind('\n');
    if (last == std::string::npos) return lines;
    for (size_t start = 0; start <= last;) {
        size_t nl = data.find('\n', start);
        lines.push_back(data.substr(start, nl - start));
        start = nl + 1;
    }
    // An unfinished line stays for later: "ab\ncd" advances by 3 and leaves "cd".
    taken_ += off_t(last + 1);
    return lines;
}

}  // namespace nvl_fuzz
