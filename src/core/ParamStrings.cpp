#include "core/ParamStrings.h"

#include "core/AsciiText.h"

#include <cstddef>

namespace {

bool sameChar(char a, char b, bool ignoreCase)
{
    return ignoreCase ? upperAscii(a) == upperAscii(b) : a == b;
}

// Blanks and control characters (every byte up to the space) at both ends go.
std::string trimmed(const std::string &s)
{
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

std::string replaceAll(const std::string &s, const std::string &from, const std::string &to)
{
    if (from.empty())
        return s;
    std::string r;
    std::size_t pos = 0;
    for (;;) {
        std::size_t hit = s.find(from, pos);
        if (hit == std::string::npos)
            break;
        r.append(s, pos, hit - pos);
        r += to;
        pos = hit + from.size();
    }
    r.append(s, pos, std::string::npos);
    return r;
}

} // namespace

int CountSeparators(const std::string &S, const std::string &Sep, bool IgnoreCase)
{
    if (S.empty())
        return -1;
    if (Sep.empty() || Sep.size() > S.size())
        return 0;
    int count = 0;
    std::size_t i = 0;
    while (i + Sep.size() <= S.size()) {
        std::size_t k = 0;
        while (k < Sep.size() && sameChar(S[i + k], Sep[k], IgnoreCase))
            ++k;
        if (k == Sep.size()) {
            ++count;
            i += Sep.size();
        } else {
            ++i;
        }
    }
    return count;
}

std::string GetItem(const std::string &S, int Index, const std::string &Sep, bool IgnoreCase,
                    const std::string &Default)
{
    if (S.empty() || Index < 0)
        return Default;
    if (Sep.empty())
        return std::string();
    const std::string text = S + Sep;
    // Separators are recognised character by character; a character that does not continue
    // a partial match restarts the match at that character (earlier ones are not revisited).
    std::size_t matched = 0;
    std::size_t itemStart = 0;
    int item = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (sameChar(text[i], Sep[matched], IgnoreCase))
            ++matched;
        else
            matched = sameChar(text[i], Sep[0], IgnoreCase) ? 1 : 0;
        if (matched == Sep.size()) {
            const std::size_t itemEnd = i + 1 - Sep.size();
            if (item == Index) {
                if (itemEnd <= itemStart)
                    return Default;
                return text.substr(itemStart, itemEnd - itemStart);
            }
            ++item;
            itemStart = i + 1;
            matched = 0;
        }
    }
    return Default;
}

std::string GetItemName(const std::string &S, int Index, bool IgnoreCase, const std::string &ItemSep,
                        const std::string &ValueSep)
{
    const std::string item = GetItem(S, Index, ItemSep, IgnoreCase, std::string());
    if (item.empty() || ValueSep.empty())
        return std::string();
    const std::size_t pos = item.find(ValueSep);
    return pos == std::string::npos ? std::string() : item.substr(0, pos);
}

std::string GetItemValue(const std::string &S, int Index, const std::string &ItemSep,
                         const std::string &ValueSep)
{
    const std::string item = GetItem(S, Index, ItemSep, false, std::string());
    if (item.empty() || ValueSep.empty())
        return std::string();
    const std::size_t pos = item.find(ValueSep);
    return pos == std::string::npos ? std::string() : item.substr(pos + ValueSep.size());
}

bool HasParam(const std::string &S, const std::string &Name, bool IgnoreCase, const std::string &ItemSep,
              const std::string &ValueSep)
{
    if (trimmed(S).empty())
        return false;
    std::string text = ItemSep + S + ItemSep;
    std::string name = Name;
    if (IgnoreCase) {
        text = lowerAscii(text);
        name = lowerAscii(name);
    }
    return text.find(ItemSep + name + ValueSep) != std::string::npos ||
           text.find(ItemSep + name + ItemSep) != std::string::npos;
}

std::string GetParamValue(const std::string &S, const std::string &Name, bool IgnoreCase,
                          const std::string &ItemSep, const std::string &ValueSep)
{
    static const std::string kEscape = "?????";
    const std::string valueSep = ValueSep == "?" ? std::string("^") : ValueSep;

    // O keeps the letters; W is what is searched. Lower-casing ASCII keeps every offset, so
    // a position found in W is the same position in O.
    std::string original = replaceAll(trimmed(S), valueSep + valueSep, kEscape);
    std::string work = original;
    std::string name = Name;
    std::string itemSep = ItemSep;
    std::string searchValueSep = valueSep;
    if (IgnoreCase) {
        work = lowerAscii(work);
        name = lowerAscii(name);
        itemSep = lowerAscii(itemSep);
        searchValueSep = lowerAscii(searchValueSep);
    }
    if (work.empty())
        return std::string();
    if (work.compare(0, itemSep.size(), itemSep) != 0) {
        work.insert(0, itemSep);
        original.insert(0, ItemSep);
    }
    const std::string key = itemSep + name + searchValueSep;
    const std::size_t hit = work.find(key);
    if (hit == std::string::npos)
        return std::string();
    const std::size_t start = hit + key.size();
    std::size_t end = itemSep.empty() ? std::string::npos : work.find(itemSep, start);
    if (end == std::string::npos)
        end = work.size();
    return replaceAll(original.substr(start, end - start), kEscape, valueSep);
}
