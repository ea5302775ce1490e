// Checked 32-bit integer arithmetic and rounding for the tester's pixel
// loops: an overflow or an unrepresentable rounded value raises a Fault,
// which abandons the handler and is shown by the event loop.
#pragma once

#include <cmath>
#include <cstdint>
#include <exception>

namespace nuvela {

enum class FaultKind { IntegerOverflow, RangeCheck };

class Fault : public std::exception {
public:
    explicit Fault(FaultKind kind) noexcept : kind_(kind) {}
    FaultKind kind() const noexcept { return kind_; }
    // "Integer overflow" or "Range check error".
    const char* what() const noexcept override;

private:
    FaultKind kind_;
};

// Kept out of line so that the callers' fast paths stay small.
[[noreturn]] void raiseFault(FaultKind kind);

inline int32_t checkedAdd(int32_t a, int32_t b)
{
    int32_t r;
    if (__builtin_add_overflow(a, b, &r)) raiseFault(FaultKind::IntegerOverflow);
    return r;
}

inline int32_t checkedSub(int32_t a, int32_t b)
{
    int32_t r;
    if (__builtin_sub_overflow(a, b, &r)) raiseFault(FaultKind::IntegerOverflow);
    return r;
}

inline int32_t checkedMul(int32_t a, int32_t b)
{
    int32_t r;
    if (__builtin_mul_overflow(a, b, &r)) raiseFault(FaultKind::IntegerOverflow);
    return r;
}

// The bounds of a rows-outer, columns-inner pixel loop (y from 0 to
// height - 1, x from 0 to width - 1) in checked arithmetic: height - 1 is
// formed once, width - 1 as the first row starts. So only INT32_MIN
// overflows, and the width's only when there is a row.
inline void checkLoopBounds(int32_t width, int32_t height)
{
    if (checkedSub(height, 1) >= 0) checkedSub(width, 1);
}

// Rounds to the nearest integer, halves to the even neighbour, whatever the
// floating-point environment's rounding mode is. NaN, infinities and results
// outside int32 raise a RangeCheck fault.
inline int32_t roundHalfEvenChecked(double v)
{
    const double f = std::floor(v);  // NaN stays NaN, +-inf stays
    const double frac = v - f;       // exact: v and f are within one unit
    double r = f;
    if (frac > 0.5 || (frac == 0.5 && std::fmod(f, 2.0) != 0.0)) r = f + 1.0;
    // Written so that NaN fails both comparisons.
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) raiseFault(FaultKind::RangeCheck);
    return static_cast<int32_t>(r);
}

}  // namespace nuvela
