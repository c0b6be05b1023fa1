// kelvara-cli record as a process: refusals, SIGKILL and a restart, SIGTERM.
#include "CliTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using clitest::readFile;

namespace {

class RecordTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("kelvara-record-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "out");
        ::setenv("KELVARA_SIMULATED_METER", "ramp", 1);
    }
    void TearDown() override
    {
        ::unsetenv("KELVARA_SIMULATED_METER");
        fs::remove_all(m_dir);
    }

    // Starts kelvara-cli without waiting; stderr into a file of the folder.
    pid_t spawn(const std::vector<std::string> &args, const std::string &errName)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (m_dir / errName).c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        std::vector<std::string> all{KELVARA_CLI};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, KELVARA_CLI, &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    static int exitCodeOf(pid_t pid)
    {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Waits for a condition the recorder brings about (a file's content); false after a minute.
    static bool waitUntil(const std::function<bool()> &condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // The day files' lines, in file (date) order, and the readings waiting in the journal.
    std::vector<std::string> dayLines() const
    {
        std::vector<fs::path> files;
        for (const auto &e : fs::directory_iterator(m_dir / "out"))
            if (e.path().extension() == ".kvd")
                files.push_back(e.path());
        std::sort(files.begin(), files.end());
        std::vector<std::string> lines;
        for (const fs::path &f : files) {
            const std::string text = readFile(f);
            for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
                lines.push_back(text.substr(at, end - at));
        }
        return lines;
    }
    // How many readings of the ramp (30.0, 30.1, ... dB) the recorder has taken: one more than
    // the index of the highest value in the day files or the journal.
    std::size_t rampReadings() const
    {
        double highest = -1;
        std::error_code ec;
        for (const auto &e : fs::recursive_directory_iterator(m_dir / "out", ec)) {
            if (e.path().extension() != ".kvd" && e.path().extension() != ".kvj")
                continue;
            const std::string text = readFile(e.path());
            for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
                const std::string line = text.substr(at, end - at);
                const std::size_t last = line.rfind(',');
                const std::size_t value =
                    last == std::string::npos || last == 0 ? std::string::npos : line.rfind(',', last - 1);
                if (value != std::string::npos)
                    highest = std::max(highest, std::strtod(line.c_str() + value + 1, nullptr));
            }
        }
        return highest < 0 ? 0 : std::size_t(std::lround((highest - 30.0) * 10.0)) + 1;
    }
    std::size_t journalReadings() const
    {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto &e : fs::recursive_directory_iterator(m_dir / "out", ec))
            if (e.path().extension() == ".kvj") {
                const std::string text = readFile(e.path());
                n += std::size_t(std::count(text.begin(), text.end(), '\n')) - 1;
            }
        return n;
    }

    clitest::ProcessRun run(const std::vector<std::string> &args)
    {
        return clitest::runProcess(m_dir, KELVARA_CLI, args);
    }

    fs::path m_dir;
};

TEST_F(RecordTest, RefusesAFolderItCannotUseAndAMeterInUse)
{
    clitest::writeFile(m_dir / "file", "x");
    struct Case
    {
        std::vector<std::string> args;
        const char *meterFaults;
        int exitCode;
        std::string message;
    } cases[] = {
        {{"--simulate", "record"}, "", 2, "record needs --out"},
        {{"--simulate", "record", "--out", (m_dir / "out").string(), "--device", ""},
         "",
         2,
         "--device needs"},
        {{"--simulate", "record", "--out", (m_dir / "missing").string()}, "", 1, "missing: no such folder"},
        {{"--simulate", "record", "--out", (m_dir / "file").string()}, "", 1, "file: not a folder"},
        {{"--simulate", "record", "--out", (m_dir / "out").string(), "--device", "sim:/dev/hidraw0"},
         "",
         1,
         "is not the meter"},
        {{"--simulate", "record", "--out", (m_dir / "out").string()},
         "in-use",
         5,
         "in use by another program"},
        {{"--simulate", "level", "--count", "1", "--device", "SIM9999"}, "", 1, "with --device SIM9999"},
    };
    for (const Case &c : cases) {
        ::setenv("KELVARA_SIMULATED_METER", c.meterFaults, 1);
        const clitest::ProcessRun r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::is_empty(m_dir / "out")) << "a refused recorder leaves nothing behind";
}

TEST_F(RecordTest, ReadOnlyFolderIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the recorder as another user";
    fs::permissions(m_dir, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(m_dir / "out", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err = ::open((m_dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(err, 2);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(99);
        ::execl(KELVARA_CLI, KELVARA_CLI, "--simulate", "record", "--out", (m_dir / "out").c_str(), nullptr);
        ::_exit(98);
    }
    const int code = exitCodeOf(pid);
    if (code == 98)
        GTEST_SKIP() << "the program cannot be run as nobody here";
    EXPECT_EQ(code, 1);
    EXPECT_NE(readFile(m_dir / "stderr").find("cannot write in it: Permission denied"), std::string::npos)
        << readFile(m_dir / "stderr");
}

// SIGKILL after readings reached the day's file and more wait in the journal; the next start
// puts the journal's readings into the file, each once; SIGTERM then ends it with exit 0.
TEST_F(RecordTest, KilledRecorderLosesNothingAndDuplicatesNothing)
{
    const std::vector<std::string> args{"--simulate", "record", "--out", (m_dir / "out").string(),
                                        "--interval", "200",    "--id",  "door-1"};
    const pid_t first = spawn(args, "first");
    ASSERT_GT(first, 0);
    // The first flush (10 s) wrote lines; a few more readings are only in the journal.
    ASSERT_TRUE(waitUntil([&] { return !dayLines().empty() && journalReadings() >= 3; }))
        << readFile(m_dir / "first");
    ::kill(first, SIGKILL);
    EXPECT_EQ(exitCodeOf(first), 128 + SIGKILL);
    const std::size_t before = rampReadings();

    const pid_t second = spawn(args, "second");
    ASSERT_GT(second, 0);
    ASSERT_TRUE(waitUntil([&] {
        return readFile(m_dir / "second").find("recording into") != std::string::npos;
    })) << readFile(m_dir / "second");
    ::kill(second, SIGTERM);
    EXPECT_EQ(exitCodeOf(second), 0) << readFile(m_dir / "second");
    EXPECT_EQ(journalReadings(), 0u) << "the journals are gone once their readings are written";

    // The first run's readings (the ramp 30.0, 30.1, ...) are all there, in order, once; the
    // second run's ramp starts again at 30.0.
    const std::vector<std::string> lines = dayLines();
    std::size_t firstRun = 0;
    for (; firstRun < lines.size(); ++firstRun) {
        const std::string value = lines[firstRun].substr(20, lines[firstRun].rfind(',') - 20);
        if (firstRun > 0 && value == "30")
            break;
        EXPECT_NEAR(std::strtod(value.c_str(), nullptr), 30.0 + 0.1 * double(firstRun), 1e-9)
            << lines[firstRun];
    }
    EXPECT_GE(firstRun, before);

    std::string summary;
    for (const auto &e : fs::directory_iterator(m_dir / "out"))
        if (e.path().extension() == ".json")
            summary += readFile(e.path());
    EXPECT_NE(summary.find("\"cause\": \"not-running\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"readings\": " + std::to_string(lines.size())), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"figures\": {\"readings\": " + std::to_string(lines.size())), std::string::npos)
        << summary;
}

} // namespace
