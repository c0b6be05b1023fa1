#include "core/ParamStrings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

TEST(ParamStrings, CountSeparators)
{
    const std::vector<std::pair<std::string, int>> cases = {
        {"", -1}, {"a", 0}, {"a;b;c", 2}, {"a;;b", 2}, {"a;b;", 2}, {";", 1},
    };
    for (const auto &[s, expected] : cases)
        EXPECT_EQ(CountSeparators(s, ";"), expected) << "S=" << s;

    EXPECT_EQ(CountSeparators("abc", ""), 0);
    // Occurrences do not overlap: the search goes on right after each one.
    EXPECT_EQ(CountSeparators("aaaa", "aa"), 2);
    EXPECT_EQ(CountSeparators("aaa", "aa"), 1);
    EXPECT_EQ(CountSeparators("1X2x3", "x"), 1);
    EXPECT_EQ(CountSeparators("1X2x3", "x", true), 2);
}

TEST(ParamStrings, GetItemTable)
{
    struct Case
    {
        std::string s;
        int index;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a;b;c", 0, "a"}, {"a;b;c", 2, "c"}, {"a;b;c", 3, "D"}, {"a;;c", 1, "D"}, {"a;b;", 2, "D"},
        {";a", 0, "D"},    {";a", 1, "a"},    {"a", -1, "D"},    {"", 0, "D"},     {"a;b;c", 1, "b"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GetItem(c.s, c.index, ";", false, "D"), c.expected) << "S=" << c.s << " Index=" << c.index;
}

TEST(ParamStrings, GetItemSeparatorRules)
{
    // An empty separator gives an empty text, not the default.
    EXPECT_EQ(GetItem("a;b", 0, "", false, "D"), "");
    // Letters of the separator fold only with IgnoreCase; the item keeps its letters.
    EXPECT_EQ(GetItem("1X2x3", 1, "x", false, "D"), "3");
    EXPECT_EQ(GetItem("1X2x3", 1, "x", true, "D"), "2");
    EXPECT_EQ(GetItem("aBxcD", 1, "X", true, "D"), "cD");
    // Longer separators are recognised character by character.
    EXPECT_EQ(GetItem("one<>two<>three", 2, "<>", false, "D"), "three");
    EXPECT_EQ(GetItem("a<<>b", 0, "<>", false, "D"), "a<");
    EXPECT_EQ(GetItem("xaaby", 0, "aab", false, "D"), "x");
    // A dropped partial match hides an occurrence that starts inside it: in "xaaaby" the
    // separator "aab" begins at offset 2, but the scan dropped "aa" at the third "a".
    EXPECT_EQ(GetItem("xaaaby", 0, "aab", false, "D"), "xaaaby");
    EXPECT_EQ(GetItem("xaaaby", 1, "aab", false, "D"), "D");
}

TEST(ParamStrings, ParamTable)
{
    struct Case
    {
        std::string s;
        std::string name;
        bool has;
        std::string value;
    };
    const std::vector<Case> cases = {
        {"ModuleTitle=Live;ImageIndex=3", "ImageIndex", true, "3"},
        {"ModuleTitle=Live;ImageIndex=3", "moduletitle", true, "Live"},
        {"a=x==y;b=2", "a", true, "x=y"},
        {"a;b=2", "a", true, ""},
        {"a=", "a", true, ""},
        {"xa=1;a=2", "a", true, "2"},
        {"a=1;a=2", "a", true, "1"},
        {"a=1;b=2", "c", false, ""},
        {"", "a", false, ""},
        {"   ", "a", false, ""},
        {"A=Mixed Case;b=2", "a", true, "Mixed Case"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(HasParam(c.s, c.name, true, ";", "="), c.has) << "S=" << c.s << " Name=" << c.name;
        EXPECT_EQ(GetParamValue(c.s, c.name, true, ";", "="), c.value) << "S=" << c.s << " Name=" << c.name;
    }
}

TEST(ParamStrings, ParamBlanksAndCase)
{
    // HasParam removes no blanks; GetParamValue removes them around the whole text only.
    const std::string s = " a=1 ; b = 2";
    EXPECT_FALSE(HasParam(s, "a"));
    EXPECT_FALSE(HasParam(s, "b"));
    EXPECT_EQ(GetParamValue(s, "a"), "1 ");
    EXPECT_EQ(GetParamValue(s, "b"), "");
    EXPECT_EQ(GetParamValue(s, " b "), " 2");

    EXPECT_FALSE(HasParam("ImageIndex=3", "imageindex", false));
    EXPECT_EQ(GetParamValue("ImageIndex=3", "imageindex", false), "");
    EXPECT_EQ(GetParamValue(";Title=A;B", "title", true), "A");

    // A value separator of "?" is replaced by "^" for the whole call.
    EXPECT_EQ(GetParamValue("a^1;b?2", "a", true, ";", "?"), "1");
    EXPECT_EQ(GetParamValue("a^1;b?2", "b", true, ";", "?"), "");
    EXPECT_EQ(GetParamValue("a^x^^y", "a", true, ";", "?"), "x^y");
}

TEST(ParamStrings, ItemNamesAndValues)
{
    struct Case
    {
        std::string s;
        std::vector<std::pair<std::string, std::string>> items;
    };
    const std::vector<Case> cases = {
        {"a=1;b=2;", {{"a", "1"}, {"b", "2"}, {"", ""}}},
        {"x;y=2", {{"", ""}, {"y", "2"}}},
        {"k=v=w", {{"k", "v=w"}}},
    };
    for (const auto &c : cases) {
        for (int i = 0; i < static_cast<int>(c.items.size()); ++i) {
            EXPECT_EQ(GetItemName(c.s, i), c.items[i].first) << c.s << " #" << i;
            EXPECT_EQ(GetItemValue(c.s, i), c.items[i].second) << c.s << " #" << i;
        }
    }
    // Only the item split honours IgnoreCase; the value separator is matched exactly.
    EXPECT_EQ(GetItemName("aXb=1xc=2", 1, true, "x", "="), "b");
    EXPECT_EQ(GetItemName("key:V", 0, true, ";", "v"), "");
}
