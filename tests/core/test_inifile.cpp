#include "core/IniFile.h"
#include "core/InputLimits.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readBytes(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path &p, const std::string &bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
}

class IniFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "kelvara-ini-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
    }
    void TearDown() override { fs::remove_all(dir); }

    // Files in the folder other than the named ones: leftovers of a write.
    std::vector<std::string> strayFiles(const std::vector<std::string> &expected) const
    {
        std::vector<std::string> stray;
        for (const auto &e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (std::find(expected.begin(), expected.end(), name) == expected.end())
                stray.push_back(name);
        }
        return stray;
    }

    fs::path dir;
};

} // namespace

TEST_F(IniFileTest, ReadsByCaseInsensitiveNamesWithDefaults)
{
    const fs::path file = dir / "read.ini";
    writeBytes(file, "\xEF\xBB\xBF"
                     "orphan=before any section\n"
                     "[Kelvara]\n"
                     "  CompanyName =  Acme  Ltd  \n"
                     "Empty=\n"
                     "Twice=first\n"
                     "twice=second\n"
                     "; Hidden=comment\n"
                     "Eq=a=b\n"
                     "[Broken\n"
                     "AfterBroken=still Kelvara\n"
                     "[ Config ]\n"
                     "language=chinese\n"
                     "[kelvara]\n"
                     "Later=from the second block\n");
    const TIniFile ini(file.string());
    struct Case
    {
        const char *section;
        const char *key;
        const char *expected;
    };
    const Case cases[] = {
        {"Kelvara", "CompanyName", "Acme  Ltd"},
        {"KELVARA", "companyname", "Acme  Ltd"},
        {"Kelvara", "Empty", ""},
        {"Kelvara", "Twice", "first"},
        {"Kelvara", "Hidden", "<default>"},
        {"Kelvara", "; Hidden", "<default>"},
        {"Kelvara", "Eq", "a=b"},
        {"Kelvara", "AfterBroken", "still Kelvara"},
        {"Kelvara", "Later", "from the second block"},
        {"config", "Language", "chinese"},
        {"Kelvara", "orphan", "<default>"},
        {"Missing", "CompanyName", "<default>"},
        {"Kelvara", "Missing", "<default>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected) << c.section << "/" << c.key;

    EXPECT_TRUE(ini.SectionExists("CONFIG"));
    EXPECT_FALSE(ini.SectionExists("Broken"));
    EXPECT_TRUE(ini.ValueExists("kelvara", "empty"));
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Kelvara", "Config"}));
    EXPECT_EQ(ini.ReadSection("Kelvara"),
              (std::vector<std::string>{"CompanyName", "Empty", "Twice", "Eq", "AfterBroken", "Later"}));

    const TIniFile missing((dir / "none.ini").string());
    EXPECT_EQ(missing.ReadString("Kelvara", "CompanyName", "x"), "x");
    EXPECT_EQ(missing.ReadInteger("Kelvara", "LowdBAlarm", 30), 30);
    EXPECT_TRUE(missing.ReadSections().empty());
}

TEST_F(IniFileTest, IntegersAndBooleans)
{
    struct Case
    {
        const char *text;
        int expected; // with the default -7
    };
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"-12", -12},
        {"+5", 5},
        {"0x1F", 31},
        {"0XfF", 255},
        {"$ff", 255},
        {"$FFFFFFFF", -1},
        {"0x80000000", static_cast<int>(0x80000000u)},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", -7},
        {"0x100000000", -7},
        {"yes", -7},
        {"", -7},
        {"12abc", -7},
        {"1.5", -7},
        {"0x", -7},
        {"$", -7},
        {"-", -7},
        {"0x-1", -7},
        {"99999999999999999999", -7},
    };
    std::string text = "[S]\n";
    for (std::size_t i = 0; i < std::size(cases); ++i)
        text += "k" + std::to_string(i) + "=" + cases[i].text + "\n";
    const fs::path file = dir / "numbers.ini";
    writeBytes(file, text);
    const TIniFile ini(file.string());
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ini.ReadInteger("S", "k" + std::to_string(i), -7), cases[i].expected) << cases[i].text;

    writeBytes(file, "[Kelvara]\nWeight0=0\nWeight2=2\nWeightYes=yes\nNeg=-1\n");
    EXPECT_FALSE(ini.ReadBool("Kelvara", "Weight0", true));
    EXPECT_TRUE(ini.ReadBool("Kelvara", "Weight2", false));
    EXPECT_TRUE(ini.ReadBool("Kelvara", "WeightYes", true));
    EXPECT_FALSE(ini.ReadBool("Kelvara", "WeightYes", false));
    EXPECT_TRUE(ini.ReadBool("Kelvara", "Neg", false));
    EXPECT_TRUE(ini.ReadBool("Kelvara", "Missing", true));
}

TEST_F(IniFileTest, WritingKeepsEveryOtherByte)
{
    const fs::path file = dir / "Config.ini";
    fs::copy_file(fs::path(KELVARA_FIXTURES) / "ini" / "mixed.ini", file);
    TIniFile ini(file.string());

    ASSERT_TRUE(ini.WriteString("Kelvara", "LowdBAlarm", "35"));   // in place, blanks before the value kept
    ASSERT_TRUE(ini.WriteInteger("kelvara", "HighdBAlarm", 50));   // after the section's last key
    ASSERT_TRUE(ini.WriteString("Config", "language", "chinese")); // section spelt "[config]"
    ASSERT_TRUE(ini.WriteString("Extra", "Note", "added"));        // new section at the end
    EXPECT_TRUE(ini.LastError().empty());

    EXPECT_EQ(readBytes(file), readBytes(fs::path(KELVARA_FIXTURES) / "ini" / "mixed_written.ini"));
    EXPECT_EQ(strayFiles({"Config.ini"}), std::vector<std::string>{});

    // Writing the value a key already has changes nothing.
    const std::string before = readBytes(file);
    ASSERT_TRUE(ini.WriteString("Company", "WebSite", "http://example.com/"));
    EXPECT_EQ(readBytes(file), before);
}

TEST_F(IniFileTest, CreatesFileSectionAndKeys)
{
    const fs::path file = dir / "new.ini";
    TIniFile ini(file.string());
    ASSERT_TRUE(ini.WriteString("Kelvara", "CompanyName", "Müller GmbH"));
    ASSERT_TRUE(ini.WriteBool("Kelvara", "Weight", true));
    ASSERT_TRUE(ini.WriteInteger("Kelvara", "LowdBAlarm", -3));
    ASSERT_TRUE(ini.WriteStrings("Config", {{"language", "<English>"}, {"TabSheetPos", "2"}}));
    EXPECT_EQ(readBytes(file), "[Kelvara]\nCompanyName=Müller GmbH\nWeight=1\nLowdBAlarm=-3\n\n"
                               "[Config]\nlanguage=<English>\nTabSheetPos=2\n");

    // A file without a final line break, and files with LF or lone CR endings, keep their style.
    writeBytes(file, "[A]\rx=1\r[B]\ry=2");
    ASSERT_TRUE(ini.WriteString("a", "z", "3"));
    ASSERT_TRUE(ini.WriteString("B", "w", "4"));
    EXPECT_EQ(readBytes(file), "[A]\rx=1\rz=3\r[B]\ry=2\rw=4");

    ASSERT_TRUE(ini.DeleteKey("a", "X"));
    ASSERT_TRUE(ini.EraseSection("b"));
    EXPECT_EQ(readBytes(file), "[A]\rz=3\r");
    ASSERT_TRUE(ini.DeleteKey("A", "missing"));
}

TEST_F(IniFileTest, ValuesCannotInjectLinesAndBadNamesAreRefused)
{
    const fs::path file = dir / "inject.ini";
    TIniFile ini(file.string());
    ASSERT_TRUE(ini.WriteString("Kelvara", "CompanyName", "Evil\r\n[Config]\nlanguage=x"));
    EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"Kelvara"});
    EXPECT_EQ(ini.ReadString("Kelvara", "CompanyName", ""), "Evil  [Config] language=x");

    const std::string before = readBytes(file);
    for (const auto &[section, key] : std::vector<std::pair<std::string, std::string>>{{"", "k"},
                                                                                       {"A]B", "k"},
                                                                                       {"A\nB", "k"},
                                                                                       {"S", ""},
                                                                                       {"S", "a=b"},
                                                                                       {"S", "[k"},
                                                                                       {"S", ";k"},
                                                                                       {"S", "k\n"}}) {
        EXPECT_FALSE(ini.WriteString(section, key, "v")) << section << "/" << key;
        EXPECT_EQ(ini.LastError(), TIniFile::WriteErrorText(file.string()));
    }
    EXPECT_EQ(readBytes(file), before);
}

TEST_F(IniFileTest, FailedWritesReportThePathAndLeaveNoDebris)
{
    struct Case
    {
        fs::path path;
    };
    fs::create_directory(dir / "folder.ini");
    writeBytes(dir / "plainfile", "x");
    const Case cases[] = {
        {dir / "missing" / "Config.ini"}, // folder does not exist
        {dir / "folder.ini"},             // a folder stands where the file should be
        {dir / "plainfile" / "Config.ini"},
    };
    for (const Case &c : cases) {
        TIniFile ini(c.path.string());
        EXPECT_FALSE(ini.WriteString("Kelvara", "Weight", "1")) << c.path;
        EXPECT_EQ(ini.LastError(), "Unable to write to " + c.path.string());
    }
    EXPECT_EQ(strayFiles({"folder.ini", "plainfile"}), std::vector<std::string>{});

    // A relative name is reported with its full path.
    const fs::path old = fs::current_path();
    fs::current_path(dir);
    TIniFile relative("nowhere/Config.ini");
    EXPECT_FALSE(relative.WriteBool("Kelvara", "Weight", true));
    EXPECT_EQ(relative.LastError(), "Unable to write to " + (dir / "nowhere" / "Config.ini").string());
    fs::current_path(old);
}

TEST_F(IniFileTest, ReplacementKeepsModeAndSymbolicLinks)
{
    const fs::path real = dir / "real.ini";
    writeBytes(real, "[S]\nk=1\n");
    ::chmod(real.c_str(), 0640);
    fs::create_symlink("real.ini", dir / "link.ini");

    TIniFile ini((dir / "link.ini").string());
    ASSERT_TRUE(ini.WriteString("S", "k", "2"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.ini"));
    EXPECT_EQ(readBytes(real), "[S]\nk=2\n");
    struct stat st;
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(IniFileTest, Utf16FileStaysUtf16)
{
    auto utf16 = [](const std::u16string &s) {
        std::string out("\xFF\xFE", 2);
        for (char16_t c : s) {
            out += static_cast<char>(c & 0xFF);
            out += static_cast<char>(c >> 8);
        }
        return out;
    };
    const fs::path file = dir / "wide.ini";
    writeBytes(file, utf16(u"[Company]\r\nCompanyName=\u4e2d\u6587 \U0001F50A\r\n"));
    TIniFile ini(file.string());
    EXPECT_EQ(ini.ReadString("Company", "CompanyName", ""), "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x94\x8A");
    ASSERT_TRUE(ini.WriteString("Kelvara", "Weight", "1"));
    EXPECT_EQ(readBytes(file),
              utf16(u"[Company]\r\nCompanyName=\u4e2d\u6587 \U0001F50A\r\n\r\n[Kelvara]\r\nWeight=1\r\n"));
}

TEST_F(IniFileTest, MalformedInputLoadsWhatItCan)
{
    std::string text = std::string("\x00\x01", 2) + "\xFE\xFF\xFD garbage [[[ ]]] ==\n";
    // Long lines, within the size rule of INI files (core/InputLimits.h).
    const std::size_t hugeValue = inputSizeLimit(InputKind::IniFile) / 2;
    text += "[Huge]\n";
    text += "k=" + std::string(hugeValue, 'v') + "\n";
    text += std::string(inputSizeLimit(InputKind::IniFile) / 4, '[') + "\n"; // never closed
    text += "[Good]\n";
    text += "bad\xC3\x28utf8=\xE2\x82\n";
    text += "k=ok\n";
    text += "[Unterminated";
    const fs::path file = dir / "bad.ini";
    writeBytes(file, text);
    TIniFile ini(file.string());
    EXPECT_EQ(ini.ReadString("Good", "k", ""), "ok");
    // Not valid UTF-8 as a whole, so the file is Latin-1: each byte is a character.
    EXPECT_EQ(ini.ReadString("Good", "bad\xC3\x83(utf8", ""), "\xC3\xA2\xC2\x82");
    EXPECT_EQ(ini.ReadString("Huge", "k", "").size(), hugeValue);

    ASSERT_TRUE(ini.WriteString("Good", "k", "fixed"));
    std::string expected = text;
    expected.replace(expected.find("k=ok"), 4, "k=fixed");
    EXPECT_TRUE(readBytes(file) == expected); // no megabyte diff on failure
}
