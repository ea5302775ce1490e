/*
 * Pins the checked int32 arithmetic, the loop bound check and the rounding to int32 at the values
 * where their outcome changes. The tests walk tables of inputs and pass each call through one
 * helper, which turns a thrown Fault into an optional kind that can be compared like a value. The
 * rounding mode test calls the function directly, since it has to change and restore the
 * floating-point environment around it.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <optional>

#include "Checked.hpp"

namespace {

using nuvela::Fault;
using nuvela::FaultKind;

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// The fault's kind, or nullopt if f returned normally (its result in *out).
template <typename F>
std::optional<FaultKind> faultOf(F f, int32_t* out = nullptr)
{
    // Only Fault is caught, so any other exception escapes to the test. On a fault *out keeps the
    // value the caller gave it.
    try {
        const int32_t r = f();
        if (out) *out = r;
        return std::nullopt;
    } catch (const Fault& fault) {
        return fault.kind();
    }
}

TEST(Fault, KindAndText)
{
    EXPECT_STREQ(Fault(FaultKind::IntegerOverflow).what(), "Integer overflow");
    EXPECT_STREQ(Fault(FaultKind::RangeCheck).what(), "Range check error");
    EXPECT_EQ(Fault(FaultKind::RangeCheck).kind(), FaultKind::RangeCheck);
}

struct ArithCase {
    char op;
    int32_t a, b;
    std::optional<int32_t> result;  // nullopt: overflows
};

TEST(Checked, ArithmeticAtTheEdges)
{
    // Pairs sit on both sides of the limits: 46340 * 46340 = 2147395600 fits while 46341 * 46341 =
    // 2147488281 does not, and -1 - kMin is exactly kMax while 0 - kMin is one too many.
    const ArithCase cases[] = {
        {'+', kMax, 0, kMax},       {'+', kMax, 1, std::nullopt}, {'+', kMin, -1, std::nullopt},
        {'+', kMin, kMax, -1},      {'+', kMax, kMin, -1},        {'+', kMax - 1, 1, kMax},
        {'+', kMin + 1, -1, kMin},  {'+', kMax, kMax, std::nullopt},
        {'-', kMin, 1, std::nullopt}, {'-', kMax, -1, std::nullopt}, {'-', 0, kMin, std::nullopt},
        {'-', -1, kMin, kMax},      {'-', kMin, kMin, 0},         {'-', 0, kMax, kMin + 1},
        {'*', kMin, -1, std::nullopt}, {'*', -1, kMin, std::nullopt}, {'*', kMin, 1, kMin},
        {'*', 65536, 32768, std::nullopt}, {'*', 65536, 32767, 2147418112}, {'*', -65536, 32768, kMin},
        {'*', 46341, 46341, std::nullopt}, {'*', 46340, 46340, 2147395600}, {'*', kMax, 0, 0},
        {'*', 255, 65536, 255 * 65536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << ' ' << c.op << ' ' << c.b);
        int32_t got = 0;
        const auto fault = faultOf(
            [&] {
                switch (c.op) {
                case '+': return nuvela::checkedAdd(c.a, c.b);
                case '-': return nuvela::checkedSub(c.a, c.b);
                default: return nuvela::checkedMul(c.a, c.b);
                }
            },
            &got);
        // An expected result also requires that no fault came, because got starts at 0 and some
        // cases expect 0.
        if (c.result) {
            EXPECT_FALSE(fault);
            EXPECT_EQ(got, *c.result);
        } else {
            EXPECT_EQ(fault, FaultKind::IntegerOverflow);
        }
    }
}

TEST(Checked, LoopBoundsOverflowOnlyWhereTheyAreFormed)
{
    // Only kMin can overflow when 1 is subtracted; kMin + 1 still fits. A height of kMin faults
    // for each width listed, but a width of kMin faults only with a height of at least 1 or of
    // kMin itself, so {kMin, 0} passes.
    const struct {
        int32_t width, height;
        bool overflows;
    } cases[] = {
        {kMin, 4, true},     {kMin, 1, true},      {4, kMin, true},   {kMin, kMin, true}, {0, kMin, true},
        {kMin, 0, false},    {kMin, -1, false},    {kMin + 1, 4, false}, {4, kMin + 1, false},
        {kMax, kMax, false}, {0, 0, false},        {-5, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const auto fault = faultOf([&] {
            nuvela::checkLoopBounds(c.width, c.height);
            // faultOf stores an int32_t result, so the lambda returns a dummy value.
            return 0;
        });
        EXPECT_EQ(fault, c.overflows ? std::optional{FaultKind::IntegerOverflow} : std::nullopt);
    }
}

TEST(Checked, RoundsHalvesToEven)
{
    // 0.49999999999999994 is the double just below 0.5; adding 0.5 and truncating would wrongly
    // give 1. At the lower limit -2147483648.5 is a tie that goes to the even kMin, so it stays in
    // range.
    const struct {
        double in;
        int32_t out;
    } cases[] = {
        {0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2}, {-3.5, -4},
        {0.49999999999999994, 0}, {0.5000000000000001, 1}, {-0.49999999999999994, 0}, {-0.5000000000000001, -1},
        {2.4999999999999996, 2}, {2.5000000000000004, 3}, {1e-300, 0}, {-1e-300, 0}, {-0.0, 0},
        {255.5, 256}, {256.5, 256}, {1048575.5, 1048576}, {8388607.5, 8388608}, {8388608.5, 8388608},
        {2147483646.5, 2147483646}, {2147483647.0, kMax}, {2147483647.4, kMax},
        {-2147483648.0, kMin}, {-2147483648.5, kMin}, {-2147483647.5, -2147483648},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hexfloat << c.in);
        int32_t got = 0;
        EXPECT_FALSE(faultOf([&] { return nuvela::roundHalfEvenChecked(c.in); }, &got));
        EXPECT_EQ(got, c.out);
    }
}

TEST(Checked, RoundedValueOutsideInt32IsARangeCheck)
{
    // 2147483647.5 ties to the even 2147483648, one past kMax, and -2147483648.5000005 lies just
    // beyond the tie that still rounds to kMin.
    const double cases[] = {2147483647.5,  2147483648.0, -2147483648.5000005, -2147483649.0, -2147483649.5,
                            1e10,          -1e300,       std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    for (const double v : cases) {
        SCOPED_TRACE(testing::Message() << std::hexfloat << v);
        EXPECT_EQ(faultOf([&] { return nuvela::roundHalfEvenChecked(v); }), FaultKind::RangeCheck);
    }
}

TEST(Checked, RoundingIgnoresTheFloatingPointRoundingMode)
{
    const int saved = std::fegetround();
    // volatile keeps the compiler from working the calls out in advance, before the mode is
    // changed.
    volatile double tie = 2.5, negative = -1.2;
    std::fesetround(FE_UPWARD);
    const int32_t up = nuvela::roundHalfEvenChecked(tie);
    const int32_t down = nuvela::roundHalfEvenChecked(negative);
    // Restored before the expectations, so that a failing one cannot leave later tests rounding
    // upward. Rounding that followed the mode would have made 2.5 into 3.
    std::fesetround(saved);
    EXPECT_EQ(up, 2);
    EXPECT_EQ(down, -1);
}

}  // namespace
