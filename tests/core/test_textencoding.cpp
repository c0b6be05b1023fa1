#include "core/TextEncoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

TEST(TextEncodingTest, DecodingTable)
{
    struct Case
    {
        const char *name;
        std::string bytes;
        TextEncoding encoding;
        std::string utf8;
    };
    const std::vector<Case> cases = {
        {"ASCII", "2024-05-01,65.3", TextEncoding::Utf8, "2024-05-01,65.3"},
        {"BOM-less valid UTF-8 is UTF-8 (CJK)",
         "2018\xE5\xB9\xB4"
         "3\xE6\x9C\x88",
         TextEncoding::Utf8,
         "2018\xE5\xB9\xB4"
         "3\xE6\x9C\x88"},
        {"invalid UTF-8 is Latin-1", "M\xFCller \xE4", TextEncoding::Latin1, "M\xC3\xBCller \xC3\xA4"},
        {"one bad byte makes the whole text Latin-1", "\xC3\xA4 and \xE4", TextEncoding::Latin1,
         "\xC3\x83\xC2\xA4 and \xC3\xA4"},
        {"UTF-8 mark dropped", "\xEF\xBB\xBFx\xC3\xA4", TextEncoding::Utf8Bom, "x\xC3\xA4"},
        {"UTF-8 mark: invalid bytes become U+FFFD", "\xEF\xBB\xBFx\xFFy", TextEncoding::Utf8Bom,
         "x\xEF\xBF\xBDy"},
        {"mark in the middle of UTF-8 (two files joined)",
         "a,1\r\n\xEF\xBB\xBF"
         "b,2",
         TextEncoding::Utf8, "a,1\r\nb,2"},
        {"UTF-16 LE",
         "\xFF\xFE"
         "a\0\xE4\0\x2D\x4E"s,
         TextEncoding::Utf16LE, "a\xC3\xA4\xE4\xB8\xAD"},
        {"UTF-16 BE with a pair", "\xFE\xFF\xD8\x3D\xDE\x00"s, TextEncoding::Utf16BE, "\xF0\x9F\x98\x80"},
        {"UTF-16 mark in the middle dropped",
         "\xFF\xFE"
         "a\0\xFF\xFE"
         "b\0"s,
         TextEncoding::Utf16LE, "ab"},
        {"UTF-16 odd trailing byte is U+FFFD",
         "\xFF\xFE"
         "a\0b"s,
         TextEncoding::Utf16LE, "a\xEF\xBF\xBD"},
        {"UTF-16 lone surrogate is U+FFFD",
         "\xFF\xFE\x00\xDC"
         "a\0"s,
         TextEncoding::Utf16LE,
         "\xEF\xBF\xBD"
         "a"},
        {"empty", "", TextEncoding::Utf8, ""},
    };
    for (const Case &c : cases) {
        TextEncoding detected = TextEncoding::Latin1;
        EXPECT_EQ(decodeTextCopy(c.bytes, &detected), c.utf8) << c.name;
        EXPECT_EQ(detected, c.encoding) << c.name;
    }
}

// ASCII is skipped several bytes at a time: a byte outside ASCII at any position of a longer
// text still decides between UTF-8 and Latin-1.
TEST(TextEncodingTest, OneByteOutsideAsciiCountsWhereverItIs)
{
    for (std::size_t pos = 0; pos <= 20; ++pos) {
        std::string latin1(20, 'a');
        latin1.insert(pos, "\xE9");
        std::string utf8(20, 'a');
        utf8.insert(pos, "\xC3\xA9");
        EXPECT_FALSE(isValidUtf8(latin1)) << pos;
        EXPECT_TRUE(isValidUtf8(utf8)) << pos;
        std::string buffer;
        TextEncoding detected{};
        std::string expected(20, 'a');
        expected.insert(pos, "\xC3\xA9");
        EXPECT_EQ(std::string(decodeText(latin1, buffer, &detected)), expected) << pos;
        EXPECT_EQ(detected, TextEncoding::Latin1) << pos;
        EXPECT_EQ(std::string(decodeText(utf8, buffer, &detected)), expected) << pos;
        EXPECT_EQ(detected, TextEncoding::Utf8) << pos;
    }
}

TEST(TextEncodingTest, CutsCountCharacters)
{
    struct Case
    {
        std::string text;
        std::size_t max;
        std::string cut;
    };
    const std::vector<Case> cases = {
        {"2018\xE5\xB9\xB4"
         "3\xE6\x9C\x88"
         "10\xE6\x97\xA5",
         10,
         "2018\xE5\xB9\xB4"
         "3\xE6\x9C\x88"
         "10\xE6\x97\xA5"},
        {"2018\xE5\xB9\xB4"
         "3\xE6\x9C\x88"
         "10\xE6\x97\xA5"
         "x",
         10,
         "2018\xE5\xB9\xB4"
         "3\xE6\x9C\x88"
         "10\xE6\x97\xA5"},
        {"\xC3\xA4", 1, "\xC3\xA4"},
        {"\xF0\x9F\x98\x80z", 1, "\xF0\x9F\x98\x80"},
        {"abc", 0, ""},
        {"\xFF\xFE"
         "a",
         2, "\xFF\xFE"}, // invalid bytes count one each
    };
    for (const Case &c : cases)
        EXPECT_EQ(std::string(cutCharacters(c.text, c.max)), c.cut) << c.text;
    EXPECT_EQ(characterCount("2018\xE5\xB9\xB4"
                             "3\xE6\x9C\x88"),
              7u);
}

TEST(TextEncodingTest, EncodingRoundTrips)
{
    const std::string text = "Caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x94\x8A";
    for (TextEncoding e :
         {TextEncoding::Utf8, TextEncoding::Utf8Bom, TextEncoding::Utf16LE, TextEncoding::Utf16BE}) {
        TextEncoding detected = TextEncoding::Latin1;
        EXPECT_EQ(decodeTextCopy(encodeText(text, e), &detected), text);
        EXPECT_EQ(detected, e);
    }
    EXPECT_EQ(encodeText("Caf\xC3\xA9 \xE4\xB8\xAD", TextEncoding::Latin1), "Caf\xE9 ?");
    EXPECT_EQ(decodeTextCopy(encodeText("M\xC3\xBCller", TextEncoding::Latin1)), "M\xC3\xBCller");
}

} // namespace
