// Case folding of the ASCII letters only, for the names the program compares without regard to
// case (INI sections and keys, file masks, parameter names, field names). Every other byte stays
// as it is, those of UTF-8 sequences and Latin-1 letters included, whatever the C locale says
// (std::tolower depends on it and is undefined for negative chars).
#pragma once

#include <string>
#include <string_view>

constexpr char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char upperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string lowerAscii(std::string_view s)
{
    std::string r(s);
    for (char &c : r)
        c = lowerAscii(c);
    return r;
}

constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}
