// kelvara-cli end to end: the built program (KELVARA_CLI) run as a user would run it,
// against the simulated meter.
#include "cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using CliRun = clitest::ProcessRun;
using clitest::readFile;
using clitest::writeFile;

class CliTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("kelvara-cli-test-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs kelvara-cli with args; stdout and stderr go to files so neither can block.
    CliRun run(const std::vector<std::string> &args) { return clitest::runProcess(dir, KELVARA_CLI, args); }

    fs::path dir;
};

// The readings of the simulated meter's built-in log, as measurement lines.
const char *const kSimulatedLog = "2024-12-31,23:59:50,52.3,A\r\n"
                                  "2024-12-31,23:59:52,54.7,A\r\n"
                                  "2024-12-31,23:59:54,58.1,A\r\n"
                                  "2024-12-31,23:59:56,61.2,A\r\n"
                                  "2024-12-31,23:59:58,65.5,A\r\n"
                                  "2025-1-1,0:0:0,70.2,A\r\n"
                                  "2025-1-1,0:0:2,68.8,A\r\n"
                                  "2025-1-1,0:0:4,64,A\r\n"
                                  "2025-1-1,0:0:6,59.7,A\r\n"
                                  "2025-1-1,0:0:8,56,A\r\n"
                                  "2025-1-1,0:0:10,54.8,A\r\n"
                                  "2025-1-1,0:0:12,53.1,A\r\n"
                                  "2025-3-7,9:5:0,87.4,C\r\n"
                                  "2025-3-7,9:5:10,91.2,C\r\n"
                                  "2025-3-7,9:5:20,95.5,C\r\n"
                                  "2025-3-7,9:5:30,100.3,C\r\n"
                                  "2025-3-7,9:5:40,96.8,C\r\n"
                                  "2025-3-7,9:5:50,92.1,C\r\n"
                                  "2025-3-10,14:30:0,41.2,A\r\n"
                                  "2025-3-10,14:31:0,39.8,A\r\n"
                                  "2025-3-10,14:32:0,45.5,A\r\n"
                                  "2025-3-10,14:33:0,47,A\r\n";

TEST_F(CliTest, DevicesMarksTheMeter)
{
    const CliRun r = run({"--simulate", "devices"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("^64bd:74e3 .*\\[meter\\]$", std::regex::multiline)))
        << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("^046d:c31c [^\\[]*$", std::regex::multiline)))
        << "other devices are listed unmarked\n"
        << r.out;
}

TEST_F(CliTest, LevelPrintsOneLinePerReading)
{
    const CliRun r = run({"--simulate", "level", "--count", "3", "--interval", "20"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::regex threeLines(R"((\d{4}-\d\d-\d\d,\d\d:\d\d:\d\d,\d+(\.\d)?,A,30-130,FAST,-\r\n){3})");
    EXPECT_TRUE(std::regex_match(r.out, threeLines)) << r.out;
}

TEST_F(CliTest, DownloadWritesTheStoredReadingsToStdoutOrAFile)
{
    const CliRun r = run({"--simulate", "download", "--idle-ms", "200"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kSimulatedLog);
    EXPECT_NE(r.err.find("8 blocks"), std::string::npos) << r.err;

    // -o replaces an earlier file as a whole and leaves nothing else beside it.
    const fs::path file = dir / "log.kvd";
    writeFile(file, std::string(5000, 'x'));
    const CliRun toFile = run({"--simulate", "download", "--idle-ms", "200", "-o", file.string()});
    ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
    EXPECT_TRUE(toFile.out.empty());
    EXPECT_EQ(readFile(file), kSimulatedLog);
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"log.kvd", "stderr", "stdout"}));

    // A file that cannot be written fails without touching anything.
    const CliRun bad =
        run({"--simulate", "download", "--idle-ms", "200", "-o", (dir / "no/such/dir/x.kvd").string()});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("cannot write"), std::string::npos) << bad.err;
    // ... and finds that out before it asks the meter: nothing was downloaded.
    EXPECT_EQ(bad.err.find("blocks"), std::string::npos) << bad.err;
}

// Names are bytes: a name that is no UTF-8 reaches the file system as given, and messages show
// its odd bytes and any control character as \xNN instead of sending them to the terminal.
TEST_F(CliTest, NamesKeepTheirBytesAndMessagesEscapeThem)
{
    const std::string latin1 = (dir / "\xE9t\xE9.kvd").string(); // "ete" with Latin-1 e-acute
    writeFile(latin1, "header,line\r\n2024-05-01,10:00:00,65,A\r\n");
    const CliRun stats = run({"stats", latin1});
    ASSERT_EQ(stats.exitCode, 0) << stats.err;
    EXPECT_EQ(stats.err, "kelvara-cli: " + (dir / "\\xe9t\\xe9.kvd").string() +
                             ": line 1 holds no reading and was skipped\n");

    const std::string csv = (dir / "\xFFout.csv").string();
    const CliRun convert = run({"convert", latin1, csv});
    ASSERT_EQ(convert.exitCode, 0) << convert.err;
    EXPECT_TRUE(fs::exists(csv));

    const std::string download = (dir / "\xFE.kvd").string();
    ASSERT_EQ(run({"--simulate", "download", "--idle-ms", "200", "-o", download}).exitCode, 0);
    EXPECT_EQ(readFile(download), kSimulatedLog);

    const CliRun escape = run({"stats", (dir / "\x1B[2J\x07.kvd").string()});
    EXPECT_EQ(escape.exitCode, 1);
    EXPECT_EQ(escape.err, "kelvara-cli: " + (dir / "\\x1b[2J\\x07.kvd").string() + ": no such file\n");
}

// How each download ending reaches a script: the exit code, the message, and what is
// written. The simulated meter's faults come from KELVARA_SIMULATED_METER.
TEST_F(CliTest, DownloadEndingsHaveTheirOwnExitCodes)
{
    // The first two blocks (16 bytes) hold the header and two pairs: four readings.
    std::string firstFour;
    for (std::size_t at = 0, n = 0; n < 4; ++n) {
        const std::size_t end = std::string(kSimulatedLog).find("\r\n", at) + 2;
        firstFour += std::string(kSimulatedLog).substr(at, end - at);
        at = end;
    }
    struct Case
    {
        const char *faults;
        int exitCode;
        std::string out;
        const char *message;
    } cases[] = {
        {"", 0, kSimulatedLog, "kelvara-cli: 22 readings\n"},
        {"unplug-after=2", 3, firstFour,
         "the download was cut short: the meter was unplugged; 2 blocks (16 bytes) arrived, their readings "
         "are "
         "written"},
        {"silent-after=2", 3, firstFour,
         "the download was cut short: the meter stopped answering before the end of its log; 2 blocks (16 "
         "bytes) arrived"},
        {"mute", 3, "",
         "the download was cut short: the meter did not answer the download request within 150 ms; nothing "
         "was downloaded"},
        {"refuse", 1, "", "kelvara-cli: the meter refused the download\n"},
        {"no-access", 4, "", "this user may not open it. Install the udev rule 70-kelvara-meter.rules"},
        {"in-use", 5, "", "The meter is in use by another program"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.faults);
        ::setenv("KELVARA_SIMULATED_METER", c.faults, 1);
        const CliRun r = run({"--simulate", "download", "--idle-ms", "60", "--wait-ms", "150"});
        ::unsetenv("KELVARA_SIMULATED_METER");
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST_F(CliTest, ParseDecodesASavedStream)
{
    const CliRun r = run({"parse", KELVARA_FIXTURES "/stream/example.bin"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "2018-3-7,14:30:0,65,A\r\n2018-3-7,14:30:2,70.2,A\r\n");

    // A header that is no calendar date (31 April): the readings before it, and exit 1.
    const fs::path bad = dir / "bad.bin";
    writeFile(bad, std::string("\xFD\x00\x00\x30\x14\x07\x03\x18\x02\x51\x45\x7C"
                               "\xFD\x00\x00\x00\x00\x31\x04\x18\x01\x51\x45\x7C\xFF",
                               25));
    const CliRun partial = run({"parse", bad.string()});
    EXPECT_EQ(partial.exitCode, 1);
    EXPECT_EQ(partial.out, "2018-3-7,14:30:0,65,A\r\n2018-3-7,14:30:2,70.2,A\r\n");
    EXPECT_NE(partial.err.find("byte 12"), std::string::npos) << partial.err;

    const CliRun missing = run({"parse", (dir / "missing.bin").string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
}

TEST_F(CliTest, SetModeSendsTheComposedModeByte)
{
    struct Case
    {
        std::vector<std::string> args;
        const char *mode;
    };
    const Case cases[] = {
        {{"--range", "80-130", "--weight", "C", "--max"}, "mode 0x34 sent"},
        {{"--range", "30-130", "--fast"}, "mode 0x40 sent"},
        {{"--fast", "--range", "50-100", "--weight", "A"}, "mode 0x42 sent"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"--simulate", "set-mode"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun r = run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out.rfind(c.mode, 0), 0u) << r.out;
    }
}

TEST_F(CliTest, UsageErrorsExitWithTwo)
{
    struct Case
    {
        std::vector<std::string> args;
        const char *reason; // the first line on stderr, after "kelvara-cli: "
    };
    const Case cases[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command \"frobnicate\""},
        {{"-x"}, "unknown option \"-x\""},
        {{"--simulate", "level", "--count"}, "option --count needs a value"},
        {{"--simulate", "level", "--count", "0"},
         "option --count needs a whole number from 1 to 2147483647, not \"0\""},
        {{"--simulate", "level", "--interval", "soon"},
         "option --interval needs a whole number from 1 to 3600000, not \"soon\""},
        // Numbers that the command's arithmetic would overflow are refused before it runs.
        {{"--simulate", "level", "--interval", "390451573"},
         "option --interval needs a whole number from 1 to 3600000, not \"390451573\""},
        {{"--simulate", "download", "--idle-ms", "2147483647"},
         "option --idle-ms needs a whole number from 1 to 3600000, not \"2147483647\""},
        {{"--simulate", "level", "--count", "2147483648"},
         "option --count needs a whole number from 1 to 2147483647, not \"2147483648\""},
        {{"--simulate", "download", "--bogus"}, "unknown option \"--bogus\""},
        {{"--simulate", "download", "--count", "3"}, "unknown option \"--count\""},
        {{"devices", "extra"}, "unexpected argument \"extra\""},
        {{"parse"}, "parse needs the file of a saved stream"},
        {{"parse", "a.bin", "b.bin"}, "unexpected argument \"b.bin\""},
        {{"parse", "a.bin", "-o"}, "option -o needs a value"},
        {{"--simulate", "set-mode"}, "set-mode needs --range"},
        {{"--simulate", "set-mode", "--range", "10-20"},
         "unknown range \"10-20\" (30-130, 30-80, 50-100, 60-110 or 80-130)"},
        {{"--simulate", "set-mode", "--range", "30-80", "--weight", "B"}, "--weight is A or C, not \"B\""},
    };
    for (const Case &c : cases) {
        const CliRun r = run(c.args);
        std::string joined;
        for (const auto &a : c.args)
            joined += a + ' ';
        EXPECT_EQ(r.exitCode, 2) << joined;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), std::string("kelvara-cli: ") + c.reason) << joined;
        EXPECT_NE(r.err.find("usage:"), std::string::npos) << joined;
        EXPECT_TRUE(r.out.empty()) << joined;
    }
    // The usage lists every command with its options, from the same table the parser reads.
    const CliRun help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char *line :
         {"\n  devices ", "\n  level [--count N] [--interval MS] [--device PATH|SERIAL]\n",
          "\n  download [-o FILE] [--idle-ms MS] [--wait-ms MS] [--device PATH|SERIAL]\n",
          "\n  parse STREAM.bin [-o FILE] ",
          "\n  set-mode --range 30-130|30-80|50-100|60-110|80-130 [--fast] [--weight A|C] [--max]\n"
          "      [--device PATH|SERIAL] ",
          "\n  record --out DIR [--interval MS] [--device PATH|SERIAL] [--reserve MIB]\n"})
        EXPECT_NE(help.out.find(line), std::string::npos) << line << help.out;
}

TEST_F(CliTest, NoMeterIsAnErrorThatSaysWhatToLookFor)
{
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator("/dev", ec)) {
        if (entry.path().filename().string().rfind("hidraw", 0) == 0)
            GTEST_SKIP() << "HID devices are present on this machine";
    }
    for (const char *command : {"level", "download", "set-mode"}) {
        std::vector<std::string> args{command};
        if (std::string(command) == "set-mode")
            args.insert(args.end(), {"--range", "30-130"});
        const CliRun r = run(args);
        EXPECT_EQ(r.exitCode, 1) << command;
        EXPECT_EQ(r.err, "kelvara-cli: no meter found (vendor 64bd, product 74e3)\n") << command;
    }
}

} // namespace
