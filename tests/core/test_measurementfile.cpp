#include "core/MeasurementFile.h"
#include "core/NumberText.h"
#include "core/TextEncoding.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <locale>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

struct Rec
{
    std::string date, time;
    double value;
    std::string weight;
    bool operator==(const Rec &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Rec &r)
{
    return os << '{' << r.date << ',' << r.time << ',' << r.value << ',' << r.weight << '}';
}

// The records of a store (or of one group), values as a file keeps them: 15 significant digits.
std::vector<Rec> recordsOf(const RecordStore &s, int32_t group = -1)
{
    std::vector<Rec> out;
    for (int32_t row = 0; row < s.recordCount(); ++row) {
        if (group == -1 || s.dataGroupIndex(row) == group)
            out.push_back({std::string(s.date(row)), std::string(s.time(row)),
                           standardNumberOrZero(formatStandardNumber(s.meaValue(row))),
                           std::string(s.weight(row))});
    }
    return out;
}

class MeasurementFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir =
            fs::temp_directory_path() / ("kelvara_kvd_"s + info->name() + "_" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string path(const std::string &name) const { return (m_dir / name).string(); }

    static std::string readBytes(const std::string &p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void writeBytes(const std::string &p, const std::string &bytes)
    {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    std::vector<std::string> dirEntries() const
    {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(m_dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_dir;
};

// A decimal comma in the process's C++ locale must not leak into files.
struct CommaDecimal : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST_F(MeasurementFileTest, LiveReadingsSaveAsCrLfLinesAndReadBackWhateverTheLocale)
{
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    RecordStore live;
    live.append({.meaValue = 65.3, .weightA = true, .date = "2024-05-01", .time = "10:00:00"});
    live.append({.meaValue = 70.0, .weightA = false, .date = "2024-05-01", .time = "10:00:01"});
    ASSERT_EQ(writeMeasurementFile(path("live.kvd"), live).status, MeasurementFileStatus::Ok);
    EXPECT_EQ(readBytes(path("live.kvd")), "2024-05-01,10:00:00,65.3,A\r\n2024-05-01,10:00:01,70,C\r\n");

    RecordStore back;
    const auto r = readMeasurementFile(path("live.kvd"), back);
    std::locale::global(previous);
    EXPECT_EQ(r.status, MeasurementFileStatus::Ok);
    EXPECT_EQ(r.lineCount, 2u);
    EXPECT_EQ(recordsOf(back), recordsOf(live));
    EXPECT_EQ(formatMeasurementLine("d", "t", 2.5e-7, "C"), "d,t,2.5E-7,C");
}

TEST_F(MeasurementFileTest, RoundTripKeepsRecordsAndBytesAndSavesOneGroupOnRequest)
{
    RecordStore s;
    for (int i = 0; i < 50; ++i)
        s.append({.meaValue = 30.0 + i * 1.7,
                  .weightA = i % 3 != 0,
                  .date = "2024-5-" + std::to_string(i % 28 + 1),
                  .time = "9:" + std::to_string(i) + ":0"});
    s.addGroup();
    for (int i = 0; i < 20; ++i)
        s.append({.meaValue = 100.0 - i / 3.0,
                  .weightA = false,
                  .date = "2023-12-31",
                  .time = "23:59:" + std::to_string(10 + i)});
    s.addGroup(); // an empty group

    ASSERT_EQ(writeMeasurementFile(path("all.kvd"), s).status, MeasurementFileStatus::Ok);
    RecordStore back;
    const auto r = readMeasurementFile(path("all.kvd"), back);
    ASSERT_EQ(r.status, MeasurementFileStatus::Ok);
    EXPECT_EQ(r.recordsAdded, 70u);
    EXPECT_EQ(recordsOf(back), recordsOf(s));
    EXPECT_EQ(back.groupCount(), 1);
    ASSERT_EQ(writeMeasurementFile(path("again.kvd"), back).status, MeasurementFileStatus::Ok);
    EXPECT_EQ(readBytes(path("again.kvd")), readBytes(path("all.kvd")));

    ASSERT_EQ(writeMeasurementFile(path("g1.kvd"), s, 1).status, MeasurementFileStatus::Ok);
    RecordStore g1;
    readMeasurementFile(path("g1.kvd"), g1);
    EXPECT_EQ(recordsOf(g1), recordsOf(s, 1));

    // Nothing selected: no file is created, and an existing one is not touched.
    writeBytes(path("keep.kvd"), "old");
    for (const int32_t group : {2, 3, -5}) {
        EXPECT_EQ(writeMeasurementFile(path("keep.kvd"), s, group).status,
                  MeasurementFileStatus::NothingToWrite);
        EXPECT_EQ(writeMeasurementFile(path("none.kvd"), s, group).status,
                  MeasurementFileStatus::NothingToWrite);
    }
    EXPECT_EQ(writeMeasurementFile(path("none.kvd"), RecordStore()).status,
              MeasurementFileStatus::NothingToWrite);
    EXPECT_EQ(readBytes(path("keep.kvd")), "old");
    EXPECT_FALSE(fs::exists(path("none.kvd")));
}

// UTF-16 LE bytes of ASCII text, without a byte-order mark.
std::string utf16le(const std::string &ascii)
{
    std::string out;
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

std::string utf16be(const std::string &ascii)
{
    std::string out;
    for (const char c : ascii) {
        out += '\0';
        out += c;
    }
    return out;
}

TEST_F(MeasurementFileTest, ReadsEachLineFormAsTheSystemDoes)
{
    const std::string d = "2024-05-01", t = "10:00:00";
    const std::string line = d + "," + t + ",";
    struct Case
    {
        const char *name;
        std::string bytes;
        std::size_t lines;
        std::vector<Rec> records;
    };
    const std::vector<Case> cases = {
        {"spaces and lower-case weight", " 2024-05-01 , 10:00:00 ,\t65.3 , a \r\n", 1, {{d, t, 65.3, "A"}}},
        {"unpadded date and time of a download, C weighting",
         "2018-3-7,14:30:0,70.2,c\r\n",
         1,
         {{"2018-3-7", "14:30:0", 70.2, "C"}}},
        {"undated reading of a download", ",,65,A\r\n", 1, {{"", "", 65, "A"}}},
        {"level limits and a sign",
         line + "0,A\r\n" + line + "194,C\r\n" + line + "+7.5,A\r\n",
         3,
         {{d, t, 0, "A"}, {d, t, 194, "C"}, {d, t, 7.5, "A"}}},
        {"blank first line", "\r\n" + line + "1,A\r\n", 2, {{d, t, 1, "A"}}},
        {"lone CR, lone LF, no final line end",
         line + "1,A\r" + line + "2,C\n" + line + "3,A",
         3,
         {{d, t, 1, "A"}, {d, t, 2, "C"}, {d, t, 3, "A"}}},
        {"LF CR is two line ends", line + "1,A\n\r", 2, {{d, t, 1, "A"}}},
        {"fields after the fourth ignored", line + "5,c,extra,,more\r\n", 1, {{d, t, 5, "C"}}},
        {"UTF-8 BOM", "\xEF\xBB\xBF" + line + "1,A\r\n", 1, {{d, t, 1, "A"}}},
        {"byte-order mark in the middle (two files joined)",
         "\xEF\xBB\xBF" + line + "1,A\r\n\xEF\xBB\xBF" + line + "2,C\r\n",
         2,
         {{d, t, 1, "A"}, {d, t, 2, "C"}}},
        // The odd last byte becomes U+FFFD, a line of its own that holds no reading.
        {"UTF-16 LE, odd byte count", "\xFF\xFE" + utf16le(line + "1,a\r\n") + "\x41", 2, {{d, t, 1, "A"}}},
        {"UTF-16 BE with its mark", "\xFE\xFF" + utf16be(line + "2,C"), 1, {{d, t, 2, "C"}}},
        // Without a mark, the NULs of every other byte tell UTF-16 (it used to open as readings
        // of 0 dB dated "2").
        {"UTF-16 LE without a mark",
         utf16le(line + "65.3,A\r\n" + line + "70,C\r\n"),
         2,
         {{d, t, 65.3, "A"}, {d, t, 70, "C"}}},
        {"UTF-16 BE without a mark", utf16be(line + "65.3,A\r\n"), 1, {{d, t, 65.3, "A"}}},
        {"empty file", "", 0, {}},
        {"BOM only", "\xEF\xBB\xBF", 0, {}},
    };
    for (const auto &c : cases) {
        RecordStore s;
        const auto r = readMeasurementData(c.bytes, s);
        EXPECT_EQ(r.lineCount, c.lines) << c.name;
        EXPECT_EQ(recordsOf(s), c.records) << c.name;
        EXPECT_EQ(r.recordsAdded, c.records.size()) << c.name;
        // A file with lines adds its group even when no line holds a record; one without adds none.
        EXPECT_EQ(r.status, c.lines ? MeasurementFileStatus::Ok : MeasurementFileStatus::NoLines) << c.name;
        EXPECT_EQ(s.groupCount(), c.lines ? 1 : 0) << c.name;
        EXPECT_EQ(r.group, c.lines ? 0 : -1) << c.name;
    }
}

// A line that is not blank and holds no reading is skipped and counted, never read as 0 dB:
// the figures see only readable lines. Each case is one bad line between two good ones.
TEST_F(MeasurementFileTest, LinesThatHoldNoReadingAreSkippedAndCounted)
{
    const std::string good = "2024-05-01,10:00:00,60,A\r\n";
    const std::vector<std::string> bad = {
        "2024-05-01,10:00:00,NaN,A",
        "2024-05-01,10:00:00,inf,A",
        "2024-05-01,10:00:00,1e309,A",
        "2024-05-01,10:00:00,1e308,A",
        "2024-05-01,10:00:00,abc,A",
        "2024-05-01,10:00:00,,A",
        "2024-05-01,10:00:00,50.5.5,A",
        "2024-05-01,10:00:00,-0.1,A",
        "2024-05-01,10:00:00,194.1,A",
        "2024-05-01,10:00:00,65,AC",
        "2024-05-01,10:00:00,65,W",
        "2024-05-01,10:00:00,65,",
        "2024-05-01,10:00:00",
        "date,time,value,weight",
        "2024-02-30,10:00:00,65,A",
        "2024-05-01,24:00:00,65,A",
        "=HYPERLINK(\"x\"),10:00:00,65,A",
        "2024-05-01,,65,A",
        ",10:00:00,65,A",
        "no comma at all",
        "2018\xE5\xB9\xB4"
        "3\xE6\x9C\x88"
        "10\xE6\x97\xA5,10:00:00,65,A",
        "2024-05-01\0x,10:00:00,65,A"s,
    };
    for (const std::string &line : bad) {
        RecordStore s;
        const auto r = readMeasurementData(good + "\r\n" + line + "\r\n" + good, s);
        EXPECT_EQ(r.status, MeasurementFileStatus::Ok) << line;
        EXPECT_EQ(r.recordsAdded, 2u) << line;
        EXPECT_EQ(r.skippedLines, 1u) << line;
        EXPECT_EQ(r.firstSkippedLine, 3u) << line; // the blank line 2 is not counted
        EXPECT_EQ(s.minValue(), 60.0) << line;
        EXPECT_EQ(recordsOf(s), (std::vector<Rec>(2, {"2024-05-01", "10:00:00", 60, "A"}))) << line;
    }

    // A file of nothing but such lines adds an empty group and says how many there were.
    RecordStore s;
    const auto r = readMeasurementData("date,time,value,weight\r\n\r\nx,y,z,w\r\n", s);
    EXPECT_EQ(r.status, MeasurementFileStatus::Ok);
    EXPECT_EQ(r.recordsAdded, 0u);
    EXPECT_EQ(r.skippedLines, 2u);
    EXPECT_EQ(r.firstSkippedLine, 1u);
    EXPECT_EQ(s.groupCount(), 1);
}

// Line ends are looked for several bytes at a time: each kind of line end at every position
// within such a step, and a last line without one, must split the text exactly as before.
TEST_F(MeasurementFileTest, LineEndsAreFoundAtEveryPositionOfTheLine)
{
    const char *const ends[] = {"\r\n", "\r", "\n"};
    std::string bytes;
    std::vector<Rec> expected;
    for (int pad = 0; pad < 20; ++pad)
        for (const char *end : ends) {
            const int value = int(expected.size());
            bytes += "2024-05-01,10:00:00," + std::to_string(value) + ",A" +
                     std::string(std::size_t(pad), ' ') + end;
            expected.push_back({"2024-05-01", "10:00:00", double(value), "A"});
        }
    bytes += "2024-05-01,10:00:00,99,C"; // no line end
    expected.push_back({"2024-05-01", "10:00:00", 99, "C"});
    RecordStore s;
    const auto r = readMeasurementData(bytes, s);
    EXPECT_EQ(r.lineCount, expected.size());
    EXPECT_EQ(recordsOf(s), expected);
}

TEST_F(MeasurementFileTest, FilesOpenAsNewGroupsAfterTheRecordsPresent)
{
    writeBytes(path("a.kvd"), "2024-05-01,10:00:00,60,A\r\n2024-05-01,10:00:01,50,A\r\n");
    writeBytes(path("empty-group.kvd"), "nothing here\r\n");
    writeBytes(path("b.kvd"), "2024-05-01,10:00:00,70,C\r\n2024-05-01,10:00:01,55.5,C\r\n");

    RecordStore s;
    s.append({.meaValue = 65.0,
              .weightA = true,
              .date = "live",
              .time = "t"}); // a live view's own readings: group 0
    const auto a = readMeasurementFile(path("a.kvd"), s);
    const auto e = readMeasurementFile(path("empty-group.kvd"), s);
    const auto b = readMeasurementFile(path("b.kvd"), s);
    EXPECT_EQ(a.group, 1);
    EXPECT_EQ(e.group, 2);
    EXPECT_EQ(e.status, MeasurementFileStatus::Ok);
    EXPECT_EQ(b.group, 3);
    EXPECT_EQ(s.groupCount(), 4);
    EXPECT_EQ(s.recordCount(), 5);
    EXPECT_EQ(s.dataGroupIndex(4), 3);
    EXPECT_EQ(s.findRecNo(5), 4);

    EXPECT_EQ(b.fileMin, 55.5);
    EXPECT_EQ(b.fileMax, 70.0);
    EXPECT_EQ(s.minValue(), 50.0);
    EXPECT_EQ(s.maxValue(), 70.0);
    EXPECT_EQ(s.total(), 300.5);

    // A live append after the files goes to the last group.
    s.append({.meaValue = 1.0, .weightA = true, .date = "d", .time = "t"});
    EXPECT_EQ(s.dataGroupIndex(5), 3);
}

TEST_F(MeasurementFileTest, FailedOrCancelledSaveLeavesTheEarlierFileAndNoTemporary)
{
    RecordStore s;
    for (int i = 0; i < 1000; ++i)
        s.append({.meaValue = i / 10.0, .weightA = true, .date = "2024-05-01", .time = "10:00:00"});
    writeBytes(path("target.kvd"), "earlier file\r\n");

    MeasurementFileOptions cancel;
    cancel.progressInterval = 100;
    cancel.progress = [](const MeasurementFileProgress &p) { return p.done < 500; };
    EXPECT_EQ(writeMeasurementFile(path("target.kvd"), s, -1, cancel).status,
              MeasurementFileStatus::Cancelled);
    EXPECT_EQ(readBytes(path("target.kvd")), "earlier file\r\n");

    // The target is a folder: the rename fails after everything was written.
    fs::create_directory(path("folder.kvd"));
    EXPECT_EQ(writeMeasurementFile(path("folder.kvd"), s).status, MeasurementFileStatus::WriteError);
    const Outcome<MeasurementFileStatus> refused = writeMeasurementFile(path("missing/x.kvd"), s);
    EXPECT_EQ(refused.status, MeasurementFileStatus::WriteError);
    EXPECT_EQ(refused.reason,
              "no file can be created in that folder: " + std::generic_category().message(ENOENT));
    EXPECT_EQ(dirEntries(), (std::vector<std::string>{"folder.kvd", "target.kvd"}));

    // Stale temporaries of earlier crashed saves of this name (both namings) are removed by the
    // next save of the name; another name's are left alone.
    writeBytes(path("target.kvd.~tmp0"), "stale");
    writeBytes(path(".target.kvd.kvtmp-0123456789abcdef"), "stale");
    writeBytes(path(".other.kvd.kvtmp-0123456789abcdef"), "stale");
    EXPECT_EQ(writeMeasurementFile(path("target.kvd"), s).status, MeasurementFileStatus::Ok);
    EXPECT_EQ(dirEntries(),
              (std::vector<std::string>{".other.kvd.kvtmp-0123456789abcdef", "folder.kvd", "target.kvd"}));
    fs::remove(path(".other.kvd.kvtmp-0123456789abcdef"));
    RecordStore back;
    EXPECT_EQ(readMeasurementFile(path("target.kvd"), back).recordsAdded, 1000u);

    // A name at the file system's length limit leaves no room for a suffix.
    const std::string longName(255 - 4, 'n');
    EXPECT_EQ(writeMeasurementFile(path(longName + ".kvd"), s).status, MeasurementFileStatus::Ok);
    EXPECT_EQ(readBytes(path(longName + ".kvd")), readBytes(path("target.kvd")));
    EXPECT_EQ(dirEntries().size(), 3u);
}

// Every failed read says why; the status and its reason come back together.
TEST_F(MeasurementFileTest, ReportsMissingAndUnreadableFiles)
{
    RecordStore s;
    fs::create_directory(path("dir.kvd"));
    writeBytes(path("empty.kvd"), "");
    const struct
    {
        std::string file;
        MeasurementFileStatus status;
        const char *reason;
    } cases[] = {
        {path("nope.kvd"), MeasurementFileStatus::NotFound, "there is no such file"},
        {"", MeasurementFileStatus::NotFound, "there is no such file"},
        {path("dir.kvd"), MeasurementFileStatus::ReadError, "it is a folder"},
        {path("empty.kvd"), MeasurementFileStatus::NoLines, "the file holds no line"},
    };
    for (const auto &c : cases) {
        const MeasurementFileReadResult r = readMeasurementFile(c.file, s);
        EXPECT_EQ(r.status, c.status) << c.file;
        EXPECT_EQ(r.reason, c.reason) << c.file;
    }
    EXPECT_EQ(s.groupCount(), 0);
    writeBytes(path("one.kvd"), "2024-05-01,10:00:00,1,A\r\n");
    EXPECT_EQ(readMeasurementFile(path("one.kvd"), s).reason, "");
}

TEST_F(MeasurementFileTest, ProgressComesInBatchesAndCancelStopsReading)
{
    std::string bytes;
    for (int i = 0; i < 1000; ++i)
        bytes += "2024-05-01,10:00:00," + std::to_string(i / 10.0) + ",A\r\n";

    std::vector<std::size_t> seen;
    MeasurementFileOptions options;
    options.progressInterval = 300;
    options.progress = [&](const MeasurementFileProgress &p) {
        EXPECT_EQ(p.total, 1000u);
        EXPECT_EQ(p.recordsAdded, p.done);
        EXPECT_EQ(p.fileMin, 0.0);
        EXPECT_EQ(p.fileMax, (p.done - 1) / 10.0);
        seen.push_back(p.done);
        return true;
    };
    RecordStore s;
    EXPECT_EQ(readMeasurementData(bytes, s, options).status, MeasurementFileStatus::Ok);
    EXPECT_EQ(seen, (std::vector<std::size_t>{300, 600, 900, 1000}));

    seen.clear();
    options.progress = [&](const MeasurementFileProgress &p) {
        EXPECT_EQ(p.total, 1000u);
        seen.push_back(p.done);
        return true;
    };
    ASSERT_EQ(writeMeasurementFile(path("p.kvd"), s, -1, options).status, MeasurementFileStatus::Ok);
    EXPECT_EQ(seen, (std::vector<std::size_t>{300, 600, 900, 1000}));

    options.progress = [](const MeasurementFileProgress &p) { return p.done < 600; };
    RecordStore c;
    const auto r = readMeasurementData(bytes, c, options);
    EXPECT_EQ(r.status, MeasurementFileStatus::Cancelled);
    EXPECT_EQ(r.recordsAdded, 600u);
    EXPECT_EQ(c.recordCount(), 600);

    // Events pumped from the callback empty the store: both operations stop cleanly, the earlier
    // file stays. Group 1 exercises the per-group row list, which the clear frees.
    c.addGroup();
    for (int i = 0; i < 1000; ++i)
        c.appendToGroup(1, {.meaValue = double(i), .weight = "A", .date = "d", .time = "t"});
    writeBytes(path("p.kvd"), "earlier\r\n");
    options.progress = [&](const MeasurementFileProgress &) {
        c.clear();
        return true;
    };
    EXPECT_EQ(writeMeasurementFile(path("p.kvd"), c, 1, options).status, MeasurementFileStatus::Cancelled);
    EXPECT_EQ(readBytes(path("p.kvd")), "earlier\r\n");
    EXPECT_EQ(readMeasurementData(bytes, c, options).status, MeasurementFileStatus::Cancelled);
    EXPECT_EQ(c.recordCount(), 0);
}

// Texts outside ASCII never come from the meter, and a line holding one in its date, time or
// weighting is no reading; a store that has them anyway is still written without loss.
TEST_F(MeasurementFileTest, TextOutsideAsciiIsWrittenWithAMark)
{
    RecordStore s;
    s.append({.meaValue = 1.0, .weightA = true, .date = "d\xC3\xA9", .time = "t"});
    s.append({.meaValue = 2.0, .weightA = false, .date = "2024-05-01", .time = "10:00:00"});
    ASSERT_EQ(writeMeasurementFile(path("u.kvd"), s).status, MeasurementFileStatus::Ok);
    EXPECT_EQ(readBytes(path("u.kvd")), "\xEF\xBB\xBF"
                                        "d\xC3\xA9,t,1,A\r\n2024-05-01,10:00:00,2,C\r\n");
    RecordStore back;
    const auto r = readMeasurementFile(path("u.kvd"), back);
    EXPECT_EQ(r.skippedLines, 1u);
    EXPECT_EQ(recordsOf(back), (std::vector<Rec>{{"2024-05-01", "10:00:00", 2, "C"}}));
}

TEST_F(MeasurementFileTest, HostileInputReadsWhatCanBeRead)
{
    std::string hugeLine(3 << 20, 'x');
    std::string manyFields = "2024-05-01,10:00:00,5,A";
    for (int i = 0; i < 100000; ++i)
        manyFields += ",f";
    std::string lotsOfCr(1 << 20, '\r');
    std::string garbage;
    uint32_t x = 12345;
    for (int i = 0; i < (1 << 20); ++i) {
        x = x * 1103515245u + 12345u;
        garbage.push_back(static_cast<char>(x >> 24));
    }

    struct Case
    {
        const char *name;
        std::string bytes;
        std::size_t lines;
        std::size_t records;
    };
    const std::vector<Case> cases = {
        {"multi-megabyte line", hugeLine + "\r\n2024-05-01,10:00:00,1,A\r\n", 2, 1},
        {"multi-megabyte fields", "2024-05-01" + hugeLine + ",t," + std::string(1 << 20, '9') + ",A", 1, 0},
        {"100,000 fields", manyFields + "\r\n", 1, 1},
        {"a million lone CRs", lotsOfCr, 1u << 20, 0},
    };
    for (const auto &c : cases) {
        RecordStore s;
        const auto r = readMeasurementData(c.bytes, s);
        EXPECT_EQ(r.lineCount, c.lines) << c.name;
        EXPECT_EQ(r.recordsAdded, c.records) << c.name;
    }
    RecordStore s;
    readMeasurementData(manyFields, s);
    EXPECT_EQ(s.record(0), (MeasurementRecord{1, 5.0, "A", "10:00:00", "2024-05-01", 0}));

    // Random bytes hold no reading: every line that is not blank is skipped and counted.
    RecordStore g;
    const auto r = readMeasurementData(garbage, g);
    EXPECT_EQ(r.status, MeasurementFileStatus::Ok);
    EXPECT_EQ(g.recordCount(), 0);
    EXPECT_GT(r.skippedLines, 0u);
    EXPECT_GE(r.firstSkippedLine, 1u);
}

} // namespace
