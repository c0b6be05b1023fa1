// kelvara-cli on inputs of the worst size: parse, stats and convert given a sparse 40 GiB file,
// /dev/zero, a FIFO fed without end and 100 MB of zeros. Each ends with exit 1 and a message
// that says why, never with an abort or a kill, in bounded memory (the program runs under an
// address-space limit of 512 MiB and its peak is measured), and without hanging.
#include "cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#if defined(__SANITIZE_ADDRESS__)
#define KELVARA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVARA_ASAN 1
#endif
#endif

namespace fs = std::filesystem;

namespace {

constexpr rlim_t kAddressSpace = 512ull * 1024 * 1024;

struct LimitedRun
{
    int exitCode = -1; // -1: killed by a signal
    long peakKiB = 0;
    std::string err;
};

// Runs kelvara-cli with args under the address-space limit (none under AddressSanitizer, which
// reserves terabytes of shadow memory) and measures its peak resident memory.
LimitedRun runLimited(const fs::path &folder, const std::vector<std::string> &args)
{
    const fs::path errPath = folder / "stderr";
    std::vector<std::string> all{KELVARA_CLI};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
#ifndef KELVARA_ASAN
        const rlimit limit = {kAddressSpace, kAddressSpace};
        ::setrlimit(RLIMIT_AS, &limit);
#endif
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open("/dev/null", O_WRONLY);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    LimitedRun run;
    int status = 0;
    struct rusage usage
    {
    };
    if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
        if (WIFEXITED(status))
            run.exitCode = WEXITSTATUS(status);
        run.peakKiB = usage.ru_maxrss;
    }
    run.err = clitest::readFile(errPath);
    return run;
}

// Feeds zeros into a FIFO until the reader closes it.
class FifoFeeder
{
public:
    explicit FifoFeeder(const fs::path &path)
    {
        ::mkfifo(path.c_str(), 0600);
        m_thread = std::thread([this, path] {
            const int fd = ::open(path.c_str(), O_WRONLY);
            if (fd < 0)
                return;
            static const char zeros[1 << 16] = {};
            while (!m_stop && ::write(fd, zeros, sizeof zeros) > 0) {
            }
            ::close(fd);
        });
    }
    ~FifoFeeder()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(CliInputSizes, EveryReaderRefusesInputsOfTheWorstSize)
{
    std::signal(SIGPIPE, SIG_IGN);
    std::string tmpl = (fs::temp_directory_path() / "kelvara-cli-sizes-XXXXXX").string();
    const fs::path dir = ::mkdtemp(tmpl.data());
    const auto sparse = [&](const char *name, std::uintmax_t size) {
        const fs::path p = dir / name;
        std::ofstream(p).close();
        fs::resize_file(p, size);
        return p.string();
    };
    const std::string huge = sparse("huge.bin", 40ull * 1024 * 1024 * 1024);
    const std::string zeros100 = sparse("zeros.bin", 100'000'000);
    const std::string csv = (dir / "out.csv").string();

    enum Source { File, Fifo };
    struct Case
    {
        const char *name;
        std::vector<std::string> args; // "FIFO" stands for a FIFO fed without end
        const char *message;           // part of the message on stderr
        long peakMiB;                  // bound of the peak resident memory
        bool needsLimit;               // reads up to a quarter of memory without the limit
    };
    const char *const streamTooLarge = "larger than 16 MiB, more than any meter log can be";
    const char *const fileTooLarge = "the file is too large to read";
    const char *const notText = "cannot be read: it is not a text file (it holds NUL characters)";
    const Case cases[] = {
        {"parse, sparse 40 GiB", {"parse", huge}, streamTooLarge, 100, false},
        {"parse, /dev/zero", {"parse", "/dev/zero"}, streamTooLarge, 100, false},
        {"parse, FIFO", {"parse", "FIFO"}, streamTooLarge, 100, false},
        {"parse, 100 MB of zeros", {"parse", zeros100}, streamTooLarge, 100, false},
        {"stats, sparse 40 GiB", {"stats", huge}, fileTooLarge, 100, false},
        // A measurement file is text: a device or FIFO of NULs is refused by its first bytes,
        // not read up to the size limit.
        {"stats, /dev/zero", {"stats", "/dev/zero"}, notText, 100, false},
        {"stats, FIFO", {"stats", "FIFO"}, notText, 100, false},
        {"stats, 100 MB of zeros", {"stats", zeros100}, "no measurement lines", 300, false},
        {"convert, sparse 40 GiB", {"convert", huge, csv}, fileTooLarge, 100, false},
        {"convert, /dev/zero", {"convert", "/dev/zero", csv}, notText, 100, false},
        {"convert, FIFO", {"convert", "FIFO", csv}, notText, 100, false},
        {"convert, 100 MB of zeros", {"convert", zeros100, csv}, "no readings", 300, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
#ifdef KELVARA_ASAN
        if (c.needsLimit)
            continue;
#endif
        std::vector<std::string> args = c.args;
        std::unique_ptr<FifoFeeder> feeder;
        for (std::string &a : args) {
            if (a == "FIFO") {
                a = (dir / "fifo").string();
                feeder = std::make_unique<FifoFeeder>(a);
            }
        }
        const LimitedRun run = runLimited(dir, args);
        feeder.reset();
        fs::remove(dir / "fifo");
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
#ifndef KELVARA_ASAN
        EXPECT_LT(run.peakKiB, c.peakMiB * 1024);
#endif
        EXPECT_FALSE(fs::exists(csv));
    }
    fs::remove_all(dir);
}

} // namespace
