// Inputs of the worst size for every kind of reader: a sparse file far larger than memory,
// /dev/zero, a FIFO fed without end, a folder where a file should be. Each is refused with a
// reason, in bounded memory and without waiting for ever.
#include "core/IniFile.h"
#include "core/InputLimits.h"
#include "core/MeasurementFile.h"
#include "core/RecordStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define KELVARA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVARA_ASAN 1
#endif
#endif

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

class InputLimits : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "kelvara-inputs-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        std::signal(SIGPIPE, SIG_IGN); // the FIFO's feeder learns of the reader's end by EPIPE
    }
    void TearDown() override { fs::remove_all(dir); }

    // A file of Size bytes that takes no disk space: reads give zeros.
    fs::path sparse(const char *name, std::uint64_t size)
    {
        const fs::path p = dir / name;
        std::ofstream(p).close();
        fs::resize_file(p, size);
        return p;
    }

    fs::path dir;
};

// Feeds zeros into a FIFO until the reader closes it (or the test ends).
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

TEST_F(InputLimits, EveryKindStopsAtItsLimit)
{
    const fs::path folder = dir / "folder";
    fs::create_directory(folder);
    const fs::path small = dir / "small";
    std::ofstream(small) << "[S]\nk=v\n";
    const fs::path huge = sparse("huge", 40 * kGiB);
    const fs::path zeros100 = sparse("zeros100", 100'000'000);
    const fs::path fifoForRegular = dir / "fifo-unfed";
    ::mkfifo(fifoForRegular.c_str(), 0600);

    struct Case
    {
        const char *name;
        fs::path path;
        InputKind kind;
        InputSource source;
        InputReadStatus expected;
        const char *reason; // part of the reason
    };
    const Case cases[] = {
        {"missing", dir / "none", InputKind::IniFile, InputSource::AnyReadable, InputReadStatus::NotFound,
         "no such"},
        {"folder", folder, InputKind::IniFile, InputSource::AnyReadable, InputReadStatus::Folder, "folder"},
        {"small file", small, InputKind::IniFile, InputSource::RegularFileOnly, InputReadStatus::Ok, ""},
        {"sparse 40 GiB ini", huge, InputKind::IniFile, InputSource::RegularFileOnly,
         InputReadStatus::TooLarge, "larger than 1 MiB"},
        {"sparse 40 GiB stream", huge, InputKind::MeterStream, InputSource::AnyReadable,
         InputReadStatus::TooLarge, "larger than 16 MiB, more than any meter log"},
        {"sparse 40 GiB measurement file", huge, InputKind::MeasurementFile, InputSource::AnyReadable,
         InputReadStatus::TooLarge, "larger than"},
        {"100 MB of zeros as stream", zeros100, InputKind::MeterStream, InputSource::AnyReadable,
         InputReadStatus::TooLarge, "meter log"},
        {"/dev/zero as ini", "/dev/zero", InputKind::IniFile, InputSource::AnyReadable,
         InputReadStatus::TooLarge, "1 MiB"},
        {"/dev/zero as stream", "/dev/zero", InputKind::MeterStream, InputSource::AnyReadable,
         InputReadStatus::TooLarge, "16 MiB"},
        {"/dev/zero, regular files only", "/dev/zero", InputKind::IniFile, InputSource::RegularFileOnly,
         InputReadStatus::NotARegularFile, "not a regular file"},
        // Never opened: opening a FIFO nobody writes to would wait for ever.
        {"FIFO, regular files only", fifoForRegular, InputKind::IniFile, InputSource::RegularFileOnly,
         InputReadStatus::NotARegularFile, "not a regular file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = "stale";
        const Outcome<InputReadStatus> read = readInput(c.path.string(), c.kind, c.source, bytes);
        EXPECT_EQ(read.status, c.expected);
        EXPECT_NE(read.reason.find(c.reason), std::string::npos) << read.reason;
        EXPECT_EQ(bytes.empty(), c.expected != InputReadStatus::Ok);
    }

    // A FIFO fed without end stops at the limit.
    const fs::path fifo = dir / "fifo";
    {
        FifoFeeder feeder(fifo);
        std::string bytes;
        const Outcome<InputReadStatus> read =
            readInput(fifo.string(), InputKind::MeterStream, InputSource::AnyReadable, bytes);
        EXPECT_EQ(read.status, InputReadStatus::TooLarge);
        EXPECT_NE(read.reason.find("meter log"), std::string::npos) << read.reason;
    }
}

TEST_F(InputLimits, IniFilesThatCannotBeReadGiveDefaultsAndAreNeverWrittenOver)
{
    const fs::path folder = dir / "folder.ini";
    fs::create_directory(folder);
    const fs::path fifo = dir / "fifo.ini";
    ::mkfifo(fifo.c_str(), 0600);
    const fs::path huge = sparse("huge.ini", 40 * kGiB);
    const struct
    {
        fs::path path;
        const char *reason;
    } cases[] = {
        {folder, "it is a folder"},
        {fifo, "not a regular file"},
        {huge, "larger than 1 MiB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.string());
        TIniFile ini(c.path.string());
        EXPECT_EQ(ini.ReadInteger("Kelvara", "HighdBAlarm", 45), 45);
        EXPECT_NE(ini.UnreadableReason().find(c.reason), std::string::npos) << ini.UnreadableReason();
        EXPECT_FALSE(ini.WriteString("Kelvara", "HighdBAlarm", "77"));
        EXPECT_NE(ini.LastReason().find(c.reason), std::string::npos) << ini.LastReason();
    }
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    EXPECT_EQ(fs::file_size(huge), 40 * kGiB);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3); // no debris
}

// Opening a measurement file (the data view's Open, kelvara-cli stats and convert) from a
// source of unknown size: read up to the limit, then refused with the store unchanged, in a
// child whose address space is limited to 512 MiB (the limit then is a quarter of it), and the
// child's peak memory stays near the limit instead of running into the wall.
TEST_F(InputLimits, MeasurementFilesFromEndlessSourcesStopInBoundedMemory)
{
#ifdef KELVARA_ASAN
    GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#else
    const fs::path fifo = dir / "endless.kvd";
    ::mkfifo(fifo.c_str(), 0600);
    for (const fs::path &source : {fs::path("/dev/zero"), fifo}) {
        SCOPED_TRACE(source.string());
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit limit = {kGiB / 2, kGiB / 2};
            if (::setrlimit(RLIMIT_AS, &limit) != 0)
                ::_exit(10);
            if (source == fifo) { // the feeder lives in the child, under the same limit
                FifoFeeder *feeder = new FifoFeeder(fifo);
                (void)feeder; // stopped by the reader's close (EPIPE), ended with the process
            }
            RecordStore store;
            const MeasurementFileReadResult r = readMeasurementFile(source.string(), store);
            if (r.status != MeasurementFileStatus::TooLarge)
                ::_exit(11);
            if (r.reason.find("larger than 128 MiB") == std::string::npos || !store.isEmpty())
                ::_exit(12);
            ::_exit(0);
        }
        int status = 0;
        struct rusage usage
        {
        };
        ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the reader was killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // ru_maxrss is in KiB: the 128 MiB read plus the program, not the wall.
        EXPECT_LT(usage.ru_maxrss, 220 * 1024);
    }
#endif
}

} // namespace
