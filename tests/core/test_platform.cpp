// The platform units under core/platform: what their callers (the atomic writer, the crash
// journal, the record store) rely on, checked on the real file system.
#include "core/platform/AlignedMemory.h"
#include "core/platform/FileLock.h"
#include "core/platform/NativeFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#if !defined(_WIN32)
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

class PlatformTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::random_device r;
        m_dir = fs::temp_directory_path() / ("kelvara-platform-" + std::to_string(r()));
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    std::string path(const std::string &name) const { return (m_dir / name).string(); }
    std::string make(const std::string &name, const std::string &content)
    {
        int error = 0;
        const int fd = platform::createNewFile(path(name), 0644, 0, error);
        EXPECT_GE(fd, 0) << std::strerror(error);
        EXPECT_TRUE(platform::writeAll(fd, content.data(), content.size(), error));
        EXPECT_TRUE(platform::closeFile(fd, error));
        return path(name);
    }
    static std::string read(const std::string &p)
    {
        std::string s;
        if (std::FILE *f = std::fopen(p.c_str(), "rb")) {
            char buffer[256];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
                s.append(buffer, n);
            std::fclose(f);
        }
        return s;
    }

    fs::path m_dir;
};

} // namespace

// A lock marks a live owner: seen by a probe, exclusive against every other descriptor (in
// this process too), never removed under its owner, gone with the owner's descriptor.
TEST_F(PlatformTest, FileLockMarksALiveOwner)
{
    const std::string journal = make("a.kvj", "KVJ1 live\n");
    const int owner = platform::openLockedExisting(journal);
    ASSERT_GE(owner, 0);
    EXPECT_EQ(platform::probeFileLock(journal), platform::FileLockProbe::Locked);
    EXPECT_EQ(platform::openLockedExisting(journal), -1);
    EXPECT_FALSE(platform::removeIfUnlocked(journal));
    EXPECT_TRUE(fs::exists(journal));
    EXPECT_TRUE(platform::stillNamedBy(owner, journal));
    // Reading the data is not kept out by the lock.
    EXPECT_EQ(read(journal), "KVJ1 live\n");

    platform::closeLocked(owner);
    EXPECT_EQ(platform::probeFileLock(journal), platform::FileLockProbe::Unlocked);
    EXPECT_TRUE(platform::removeIfUnlocked(journal));
    EXPECT_FALSE(fs::exists(journal));

    // Nothing to lock: a missing name, a folder.
    EXPECT_EQ(platform::probeFileLock(journal), platform::FileLockProbe::Missing);
    EXPECT_EQ(platform::probeFileLock(m_dir.string()), platform::FileLockProbe::Missing);
    EXPECT_EQ(platform::openLockedExisting(m_dir.string()), -1);
    EXPECT_FALSE(platform::removeIfUnlocked(m_dir.string()));
    EXPECT_TRUE(fs::exists(m_dir));

#if !defined(_WIN32)
    // A descriptor whose file was replaced under its name no longer stands for that name, and
    // the file now named so is free (Windows replaces no open file).
    const std::string kept = make("b.kvj", "old");
    const int held = platform::openLockedExisting(kept);
    ASSERT_GE(held, 0);
    int error = 0;
    ASSERT_TRUE(platform::durableRename(make("c.tmp", "new"), kept, error));
    EXPECT_FALSE(platform::stillNamedBy(held, kept));
    EXPECT_EQ(platform::probeFileLock(kept), platform::FileLockProbe::Unlocked);
    platform::closeLocked(held);
#endif
}

#if !defined(_WIN32)
// The lock goes with its owner however the owner ends: a killed process leaves its file free.
TEST_F(PlatformTest, FileLockEndsWithAKilledOwner)
{
    const std::string journal = make("killed.kvj", "KVJ1 live\n");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = platform::openLockedExisting(journal);
        const char c = fd >= 0 ? '1' : '0';
        if (::write(ready[1], &c, 1) != 1)
            ::_exit(2);
        for (;;)
            ::pause();
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, '1');
    EXPECT_EQ(platform::probeFileLock(journal), platform::FileLockProbe::Locked);
    EXPECT_FALSE(platform::removeIfUnlocked(journal));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(platform::probeFileLock(journal), platform::FileLockProbe::Unlocked);
    EXPECT_TRUE(platform::removeIfUnlocked(journal));
}
#endif

// New files are never an existing name; a rename replaces in one step; links resolve.
TEST_F(PlatformTest, NativeFilesCreateReplaceAndResolve)
{
    const std::string target = make("target.kvd", "old");
    int error = 0;
    EXPECT_EQ(platform::createNewFile(target, 0644, 0, error), -1);
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(read(target), "old");

    const std::string temp = path(".target.kvd.tmp");
    const int fd = platform::createNewFile(temp, 0644, platform::NewFileHidden, error);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(platform::writeAll(fd, "new", 3, error));
    EXPECT_TRUE(platform::flushToDisk(fd, false, error));
    EXPECT_TRUE(platform::closeFile(fd, error));
    EXPECT_TRUE(platform::durableRename(temp, target, error));
    EXPECT_EQ(read(target), "new");
    EXPECT_FALSE(fs::exists(temp));

    // A journal is made under a name no search looks at, locked, and named once complete:
    // renamed while open and locked, on every platform.
    const int journal = platform::createNewFile(path("j.kvj.new"), 0600, platform::NewFileAppend, error);
    ASSERT_GE(journal, 0);
    ASSERT_TRUE(platform::tryLockExclusive(journal));
    ASSERT_TRUE(platform::writeAll(journal, "KVJ1 live\n", 10, error));
    EXPECT_TRUE(platform::durableRename(path("j.kvj.new"), path("j.kvj"), error)) << std::strerror(error);
    EXPECT_EQ(platform::probeFileLock(path("j.kvj")), platform::FileLockProbe::Locked);
    ASSERT_TRUE(platform::writeAll(journal, "1\n", 2, error));
    EXPECT_TRUE(platform::flushToDisk(journal, true, error));
    EXPECT_TRUE(platform::closeFile(journal, error));
    EXPECT_EQ(read(path("j.kvj")), "KVJ1 live\n1\n");

    platform::FileFacts facts;
    ASSERT_TRUE(platform::inspectFile(target, facts, error));
    EXPECT_TRUE(facts.exists && facts.regular && !facts.readOnly);
    ASSERT_TRUE(platform::inspectFile(path("missing"), facts, error));
    EXPECT_FALSE(facts.exists);
    ASSERT_TRUE(platform::inspectFile(m_dir.string(), facts, error));
    EXPECT_TRUE(facts.exists && !facts.regular);

#if !defined(_WIN32)
    // A chain of relative links ends at the file; a loop is an error, not a hang.
    fs::create_symlink("target.kvd", m_dir / "one");
    fs::create_symlink("one", m_dir / "two");
    std::string resolved;
    ASSERT_TRUE(platform::resolveSymbolicLinks(path("two"), resolved, error));
    EXPECT_EQ(resolved, path("target.kvd"));
    // Creating through a link never writes where it points.
    EXPECT_EQ(platform::createNewFile(path("two"), 0644, 0, error), -1);
    fs::create_symlink("loop-b", m_dir / "loop-a");
    fs::create_symlink("loop-a", m_dir / "loop-b");
    EXPECT_FALSE(platform::resolveSymbolicLinks(path("loop-a"), resolved, error));
    EXPECT_EQ(error, ELOOP);
#endif
}

// A scratch file holds what is written to it and leaves nothing behind once closed.
TEST_F(PlatformTest, ScratchFileGoesWithItsHandle)
{
    std::FILE *f = platform::openScratchFile(m_dir.string());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite("sheet data", 1, 10, f), 10u);
    std::rewind(f);
    char back[11] = {};
    ASSERT_EQ(std::fread(back, 1, 10, f), 10u);
    EXPECT_STREQ(back, "sheet data");
    std::fclose(f);
    EXPECT_TRUE(fs::is_empty(m_dir));
    EXPECT_EQ(platform::openScratchFile(path("no-such-folder")), nullptr);
}

// Blocks start on the asked boundary and are whole: first and last byte usable.
TEST(Platform, AlignedBlocksAreAlignedAndWhole)
{
    constexpr std::size_t kAlign = std::size_t(2) << 20;
    for (std::size_t size : {kAlign, 3 * kAlign}) {
        auto *p = static_cast<unsigned char *>(platform::allocateAligned(size, kAlign));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kAlign, 0u);
        p[0] = 1;
        p[size - 1] = 2;
        EXPECT_EQ(p[0] + p[size - 1], 3);
        platform::freeAligned(p, size);
    }
}
