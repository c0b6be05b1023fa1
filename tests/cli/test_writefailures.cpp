// Every writer of the program against the faults of the real world: a file-size limit, a full
// disk, a read-only target, a symbolic link, a private (0600) file and the stale temporaries of
// killed saves. Each case runs in a child process (the limits and mounts stay there); the child
// checks the folder itself and reports what was wrong through a pipe.
//
// A failure must be reported (false / non-zero exit), the earlier file must stay byte for byte
// and no new file may remain; a success must leave the new content in the right place.
#include "core/AtomicFile.h"
#include "core/IniFile.h"
#include "core/MeasurementFile.h"
#include "core/RecordStore.h"
#include "core/SpreadsheetExport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> entries(const fs::path &dir)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string join(const std::vector<std::string> &names)
{
    std::string s;
    for (const auto &n : names)
        s += (s.empty() ? "" : " ") + n;
    return "{" + s + "}";
}

// Runs kelvara-cli in this process's child, waits, returns its exit code (-1 when killed).
int runCli(const std::vector<std::string> &args)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<std::string> all{KELVARA_CLI};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(KELVARA_CLI, argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The reason the last spreadsheet write gave for failing.
std::string lastReason;

bool keepReason(const Outcome<SpreadsheetStatus> &written)
{
    lastReason = written.reason;
    return written.ok();
}

struct Writer
{
    const char *name;
    const char *fileName;
    std::string earlier; // the file the user had before
    std::function<bool(const std::string &path)> write;
    bool givesReason = false; // sets lastReason on failure
};

SpreadsheetTable bigTable()
{
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 3000; ++i)
        rows.push_back(
            {std::to_string(i + 1), std::to_string(40 + i % 60) + ".5", "A", "12:00:00", "2024-05-01", "0"});
    return spreadsheetTableFromRows({"RecNo", "MeaValue", "Weight", "Time", "Date", "DataGroupIndex"},
                                    std::move(rows));
}

std::vector<Writer> writers()
{
    return {
        {"kvd save", "data.kvd", "2020-01-01,00:00:00,1,A\r\n",
         [](const std::string &path) {
             RecordStore store;
             for (int i = 0; i < 3000; ++i)
                 store.append(
                     {.meaValue = 50.0 + i % 40, .weightA = true, .date = "2024-05-01", .time = "12:00:00"});
             return writeMeasurementFile(path, store).ok();
         }},
        {"xlsx export", "data.xlsx", "earlier workbook",
         [](const std::string &path) { return keepReason(writeXlsx(path, bigTable())); }, true},
        {"xls export", "data.xls", "earlier workbook",
         [](const std::string &path) { return keepReason(writeBiff8Xls(path, bigTable())); }, true},
        {"INI", "Config.ini", "[Company]\r\nCompanyName=Maker\r\n",
         [](const std::string &path) {
             TIniFile ini(path);
             return ini.WriteString("Kelvara", "CompanyName", std::string(20000, 'c'));
         }},
        {"kelvara-cli -o", "readings.kvd", "2020-01-01,00:00:00,1,A\r\n",
         [](const std::string &path) {
             return runCli({"parse", KELVARA_FIXTURES "/stream/example.bin", "-o", path}) == 0;
         }},
    };
}

enum class Expect { Fails, Succeeds };

struct Fault
{
    const char *name;
    Expect expect;
    // Runs in the child before the write; dir is the folder, target the file's path. May
    // replace target (a link) and returns false when the fault cannot be set up here.
    std::function<bool(const fs::path &dir, fs::path &target, std::size_t outputSize)> apply;
    // Extra check after the write; returns a complaint or "".
    std::function<std::string(const fs::path &dir, const fs::path &target)> check;
    int systemError = 0; // the system's reason a failing writer must name (errno value)
};

std::vector<Fault> faults()
{
    return {
        {"file-size limit", Expect::Fails,
         [](const fs::path &, fs::path &, std::size_t outputSize) {
             std::signal(SIGXFSZ, SIG_IGN);
             const rlim_t limit = std::max<rlim_t>(1, outputSize / 2);
             const struct rlimit rl
             {
                 limit, limit
             };
             return ::setrlimit(RLIMIT_FSIZE, &rl) == 0;
         },
         nullptr, EFBIG},
        {"full disk (a tiny folder)", Expect::Fails,
         [](const fs::path &dir, fs::path &target, std::size_t) {
             // A private tmpfs over the folder, filled to the last byte around the earlier file.
             const std::string earlier = readFile(target);
             if (::unshare(CLONE_NEWNS) != 0 ||
                 ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
                 return false;
             writeFile(target, earlier);
             std::ofstream filler(dir / "filler", std::ios::binary);
             const std::string block(4096, 'f');
             while (filler.write(block.data(), block.size()))
                 ;
             filler.clear();
             filler.close();
             return true;
         },
         nullptr, ENOSPC},
        {"read-only target", Expect::Fails,
         [](const fs::path &, fs::path &target, std::size_t) { return ::chmod(target.c_str(), 0444) == 0; },
         nullptr},
        {"symbolic link", Expect::Succeeds,
         [](const fs::path &dir, fs::path &target, std::size_t) {
             fs::rename(target, dir / "real-file");
             fs::create_symlink("real-file", target);
             return true;
         },
         [](const fs::path &dir, const fs::path &target) -> std::string {
             if (!fs::is_symlink(target))
                 return "the link became a plain file";
             if (readFile(dir / "real-file").empty())
                 return "the linked file is empty";
             return "";
         }},
        {"0600 mode kept", Expect::Succeeds,
         [](const fs::path &, fs::path &target, std::size_t) { return ::chmod(target.c_str(), 0600) == 0; },
         [](const fs::path &, const fs::path &target) -> std::string {
             struct stat st;
             if (::stat(target.c_str(), &st) != 0 || (st.st_mode & 07777) != 0600)
                 return "mode not kept";
             return "";
         }},
        {"stale temporaries present", Expect::Succeeds,
         [](const fs::path &dir, fs::path &target, std::size_t) {
             const std::string prefix = AtomicFile::temporaryPrefix(target.filename().string());
             writeFile(dir / (prefix + "00000000deadbeef"), std::string(100000, 's'));
             fs::create_directory(dir / (prefix + "00000000deadbeef.d"));
             writeFile(dir / (target.filename().string() + ".~tmp0"), "legacy");
             return true;
         },
         [](const fs::path &dir, const fs::path &target) -> std::string {
             const auto names = entries(dir);
             if (names != std::vector<std::string>{target.filename().string()})
                 return "stale temporaries left: " + join(names);
             return "";
         }},
    };
}

// The child's verdict: "" when the case behaved, else what went wrong; "skip" when the fault
// cannot be made on this machine.
std::string runCase(const Writer &w, const Fault &f, const fs::path &dir, std::size_t outputSize)
{
    fs::path target = dir / w.fileName;
    writeFile(target, w.earlier);
    if (!f.apply(dir, target, outputSize))
        return "skip";
    const std::vector<std::string> before = entries(dir);
    const bool ok = w.write(target.string());
    const std::vector<std::string> after = entries(dir);
    if (f.expect == Expect::Fails) {
        if (ok)
            return "the failed write reported success";
        if (readFile(target) != w.earlier)
            return "the earlier file changed";
        if (after != before)
            return "files left behind: " + join(after) + " (before: " + join(before) + ")";
        const std::string cause = std::generic_category().message(f.systemError);
        if (w.givesReason && f.systemError && lastReason.find(cause) == std::string::npos)
            return "the reason \"" + lastReason + "\" does not say \"" + cause + "\"";
        return "";
    }
    if (!ok)
        return "the write failed";
    if (readFile(target) == w.earlier || readFile(target).empty())
        return "the new content is not in place";
    return f.check ? f.check(dir, target) : "";
}

class WriteFailuresTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("kelvara-writefail-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

TEST_F(WriteFailuresTest, EveryWriterUnderEveryFault)
{
    int caseNo = 0;
    for (const Writer &w : writers()) {
        // The size of a good write, so that the limit falls in the middle of it.
        const fs::path reference = root / ("reference-" + std::string(w.fileName));
        ASSERT_TRUE(w.write(reference.string())) << w.name;
        const std::size_t outputSize = fs::file_size(reference);
        ASSERT_GT(outputSize, 20u) << w.name;

        for (const Fault &f : faults()) {
            const fs::path dir = root / ("case" + std::to_string(++caseNo));
            fs::create_directories(dir);
            int pipeFds[2];
            ASSERT_EQ(::pipe(pipeFds), 0);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(pipeFds[0]);
                const std::string verdict = runCase(w, f, dir, outputSize);
                const ssize_t n = ::write(pipeFds[1], verdict.data(), verdict.size());
                ::_exit(n == static_cast<ssize_t>(verdict.size()) ? 0 : 1);
            }
            ::close(pipeFds[1]);
            std::string verdict;
            char buffer[512];
            ssize_t n;
            while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
                verdict.append(buffer, static_cast<std::size_t>(n));
            ::close(pipeFds[0]);
            int status = 0;
            ::waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << w.name << " / " << f.name << ": the child died (status " << status << ")";
            if (verdict == "skip") {
                std::printf("[ SKIPPED  ] %s / %s: the fault cannot be made here\n", w.name, f.name);
                continue;
            }
            EXPECT_EQ(verdict, "") << w.name << " / " << f.name;
            fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        }
    }
}

} // namespace
