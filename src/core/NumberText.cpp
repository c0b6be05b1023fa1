#include "core/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace {

// Significant digits of the general form: what a double holds reliably in decimal.
constexpr int kPrecision = 15;
// Fixed notation for decimal exponents in [kMinFixedExponent, kPrecision).
constexpr int kMinFixedExponent = -5;

std::size_t copyText(const char *text, char *out)
{
    const std::size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return n;
}

} // namespace

std::size_t formatStandardNumber(double v, char *out)
{
    if (std::isnan(v))
        return copyText("NAN", out);
    if (std::isinf(v))
        return copyText(v < 0 ? "-INF" : "INF", out);
    if (v == 0.0) {
        out[0] = '0';
        return 1;
    }

    // Correctly rounded to 15 significant digits: "d.dddddddddddddde[+-]xx".
    char sci[40];
    const auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific, kPrecision - 1);
    const char *p = sci;
    const char *end = res.ptr;
    const bool negative = (*p == '-');
    if (negative)
        ++p;

    char digits[kPrecision];
    int digitCount = 0;
    for (; p < end && *p != 'e'; ++p) {
        if (*p != '.')
            digits[digitCount++] = *p;
    }
    int exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
    while (digitCount > 1 && digits[digitCount - 1] == '0')
        --digitCount;

    char *o = out;
    if (negative)
        *o++ = '-';
    if (exponent >= kMinFixedExponent && exponent < kPrecision) {
        if (exponent < 0) {
            *o++ = '0';
            *o++ = '.';
            for (int i = -1; i > exponent; --i)
                *o++ = '0';
            std::memcpy(o, digits, digitCount);
            o += digitCount;
        } else {
            for (int i = 0; i <= exponent; ++i)
                *o++ = i < digitCount ? digits[i] : '0';
            if (digitCount > exponent + 1) {
                *o++ = '.';
                std::memcpy(o, digits + exponent + 1, digitCount - exponent - 1);
                o += digitCount - exponent - 1;
            }
        }
    } else {
        *o++ = digits[0];
        if (digitCount > 1) {
            *o++ = '.';
            std::memcpy(o, digits + 1, digitCount - 1);
            o += digitCount - 1;
        }
        *o++ = 'E';
        o = std::to_chars(o, o + 8, exponent).ptr;
    }
    return static_cast<std::size_t>(o - out);
}

std::string formatStandardNumber(double v)
{
    char buf[kStandardNumberMaxChars];
    return std::string(buf, formatStandardNumber(v, buf));
}

std::string formatFixedNumber(double v, int decimals)
{
    if (std::isnan(v))
        return "NAN";
    if (std::isinf(v))
        return v < 0 ? "-INF" : "INF";
    if (decimals < 0)
        decimals = 0;
    if (decimals > 17)
        decimals = 17;
    // DBL_MAX has 309 integer digits; sign, point and decimals fit in the rest.
    char buf[352];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    std::string text(buf, res.ptr);
    // A value that rounds to zero prints without a sign ("-0.001" -> "0.00").
    if (text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos)
        text.erase(0, 1);
    return text;
}

bool parseStandardNumber(std::string_view text, double &out)
{
    const char *p = text.data();
    const char *end = p + text.size();
    if (p != end && *p == '+') {
        ++p;
        if (p != end && *p == '-')
            return false;
    }
    if (p == end)
        return false;
    double value = 0.0;
    const auto res = std::from_chars(p, end, value, std::chars_format::general);
    if (res.ec != std::errc() || res.ptr != end || !std::isfinite(value))
        return false;
    out = value;
    return true;
}

double standardNumberOrZero(std::string_view text)
{
    double v = 0.0;
    return parseStandardNumber(text, v) ? v : 0.0;
}
