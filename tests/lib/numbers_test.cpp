/*
 * Pins number rounding, printing and parsing to JavaScript's results with tables of inputs and
 * expected outputs. The comparisons are exact, with no tolerance, since one step in the last bit
 * can already change what is rounded or printed. Text that does not parse comes back as nullopt,
 * not as zero or NaN.
 */
#include "lib/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace reelmint {
namespace {

TEST(Numbers, JsRoundSendsHalvesTowardPositiveInfinity) {
    struct Case {
        double in;
        double out;
    };
    const Case cases[] = {
        {2.5, 3},
        {-2.5, -2},
        {1.5, 2},
        {-1.5, -1},
        {0.49999999999999994, 0},  // floor(x + 0.5) would give 1
        {-0.5, 0},
        {2.4999, 2},
        {-2.5001, -3},
        {4503599627370495.5, 4503599627370496},
        {9007199254740991, 9007199254740991},
    };
    // EXPECT_EQ treats 0 and -0 as equal, so the -0.5 row says nothing about the sign of the zero.
    for (const auto& c : cases) EXPECT_EQ(jsRound(c.in), c.out) << c.in;
    // NaN compares unequal to itself, so it cannot be a row in the table.
    EXPECT_TRUE(std::isnan(jsRound(std::nan(""))));
    EXPECT_EQ(roundToInt(-2.5), -2);
}

TEST(Numbers, ToFixedRoundsTheExactBinaryValue) {
    struct Case {
        double in;
        int digits;
        const char* out;
    };
    const Case cases[] = {
        {0.125, 2, "0.13"},    // an exact tie goes up
        {-0.125, 2, "-0.13"},  // ... in magnitude
        {1.005, 2, "1.00"},    // 1.005 is stored just below the half
        {1.45, 1, "1.4"},      {9.995, 2, "9.99"},  {2.5, 0, "3"},
        {-2.5, 0, "-3"},       {0.5, 0, "1"},       {99.99, 1, "100.0"},
        {0, 3, "0.000"},       {-0.001, 2, "0.00"},  // never "-0.00"
        {123.456, 1, "123.5"}, {1e21, 2, "1e+21"},  {12, 2, "12.00"},
    };
    // The digits come from the stored double, not from its decimal spelling: 1.45 is held slightly
    // low and gives 1.4, while 2.5 is exact and goes up to 3.
    for (const auto& c : cases)
        EXPECT_EQ(toFixed(c.in, c.digits), c.out) << c.in << " " << c.digits;
}

TEST(Numbers, FormatNumberIsShortestJavaScriptForm) {
    struct Case {
        double in;
        const char* out;
    };
    const Case cases[] = {
        {30.0, "30"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
        {-0.0, "0"},
        {123.456, "123.456"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {1.5e21, "1.5e+21"},
        {0.000001, "0.000001"},
        {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"},
        {-42.5, "-42.5"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
        {std::nan(""), "NaN"},
    };
    // Plain digits are used below 1e21 and down to 0.000001; outside that range the exponent form
    // takes over, as in 1.5e-7.
    for (const auto& c : cases) EXPECT_EQ(formatNumber(c.in), c.out);
}

TEST(Numbers, ParseNumberTakesOnlyAWholeDecimal) {
    struct Case {
        const char* in;
        std::optional<double> out;
    };
    const Case cases[] = {
        {"12.5", 12.5},
        {" -3 ", -3},
        {"1e3", 1000},
        {".5", 0.5},
        {"1.", 1},
        {"+7", 7},
        {"\xC2\xA0"
         "4",
         4},  // NBSP is whitespace
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"0x10", std::nullopt},
        {"1,5", std::nullopt},
        {"N/A", std::nullopt},
        {"Infinity", std::nullopt},
        {"12px", std::nullopt},
        {"1e", std::nullopt},
        {"--1", std::nullopt},
        {".", std::nullopt},
        {"1 2", std::nullopt},
    };
    // Space around the number is dropped, but a space inside it, as in "1 2", makes the whole text
    // invalid.
    for (const auto& c : cases) EXPECT_EQ(parseNumber(c.in), c.out) << '"' << c.in << '"';
    // Overflow is no parse failure: the text is a valid decimal and becomes infinity, though the
    // word "Infinity" is refused.
    EXPECT_EQ(parseNumber("1e999"), std::numeric_limits<double>::infinity());
}

TEST(Numbers, ParseFloatPrefixReadsTheLeadingNumber) {
    struct Case {
        const char* in;
        std::optional<double> out;
    };
    const Case cases[] = {
        {"12px", 12},          {"  -3.5e2x", -350}, {"1e", 1},           {".5.", 0.5},
        {"abc", std::nullopt}, {"", std::nullopt},  {"-", std::nullopt},
    };
    // Reading stops where the number can no longer be extended: in "-3.5e2x" the exponent counts
    // and gives -350, while the bare e of "1e" is left over and 1 remains.
    for (const auto& c : cases) EXPECT_EQ(parseFloatPrefix(c.in), c.out) << '"' << c.in << '"';
}

}  // namespace
}  // namespace reelmint
