// Replaces every form of the global operator new and delete in a test
// program with two functions the program defines itself:
//   void* testAllocate(std::size_t size, std::size_t alignment) noexcept;  // null: failed
//   void testRelease(void* p) noexcept;                                     // p may be null
// Include it in one source file of the program. The library's allocations
// come here too (a program linked with it exports these; one that loads it
// with dlopen must be linked with ENABLE_EXPORTS). Under ASan these replace
// its own operator new; its malloc still sees every block. allocateBlock()
// is what testAllocate() does when it lets an allocation through.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

void* testAllocate(std::size_t size, std::size_t alignment) noexcept;
void testRelease(void* p) noexcept;

inline void* allocateBlock(std::size_t size, std::size_t alignment) noexcept {
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    void* p = nullptr;
    return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

namespace replace_new {
inline void* orThrow(std::size_t size, std::size_t alignment) {
    if (void* p = testAllocate(size, alignment)) return p;
    throw std::bad_alloc();
}
}  // namespace replace_new

void* operator new(std::size_t n) { return replace_new::orThrow(n, 0); }
void* operator new[](std::size_t n) { return replace_new::orThrow(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return replace_new::orThrow(n, std::size_t(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return replace_new::orThrow(n, std::size_t(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return testAllocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return testAllocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return testAllocate(n, std::size_t(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return testAllocate(n, std::size_t(a));
}
void operator delete(void* p) noexcept { testRelease(p); }
void operator delete[](void* p) noexcept { testRelease(p); }
void operator delete(void* p, std::size_t) noexcept { testRelease(p); }
void operator delete[](void* p, std::size_t) noexcept { testRelease(p); }
void operator delete(void* p, std::align_val_t) noexcept { testRelease(p); }
void operator delete[](void* p, std::align_val_t) noexcept { testRelease(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { testRelease(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { testRelease(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { testRelease(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { testRelease(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { testRelease(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { testRelease(p); }
