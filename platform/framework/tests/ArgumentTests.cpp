// Numbers from JavaScript as integer parameters: only integral numbers in the
// parameter type's range convert; the rest are refused with the usual message.

#include "framework/Arguments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

using namespace framework;

namespace {

// These are 2^63 and 2^64, both exact as doubles.
constexpr double two63 = 9223372036854775808.0;
constexpr double two64 = 18446744073709551616.0;

// Empty: the conversion must give exactly `expected`; otherwise the error text.
template<typename T>
std::string convert(double n, T expected)
{
    try {
        // Each case converts through ArgumentTraits<T> with the label "argument 1" used in error
        // text.
        T got = ArgumentTraits<T>::convert(foundation::Value(n), "argument 1");
        // A wrong value is reported as text, so the check below fails with the value that was
        // produced.
        return got == expected ? std::string() : "converted to " + std::to_string(got);
    } catch (const ArgumentError& error) {
        return error.what();
    }
}

// These fragments are matched as substrings, so the full messages may say more.
const std::string outOfRange = "is out of range";
const std::string notInteger = "must be an integer";

template<typename T>
struct Case {
    double number;
    T expected;
    std::string error; // empty: converts to `expected`
};

// For error cases, the result only needs to contain c.error. The type and number are streamed so
// that a failure names the case.
template<typename T>
void check(const std::vector<Case<T>>& cases, const char* type)
{
    for (auto& c : cases) {
        std::string result = convert<T>(c.number, c.expected);
        if (c.error.empty())
            EXPECT_EQ(result, "") << type << " " << c.number;
        else
            EXPECT_NE(result.find(c.error), std::string::npos) << type << " " << c.number << ": " << result;
    }
}

}

TEST(Arguments, IntegersConvertOnlyInRange)
{
    const double nan = std::nan("");
    const double inf = INFINITY;
    // Doubles in this range are 1024 or 2048 apart. For example, -2^63 - 1 rounds to -2^63 and so
    // converts to the minimum, while 2^63 - 1024 is the top value that fits.
    check<int64_t>({
        { two63, 0, outOfRange },
        { two64, 0, outOfRange },
        { -two63 - 4096, 0, outOfRange }, // the next number below -2^63
        { -two63 - 1, std::numeric_limits<int64_t>::min(), "" }, // is -2^63 as a double
        { two63 - 1024, 9223372036854774784, "" }, // the largest number below 2^63
        { 9007199254740992.0, 9007199254740992, "" }, // 2^53
        { -0.0, 0, "" },
        { nan, 0, notInteger },
        { inf, 0, notInteger },
        { -inf, 0, notInteger },
        { 0.5, 0, notInteger },
    }, "int64_t");
    // 2^53 is an integer but exceeds int's range, so it is reported as out of range rather than as
    // not an integer.
    check<int>({
        { 2147483647.0, std::numeric_limits<int>::max(), "" },
        { 2147483648.0, 0, outOfRange },
        { -2147483648.0, std::numeric_limits<int>::min(), "" },
        { -2147483649.0, 0, outOfRange },
        { two63, 0, outOfRange },
        { 9007199254740992.0, 0, outOfRange },
        { nan, 0, notInteger },
        { -inf, 0, notInteger },
    }, "int");
    // A negative integer is out of range for an unsigned type, but -0.0 is zero and converts.
    check<uint32_t>({
        { 4294967295.0, std::numeric_limits<uint32_t>::max(), "" },
        { 4294967296.0, 0, outOfRange },
        { -1.0, 0, outOfRange },
        { -0.0, 0, "" },
        { two64, 0, outOfRange },
        { inf, 0, notInteger },
    }, "uint32_t");
}

TEST(Arguments, IntegerHelperCoversWideUnsignedTypes)
{
    // 2^64 - 2048 is the largest double below 2^64 and fits, while 2^64 itself does not.
    EXPECT_EQ(foundation::exactInteger<uint64_t>(two64), std::nullopt);
    EXPECT_EQ(foundation::exactInteger<uint64_t>(two64 - 2048), 18446744073709549568ull);
    EXPECT_EQ(foundation::exactInteger<size_t>(-1.0), std::nullopt);
    // This case relies on size_t holding 2^63, as it does on 64-bit targets.
    EXPECT_EQ(foundation::exactInteger<size_t>(two63), size_t(two63));
    // int8_t covers -128 to 127, so 128 is refused and -128 is accepted.
    EXPECT_EQ(foundation::exactInteger<int8_t>(128.0), std::nullopt);
    EXPECT_EQ(foundation::exactInteger<int8_t>(-128.0), int8_t(-128));
}
