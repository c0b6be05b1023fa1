#pragma once
// Splitting texts by a separator, and parameter strings: items separated by ";", each a
// name, "=" and a value ("ModuleTitle=Live;ImageIndex=3"). Inside a value "==" stands for
// one "=" (only GetParamValue resolves it).
//
// Where IgnoreCase is given, only the letters A-Z/a-z are folded; every other byte must match
// exactly. Texts are byte strings (UTF-8 passes through unchanged). No function keeps state.

#include <string>

// Number of non-overlapping occurrences of Sep in S, -1 when S is empty (0 when Sep is empty).
int CountSeparators(const std::string &S, const std::string &Sep, bool IgnoreCase = false);

// Item number Index (from 0) of S split at Sep, letters as in S. Default when S is empty,
// Index is negative or beyond the last item, or the item is empty; an empty Sep gives "".
std::string GetItem(const std::string &S, int Index, const std::string &Sep = ";", bool IgnoreCase = false,
                    const std::string &Default = std::string());

// Name (text before the first ValueSep) of item Index split at ItemSep; "" when the item is
// empty or holds no ValueSep.
std::string GetItemName(const std::string &S, int Index, bool IgnoreCase = true,
                        const std::string &ItemSep = ";", const std::string &ValueSep = "=");
// Value (text after the first ValueSep) of item Index, split with exact case; "" when the
// item is empty or holds no ValueSep.
std::string GetItemValue(const std::string &S, int Index, const std::string &ItemSep = ";",
                         const std::string &ValueSep = "=");

// Whether S has an item "Name=..." or a bare item "Name". Blanks are not removed.
bool HasParam(const std::string &S, const std::string &Name, bool IgnoreCase = true,
              const std::string &ItemSep = ";", const std::string &ValueSep = "=");
// Value of the first item named Name (blanks kept, "==" turned into "="), or "". Blanks
// around the whole of S are ignored. With ValueSep "?", "^" is used as the value separator.
std::string GetParamValue(const std::string &S, const std::string &Name, bool IgnoreCase = true,
                          const std::string &ItemSep = ";", const std::string &ValueSep = "=");
