// Frame rows copied by glibc's memcpy and by the library's copyBytes, with the
// destination 0, 16 and 48 bytes off the source's alignment (an SDL window
// framebuffer is page-aligned, a frame from operator new is 16 bytes past
// a page). Best of 30 copies of a whole frame, row by row and in one piece.
//   build/<dir>/bench/copy_rows
#include "machine.hpp"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "convert.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Free {
    void operator()(void* p) const { std::free(p); }
};

template <class Copy>
double bestMicroseconds(Copy copy)
{
    double best = 1e30;
    for (int i = 0; i < 30; ++i) {
        const auto start = Clock::now();
        copy();
        best = std::min(best, std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main()
{
    std::printf("frame copies: best of 30, microseconds (memcpy / copyBytes)\n");
    bench::printCpu();
    const struct {
        int w, h;
    } sizes[] = {{640, 480}, {1920, 1080}, {3840, 2160}};
    for (const auto& s : sizes) {
        const size_t row = size_t(s.w) * 4, bytes = row * size_t(s.h);
        std::unique_ptr<std::byte, Free> from(static_cast<std::byte*>(std::aligned_alloc(4096, bytes + 4096)));
        std::unique_ptr<std::byte, Free> to(static_cast<std::byte*>(std::aligned_alloc(4096, bytes + 4096)));
        if (!from || !to) return 1;
        std::memset(from.get(), 1, bytes + 4096);
        std::memset(to.get(), 2, bytes + 4096);
        for (const size_t off : {size_t(0), size_t(16), size_t(48)}) {
            const std::byte* in = from.get() + 16;
            std::byte* out = to.get() + 16 + off;
            auto rows = [&](auto copy) {
                return bestMicroseconds([&] {
                    for (int y = 0; y < s.h; ++y) copy(out + size_t(y) * row, in + size_t(y) * row, row);
                });
            };
            auto whole = [&](auto copy) { return bestMicroseconds([&] { copy(out, in, bytes); }); };
            auto libc = [](void* d, const void* f, size_t n) { std::memcpy(d, f, n); };
            auto ours = [](void* d, const void* f, size_t n) { nvl::copyBytes(d, f, n); };
            std::printf("%4dx%-4d destination %2zu bytes off: rows %8.1f / %8.1f   whole %8.1f / %8.1f\n", s.w, s.h,
                        off, rows(libc), rows(ours), whole(libc), whole(ours));
        }
    }
    return 0;
}
