// The export routine's parameter text and the extension-to-format rule, checked by reading the
// workbooks back by their names: openpyxl for .xlsx, xlrd for .xls (Debian's /usr/bin/python3).
#include "core/NumberText.h"
#include "core/RecordStore.h"
#include "core/uExportXlsUtils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Opens a workbook the way a user's program would, by its name: openpyxl.load_workbook(name)
// for ".xlsx" (it refuses other extensions), xlrd for ".xls" after checking that the content
// is an OLE2 compound document (xlrd 1.2 would also read .xlsx content under any name). Prints
// "sheet <rows> <cols>" and one line per row with the cells joined by "|".
const char *kReadScript = R"PY(
import sys
path = sys.argv[1]
try:
    import openpyxl, xlrd
except ImportError:
    print('MISSING'); sys.exit(3)
if path.lower().endswith('.xlsx'):
    ws = openpyxl.load_workbook(path).worksheets[0]
    print('sheet %d %d' % (ws.max_row, ws.max_column))
    for row in ws.iter_rows(values_only=True):
        print('|'.join('' if v is None else str(v) for v in row))
else:
    with open(path, 'rb') as f:
        if f.read(8) != b'\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1':
            print('NOT BIFF8'); sys.exit(4)
    sh = xlrd.open_workbook(path).sheet_by_index(0)
    print('sheet %d %d' % (sh.nrows, sh.ncols))
    for r in range(sh.nrows):
        print('|'.join(str(v) for v in sh.row_values(r)))
)PY";

class ExportXlsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string Tmpl = (fs::temp_directory_path() / "kelvara-exportxls-XXXXXX").string();
        Dir = ::mkdtemp(Tmpl.data());
        Script = Dir + "/read.py";
        std::ofstream(Script) << kReadScript;
    }
    void TearDown() override { fs::remove_all(Dir); }

    // The reader's output, or "" with Skip set when Debian's python or its modules are missing.
    std::string read(const std::string &Path)
    {
        if (::access("/usr/bin/python3", X_OK) != 0) {
            Skip = "/usr/bin/python3 is missing";
            return {};
        }
        std::FILE *P = ::popen(("/usr/bin/python3 " + Script + " '" + Path + "' 2>&1").c_str(), "r");
        if (!P)
            return {};
        std::string Out;
        char Buf[4096];
        std::size_t N;
        while ((N = std::fread(Buf, 1, sizeof Buf, P)) > 0)
            Out.append(Buf, N);
        const int Rc = ::pclose(P);
        if (Out.rfind("MISSING", 0) == 0)
            Skip = "openpyxl or xlrd is missing";
        else if (Rc != 0)
            ADD_FAILURE() << "reader refused " << Path << ":\n" << Out;
        return Out;
    }

    std::string Dir, Script, Skip;
};

// A table of four records with a hidden field, positioned on its third record.
ExportDataSet fourRecords()
{
    ExportDataSet T;
    T.Fields = {{"RecNo", "", true}, {"MeaValue", "Value", true}, {"Date", "", true}, {"Secret", "", false}};
    T.RecordCount = 4;
    T.CurrentRecord = 2;
    T.CellsOf = [](std::size_t R, const std::vector<std::size_t> &Fields, std::vector<std::string> &Cells) {
        static const char *const Data[4][4] = {{"1", "60.5", "2026-12-01", "s1"},
                                               {"2", "61.5", "2026-12-02", "s2"},
                                               {"3", "62.5", "2026-12-03", "s3"},
                                               {"4", "63.5", "2026-12-04", "s4"}};
        for (std::size_t I = 0; I < Fields.size(); ++I)
            Cells[I] = Data[R][Fields[I]];
    };
    return T;
}

// The parameter table: each case's workbook read back in both formats.
TEST_F(ExportXlsTest, ParameterTextSelectsFieldsTitlesAndRecords)
{
    struct Case
    {
        const char *Params;
        const char *Want; // reader output after the "sheet" line
    };
    const Case Cases[] = {
        // No parameters: visible fields with their display labels, from the current record.
        {"", "RecNo|Value|Date\n3|62.5|2026-12-03\n4|63.5|2026-12-04\n"},
        {"ExportAllData", "RecNo|Value|Date\n1|60.5|2026-12-01\n2|61.5|2026-12-02\n3|62.5|2026-12-03\n"
                          "4|63.5|2026-12-04\n"},
        {"exportallfield=;EXPORTALLDATA=0",
         "RecNo|Value|Date|Secret\n1|60.5|2026-12-01|s1\n2|61.5|2026-12-02|s2\n3|62.5|2026-12-03|s3\n"
         "4|63.5|2026-12-04|s4\n"},
        // A title after ":", the display label where none is given; order as listed.
        {"Fields=MeaValue:Level,Date", "Level|Date\n62.5|2026-12-03\n63.5|2026-12-04\n"},
        // Unknown names skipped; names without regard to case; blanks removed; empty entries.
        {"Fields= date : Day ,Nothing,,recno", "Day|RecNo\n2026-12-03|3\n2026-12-04|4\n"},
        // A repeated name keeps its first place and its last title.
        {"Fields=Date:First,RecNo,Date:Last", "Last|RecNo\n2026-12-03|3\n2026-12-04|4\n"},
        {"Fields=Date:First,RecNo,date", "Date|RecNo\n2026-12-03|3\n2026-12-04|4\n"},
        // "Fields" reaches hidden fields and overrides ExportAllField; "==" is "=", ":" in a title.
        {"ExportAllField;Fields=Secret:a==b:c;ExportAllData", "a=b:c\ns1\ns2\ns3\ns4\n"},
    };
    for (const SpreadsheetFormat F : {SpreadsheetFormat::Xlsx, SpreadsheetFormat::Biff8}) {
        const std::string Path = Dir + (F == SpreadsheetFormat::Xlsx ? "/t.xlsx" : "/t.xls");
        for (const Case &C : Cases) {
            SCOPED_TRACE(std::string(C.Params) + " " + Path);
            ASSERT_EQ(ExportDataSetToXls(fourRecords(), Path, C.Params, F).status, SpreadsheetStatus::Ok);
            const std::string Out = read(Path);
            if (!Skip.empty())
                GTEST_SKIP() << Skip;
            EXPECT_EQ(Out.substr(Out.find('\n') + 1), C.Want);
        }
    }
}

TEST_F(ExportXlsTest, NothingSelectedOrNoNameWritesNothingAndKeepsOldFile)
{
    const std::string Path = Dir + "/old.xls";
    std::ofstream(Path) << "old";
    for (const char *Params : {"Fields=Nothing,Else", "Fields=", "Fields"})
        EXPECT_EQ(ExportDataSetToXls(fourRecords(), Path, Params, SpreadsheetFormat::Biff8).status,
                  SpreadsheetStatus::NoColumns)
            << Params;
    ExportDataSet Hidden = fourRecords();
    for (auto &F : Hidden.Fields)
        F.Visible = false;
    EXPECT_EQ(ExportDataSetToXls(Hidden, Path, "", SpreadsheetFormat::Biff8).status,
              SpreadsheetStatus::NoColumns);
    EXPECT_EQ(ExportDataSetToXls(fourRecords(), "", "", SpreadsheetFormat::Biff8).status,
              SpreadsheetStatus::CannotCreate);
    std::ifstream In(Path);
    std::string Old;
    In >> Old;
    EXPECT_EQ(Old, "old");

    // A current record past the end gives the header alone.
    ExportDataSet AtEnd = fourRecords();
    AtEnd.CurrentRecord = 4;
    ASSERT_EQ(ExportDataSetToXls(AtEnd, Dir + "/end.xlsx", "", SpreadsheetFormat::Xlsx).status,
              SpreadsheetStatus::Ok);
    const std::string Out = read(Dir + "/end.xlsx");
    if (!Skip.empty())
        GTEST_SKIP() << Skip;
    EXPECT_EQ(Out, "sheet 1 3\nRecNo|Value|Date\n");
}

// The format follows the name: every workbook opens by its name in the reader for that name.
TEST_F(ExportXlsTest, FormatFollowsTheNameInBothBuilds)
{
    struct Case
    {
        bool XlsxDefault; // the later build
        const char *Chosen;
        const char *Written;
        SpreadsheetFormat Format;
    };
    const Case Cases[] = {
        {true, "a.xlsx", "a.xlsx", SpreadsheetFormat::Xlsx},
        {true, "b.XLSX", "b.XLSX", SpreadsheetFormat::Xlsx},
        {true, "c.xls", "c.xls", SpreadsheetFormat::Biff8},
        {true, "d.csv", "d.csv.xlsx", SpreadsheetFormat::Xlsx},
        {true, "e", "e.xlsx", SpreadsheetFormat::Xlsx},
        {false, "f.xls", "f.xls", SpreadsheetFormat::Biff8},
        {false, "g.Xls", "g.Xls", SpreadsheetFormat::Biff8},
        {false, "h.xlsx", "h.xlsx", SpreadsheetFormat::Xlsx}, // no silent renaming to .xlsx.xls
        {false, "H.XLSX", "H.XLSX", SpreadsheetFormat::Xlsx},
        {false, "i", "i.xls", SpreadsheetFormat::Biff8},
        {false, "j.csv", "j.csv.xls", SpreadsheetFormat::Biff8},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.Chosen);
        const SpreadsheetNaming Naming{C.XlsxDefault};
        const std::string Name = Naming.FileNameFor(Dir + "/" + C.Chosen);
        EXPECT_EQ(Name, Dir + "/" + C.Written);
        EXPECT_EQ(Naming.FormatFor(Dir + "/" + C.Chosen), C.Format);
        ASSERT_EQ(ExportDataSetToXls(fourRecords(), Name, "ExportAllData", Naming.FormatFor(Name)).status,
                  SpreadsheetStatus::Ok);
        const std::string Out = read(Name);
        if (!Skip.empty())
            GTEST_SKIP() << Skip;
        EXPECT_EQ(Out.substr(0, Out.find('\n')), "sheet 5 3");
    }
    EXPECT_EQ(SpreadsheetNaming{true}.DialogFilter(), "*.xlsx (*.xlsx);;*.xls (*.xls)");
    EXPECT_EQ(SpreadsheetNaming{false}.DialogFilter(), "*.xls (*.xls);;*.xlsx (*.xlsx)");
    // A name typed without extension takes the one of the filter chosen, in both builds.
    EXPECT_EQ(SpreadsheetNaming::ForDialogFilter("*.xls (*.xls)").FileNameFor("k"), "k.xls");
    EXPECT_EQ(SpreadsheetNaming::ForDialogFilter("*.xlsx (*.xlsx)").FileNameFor("k"), "k.xlsx");
    EXPECT_EQ(SpreadsheetNaming{true}.FileNameFor(""), "");
}

// A failed export says why: the writer's reason (the system's where the disk or the file
// refused), else the status text; both formats.
TEST_F(ExportXlsTest, FailureReasonIsPassedOn)
{
    const std::string ReadOnly = Dir + "/read-only";
    std::ofstream(ReadOnly) << "old";
    ASSERT_EQ(::chmod(ReadOnly.c_str(), 0444), 0);
    struct Case
    {
        std::string Path;
        const char *Params;
        SpreadsheetStatus Status;
        std::string Reason;
    };
    const Case Cases[] = {
        {Dir + "/none", "Fields=Nothing", SpreadsheetStatus::NoColumns, "There are no columns to export."},
        {"", "", SpreadsheetStatus::CannotCreate, "The file cannot be created in this folder."},
        {ReadOnly, "", SpreadsheetStatus::ReadOnlyTarget,
         "the file is read-only: " + std::generic_category().message(EACCES)},
        {Dir + "/missing/x", "", SpreadsheetStatus::CannotCreate,
         "no file can be created in that folder: " + std::generic_category().message(ENOENT)},
    };
    for (const SpreadsheetFormat F : {SpreadsheetFormat::Xlsx, SpreadsheetFormat::Biff8})
        for (const Case &C : Cases) {
            const std::string &Path = C.Path;
            const Outcome<SpreadsheetStatus> Written = ExportDataSetToXls(fourRecords(), Path, C.Params, F);
            EXPECT_EQ(Written.status, C.Status) << Path;
            EXPECT_EQ(Written.reason, C.Reason) << Path;
        }
    const Outcome<SpreadsheetStatus> Written =
        ExportDataSetToXls(fourRecords(), Dir + "/ok.xlsx", "", SpreadsheetFormat::Xlsx);
    ASSERT_EQ(Written.status, SpreadsheetStatus::Ok);
    EXPECT_EQ(Written.reason, "") << "a success has no reason";
}

// The record store's data set: the six fields, all records or one group's, standard numbers
// unless the caller formats them.
TEST_F(ExportXlsTest, RecordStoreDataSet)
{
    RecordStore Store;
    Store.append({.meaValue = 65.3, .weightA = true, .date = "2026-12-14", .time = "10:00:01"});
    Store.addGroup();
    Store.append({.meaValue = 70.0, .weightA = false, .date = "2026-12-14", .time = "10:00:02"});
    Store.append({.meaValue = -0.25, .weightA = true, .date = "2026-12-15", .time = "10:00:03"});

    const std::string Path = Dir + "/store.xls";
    ASSERT_EQ(ExportDataSetToXls(RecordStoreExportDataSet(Store), Path, "", SpreadsheetFormat::Biff8).status,
              SpreadsheetStatus::Ok);
    std::string Out = read(Path);
    if (!Skip.empty())
        GTEST_SKIP() << Skip;
    EXPECT_EQ(Out, "sheet 4 6\nRecNo|MeaValue|Weight|Time|Date|DataGroupIndex\n"
                   "1|65.3|A|10:00:01|2026-12-14|0\n2|70|C|10:00:02|2026-12-14|1\n"
                   "3|-0.25|A|10:00:03|2026-12-15|1\n");

    RecordStoreExportOptions Group1;
    Group1.DataGroupIndex = 1;
    Group1.FormatValue = [](double V) {
        std::string S = formatStandardNumber(V);
        for (char &C : S)
            if (C == '.')
                C = ',';
        return S;
    };
    ASSERT_EQ(ExportDataSetToXls(RecordStoreExportDataSet(Store, Group1), Path, "Fields=MeaValue:Level,RecNo",
                                 SpreadsheetFormat::Biff8)
                  .status,
              SpreadsheetStatus::Ok);
    Out = read(Path);
    EXPECT_EQ(Out, "sheet 3 2\nLevel|RecNo\n70|2\n-0,25|3\n");
}

} // namespace
