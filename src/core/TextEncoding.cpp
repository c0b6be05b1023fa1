#include "core/TextEncoding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kByteOrderMark = 0xFEFF;
// How much of a text without a byte-order mark decides whether it is UTF-16.
constexpr std::size_t kUtf16ProbeBytes = 4096;

bool startsWith(std::string_view s, const char *prefix, std::size_t n)
{
    return s.size() >= n && std::memcmp(s.data(), prefix, n) == 0;
}

// Length of the run of ASCII bytes s starts with, eight bytes at a time: measurement files and
// the meter's texts are ASCII throughout, and are checked byte for byte on every open.
std::size_t asciiPrefix(std::string_view s)
{
    std::size_t i = 0;
    const std::size_t n = s.size();
    for (; n - i >= 8; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if (word & 0x8080808080808080u)
            break;
    }
    while (i < n && static_cast<unsigned char>(s[i]) < 0x80)
        ++i;
    return i;
}

bool isAscii(std::string_view s)
{
    return asciiPrefix(s) == s.size();
}

// UTF-8 text with every U+FEFF dropped and (after a mark only) invalid bytes replaced.
std::string_view cleanUtf8(std::string_view text, std::string &buffer)
{
    if (isAscii(text))
        return text;
    if (isValidUtf8(text) && text.find("\xEF\xBB\xBF") == std::string_view::npos)
        return text;
    buffer.clear();
    buffer.reserve(text.size());
    forEachCodePoint(text, [&](char32_t cp) {
        if (cp != kByteOrderMark)
            appendUtf8(buffer, cp);
    });
    return buffer;
}

} // namespace

void appendUtf8(std::string &Out, char32_t Cp)
{
    if (Cp > 0x10FFFF || (Cp >= 0xD800 && Cp <= 0xDFFF))
        Cp = kReplacement;
    if (Cp < 0x80) {
        Out.push_back(static_cast<char>(Cp));
    } else if (Cp < 0x800) {
        Out.push_back(static_cast<char>(0xC0 | (Cp >> 6)));
        Out.push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
    } else if (Cp < 0x10000) {
        Out.push_back(static_cast<char>(0xE0 | (Cp >> 12)));
        Out.push_back(static_cast<char>(0x80 | ((Cp >> 6) & 0x3F)));
        Out.push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
    } else {
        Out.push_back(static_cast<char>(0xF0 | (Cp >> 18)));
        Out.push_back(static_cast<char>(0x80 | ((Cp >> 12) & 0x3F)));
        Out.push_back(static_cast<char>(0x80 | ((Cp >> 6) & 0x3F)));
        Out.push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
    }
}

std::size_t utf8SequenceLength(std::string_view S, char32_t *Cp)
{
    if (S.empty())
        return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(S.data());
    const unsigned char c = p[0];
    if (c < 0x80) {
        if (Cp)
            *Cp = c;
        return 1;
    }
    const std::size_t len = (c >= 0xC2 && c <= 0xDF)   ? 2
                            : (c >= 0xE0 && c <= 0xEF) ? 3
                            : (c >= 0xF0 && c <= 0xF4) ? 4
                                                       : 0;
    if (len == 0 || S.size() < len)
        return 0;
    char32_t v = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        if ((p[k] & 0xC0) != 0x80)
            return 0;
        v = (v << 6) | (p[k] & 0x3F);
    }
    const char32_t minimum = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if (v < minimum || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    if (Cp)
        *Cp = v;
    return len;
}

bool isValidUtf8(std::string_view S)
{
    std::size_t i = 0;
    const std::size_t n = S.size();
    while (i < n) {
        // Runs of ASCII are the common case.
        i += asciiPrefix(S.substr(i));
        if (i == n)
            break;
        const std::size_t len = utf8SequenceLength(S.substr(i));
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

std::string toValidUtf8(std::string_view S)
{
    if (isValidUtf8(S))
        return std::string(S);
    std::string out;
    out.reserve(S.size() + 8);
    forEachCodePoint(S, [&](char32_t cp) { appendUtf8(out, cp); });
    return out;
}

std::size_t characterCount(std::string_view Utf8)
{
    std::size_t count = 0;
    forEachCodePoint(Utf8, [&](char32_t) { ++count; });
    return count;
}

std::string_view cutCharacters(std::string_view Utf8, std::size_t MaxChars)
{
    // A character takes at least one byte: a text of at most MaxChars bytes is never cut.
    if (Utf8.size() <= MaxChars)
        return Utf8;
    std::size_t i = 0;
    for (std::size_t chars = 0; chars < MaxChars && i < Utf8.size(); ++chars) {
        const std::size_t n = utf8SequenceLength(Utf8.substr(i));
        i += n == 0 ? 1 : n;
    }
    return Utf8.substr(0, i);
}

TextEncoding detectEncoding(std::string_view Bytes)
{
    if (startsWith(Bytes, "\xEF\xBB\xBF", 3))
        return TextEncoding::Utf8Bom;
    if (startsWith(Bytes, "\xFF\xFE", 2))
        return TextEncoding::Utf16LE;
    if (startsWith(Bytes, "\xFE\xFF", 2))
        return TextEncoding::Utf16BE;
    const std::size_t units = std::min<std::size_t>(Bytes.size(), kUtf16ProbeBytes) / 2;
    std::size_t nulFirst = 0;
    std::size_t nulSecond = 0;
    for (std::size_t i = 0; i < units; ++i) {
        nulFirst += Bytes[2 * i] == '\0';
        nulSecond += Bytes[2 * i + 1] == '\0';
    }
    if (units > 0 && 4 * nulSecond >= units && 8 * nulFirst <= nulSecond)
        return TextEncoding::Utf16LE;
    if (units > 0 && 4 * nulFirst >= units && 8 * nulSecond <= nulFirst)
        return TextEncoding::Utf16BE;
    return isValidUtf8(Bytes) ? TextEncoding::Utf8 : TextEncoding::Latin1;
}

bool holdsNulCharacter(std::string_view Bytes)
{
    switch (detectEncoding(Bytes)) {
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE:
        for (std::size_t i = 0; i + 1 < Bytes.size(); i += 2) {
            if (Bytes[i] == '\0' && Bytes[i + 1] == '\0')
                return true;
        }
        return false;
    default:
        return Bytes.find('\0') != std::string_view::npos;
    }
}

std::string utf16ToUtf8(std::string_view Bytes, bool BigEndian)
{
    std::string out;
    const std::size_t units = Bytes.size() / 2;
    out.reserve(units + units / 2 + 8);
    auto unit = [&](std::size_t i) -> char16_t {
        const auto a = static_cast<unsigned char>(Bytes[2 * i]);
        const auto b = static_cast<unsigned char>(Bytes[2 * i + 1]);
        return static_cast<char16_t>(BigEndian ? (a << 8 | b) : (b << 8 | a));
    };
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const char16_t lo = unit(i + 1);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(lo) - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u == kByteOrderMark)
            continue;
        appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : char32_t(u));
    }
    if (Bytes.size() % 2)
        appendUtf8(out, kReplacement);
    return out;
}

std::string latin1ToUtf8(std::string_view Bytes)
{
    std::string out;
    out.reserve(Bytes.size() + Bytes.size() / 4 + 8);
    for (const char c : Bytes)
        appendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

std::string_view decodeText(std::string_view Bytes, std::string &Buffer, TextEncoding *Detected)
{
    const TextEncoding encoding = detectEncoding(Bytes);
    if (Detected)
        *Detected = encoding;
    switch (encoding) {
    case TextEncoding::Utf8Bom:
        return cleanUtf8(Bytes.substr(3), Buffer);
    case TextEncoding::Utf16LE:
        Buffer = utf16ToUtf8(Bytes.substr(startsWith(Bytes, "\xFF\xFE", 2) ? 2 : 0), false);
        return Buffer;
    case TextEncoding::Utf16BE:
        Buffer = utf16ToUtf8(Bytes.substr(startsWith(Bytes, "\xFE\xFF", 2) ? 2 : 0), true);
        return Buffer;
    case TextEncoding::Utf8:
        return cleanUtf8(Bytes, Buffer);
    case TextEncoding::Latin1:
        Buffer = latin1ToUtf8(Bytes);
        return Buffer;
    }
    return Bytes;
}

std::string decodeTextCopy(std::string_view Bytes, TextEncoding *Detected)
{
    std::string buffer;
    const std::string_view text = decodeText(Bytes, buffer, Detected);
    if (text.data() == buffer.data() && text.size() == buffer.size())
        return buffer;
    return std::string(text);
}

std::u16string utf8ToUtf16(std::string_view Utf8)
{
    std::u16string units;
    units.reserve(Utf8.size());
    forEachCodePoint(Utf8, [&](char32_t cp) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(cp));
        }
    });
    return units;
}

std::string utf8ToUtf16LE(std::string_view Utf8, bool WithBom)
{
    const std::u16string units = utf8ToUtf16(Utf8);
    std::string out;
    out.reserve(units.size() * 2 + 2);
    if (WithBom)
        out.append("\xFF\xFE", 2);
    for (const char16_t u : units) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

std::string encodeText(std::string_view Utf8, TextEncoding Encoding)
{
    switch (Encoding) {
    case TextEncoding::Utf8:
        return toValidUtf8(Utf8);
    case TextEncoding::Utf8Bom:
        return "\xEF\xBB\xBF" + toValidUtf8(Utf8);
    case TextEncoding::Utf16LE:
        return utf8ToUtf16LE(Utf8, true);
    case TextEncoding::Utf16BE: {
        const std::u16string units = utf8ToUtf16(Utf8);
        std::string out("\xFE\xFF", 2);
        for (const char16_t u : units) {
            out.push_back(static_cast<char>(u >> 8));
            out.push_back(static_cast<char>(u & 0xFF));
        }
        return out;
    }
    case TextEncoding::Latin1: {
        std::string out;
        forEachCodePoint(Utf8, [&](char32_t cp) { out.push_back(cp < 0x100 ? static_cast<char>(cp) : '?'); });
        return out;
    }
    }
    return std::string(Utf8);
}
