// Every exported workbook opens by its name in the spreadsheet programs users have: gnumeric
// (ssconvert) and LibreOffice (soffice --headless --convert-to csv). Both builds' names, both
// formats, non-ASCII texts (a character beyond the BMP and a cell of the longest text a BIFF8
// cell takes) and the parameter text's field subset; every cell read back is compared with
// what was exported, and LibreOffice's quoting tells number cells from text cells.
//
// scripts/setup installs both programs; where one is missing the test skips and says so.
#include "core/uExportXlsUtils.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One cell of a CSV file: its text and whether it was quoted.
struct CsvCell
{
    std::string Text;
    bool Quoted = false;
};
using CsvRows = std::vector<std::vector<CsvCell>>;

// RFC 4180: "," separates, '"' quotes, '""' inside quotes is one '"', line ends end rows.
CsvRows parseCsv(const std::string &Csv)
{
    CsvRows Rows;
    std::vector<CsvCell> Row;
    CsvCell Cell;
    bool InQuotes = false;
    bool AnyInRow = false;
    for (std::size_t I = 0; I < Csv.size(); ++I) {
        const char C = Csv[I];
        if (InQuotes) {
            if (C == '"' && I + 1 < Csv.size() && Csv[I + 1] == '"') {
                Cell.Text += '"';
                ++I;
            } else if (C == '"') {
                InQuotes = false;
            } else {
                Cell.Text += C;
            }
            continue;
        }
        if (C == '"') {
            InQuotes = true;
            Cell.Quoted = true;
            AnyInRow = true;
        } else if (C == ',') {
            Row.push_back(std::move(Cell));
            Cell = {};
            AnyInRow = true;
        } else if (C == '\n' || C == '\r') {
            if (C == '\r' && I + 1 < Csv.size() && Csv[I + 1] == '\n')
                ++I;
            if (AnyInRow || !Cell.Text.empty()) {
                Row.push_back(std::move(Cell));
                Rows.push_back(std::move(Row));
            }
            Row = {};
            Cell = {};
            AnyInRow = false;
        } else {
            Cell.Text += C;
            AnyInRow = true;
        }
    }
    if (AnyInRow || !Cell.Text.empty()) {
        Row.push_back(std::move(Cell));
        Rows.push_back(std::move(Row));
    }
    return Rows;
}

std::string readFile(const fs::path &Path)
{
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Runs Argv (looked up in PATH) with output to LogFile; returns the exit code, -1 when it could
// not run or was killed.
int run(std::vector<std::string> Argv, const fs::path &LogFile)
{
    const pid_t Pid = ::fork();
    if (Pid == 0) {
        std::FILE *Log = std::fopen(LogFile.c_str(), "w");
        if (Log) {
            ::dup2(::fileno(Log), 1);
            ::dup2(::fileno(Log), 2);
        }
        std::vector<char *> Args;
        for (std::string &A : Argv)
            Args.push_back(A.data());
        Args.push_back(nullptr);
        ::execvp(Args[0], Args.data());
        ::_exit(127);
    }
    int Status = 0;
    if (Pid < 0 || ::waitpid(Pid, &Status, 0) != Pid)
        return -1;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

bool onPath(const std::string &Program)
{
    const char *Path = std::getenv("PATH");
    std::string Dirs = Path ? Path : "/usr/bin:/bin";
    std::size_t Start = 0;
    while (Start <= Dirs.size()) {
        const std::size_t End = std::min(Dirs.find(':', Start), Dirs.size());
        const std::string Candidate = Dirs.substr(Start, End - Start) + "/" + Program;
        if (!Candidate.empty() && ::access(Candidate.c_str(), X_OK) == 0)
            return true;
        Start = End + 1;
    }
    return false;
}

std::string longText()
{
    // The longest text a BIFF8 cell takes in characters outside Latin-1.
    const std::string Syllables[] = {"声", "压", "級", "測", "量", "值"};
    std::string S;
    for (int I = 0; I < 4107; ++I)
        S += Syllables[I % 6];
    return S;
}

std::vector<std::vector<std::string>> fixtureRecords()
{
    return {
        {"1", "60.5", "A", "2026-12-01", "plain", "s1"},
        {"2", "-0.25", "C", "2026-12-02", "Größe, \"quoted\" ½ — é", "s2"},
        {"3", "70", "A", "2026-12-03", "声压级 測量 \U0001F3B5 end", "s3"},
        {"4", "1000", "C", "2026-12-04", longText(), "s4"},
        {"5", "45.125", "A", "2026-12-05", "Ünïcödé; tab\tinside", "s5"},
    };
}

// The fixture: six fields (two of them number fields, one hidden), five records, positioned on
// the second one.
ExportDataSet fixture()
{
    ExportDataSet T;
    T.Fields = {{"RecNo", "", true, true}, {"MeaValue", "", true, true},       {"Weight", "", true, false},
                {"Date", "", true, false}, {"Note", "Bemerkung", true, false}, {"Secret", "", false, false}};
    T.RecordCount = 5;
    T.CurrentRecord = 1;
    T.CellsOf = [Records = fixtureRecords()](std::size_t R, const std::vector<std::size_t> &Fields,
                                             std::vector<std::string> &Cells) {
        for (std::size_t I = 0; I < Fields.size(); ++I)
            Cells[I] = Records[R][Fields[I]];
    };
    return T;
}

// What an export must contain: titles, then the records from First with the given fields.
struct Expected
{
    const char *Params;
    std::vector<std::string> Titles;
    std::vector<std::size_t> Fields;
    std::size_t First;
};

const Expected kParamCases[] = {
    // No parameters: the visible fields with their labels, from the current record.
    {"", {"RecNo", "MeaValue", "Weight", "Date", "Bemerkung"}, {0, 1, 2, 3, 4}, 1},
    // A field subset in its own order with non-ASCII titles, every record.
    {"Fields=note:Anmerkung ÄÖÜ 注释,MeaValue:Pegel (dB),recno;ExportAllData",
     {"Anmerkung ÄÖÜ 注释", "Pegel (dB)", "RecNo"},
     {4, 1, 0},
     0},
};

struct Workbook
{
    fs::path File;
    SpreadsheetFormat Format;
    const Expected *Want;
};

class ExportReadersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string Tmpl = (fs::temp_directory_path() / "kelvara-exportreaders-XXXXXX").string();
        ASSERT_NE(::mkdtemp(Tmpl.data()), nullptr);
        Dir = Tmpl;
    }
    void TearDown() override
    {
        // Set KELVARA_KEEP_EXPORTS to look at the workbooks and what the programs read.
        if (std::getenv("KELVARA_KEEP_EXPORTS"))
            std::printf("workbooks in %s\n", Dir.c_str());
        else
            fs::remove_all(Dir);
    }

    // Exports every case: both builds, the names a user may give, both parameter texts. A
    // name both builds write alike is written once.
    std::vector<Workbook> exportAll()
    {
        std::vector<Workbook> Books;
        std::set<std::pair<std::string, SpreadsheetFormat>> Seen;
        int Case = 0;
        for (const bool Later : {true, false}) {
            const SpreadsheetNaming Naming{Later};
            for (const char *Given : {"day.xlsx", "day.xls"}) {
                const std::string Name = Naming.FileNameFor(Given);
                const SpreadsheetFormat Format = Naming.FormatFor(Name);
                if (!Seen.insert({Name, Format}).second)
                    continue;
                for (const Expected &Want : kParamCases) {
                    // A unique base name: LibreOffice names its output after it.
                    const fs::path File = Dir / ("book" + std::to_string(++Case) + "-" + Name);
                    EXPECT_EQ(ExportDataSetToXls(fixture(), File.string(), Want.Params, Format).status,
                              SpreadsheetStatus::Ok)
                        << File;
                    Books.push_back({File, Format, &Want});
                }
            }
        }
        return Books;
    }

    // Compares a reader's cells with the export. NumberQuoting: text cells must be quoted and
    // number cells not (LibreOffice's CSV).
    static void compare(const Workbook &Book, const CsvRows &Rows, const char *Reader, bool NumberQuoting)
    {
        SCOPED_TRACE(std::string(Reader) + " reading " + Book.File.string() + " (" + Book.Want->Params + ")");
        const auto Records = fixtureRecords();
        const std::size_t Want = 1 + Records.size() - Book.Want->First;
        ASSERT_EQ(Rows.size(), Want);
        for (std::size_t R = 0; R < Rows.size(); ++R) {
            ASSERT_EQ(Rows[R].size(), Book.Want->Fields.size()) << "row " << R;
            for (std::size_t C = 0; C < Rows[R].size(); ++C) {
                const std::size_t Field = Book.Want->Fields[C];
                const std::string &Cell =
                    R == 0 ? Book.Want->Titles[C] : Records[Book.Want->First + R - 1][Field];
                EXPECT_EQ(Rows[R][C].Text, Cell) << "row " << R << " column " << C;
                if (NumberQuoting) {
                    const bool Number = R > 0 && (Field == 0 || Field == 1);
                    EXPECT_EQ(Rows[R][C].Quoted, !Number)
                        << "row " << R << " column " << C << (Number ? ": a number cell" : ": a text cell");
                }
            }
        }
    }

    fs::path Dir;
};

TEST_F(ExportReadersTest, GnumericReadsEveryWorkbookByItsName)
{
    if (!onPath("ssconvert"))
        GTEST_SKIP() << "ssconvert (Debian package gnumeric) is missing: run scripts/setup";
    for (const Workbook &Book : exportAll()) {
        const fs::path Csv = Book.File.string() + ".gnumeric.csv";
        const fs::path Log = Book.File.string() + ".gnumeric.log";
        const int Rc = run({"timeout", "120", "ssconvert", "--export-type=Gnumeric_stf:stf_csv",
                            Book.File.string(), Csv.string()},
                           Log);
        ASSERT_EQ(Rc, 0) << "ssconvert refused " << Book.File << ":\n" << readFile(Log);
        compare(Book, parseCsv(readFile(Csv)), "gnumeric", false);
    }
}

TEST_F(ExportReadersTest, LibreOfficeReadsEveryWorkbookByItsName)
{
    if (!onPath("soffice"))
        GTEST_SKIP() << "soffice (Debian package libreoffice-calc-nogui) is missing: run scripts/setup";
    const std::vector<Workbook> Books = exportAll();
    // One start for all workbooks, with a private profile (none of the user's, none shared with
    // a LibreOffice that runs meanwhile). CSV in UTF-8, "," and '"', text cells quoted.
    std::vector<std::string> Argv{
        "timeout",      "300",
        "soffice",      "-env:UserInstallation=file://" + (Dir / "profile").string(),
        "--headless",   "--norestore",
        "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1",
        "--outdir",     (Dir / "libreoffice").string()};
    for (const Workbook &Book : Books)
        Argv.push_back(Book.File.string());
    const fs::path Log = Dir / "libreoffice.log";
    const int Rc = run(Argv, Log);
    ASSERT_EQ(Rc, 0) << "soffice failed:\n" << readFile(Log);
    for (const Workbook &Book : Books) {
        const fs::path Csv = Dir / "libreoffice" / Book.File.filename().replace_extension(".csv");
        ASSERT_TRUE(fs::exists(Csv)) << "LibreOffice did not convert " << Book.File << ":\n" << readFile(Log);
        compare(Book, parseCsv(readFile(Csv)), "LibreOffice", true);
    }
}

} // namespace
