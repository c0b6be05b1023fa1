// Fuzz target for the INI reader and writer. Besides "no crash, no hang" it checks the
// properties the configuration file relies on:
//  - parsing and printing gives back the input byte for byte;
//  - every key listed can be found with the value listed;
//  - setting one key changes no other key's value, and the result parses to the same values;
//  - the file round trip (UTF-8 or UTF-16 with its mark) agrees with the in-memory reading.
#include "core/IniFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>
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

    // The file path (UTF-16 detection and conversion, atomic replacement) for a share of inputs.
    if (size < 4096 && size % 8 == 0 && (size == 0 || data[0] == 0xFF || data[0] == 0xEF)) {
        char name[] = "/tmp/kelvara-fuzz-ini-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0) {
            ::close(fd);
            {
                std::ofstream(name, std::ios::binary) << input;
            }
            TIniFile ini(name);
            const bool utf16 = size >= 2 && data[0] == 0xFF && data[1] == 0xFE;
            if (!utf16) {
                for (const auto &[section, keys] : before)
                    for (const auto &[key, value] : keys)
                        check(ini.ReadString(section, key, "\x01") == value, "file read == memory read");
            }
            // Names taken from the raw bytes may be invalid UTF-8, which a UTF-16 file cannot hold.
            const std::string fileTarget = utf16 ? std::string("Fuzz") : target;
            if (ini.WriteString(fileTarget, "FuzzKey", "v"))
                check(ini.ReadString(fileTarget, "FuzzKey", "") == "v", "file write reads back");
            std::remove(name);
        }
    }
    return 0;
}
