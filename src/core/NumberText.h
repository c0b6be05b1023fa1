#pragma once
// The standard number form used in measurement files, in the level texts built from meter values
// and at the boundary to the user's regional form: '.' before the decimals, no digit grouping, the
// shortest general text with at most 15 significant digits ("65.3", "70", "0.333333333333333").
// Locale-independent: nothing here reads the C or C++ locale.

#include <cstddef>
#include <string>
#include <string_view>

// Longest text formatStandardNumber can produce ("-1.23456789012345E-308" and friends), with room to spare.
inline constexpr std::size_t kStandardNumberMaxChars = 32;

// Writes v in the standard number form into out (at least kStandardNumberMaxChars bytes, not
// NUL-terminated) and returns the number of characters written.
// Rounds to 15 significant digits and drops trailing zeros; whole numbers have no decimal part.
// Fixed notation is used for decimal exponents from -5 to 14; outside that range scientific notation
// with a capital E and no plus sign or leading zeros in the exponent ("1E20", "2.5E-7").
// Negative zero gives "0"; non-finite values give "NAN", "INF" or "-INF".
std::size_t formatStandardNumber(double v, char *out);
std::string formatStandardNumber(double v);

// Fixed-point text with exactly `decimals` decimals (0..17), '.' as decimal separator, no grouping,
// rounded like "%.*f" of the C locale. A value that rounds to zero has no minus sign.
std::string formatFixedNumber(double v, int decimals);

// Parses a complete standard number text: optional sign ('+' or '-'), digits with an optional '.'
// part, optional exponent (e or E). The whole text must be consumed: no spaces, no grouping.
// Returns false (and leaves out untouched) for anything else, for values out of the double range
// and for non-finite values ("nan", "inf"), which would poison minimum and maximum statistics.
bool parseStandardNumber(std::string_view text, double &out);

// parseStandardNumber, with 0 for text that cannot be read (how measurement files read values).
double standardNumberOrZero(std::string_view text);
