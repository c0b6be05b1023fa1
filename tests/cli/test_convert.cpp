// kelvara-cli convert end to end: the built program run on small measurement files, its
// spreadsheets read back by third-party readers (/usr/bin/python3 with openpyxl, xlrd and the
// csv module).
#include "cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using clitest::ProcessRun;
using clitest::readFile;
using clitest::writeFile;

// Prints every row of the first sheet as tab-separated cells "s:text" or "n:number" (integral
// numbers without a fraction), whatever the format.
const char *const kReader = R"PY(
import sys
path, kind = sys.argv[1], sys.argv[2]
def num(v):
    return 'n:%d' % v if float(v).is_integer() else 'n:%r' % v
rows = []
if kind == 'xlsx':
    import openpyxl
    ws = openpyxl.load_workbook(path).worksheets[0]
    for r in ws.iter_rows():
        rows.append([num(c.value) if c.data_type == 'n' else 's:' + str(c.value) for c in r])
elif kind == 'xls':
    import xlrd
    sh = xlrd.open_workbook(path).sheet_by_index(0)
    for i in range(sh.nrows):
        rows.append([num(c.value) if c.ctype == xlrd.XL_CELL_NUMBER else 's:' + c.value for c in sh.row(i)])
else:
    import csv
    with open(path, newline='', encoding='utf-8') as f:
        data = f.read()
    assert data.endswith('\r\n') and '\n' not in data.replace('\r\n', ''), 'lines must end in CR LF'
    # The metadata lines before the header start with '#' (a reader skips them as comments).
    rows = [['s:' + c for c in r] for r in csv.reader(data.splitlines(True)) if not r[0].startswith('#')]
for r in rows:
    print('\t'.join(r))
)PY";

class Convert : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("kelvara-convert-test-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The DateTime column gives each reading's UTC offset in this computer's zone.
        ::setenv("TZ", "UTC0", 1);
        writeFile(dir / "a.kvd", "2026-12-14,09:30:00,65.3,A\r\n2026-12-14,09:30:01,70,C\r\n");
        writeFile(dir / "b.kvd", "2018-3-7,14:30:0,65,a\r\n");
        writeFile(dir / "read.py", kReader);
    }
    void TearDown() override { fs::remove_all(dir); }

    ProcessRun run(const std::string &program, const std::vector<std::string> &args)
    {
        return clitest::runProcess(dir, program, args);
    }
    ProcessRun cli(const std::vector<std::string> &args) { return run(KELVARA_CLI, args); }
    std::string readBack(const fs::path &file, const std::string &kind)
    {
        const ProcessRun r = run("/usr/bin/python3", {(dir / "read.py").string(), file.string(), kind});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }

    fs::path dir;
};

TEST_F(Convert, InputsTimesFormatsReadBackByThirdPartyReaders)
{
    const std::string header =
        "s:RecNo\ts:MeaValue\ts:Weight\ts:Time\ts:Date\ts:DataGroupIndex\ts:DateTime\n";
    const std::string textRows =
        "s:1\ts:65.3\ts:A\ts:09:30:00\ts:2026-12-14\ts:0\ts:2026-12-14T09:30:00+00:00\n"
        "s:2\ts:70\ts:C\ts:09:30:01\ts:2026-12-14\ts:0\ts:2026-12-14T09:30:01+00:00\n";
    const std::string textRowB = "s:3\ts:65\ts:A\ts:14:30:0\ts:2018-3-7\ts:1\ts:2018-03-07T14:30:00+00:00\n";
    const std::string numberRows =
        "n:1\tn:65.3\ts:A\ts:09:30:00\ts:2026-12-14\tn:0\ts:2026-12-14T09:30:00+00:00\n"
        "n:2\tn:70\ts:C\ts:09:30:01\ts:2026-12-14\tn:0\ts:2026-12-14T09:30:01+00:00\n";
    const std::string numberRowB =
        "n:3\tn:65\ts:A\ts:14:30:0\ts:2018-3-7\tn:1\ts:2018-03-07T14:30:00+00:00\n";
    struct Case
    {
        std::vector<std::string> inputs;
        bool numbers;
        std::string expected; // per format; CSV has no cell types (see below)
        std::string expectedCsv;
    };
    const std::vector<Case> cases = {
        {{"a.kvd"}, false, header + textRows, header + textRows},
        {{"a.kvd", "b.kvd"}, false, header + textRows + textRowB, header + textRows + textRowB},
        {{"a.kvd", "b.kvd"}, true, header + numberRows + numberRowB, header + textRows + textRowB},
    };
    for (const Case &c : cases) {
        for (const std::string kind : {"xlsx", "xls", "csv"}) {
            const fs::path out = dir / ("out." + kind);
            std::vector<std::string> args{"convert"};
            if (c.numbers)
                args.push_back("--numbers");
            for (const std::string &in : c.inputs)
                args.push_back((dir / in).string());
            args.push_back(out.string());
            const ProcessRun r = cli(args);
            SCOPED_TRACE(kind + " from " + std::to_string(c.inputs.size()) + " inputs" +
                         (c.numbers ? ", --numbers" : ""));
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(readBack(out, kind), kind == "csv" ? c.expectedCsv : c.expected);
        }
    }
}

TEST_F(Convert, FieldsPickOrderAndTitleTheColumns)
{
    // A title with a quotation mark, to be quoted in the CSV; an unknown name skipped.
    for (const std::string kind : {"xlsx", "xls", "csv"}) {
        const fs::path out = dir / ("fields." + kind);
        const ProcessRun r = cli({"convert", "--fields", "MeaValue:Level \"dB\",Nope,Date",
                                  (dir / "a.kvd").string(), out.string()});
        ASSERT_EQ(r.exitCode, 0) << kind << r.err;
        EXPECT_EQ(readBack(out, kind), "s:Level \"dB\"\ts:Date\ns:65.3\ts:2026-12-14\ns:70\ts:2026-12-14\n")
            << kind;
    }
    // After the metadata lines (the measurement, see test_clisigning), the table as chosen.
    const std::string csv = readFile(dir / "fields.csv");
    EXPECT_TRUE(csv.starts_with("#program,Kelvara\r\n")) << csv;
    EXPECT_TRUE(csv.ends_with("\r\n\"Level \"\"dB\"\"\",Date\r\n65.3,2026-12-14\r\n70,2026-12-14\r\n"))
        << csv;
}

TEST_F(Convert, ErrorsSayWhyExitOneAndLeaveTheEarlierOutput)
{
    const std::string earlier = "earlier bytes\r\n";
    writeFile(dir / "empty.kvd", "");
    fs::create_directories(dir / "folder.kvd");
    struct Case
    {
        std::vector<std::string> args; // "OUT" stands for the output file
        int exitCode;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"missing.kvd", "OUT"}, 1, "missing.kvd: no such file"},
        {{"a.kvd", "empty.kvd", "OUT"}, 1, "empty.kvd: the file is empty"},
        {{"folder.kvd", "OUT"}, 1, "folder.kvd: "},
        {{"--fields", "Nope", "a.kvd", "OUT"}, 1, "--fields names no field"},
        {{"a.kvd"}, 2, "convert needs the output file"},
    };
    for (const std::string kind : {"xlsx", "xls", "csv"}) {
        const fs::path out = dir / ("keep." + kind);
        for (const Case &c : cases) {
            writeFile(out, earlier);
            std::vector<std::string> args{"convert"};
            for (const std::string &a : c.args)
                args.push_back(a == "OUT" ? out.string() : a.ends_with(".kvd") ? (dir / a).string() : a);
            const ProcessRun r = cli(args);
            SCOPED_TRACE(kind + ": " + c.message);
            EXPECT_EQ(r.exitCode, c.exitCode);
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_EQ(readFile(out), earlier);
        }
    }
    // Unwritable output: a folder that does not exist, and a read-only earlier file.
    for (const std::string kind : {"xlsx", "xls", "csv"}) {
        const ProcessRun r =
            cli({"convert", (dir / "a.kvd").string(), (dir / "no" / ("x." + kind)).string()});
        EXPECT_EQ(r.exitCode, 1) << kind;
        EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
        const fs::path locked = dir / ("locked." + kind);
        writeFile(locked, earlier);
        fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        const ProcessRun ro = cli({"convert", (dir / "a.kvd").string(), locked.string()});
        EXPECT_EQ(ro.exitCode, 1) << kind;
        EXPECT_NE(ro.err.find("cannot write"), std::string::npos) << ro.err;
        EXPECT_EQ(readFile(locked), earlier);
    }
    const ProcessRun unknown = cli({"convert", (dir / "a.kvd").string(), (dir / "out.ods").string()});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.err.find("name it .xlsx, .xls or .csv"), std::string::npos) << unknown.err;
    EXPECT_FALSE(fs::exists(dir / "out.ods"));
    // No temporary files left behind.
    for (const auto &e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        EXPECT_FALSE(name.starts_with(".") || name.find("tmp") != std::string::npos) << name;
    }
}

} // namespace
