// kelvara-cli's messages, as a table: arguments (and what stands behind standard output or the
// file-size limit) -> exit code and the message on stderr. Every failure names its cause.
#include "cli/CliTestSupport.h"

#include "core/KelvaraVersion.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct CliRun
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs kelvara-cli with standard output to stdoutPath and, when fileSizeLimit is not 0, a
// file-size limit (SIGXFSZ ignored, so writes fail with EFBIG as on a full disk).
CliRun runCli(const fs::path &folder, const std::vector<std::string> &args, const std::string &stdoutPath,
              rlim_t fileSizeLimit)
{
    const fs::path errPath = folder / "stderr";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0)
            ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (fileSizeLimit) {
            std::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit limit = {fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<std::string> all{KELVARA_CLI};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(KELVARA_CLI, argv.data());
        ::_exit(127);
    }
    CliRun run;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    run.err = clitest::readFile(errPath);
    if (stdoutPath != "/dev/full")
        run.out = clitest::readFile(stdoutPath);
    return run;
}

std::uint64_t physicalMemory()
{
    return std::uint64_t(::sysconf(_SC_PHYS_PAGES)) * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

} // namespace

TEST(CliMessages, ArgumentsGiveTheirExitCodeAndMessage)
{
    const fs::path dir = fs::temp_directory_path() / ("kelvara-cli-messages-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Readings enough that a workbook is larger than the file-size limit below.
    std::string readings;
    for (int i = 0; i < 3000; ++i)
        readings += "2024-05-01,12:" + std::to_string(10 + i / 60) + ":" + std::to_string(10 + i % 50) + "," +
                    std::to_string(40 + i % 60) + ".5,A\r\n";
    const std::string day = (dir / "day.kvd").string();
    clitest::writeFile(day, readings);
    // A sparse file larger than the machine's memory: it takes no room on the disk.
    const std::string huge = (dir / "huge.kvd").string();
    clitest::writeFile(huge, "2024-05-01,12:00:00,50.0,A\r\n");
    fs::resize_file(huge, physicalMemory() + (std::uint64_t(1) << 30));
    const std::string stdoutFile = (dir / "stdout").string();
    const std::string noSpace = std::generic_category().message(ENOSPC);
    const std::string tooLarge = std::generic_category().message(EFBIG);

    struct Case
    {
        std::vector<std::string> args;
        std::string stdoutPath; // "" : a file
        rlim_t fileSizeLimit;
        int exitCode;
        std::string message; // expected in stderr ("" : stderr empty)
    };
    const std::vector<Case> cases = {
        {{"--version"}, "", 0, 0, ""},
        {{"parse", KELVARA_FIXTURES "/stream/example.bin"},
         "/dev/full",
         0,
         1,
         "kelvara-cli: cannot write to standard output: " + noSpace},
        {{"--simulate", "level", "--count", "2", "--interval", "20"},
         "/dev/full",
         0,
         1,
         "kelvara-cli: cannot write to standard output: " + noSpace},
        {{"--simulate", "devices"},
         "/dev/full",
         0,
         1,
         "kelvara-cli: cannot write to standard output: " + noSpace},
        {{"stats", day}, "/dev/full", 0, 1, "kelvara-cli: cannot write to standard output: " + noSpace},
        {{"convert", day, (dir / "out.xlsx").string()},
         "",
         4096,
         1,
         "kelvara-cli: cannot write " + (dir / "out.xlsx").string() +
             ": the file could not be written completely: " + tooLarge},
        {{"convert", day, (dir / "out.xls").string()},
         "",
         4096,
         1,
         "kelvara-cli: cannot write " + (dir / "out.xls").string() +
             ": the file could not be written completely: " + tooLarge},
        {{"convert", huge, (dir / "out.csv").string()},
         "",
         0,
         1,
         "kelvara-cli: " + huge + ": the file is too large to read into this computer's memory"},
        {{"stats", huge},
         "",
         0,
         1,
         "kelvara-cli: " + huge + ": the file is too large to read into this computer's memory"},
        {{"convert", (dir / "missing.kvd").string(), (dir / "out.csv").string()},
         "",
         0,
         1,
         "kelvara-cli: " + (dir / "missing.kvd").string() + ": no such file"},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown + (c.stdoutPath.empty() ? "" : "> " + c.stdoutPath) +
                     (c.fileSizeLimit ? " (file-size limit)" : ""));
        const CliRun r =
            runCli(dir, c.args, c.stdoutPath.empty() ? stdoutFile : c.stdoutPath, c.fileSizeLimit);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.message.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.message + "\n"), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(runCli(dir, {"--version"}, stdoutFile, 0).out,
              std::string("kelvara-cli ") + kelvara::kVersionText + "\n");
    EXPECT_FALSE(fs::exists(dir / "out.xlsx"));
    EXPECT_FALSE(fs::exists(dir / "out.xls"));
    fs::remove_all(dir);
}
