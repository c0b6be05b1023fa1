#include "core/IniFile.h"

#include "core/AsciiText.h"
#include "core/AtomicFile.h"
#include "core/FileUtils.h"
#include "core/InputLimits.h"
#include "core/TextEncoding.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unordered_set>

namespace fs = std::filesystem;

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

std::string_view trimView(std::string_view s)
{
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

bool validSectionName(std::string_view s)
{
    if (trimView(s).empty())
        return false;
    return s.find_first_of("\r\n]") == std::string_view::npos;
}

bool validKeyName(std::string_view s)
{
    const std::string_view t = trimView(s);
    if (t.empty() || t.front() == '[' || t.front() == ';' || t.front() == '#')
        return false;
    return s.find_first_of("\r\n=") == std::string_view::npos;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// IniDocument

IniDocument::Line IniDocument::Classify(std::string text, std::string eol)
{
    Line line;
    line.text = std::move(text);
    line.eol = std::move(eol);
    const std::string_view t = trimView(line.text);
    if (t.empty() || t.front() == ';' || t.front() == '#')
        return line;
    if (t.front() == '[') {
        const std::size_t close = t.rfind(']');
        if (close != std::string_view::npos && close > 0) {
            line.kind = Kind::Section;
            line.name = std::string(trimView(t.substr(1, close - 1)));
        }
        return line;
    }
    const std::size_t eq = line.text.find('=');
    if (eq == std::string::npos)
        return line;
    const std::string_view name = trimView(std::string_view(line.text).substr(0, eq));
    if (name.empty())
        return line;
    line.kind = Kind::Key;
    line.name = std::string(name);
    const std::string_view rest = std::string_view(line.text).substr(eq + 1);
    const std::string_view value = trimView(rest);
    line.value = std::string(value);
    line.valuePos = value.empty() ? eq + 1 : eq + 1 + static_cast<std::size_t>(value.data() - rest.data());
    return line;
}

void IniDocument::Parse(std::string_view Text)
{
    FLines.clear();
    FBom = Text.size() >= 3 && Text.substr(0, 3) == "\xEF\xBB\xBF";
    if (FBom)
        Text.remove_prefix(3);
    std::size_t pos = 0;
    while (pos < Text.size()) {
        const std::size_t end = Text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            FLines.push_back(Classify(std::string(Text.substr(pos)), std::string()));
            break;
        }
        const std::size_t eolLen =
            (Text[end] == '\r' && end + 1 < Text.size() && Text[end + 1] == '\n') ? 2 : 1;
        FLines.push_back(
            Classify(std::string(Text.substr(pos, end - pos)), std::string(Text.substr(end, eolLen))));
        pos = end + eolLen;
    }
}

std::string IniDocument::Text() const
{
    std::size_t size = FBom ? 3 : 0;
    for (const Line &l : FLines)
        size += l.text.size() + l.eol.size();
    std::string out;
    out.reserve(size);
    if (FBom)
        out += "\xEF\xBB\xBF";
    for (const Line &l : FLines) {
        out += l.text;
        out += l.eol;
    }
    return out;
}

std::string IniDocument::LineEnding() const
{
    for (const Line &l : FLines)
        if (!l.eol.empty())
            return l.eol;
#if defined(_WIN32)
    return "\r\n";
#else
    return "\n";
#endif
}

std::vector<std::pair<std::size_t, std::size_t>> IniDocument::SectionRanges(std::string_view Section) const
{
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    const std::string_view wanted = trimView(Section);
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        if (FLines[i].kind != Kind::Section || !equalsIgnoringAsciiCase(FLines[i].name, wanted))
            continue;
        std::size_t end = i + 1;
        while (end < FLines.size() && FLines[end].kind != Kind::Section)
            ++end;
        ranges.emplace_back(i + 1, end);
        i = end - 1;
    }
    return ranges;
}

const std::string *IniDocument::Find(std::string_view Section, std::string_view Key) const
{
    const std::string_view key = trimView(Key);
    for (const auto &[begin, end] : SectionRanges(Section))
        for (std::size_t i = begin; i < end; ++i)
            if (FLines[i].kind == Kind::Key && equalsIgnoringAsciiCase(FLines[i].name, key))
                return &FLines[i].value;
    return nullptr;
}

bool IniDocument::SectionExists(std::string_view Section) const
{
    return !SectionRanges(Section).empty();
}

std::vector<std::string> IniDocument::SectionNames() const
{
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const Line &l : FLines)
        if (l.kind == Kind::Section && seen.insert(lowerAscii(l.name)).second)
            names.push_back(l.name);
    return names;
}

std::vector<std::pair<std::string, std::string>> IniDocument::KeyValues(std::string_view Section) const
{
    std::vector<std::pair<std::string, std::string>> values;
    std::unordered_set<std::string> seen;
    for (const auto &[begin, end] : SectionRanges(Section))
        for (std::size_t i = begin; i < end; ++i)
            if (FLines[i].kind == Kind::Key && seen.insert(lowerAscii(FLines[i].name)).second)
                values.emplace_back(FLines[i].name, FLines[i].value);
    return values;
}

std::vector<std::string> IniDocument::KeyNames(std::string_view Section) const
{
    std::vector<std::string> names;
    for (auto &kv : KeyValues(Section))
        names.push_back(std::move(kv.first));
    return names;
}

bool IniDocument::Set(std::string_view Section, std::string_view Key, std::string_view Value)
{
    if (!validSectionName(Section) || !validKeyName(Key))
        return false;
    std::string value(Value);
    for (char &c : value)
        if (c == '\r' || c == '\n')
            c = ' ';
    const std::string_view key = trimView(Key);
    const std::string_view section = trimView(Section);

    const auto ranges = SectionRanges(section);
    for (const auto &[begin, end] : ranges) {
        for (std::size_t i = begin; i < end; ++i) {
            Line &l = FLines[i];
            if (l.kind == Kind::Key && equalsIgnoringAsciiCase(l.name, key)) {
                l.text.replace(l.valuePos, std::string::npos, value);
                l.value = std::string(trimView(value));
                return true;
            }
        }
    }

    auto insertAt = [&](std::size_t at, std::string text) {
        // The line ending of the line before: a lone CR followed by an added LF line would
        // otherwise fuse into one CRLF and swallow a line.
        const std::string eol = (at > 0 && !FLines[at - 1].eol.empty()) ? FLines[at - 1].eol : LineEnding();
        Line added = Classify(std::move(text), eol);
        // The file's last line had no line ending: it gets one, and the added line takes over
        // the unterminated end.
        if (at > 0 && at == FLines.size() && FLines[at - 1].eol.empty()) {
            FLines[at - 1].eol = eol;
            added.eol.clear();
        }
        FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(at), std::move(added));
    };
    const std::string keyLine = std::string(key) + "=" + value;

    if (!ranges.empty()) {
        // After the last key of the first matching section, so comments introducing the
        // next section stay with it.
        std::size_t at = ranges.front().first;
        for (std::size_t i = ranges.front().first; i < ranges.front().second; ++i)
            if (FLines[i].kind == Kind::Key)
                at = i + 1;
        insertAt(at, keyLine);
        return true;
    }

    if (!FLines.empty() && !trimView(FLines.back().text).empty())
        insertAt(FLines.size(), std::string());
    insertAt(FLines.size(), "[" + std::string(section) + "]");
    insertAt(FLines.size(), keyLine);
    return true;
}

bool IniDocument::Remove(std::string_view Section, std::string_view Key)
{
    const std::string_view key = trimView(Key);
    bool removed = false;
    const auto ranges = SectionRanges(Section);
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
        for (std::size_t i = it->second; i-- > it->first;) {
            if (FLines[i].kind == Kind::Key && equalsIgnoringAsciiCase(FLines[i].name, key)) {
                FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(i));
                removed = true;
            }
        }
    }
    return removed;
}

bool IniDocument::RemoveSection(std::string_view Section)
{
    const auto ranges = SectionRanges(Section);
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
        FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(it->first - 1),
                     FLines.begin() + static_cast<std::ptrdiff_t>(it->second));
    return !ranges.empty();
}

// ---------------------------------------------------------------------------------------------
// TIniFile

TIniFile::TIniFile(std::string FileName) : FFileName(std::move(FileName)) {}

IniDocument TIniFile::Load(LoadState *State) const
{
    if (State)
        *State = LoadState{};
    // Only a regular file under the size rule of INI files is read (core/InputLimits.h). A
    // folder, a FIFO or a device where the file should be, a file that cannot be read and a
    // file over the limit give the defaults, and no write may replace a file whose content it
    // does not know.
    std::string bytes;
    Outcome<InputReadStatus> read =
        readInput(FFileName, InputKind::IniFile, InputSource::RegularFileOnly, bytes);
    if (!read) {
        if (State) {
            State->status = read.status;
            State->unreadable = read.status != InputReadStatus::NotFound;
            State->reason = std::move(read.reason);
        }
        return IniDocument();
    }
    TextEncoding encoding = TextEncoding::Utf8;
    IniDocument doc(decodeTextCopy(bytes, &encoding));
    if (State)
        State->encoding = encoding;
    return doc;
}

std::string TIniFile::WriteErrorText(const std::string &Path)
{
    std::error_code ec;
    fs::path full = fs::absolute(utf8ToPath(Path), ec);
    if (ec)
        full = utf8ToPath(Path);
    return "Unable to write to " + pathToUtf8(full.lexically_normal());
}

bool TIniFile::Fail(const std::string &Reason)
{
    FLastError = WriteErrorText(FFileName);
    FLastReason = Reason;
    return false;
}

bool TIniFile::Store(const IniDocument &Doc, const LoadState &State)
{
    if (FFileName.empty())
        return Fail(atomicFileStatusText(AtomicFileStatus::CannotCreate));
    if (State.unreadable)
        return Fail("the file exists but cannot be read (" + State.reason + "), so it is not written over");
    // The file keeps its encoding. A Latin-1 file that gets a character Latin-1 cannot hold
    // becomes UTF-8, which reads back unchanged.
    TextEncoding encoding = State.encoding;
    const std::string text = Doc.Text();
    if (encoding == TextEncoding::Latin1) {
        bool fits = true;
        forEachCodePoint(text, [&](char32_t cp) { fits = fits && cp < 0x100; });
        if (!fits)
            encoding = TextEncoding::Utf8;
    }
    // The document keeps no mark of its own: encodeText adds it for the marked encodings.
    const Outcome<AtomicFileStatus> written = writeFileAtomically(FFileName, encodeText(text, encoding));
    if (!written)
        return Fail(written.reason);
    FLastError.clear();
    FLastReason.clear();
    return true;
}

std::string TIniFile::ReadString(const std::string &Section, const std::string &Ident,
                                 const std::string &Default) const
{
    const IniDocument doc = Load();
    const std::string *value = doc.Find(Section, Ident);
    return value ? *value : Default;
}

bool TIniFile::ParseInteger(std::string_view Text, int &Result)
{
    std::string_view t = trimView(Text);
    bool negative = false;
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    bool hex = false;
    if (!t.empty() && t.front() == '$') {
        hex = true;
        t.remove_prefix(1);
    } else if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        hex = true;
        t.remove_prefix(2);
    }
    if (t.empty())
        return false;
    unsigned long long v = 0;
    for (char c : t) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        v = v * (hex ? 16 : 10) + static_cast<unsigned>(digit);
        if (v > 0xFFFFFFFFull)
            return false;
    }
    if (hex) {
        // Hexadecimal spells the 32 bits: $FFFFFFFF is -1.
        const std::uint32_t bits = static_cast<std::uint32_t>(v);
        const std::uint32_t signedBits = negative ? static_cast<std::uint32_t>(0u - bits) : bits;
        Result = static_cast<int>(static_cast<std::int32_t>(signedBits));
        return true;
    }
    if (negative ? v > 2147483648ull : v > 2147483647ull)
        return false;
    Result = negative ? static_cast<int>(-static_cast<long long>(v)) : static_cast<int>(v);
    return true;
}

int TIniFile::ReadInteger(const std::string &Section, const std::string &Ident, int Default) const
{
    const IniDocument doc = Load();
    const std::string *value = doc.Find(Section, Ident);
    int result = Default;
    if (value && ParseInteger(*value, result))
        return result;
    return Default;
}

bool TIniFile::ReadBool(const std::string &Section, const std::string &Ident, bool Default) const
{
    return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

bool TIniFile::WriteString(const std::string &Section, const std::string &Ident, const std::string &Value)
{
    return WriteStrings(Section, {{Ident, Value}});
}

bool TIniFile::WriteInteger(const std::string &Section, const std::string &Ident, int Value)
{
    return WriteString(Section, Ident, std::to_string(Value));
}

bool TIniFile::WriteBool(const std::string &Section, const std::string &Ident, bool Value)
{
    return WriteString(Section, Ident, Value ? "1" : "0");
}

bool TIniFile::WriteStrings(const std::string &Section,
                            const std::vector<std::pair<std::string, std::string>> &Values)
{
    std::vector<Value> values;
    values.reserve(Values.size());
    for (const auto &[key, value] : Values)
        values.push_back({Section, key, value});
    return WriteValues(values);
}

bool TIniFile::WriteValues(const std::vector<Value> &Values)
{
    LoadState state;
    IniDocument doc = Load(&state);
    for (const Value &v : Values)
        if (!doc.Set(v.Section, v.Ident, v.Text))
            return Fail("the section or key name cannot be written");
    return Store(doc, state);
}

Outcome<InputReadStatus> TIniFile::Document(IniDocument &Doc) const
{
    LoadState state;
    Doc = Load(&state);
    return {state.status, std::move(state.reason)};
}

bool TIniFile::SectionExists(const std::string &Section) const
{
    return Load().SectionExists(Section);
}

bool TIniFile::ValueExists(const std::string &Section, const std::string &Ident) const
{
    return Load().Find(Section, Ident) != nullptr;
}

std::vector<std::string> TIniFile::ReadSections() const
{
    return Load().SectionNames();
}

std::vector<std::string> TIniFile::ReadSection(const std::string &Section) const
{
    return Load().KeyNames(Section);
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionValues(const std::string &Section) const
{
    return Load().KeyValues(Section);
}

bool TIniFile::DeleteKey(const std::string &Section, const std::string &Ident)
{
    LoadState state;
    IniDocument doc = Load(&state);
    if (!state.unreadable && !doc.Remove(Section, Ident)) {
        FLastError.clear();
        FLastReason.clear();
        return true; // nothing to delete: the file stays untouched
    }
    return Store(doc, state);
}

bool TIniFile::EraseSection(const std::string &Section)
{
    LoadState state;
    IniDocument doc = Load(&state);
    if (!state.unreadable && !doc.RemoveSection(Section)) {
        FLastError.clear();
        FLastReason.clear();
        return true;
    }
    return Store(doc, state);
}

bool TIniFile::Unreadable() const
{
    return !UnreadableReason().empty();
}

std::string TIniFile::UnreadableReason() const
{
    LoadState state;
    Load(&state);
    return state.unreadable ? state.reason : std::string();
}
