#pragma once
// INI profile files, read and written key by key.
//
// Dialect (what reads and writes rely on):
// - "[Name]" opens a section (name between "[" and the last "]", blanks trimmed); a line
//   starting with "[" but without "]" is ignored. "key=value" sets a key: the key is the text
//   before the first "=", the value the text after it, both without surrounding blanks.
//   Lines starting with ";" or "#", blank lines and other lines are kept but carry no key.
// - Section and key names are matched without regard to the case of A-Z.
// - A key given twice: the first occurrence wins (reads) and is the one replaced (writes).
//   A section given twice is searched in file order.
// - Integers: decimal with an optional sign, or hexadecimal after "0x"/"0X" or "$" (up to
//   32 bits, taken as two's complement); anything else, or an empty value, gives the default.
//   Booleans are integers: written "1"/"0", read as non-zero.
// - Encodings (core/TextEncoding.h): a UTF-8, UTF-16 LE or UTF-16 BE file with its mark, a
//   file without mark that is valid UTF-8, or else Latin-1. A file keeps its encoding (and
//   mark) when written; a Latin-1 file that gets a character Latin-1 cannot hold becomes UTF-8.
//   Files the program creates are UTF-8 without a mark.
//
// Writing one key replaces that one value in place and keeps every other line byte for byte
// (comments, other sections, order, line endings); a missing key is added after the last key
// of its section, a missing section at the end of the file, a missing file is created. Every
// write goes through AtomicFile (core/AtomicFile.h): a crash or a full disk never leaves a
// truncated file, permissions are kept, a symbolic link stays a link to the replaced file, and
// a read-only file is not replaced. A file that exists but cannot be read (see Unreadable())
// is never written over either (the write would lose every line it holds). Line breaks in a value are written
// as blanks, so a value can never add lines. A write that fails returns false, LastError()
// holds "Unable to write to <full path>" and LastReason() why; the file is then unchanged.
//
// Reads and writes go to the file on every call (no cache), like the platform profile API, so
// several objects and programs over one file see each other's writes. Not thread-safe per object.

#include "core/InputLimits.h"
#include "core/TextEncoding.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The parsed form of one INI text; keeps every byte so that writing one key changes only its
// line. Malformed input never fails: what cannot be understood is kept as inert lines.
class IniDocument
{
public:
    IniDocument() = default;
    explicit IniDocument(std::string_view Text) { Parse(Text); }

    void Parse(std::string_view Text);
    // The full text again; equal to the parsed text byte for byte until something is set.
    std::string Text() const;

    bool Empty() const { return FLines.empty() && !FBom; }

    // Value of the first occurrence of Key in a section named Section; nullptr when absent.
    const std::string *Find(std::string_view Section, std::string_view Key) const;
    bool SectionExists(std::string_view Section) const;
    std::vector<std::string> SectionNames() const;
    // Key names of the section in file order, each once (first occurrence).
    std::vector<std::string> KeyNames(std::string_view Section) const;
    std::vector<std::pair<std::string, std::string>> KeyValues(std::string_view Section) const;

    // Calls Visit(Section, Key, Value) (string views) for every key line in file order, the
    // names as written (blanks trimmed) and Section the nearest head above; key lines before
    // the first head are not visited. For stores that keep their own name rules (the
    // language files keep names exactly as written).
    // Every section head's name as written, in file order (repeats included).
    std::vector<std::string> SectionHeads() const
    {
        std::vector<std::string> heads;
        for (const Line &l : FLines)
            if (l.kind == Kind::Section)
                heads.push_back(l.name);
        return heads;
    }
    template <typename Visitor> void ForEachKey(Visitor &&Visit) const
    {
        const std::string *section = nullptr;
        for (const Line &l : FLines) {
            if (l.kind == Kind::Section)
                section = &l.name;
            else if (l.kind == Kind::Key && section)
                Visit(std::string_view(*section), std::string_view(l.name), std::string_view(l.value));
        }
    }

    // Sets Key to Value (section and key created when missing). Returns false, changing
    // nothing, when a name is unusable: empty, with a line break, a "]" in the section
    // name, or a "=" in the key or a key starting with "[", ";" or "#". Line breaks in
    // Value are turned into blanks, so a value can never inject lines.
    bool Set(std::string_view Section, std::string_view Key, std::string_view Value);
    // Removes every line of Key in the sections named Section; false when there was none.
    bool Remove(std::string_view Section, std::string_view Key);
    // Removes every section named Section with its lines; false when there was none.
    bool RemoveSection(std::string_view Section);

    // Line ending used for lines this document adds: the first one found in the text, else
    // the platform's ("\r\n" on Windows, "\n" elsewhere).
    std::string LineEnding() const;

private:
    enum class Kind { Other, Section, Key };
    struct Line
    {
        std::string text; // without its line ending
        std::string eol;  // "\r\n", "\n", "\r" or empty (last line)
        Kind kind = Kind::Other;
        std::string name;         // section or key name, trimmed
        std::string value;        // key value, trimmed
        std::size_t valuePos = 0; // offset of the value in text (keys only)
    };
    static Line Classify(std::string text, std::string eol);
    // [begin, end) line range of each section named Section, in file order.
    std::vector<std::pair<std::size_t, std::size_t>> SectionRanges(std::string_view Section) const;

    bool FBom = false;
    std::vector<Line> FLines;
};

class TIniFile
{
public:
    explicit TIniFile(std::string FileName);

    const std::string &FileName() const { return FFileName; }

    std::string ReadString(const std::string &Section, const std::string &Ident,
                           const std::string &Default) const;
    int ReadInteger(const std::string &Section, const std::string &Ident, int Default) const;
    bool ReadBool(const std::string &Section, const std::string &Ident, bool Default) const;

    // Each write is one atomic replacement of the file; false on failure (see LastError()).
    bool WriteString(const std::string &Section, const std::string &Ident, const std::string &Value);
    bool WriteInteger(const std::string &Section, const std::string &Ident, int Value);
    bool WriteBool(const std::string &Section, const std::string &Ident, bool Value);
    // Several keys of one section in one atomic replacement: all of them or none are written.
    bool WriteStrings(const std::string &Section,
                      const std::vector<std::pair<std::string, std::string>> &Values);
    struct Value
    {
        std::string Section;
        std::string Ident;
        std::string Text;
    };
    // Keys of any sections in one atomic replacement: all of them or none are written.
    bool WriteValues(const std::vector<Value> &Values);

    // The whole file read once into Doc (replaced), for callers that read many keys. A missing
    // or unreadable file gives an empty document; the outcome says which (NotFound, or the
    // refusal with its reason as readInput gives it).
    Outcome<InputReadStatus> Document(IniDocument &Doc) const;

    bool SectionExists(const std::string &Section) const;
    bool ValueExists(const std::string &Section, const std::string &Ident) const;
    std::vector<std::string> ReadSections() const;
    std::vector<std::string> ReadSection(const std::string &Section) const;
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(const std::string &Section) const;

    // Remove a key (every occurrence) or a whole section. True when the file no longer holds
    // it (an absent one leaves the file untouched); false when the file cannot be written.
    bool DeleteKey(const std::string &Section, const std::string &Ident);
    bool EraseSection(const std::string &Section);

    // "Unable to write to <full path>" after a failed write; empty after a successful one.
    const std::string &LastError() const { return FLastError; }
    // Why the last write failed (English, e.g. "the file is read-only"); empty after success.
    const std::string &LastReason() const { return FLastReason; }
    // Something stands at the path but its text cannot be had: no permission, an I/O error, a
    // folder, FIFO or device, or a file over the size rule of INI files (core/InputLimits.h).
    // Reads then give the defaults and every write is refused.
    bool Unreadable() const;
    // Why (English, "it is a folder", "Permission denied"); empty when the file can be read or
    // does not exist.
    std::string UnreadableReason() const;

    // The message for a failed write of Path (made absolute).
    static std::string WriteErrorText(const std::string &Path);

    // Integer text as the reader understands it; false (Result untouched) when it is not one.
    static bool ParseInteger(std::string_view Text, int &Result);

private:
    struct LoadState
    {
        InputReadStatus status = InputReadStatus::Ok;
        bool unreadable = false; // something stands at the path but cannot be read
        std::string reason;      // why, when not Ok
        TextEncoding encoding = TextEncoding::Utf8;
    };
    // The file's text as a document; a missing or unreadable file gives an empty one.
    IniDocument Load(LoadState *State = nullptr) const;
    bool Store(const IniDocument &Doc, const LoadState &State);
    bool Fail(const std::string &Reason);

    std::string FFileName;
    std::string FLastError;
    std::string FLastReason;
};
