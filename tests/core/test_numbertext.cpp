#include "core/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>

namespace {

struct FormatCase
{
    double value;
    const char *text;
};

TEST(NumberText, FormatsShortestGeneralTextWithFifteenDigits)
{
    const double inf = std::numeric_limits<double>::infinity();
    const FormatCase cases[] = {
        {65.3, "65.3"},
        {70.0, "70"},
        {-12.5, "-12.5"},
        {0.1 + 0.2, "0.3"}, // 0.30000000000000004 rounds away at 15 digits
        {1.0 / 3.0, "0.333333333333333"},
        {2.0 / 3.0, "0.666666666666667"},
        {-0.0, "0"},
        {100.0, "100"},
        {123456789012345.0, "123456789012345"},
        {1e14, "100000000000000"},
        {1e15, "1E15"},
        {999999999999999.9, "1E15"}, // rounding carries into a new exponent
        {1234567890123456.0, "1.23456789012346E15"},
        {0.000123, "0.000123"},
        {0.00001, "0.00001"},
        {0.000001, "1E-6"},
        {-2.5e-7, "-2.5E-7"},
        {1e300, "1E300"},
        {-std::numeric_limits<double>::max(), "-1.79769313486232E308"},
        {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {inf, "INF"},
        {-inf, "-INF"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatStandardNumber(c.value), c.text) << c.text;
}

// Whatever the value, the text reads back as the value rounded to 15 significant digits, the same
// number printf's "%.15g" gives.
TEST(NumberText, FormatReadsBackAsFifteenDigitRounding)
{
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    for (int i = 0; i < 20000; ++i) {
        const double v = mantissa(rng) * std::pow(10.0, exponent(rng));
        char ref[64];
        std::snprintf(ref, sizeof ref, "%.15g", v);
        const std::string text = formatStandardNumber(v);
        double back = 0.0;
        ASSERT_TRUE(parseStandardNumber(text, back)) << text;
        ASSERT_EQ(back, std::strtod(ref, nullptr)) << text << " vs " << ref;
        ASSERT_LE(text.size(), kStandardNumberMaxChars);
    }
}

TEST(NumberText, ParsesOnlyCompleteStandardText)
{
    struct Case
    {
        const char *text;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {"65.3", true, 65.3}, {"+7.5", true, 7.5},   {"-5", true, -5.0},   {".5", true, 0.5},
        {"5.", true, 5.0},    {"1E20", true, 1e20},  {"1e-6", true, 1e-6}, {"0", true, 0.0},
        {"", false, 0},       {"+", false, 0},       {" 5", false, 0},     {"5 ", false, 0},
        {"1,5", false, 0},    {"1,234.5", false, 0}, {"abc", false, 0},    {"+-5", false, 0},
        {"--5", false, 0},    {"5.3.2", false, 0},   {"0x10", false, 0},   {"nan", false, 0},
        {"INF", false, 0},    {"1e999", false, 0},   {"1e", false, 0},     {"12a", false, 0},
    };
    for (const auto &c : cases) {
        double v = -123.0;
        EXPECT_EQ(parseStandardNumber(c.text, v), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(v, c.ok ? c.value : -123.0) << '"' << c.text << '"';
        EXPECT_EQ(standardNumberOrZero(c.text), c.ok ? c.value : 0.0) << '"' << c.text << '"';
    }
}

TEST(NumberText, FormatsFixedDecimals)
{
    struct Case
    {
        double value;
        int decimals;
        const char *text;
    };
    const Case cases[] = {
        {65.3, 2, "65.30"},  {70.0, 2, "70.00"},
        {-0.001, 2, "0.00"}, {-0.006, 2, "-0.01"},
        {1.005, 2, "1.00"}, // 1.005 is 1.00499999... in binary
        {123.456, 0, "123"}, {1e20, 1, "100000000000000000000.0"},
        {0.5, 3, "0.500"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatFixedNumber(c.value, c.decimals), c.text) << c.text;
}

} // namespace
