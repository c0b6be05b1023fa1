#pragma once
// The one set of text encoding helpers: every reader and writer of outside text (INI and
// language files, measurement files, spreadsheets) decodes and encodes through these.
// Inside the program texts are UTF-8.
//
// Decoding file bytes (decodeText):
// - A byte-order mark at the start decides: EF BB BF UTF-8, FF FE UTF-16 LE, FE FF UTF-16 BE.
// - Without one, NUL bytes tell UTF-16: no 8-bit text holds a NUL, while UTF-16 text of
//   Latin letters and digits has one in every other byte. When at least a quarter of the
//   2-byte units of the first 4 KiB have a NUL on one side and at most an eighth as many on
//   the other, the text is UTF-16, little-endian when the NULs are the second bytes, big-endian
//   when they are the first. (Bytes that are all NUL, as /dev/zero gives, are neither.)
// - Otherwise bytes that are valid UTF-8 are UTF-8 (plain ASCII included); anything else
//   is Latin-1, each byte its own character (the 8-bit files of older programs).
// - A byte-order mark inside the text (U+FEFF after the start, as left by joining two files)
//   is dropped.
// - UTF-16: an odd trailing byte and every unpaired surrogate become U+FFFD (the one rule for
//   broken input: shown, never silently dropped). Invalid UTF-8 inside UTF-8 cannot occur
//   (such bytes make the text Latin-1), except after a UTF-8 mark, where each invalid byte
//   becomes U+FFFD.
//
// Field sizes count characters (code points), not bytes: cutCharacters never splits one.
//
// Standard C++ only, no state, no exceptions other than std::bad_alloc from std::string.

#include <cstddef>
#include <string>
#include <string_view>

enum class TextEncoding { Utf8, Utf8Bom, Utf16LE, Utf16BE, Latin1 };

// Appends code point Cp as UTF-8 (values above U+10FFFF and surrogates as U+FFFD).
void appendUtf8(std::string &Out, char32_t Cp);

// Length of the valid UTF-8 sequence at the start of S (1 to 4), or 0 when S does not start
// with one (overlong forms, surrogates and values above U+10FFFF are invalid). Cp receives
// the code point when given.
std::size_t utf8SequenceLength(std::string_view S, char32_t *Cp = nullptr);
bool isValidUtf8(std::string_view S);
// S with every invalid byte replaced by U+FFFD (S itself when it is valid).
std::string toValidUtf8(std::string_view S);

// Calls Sink(char32_t) for each character of UTF-8 text; invalid bytes give U+FFFD each.
template <typename Sink> void forEachCodePoint(std::string_view S, Sink &&Out)
{
    std::size_t i = 0;
    while (i < S.size()) {
        char32_t cp = 0;
        const std::size_t n = utf8SequenceLength(S.substr(i), &cp);
        if (n == 0) {
            Out(char32_t(0xFFFD));
            ++i;
        } else {
            Out(cp);
            i += n;
        }
    }
}

// Number of characters of UTF-8 text (an invalid byte counts as one).
std::size_t characterCount(std::string_view Utf8);
// The first MaxChars characters of UTF-8 text; never splits a sequence.
std::string_view cutCharacters(std::string_view Utf8, std::size_t MaxChars);

// Which encoding decodeText would use for these bytes.
TextEncoding detectEncoding(std::string_view Bytes);

// True when the text these bytes start with holds a NUL character (a NUL byte in 8-bit text, a
// 0x0000 unit in UTF-16), which no text file does: the mark of a binary file or a device.
bool holdsNulCharacter(std::string_view Bytes);

// File bytes to UTF-8 by the rules above. Returns a view of Bytes (mark skipped) when they can
// be used as they are, otherwise fills Buffer and returns a view of it. Detected receives the
// encoding when given.
std::string_view decodeText(std::string_view Bytes, std::string &Buffer, TextEncoding *Detected = nullptr);
// The same, always as a new string.
std::string decodeTextCopy(std::string_view Bytes, TextEncoding *Detected = nullptr);

// UTF-16 (without its mark) to UTF-8.
std::string utf16ToUtf8(std::string_view Bytes, bool BigEndian);
// Latin-1 to UTF-8.
std::string latin1ToUtf8(std::string_view Bytes);
// UTF-8 to UTF-16 LE bytes, with the mark FF FE in front when WithBom (invalid bytes U+FFFD).
std::string utf8ToUtf16LE(std::string_view Utf8, bool WithBom);
// UTF-8 to UTF-16 code units (invalid bytes U+FFFD).
std::u16string utf8ToUtf16(std::string_view Utf8);

// Text in Encoding for writing a file (the mark included for Utf8Bom and both UTF-16 forms;
// characters Latin-1 cannot hold become "?").
std::string encodeText(std::string_view Utf8, TextEncoding Encoding);
