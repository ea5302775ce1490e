// The library's default reports go to standard error: the harness points fd 2
// at a memory file for the outermost library call and hands back the
// complete lines written during each (nested) call.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace nvl_fuzz {

class StderrCapture {
public:
    void init();
    void enter();
    std::vector<std::string> leave();

private:
    std::vector<std::string> takeLines(off_t end);

    int fd_ = -1, saved_ = -1, depth_ = 0;
    off_t taken_ = 0;
};

}  // namespace nvl_fuzz
