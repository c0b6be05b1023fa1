// The spreadsheet writers, checked by reading their files back with independent readers:
// openpyxl for .xlsx and xlrd (formatting_info) for BIFF8 .xls, both under Debian's
// /usr/bin/python3. Tests skip only when that interpreter or module is missing.
#include "core/SpreadsheetExport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Prints every sheet of a workbook as "sheet <name> <rows> <cols>" followed by one line per
// cell: "<row> <col> <kind> <bold> <fill> <borders>|<value, escaped>".
// kind: text/other; fill: RRGGBB of a solid fill or "none"; borders: "thin" when all four
// sides are thin, else "none"/"mixed".
const char *kDumpScript = R"PY(
import sys
fmt, path = sys.argv[1], sys.argv[2]
def esc(s):
    return s.encode('unicode_escape').decode('ascii')
def borders(styles):
    if all(s == 'thin' for s in styles): return 'thin'
    if all(s in (None, 'none') for s in styles): return 'none'
    return 'mixed'
try:
    if fmt == 'xlsx':
        import openpyxl
    else:
        import xlrd
except ImportError:
    print('MISSING'); sys.exit(3)
if fmt == 'xlsx':
    wb = openpyxl.load_workbook(open(path, 'rb'))  # the name may end in .xls
    for ws in wb.worksheets:
        print('sheet %s %d %d' % (ws.title, ws.max_row, ws.max_column))
        for row in ws.iter_rows():
            for c in row:
                kind = 'text' if c.data_type == 's' else 'other'
                fill = 'none'
                if c.fill.fill_type == 'solid':
                    fill = c.fill.fgColor.rgb[-6:]
                b = c.border
                print('%d %d %s %d %s %s|%s' % (c.row - 1, c.column - 1, kind, 1 if c.font.b else 0, fill,
                      borders([b.left.style, b.right.style, b.top.style, b.bottom.style]), esc(str(c.value or ''))))
else:
    bk = xlrd.open_workbook(path, formatting_info=True)
    names = {1: 'thin'}
    for sh in bk.sheets():
        print('sheet %s %d %d' % (sh.name, sh.nrows, sh.ncols))
        for r in range(sh.nrows):
            for col in range(sh.ncols):
                c = sh.cell(r, col)
                xf = bk.xf_list[c.xf_index]
                kind = 'text' if c.ctype == xlrd.XL_CELL_TEXT else 'other'
                fill = 'none'
                if xf.background.fill_pattern == 1:
                    fill = '%02X%02X%02X' % bk.colour_map[xf.background.pattern_colour_index]
                bd = xf.border
                sides = [names.get(s) for s in (bd.left_line_style, bd.right_line_style, bd.top_line_style,
                                                 bd.bottom_line_style)]
                print('%d %d %s %d %s %s|%s' % (r, col, kind, 1 if bk.font_list[xf.font_index].bold else 0, fill,
                      borders(sides), esc(str(c.value))))
)PY";

enum class Format { Xlsx, Xls };

const char *formatName(Format F)
{
    return F == Format::Xlsx ? "xlsx" : "xls";
}

SpreadsheetStatus write(Format F, const std::string &Path, const SpreadsheetTable &T)
{
    return F == Format::Xlsx ? writeXlsx(Path, T).status : writeBiff8Xls(Path, T).status;
}

class SpreadsheetExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string Tmpl = (fs::temp_directory_path() / "kelvara-export-XXXXXX").string();
        Dir = ::mkdtemp(Tmpl.data());
        Script = Dir + "/dump.py";
        std::ofstream(Script) << kDumpScript;
    }
    void TearDown() override
    {
        ::chmod(Dir.c_str(), 0755);
        fs::remove_all(Dir);
    }

    // The reader's dump of a workbook; empty (and Skip set) when the reader is unavailable.
    std::string dump(Format F, const std::string &Path)
    {
        if (::access("/usr/bin/python3", X_OK) != 0) {
            Skip = "/usr/bin/python3 is missing";
            return {};
        }
        std::string Cmd = "/usr/bin/python3 " + Script + " " + formatName(F) + " '" + Path + "' 2>&1";
        std::FILE *P = ::popen(Cmd.c_str(), "r");
        if (!P)
            return {};
        std::string Out;
        char Buf[4096];
        std::size_t N;
        while ((N = std::fread(Buf, 1, sizeof Buf, P)) > 0)
            Out.append(Buf, N);
        int Rc = ::pclose(P);
        if (Out.rfind("MISSING", 0) == 0)
            Skip = std::string("python3 module for ") + formatName(F) + " is missing";
        else if (Rc != 0)
            ADD_FAILURE() << "reader failed on " << Path << ":\n" << Out;
        return Out;
    }

    std::vector<std::string> filesInDir() const
    {
        std::vector<std::string> Names;
        for (const auto &E : fs::directory_iterator(Dir))
            if (E.path().filename() != "dump.py")
                Names.push_back(E.path().filename().string());
        return Names;
    }

    std::string Dir, Script, Skip;
};

std::string readFile(const std::string &Path)
{
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream S;
    S << In.rdbuf();
    return S.str();
}

const std::vector<std::string> kTitles = {"RecNo", "MeaValue", "Weight", "Time", "Date", "DataGroupIndex"};

// Three records as the data view formats them (comma decimal separator), plus texts that need
// wide characters, a Latin-1 character and an invalid UTF-8 byte.
SpreadsheetTable threeRecords()
{
    return spreadsheetTableFromRows(kTitles, {{"1", "65,3", "A", "10:15:02", "2026-12-14", "0"},
                                              {"2", "-0,1", "C", "10:15:03", "2026-12-14", "0"},
                                              {"3", "130", "Z\xC3\xBC", "\xE6\xB8\xA9", "bad\xFF", "1"}});
}

// The "sheet <name> <rows> <columns>" lines of a dump, in order.
std::vector<std::string> sheetLines(const std::string &Dump)
{
    std::vector<std::string> Sheets;
    std::istringstream In(Dump);
    for (std::string Line; std::getline(In, Line);)
        if (Line.rfind("sheet ", 0) == 0)
            Sheets.push_back(Line);
    return Sheets;
}

std::string headerLine(int Col, const std::string &Text)
{
    return "0 " + std::to_string(Col) + " text 1 C0C0C0 thin|" + Text;
}
std::string bodyLine(int Row, int Col, const std::string &Text)
{
    return std::to_string(Row) + " " + std::to_string(Col) + " text 0 none thin|" + Text;
}

class BothFormats : public SpreadsheetExportTest, public ::testing::WithParamInterface<Format>
{
};

TEST_P(BothFormats, ThreeRecordsReadBackWithHeaderStyleAndTextCells)
{
    const std::string Path = Dir + "/export.xls";
    std::ofstream(Path) << "previous export";
    ASSERT_EQ(write(GetParam(), Path, threeRecords()), SpreadsheetStatus::Ok);
    const std::string Out = dump(GetParam(), Path);
    if (!Skip.empty())
        GTEST_SKIP() << Skip;

    std::string Want = "sheet Sheet1 4 6\n";
    for (int C = 0; C < 6; ++C)
        Want += headerLine(C, kTitles[C]) + "\n";
    const std::vector<std::vector<std::string>> Body = {{"1", "65,3", "A", "10:15:02", "2026-12-14", "0"},
                                                        {"2", "-0,1", "C", "10:15:03", "2026-12-14", "0"},
                                                        {"3", "130", "Z\\xfc", "\\u6e29", "bad\\ufffd", "1"}};
    for (int R = 0; R < 3; ++R)
        for (int C = 0; C < 6; ++C)
            Want += bodyLine(R + 1, C, Body[R][C]) + "\n";
    EXPECT_EQ(Out, Want);
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"export.xls"}) << "temporary file left behind";
}

// A workbook of several tables: each on a sheet of its own, in order, named after the table or
// numbered; a table of no columns among them writes nothing.
TEST_P(BothFormats, SeveralTablesGoOnSheetsOfTheirOwn)
{
    SpreadsheetTable Intervals =
        spreadsheetTableFromRows({"start", "leq"}, {{"2026-12-14T10:00:00", "67.4"}});
    Intervals.SheetName = "Intervals";
    const std::vector<SpreadsheetTable> Tables = {threeRecords(), Intervals,
                                                  spreadsheetTableFromRows({"x"}, {})};
    const std::string Path = Dir + "/book";
    auto writeAll = [&](const std::vector<SpreadsheetTable> &T) {
        return GetParam() == Format::Xlsx ? writeXlsx(Path, T).status : writeBiff8Xls(Path, T).status;
    };
    ASSERT_EQ(writeAll(Tables), SpreadsheetStatus::Ok);
    const std::string Out = dump(GetParam(), Path);
    if (!Skip.empty())
        GTEST_SKIP() << Skip;
    const std::vector<std::string> Sheets = sheetLines(Out);
    EXPECT_EQ(Sheets,
              (std::vector<std::string>{"sheet Sheet1 4 6", "sheet Intervals 2 2", "sheet Sheet3 1 1"}));
    EXPECT_NE(Out.find("sheet Intervals 2 2\n" + headerLine(0, "start") + "\n" + headerLine(1, "leq") + "\n" +
                       bodyLine(1, 0, "2026-12-14T10:00:00") + "\n" + bodyLine(1, 1, "67.4") + "\n"),
              std::string::npos)
        << Out;

    std::vector<SpreadsheetTable> NoColumns = Tables;
    NoColumns[1].Titles.clear();
    std::ofstream(Path, std::ios::trunc) << "previous";
    EXPECT_EQ(writeAll(NoColumns), SpreadsheetStatus::NoColumns);
    EXPECT_EQ(readFile(Path), "previous");
}

// BIFF8: a named table past the row limit continues on "Name (2)".
TEST_F(SpreadsheetExportTest, XlsNamedTableContinuesOnNumberedSheets)
{
    SpreadsheetTable T;
    T.Titles = {"RecNo"};
    T.RowCount = kBiff8RowsPerSheet;
    T.CellsOf = [](std::size_t Row, std::vector<std::string> &Cells) { Cells[0] = std::to_string(Row + 1); };
    T.SheetName = "Intervals";
    const std::string Path = Dir + "/big.xls";
    ASSERT_EQ(
        writeBiff8Xls(Path, std::vector<SpreadsheetTable>{spreadsheetTableFromRows({"a"}, {}), T}).status,
        SpreadsheetStatus::Ok);
    const std::string Out = dump(Format::Xls, Path);
    if (!Skip.empty())
        GTEST_SKIP() << Skip;
    const std::vector<std::string> Sheets = sheetLines(Out);
    EXPECT_EQ(Sheets, (std::vector<std::string>{"sheet Sheet1 1 1", "sheet Intervals 65536 1",
                                                "sheet Intervals (2) 2 1"}));
}

// An empty table still gets its header; the target's name may be as long as the folder allows.
TEST_P(BothFormats, EmptyTableGivesHeaderOnlyAndNoColumnsWritesNothing)
{
    const std::string Path = Dir + "/" + std::string(250, 'e') + ".xls";
    ASSERT_EQ(write(GetParam(), Path, spreadsheetTableFromRows({"Level", "Date"}, {})),
              SpreadsheetStatus::Ok);
    const std::string Out = dump(GetParam(), Path);
    if (!Skip.empty())
        GTEST_SKIP() << Skip;
    EXPECT_EQ(Out, "sheet Sheet1 1 2\n" + headerLine(0, "Level") + "\n" + headerLine(1, "Date") + "\n");

    const std::string None = Dir + "/none.xls";
    EXPECT_EQ(write(GetParam(), None, spreadsheetTableFromRows({}, {{"x"}})), SpreadsheetStatus::NoColumns);
    EXPECT_FALSE(fs::exists(None));
}

// A failed write keeps what was there before: the old file, byte for byte, and no leftovers.
TEST_P(BothFormats, FailedWriteLeavesOldFileIntact)
{
    const std::string Path = Dir + "/old.xls";
    std::ofstream(Path) << "old workbook";
    const std::string TooLong(40000, 'x');
    const std::string Blocker = Dir + "/not-a-folder";
    std::ofstream(Blocker) << "plain file";
    struct Case
    {
        const char *What;
        std::string Target;
        SpreadsheetTable Table;
        SpreadsheetStatus Want;
    };
    const std::vector<Case> Cases = {
        {"cell text too long", Path, spreadsheetTableFromRows({"A"}, {{"ok"}, {TooLong}}),
         SpreadsheetStatus::CellTextTooLong},
        {"folder missing", Dir + "/missing/old.xls", threeRecords(), SpreadsheetStatus::CannotCreate},
        {"folder is a file", Blocker + "/old.xls", threeRecords(), SpreadsheetStatus::CannotCreate},
        {"too many columns", Path, spreadsheetTableFromRows(std::vector<std::string>(20000, "c"), {}),
         SpreadsheetStatus::TooManyColumns},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.What);
        EXPECT_EQ(write(GetParam(), C.Target, C.Table), C.Want);
        EXPECT_EQ(readFile(Path), "old workbook");
        std::vector<std::string> Files = filesInDir();
        std::sort(Files.begin(), Files.end());
        EXPECT_EQ(Files, (std::vector<std::string>{"not-a-folder", "old.xls"}));
    }
}

TEST_P(BothFormats, ReadOnlyFolderLeavesOldFileIntact)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const std::string Path = Dir + "/old.xls";
    std::ofstream(Path) << "old workbook";
    ::chmod(Dir.c_str(), 0555);
    EXPECT_EQ(write(GetParam(), Path, threeRecords()), SpreadsheetStatus::CannotCreate);
    ::chmod(Dir.c_str(), 0755);
    EXPECT_EQ(readFile(Path), "old workbook");
}

INSTANTIATE_TEST_SUITE_P(Formats, BothFormats, ::testing::Values(Format::Xlsx, Format::Xls),
                         [](const auto &Info) { return std::string(formatName(Info.param)); });

// BIFF8 holds 65,536 rows per sheet: the records continue on a second sheet that repeats the
// header, without losing or repeating a record at the boundary.
TEST_F(SpreadsheetExportTest, XlsContinuesOnFurtherSheetsPastRowLimit)
{
    const std::size_t Records = kBiff8RowsPerSheet - 1 + 2;
    SpreadsheetTable T;
    T.Titles = {"RecNo"};
    T.RowCount = Records;
    T.CellsOf = [](std::size_t Row, std::vector<std::string> &Cells) { Cells[0] = std::to_string(Row + 1); };
    const std::string Path = Dir + "/big.xls";
    ASSERT_EQ(writeBiff8Xls(Path, T).status, SpreadsheetStatus::Ok);
    const std::string Out = dump(Format::Xls, Path);
    if (!Skip.empty())
        GTEST_SKIP() << Skip;

    std::istringstream In(Out);
    std::string Line;
    std::vector<std::string> Sheets;
    std::vector<std::string> Values;
    while (std::getline(In, Line)) {
        if (Line.rfind("sheet ", 0) == 0)
            Sheets.push_back(Line);
        else if (Line.rfind("0 0 ", 0) != 0) // body rows only
            Values.push_back(Line.substr(Line.find('|') + 1));
    }
    EXPECT_EQ(Sheets, (std::vector<std::string>{"sheet Sheet1 65536 1", "sheet Sheet2 3 1"}));
    ASSERT_EQ(Values.size(), Records);
    for (std::size_t I = 0; I < Records; ++I)
        ASSERT_EQ(Values[I], std::to_string(I + 1)) << "record " << I;
    EXPECT_NE(Out.find("sheet Sheet2 3 1\n" + headerLine(0, "RecNo") + "\n"), std::string::npos);
}

// CSV: RFC 4180 quoting where a field needs it, CR LF line ends, invalid UTF-8 as U+FFFD; the
// same atomic frame as the workbooks (an old file survives a refused write, nothing is left).
TEST_F(SpreadsheetExportTest, CsvQuotesWhereNeededAndKeepsTheOldFileOnFailure)
{
    const std::string Path = Dir + "/export.csv";
    std::ofstream(Path) << "previous export";
    const SpreadsheetTable Table = spreadsheetTableFromRows(
        {"Level", "Note, \"quoted\""}, {{"65,3", "two\r\nlines"}, {"plain", "bad\xFF"}, {"short row"}});
    ASSERT_EQ(writeCsv(Path, Table).status, SpreadsheetStatus::Ok);
    EXPECT_EQ(readFile(Path), "Level,\"Note, \"\"quoted\"\"\"\r\n"
                              "\"65,3\",\"two\r\nlines\"\r\n"
                              "plain,bad\xEF\xBF\xBD\r\n"
                              "short row,\r\n");

    const Outcome<SpreadsheetStatus> Refused = writeCsv(Dir + "/missing/export.csv", Table);
    EXPECT_EQ(Refused.status, SpreadsheetStatus::CannotCreate);
    EXPECT_NE(Refused.reason.find("no file can be created in that folder"), std::string::npos)
        << Refused.reason;
    const Outcome<SpreadsheetStatus> Empty = writeCsv(Path, spreadsheetTableFromRows({}, {{"x"}}));
    EXPECT_EQ(Empty.status, SpreadsheetStatus::NoColumns);
    EXPECT_EQ(Empty.reason, "There are no columns to export.");
    EXPECT_EQ(readFile(Path).substr(0, 5), "Level");
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"export.csv"});
}

// A field a spreadsheet would run as a formula (OWASP: first character = + - @ TAB CR) stays
// text: an apostrophe in front, the field quoted. Numbers and other texts are as before.
TEST_F(SpreadsheetExportTest, CsvFormulaFieldsStayText)
{
    const std::string Path = Dir + "/formula.csv";
    const SpreadsheetTable Table = spreadsheetTableFromRows({"=title"}, {{"=HYPERLINK(\"http://x\",\"y\")"},
                                                                         {"+1+2"},
                                                                         {"-2.5"},
                                                                         {"-1+cmd|' /C calc'!A0"},
                                                                         {"@SUM(A1)"},
                                                                         {"\tx"},
                                                                         {"\r=1"},
                                                                         {"a=1"},
                                                                         {"+"},
                                                                         {"2024-1-5"}});
    ASSERT_EQ(writeCsv(Path, Table).status, SpreadsheetStatus::Ok);
    EXPECT_EQ(readFile(Path), "\"'=title\"\r\n"
                              "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"\r\n"
                              "\"'+1+2\"\r\n"
                              "-2.5\r\n"
                              "\"'-1+cmd|' /C calc'!A0\"\r\n"
                              "\"'@SUM(A1)\"\r\n"
                              "\"'\tx\"\r\n"
                              "\"'\r=1\"\r\n"
                              "a=1\r\n"
                              "\"'+\"\r\n"
                              "2024-1-5\r\n");
}

} // namespace
