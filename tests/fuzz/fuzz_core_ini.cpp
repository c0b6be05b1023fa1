// Fuzz target for the INI reader and writer. Besides "no crash, no hang" it checks the
// properties the configuration file relies on:
//  - parsing and printing gives back the input byte for byte;
//  - every key listed can be found with the value listed;
//  - setting one key changes no other key's value, and the result parses to the same values;
//  - the file reader gives what the in-memory parser gives for the text the file decodes to
//    (marks dropped, bad UTF-8 replaced, Latin-1 taken as such: core/TextEncoding.h), and a
//    key written to the file is read back.
// The file part works in a private folder that is emptied after every input, before any check
// can abort, so the harness leaves no file behind.
#include "core/IniFile.h"
#include "core/TextEncoding.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace {

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "INI property violated: %s\n", what);
        std::abort();
    }
}

using Snapshot = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

Snapshot snapshot(const IniDocument &doc)
{
    Snapshot s;
    for (const std::string &section : doc.SectionNames())
        s.emplace_back(section, doc.KeyValues(section));
    return s;
}

bool sameIgnoringCase(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

namespace fs = std::filesystem;

// This process's scratch folder (created on first use, removed at exit).
const fs::path &scratchFolder()
{
    static const fs::path folder = [] {
        std::random_device random;
        fs::path f = fs::temp_directory_path() / ("kelvara-fuzz-ini-" + std::to_string(random()));
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(scratchFolder(), ec);
        });
        return f;
    }();
    return folder;
}

// What reading and writing the file gave, compared only after the folder is emptied.
struct FileOutcome
{
    bool readsMatch = true;
    bool wrote = false;
    bool writeReadsBack = true;
};

FileOutcome throughFile(const std::string &input)
{
    FileOutcome outcome;
    const IniDocument decoded(decodeTextCopy(input));
    std::error_code ec;
    fs::create_directories(scratchFolder(), ec);
    const fs::path path = scratchFolder() / "fuzz.ini";
    {
        std::ofstream(path, std::ios::binary) << input;
    }
    TIniFile ini(path.string());
    for (const std::string &section : decoded.SectionNames())
        for (const auto &[key, value] : decoded.KeyValues(section))
            if (ini.ReadString(section, key, "\x01") != value)
                outcome.readsMatch = false;
    // A name as the reader sees it: the raw bytes may not even be valid UTF-8.
    const std::vector<std::string> sections = decoded.SectionNames();
    const std::string target = sections.empty() ? std::string("Fuzz") : sections.front();
    outcome.wrote = ini.WriteString(target, "FuzzKey", "v");
    if (outcome.wrote)
        outcome.writeReadsBack = ini.ReadString(target, "FuzzKey", "") == "v";
    // Everything goes, the atomic writer's temporaries included, should one remain.
    fs::remove_all(scratchFolder(), ec);
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    IniDocument doc(input);
    check(doc.Text() == input, "print(parse(x)) == x");

    const Snapshot before = snapshot(doc);
    for (const auto &[section, keys] : before) {
        check(doc.SectionExists(section), "listed section exists");
        for (const auto &[key, value] : keys) {
            const std::string *found = doc.Find(section, key);
            check(found && *found == value, "listed key found with its value");
            int number = 0;
            TIniFile::ParseInteger(value, number);
        }
    }

    // Set a key in the first section (or a new one) and compare everything else.
    const std::string target = before.empty() ? std::string("Fuzz") : before.front().first;
    IniDocument edited(input);
    if (edited.Set(target, "FuzzKey", "new\nvalue")) {
        const std::string *set = edited.Find(target, "FuzzKey");
        check(set && *set == "new value", "value set is read back on one line");
        const IniDocument reparsed(edited.Text());
        const std::string *again = reparsed.Find(target, "FuzzKey");
        check(again && *again == "new value", "value set survives printing");
        for (const auto &[section, keys] : before) {
            for (const auto &[key, value] : keys) {
                if (sameIgnoringCase(key, "FuzzKey") && sameIgnoringCase(section, target))
                    continue;
                const std::string *other = reparsed.Find(section, key);
                check(other && *other == value, "other keys keep their values");
            }
        }
    }
    edited.Remove(target, "FuzzKey");
    edited.RemoveSection(target);
    (void)edited.Text();

    // The file path (encoding detection and conversion, atomic replacement) for a share of
    // inputs: each write flushes to the disk.
    if (size < 4096 && size % 8 == 0 &&
        (size == 0 || data[0] == 0xFF || data[0] == 0xFE || data[0] == 0xEF)) {
        const FileOutcome file = throughFile(input);
        check(file.readsMatch, "file read == memory read of the decoded text");
        check(file.writeReadsBack, "file write reads back");
    }
    return 0;
}
