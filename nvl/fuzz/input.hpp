// Reads an input's bytes; past the end every byte is 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nvl_fuzz {

class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool done() const { return p_ == end_; }
    uint8_t byte() { return p_ == end_ ? 0 : *p_++; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(byte()) << (8 * i);
        return v;
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    template <class T, size_t N>
    const T& pick(const T (&table)[N]) { return pick(table, byte()); }
    template <class T, size_t N>
    static const T& pick(const T (&table)[N], uint8_t b) { return table[b % N]; }
    std::string text(size_t max) {
        size_t n = byte() % (max + 1);
        std::string s;
        for (size_t i = 0; i < n && !done(); ++i) s += char(byte());
        return s;  // may hold NULs: the library sees the text up to the first
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

}  // namespace nvl_fuzz
