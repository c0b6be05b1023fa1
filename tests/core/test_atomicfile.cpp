#include "core/AtomicFile.h"

#include <gtest/gtest.h>

#include <sys/file.h>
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
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

class AtomicFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() /
                ("kelvara_atomic_"s + info->name() + "_" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(m_dir);
    }

    std::string path(const std::string &name) const { return (m_dir / name).string(); }
    static std::string readBytes(const std::string &p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void writeBytes(const std::string &p, const std::string &bytes)
    {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(m_dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static unsigned modeOf(const std::string &p)
    {
        struct stat st;
        return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    fs::path m_dir;
};

unsigned currentUmask()
{
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
}

// Every way a target can be: what the write reports, what the folder holds afterwards.
TEST_F(AtomicFileTest, TargetsTable)
{
    struct Case
    {
        const char *name;
        std::function<void()> prepare;
        std::string target;             // written
        AtomicFileStatus status;        // of writeFileAtomically
        std::vector<std::string> after; // folder entries afterwards
        std::string contentOf;          // file whose content is checked
        std::string content;            // expected content
        unsigned mode;                  // expected mode of contentOf (0: not checked)
    };
    const unsigned fresh = 0666 & ~currentUmask();
    const std::vector<Case> cases = {
        {"new file", [] {}, "a.kvd", AtomicFileStatus::Ok, {"a.kvd"}, "a.kvd", "new", fresh},
        {"existing 0600 file keeps its mode",
         [&] {
             writeBytes(path("a.kvd"), "old");
             ::chmod(path("a.kvd").c_str(), 0600);
         },
         "a.kvd",
         AtomicFileStatus::Ok,
         {"a.kvd"},
         "a.kvd",
         "new",
         0600},
        {"symbolic link stays a link, its file is replaced",
         [&] {
             writeBytes(path("real.kvd"), "old");
             ::chmod(path("real.kvd").c_str(), 0640);
             fs::create_symlink("real.kvd", path("link.kvd"));
         },
         "link.kvd",
         AtomicFileStatus::Ok,
         {"link.kvd", "real.kvd"},
         "real.kvd",
         "new",
         0640},
        {"dangling link is refused: the file it names is not created",
         [&] { fs::create_symlink("made.kvd", path("link.kvd")); },
         "link.kvd",
         AtomicFileStatus::LinkRefused,
         {"link.kvd"},
         "",
         "",
         0},
        {"read-only file is refused",
         [&] {
             writeBytes(path("a.kvd"), "old");
             ::chmod(path("a.kvd").c_str(), 0444);
         },
         "a.kvd",
         AtomicFileStatus::ReadOnlyTarget,
         {"a.kvd"},
         "a.kvd",
         "old",
         0444},
        {"folder as target",
         [&] { fs::create_directory(path("dir.kvd")); },
         "dir.kvd",
         AtomicFileStatus::NotRegularFile,
         {"dir.kvd"},
         "",
         "",
         0},
        {"missing folder", [] {}, "missing/a.kvd", AtomicFileStatus::CannotCreate, {}, "", "", 0},
        {"stale temporaries of this name go, others stay",
         [&] {
             writeBytes(path("a.kvd"), "old");
             writeBytes(path(".a.kvd.kvtmp-00112233445566ff"), std::string(4096, 'x'));
             fs::create_directory(path(".a.kvd.kvtmp-00112233445566ff.d"));
             fs::create_directory(path(".a.kvd.kvtmp-aaaaaaaaaaaaaaaa.d"));
             writeBytes(path("a.kvd.~tmp17"), "legacy");
             writeBytes(path(".b.kvd.kvtmp-00112233445566ff"), "other name");
         },
         "a.kvd",
         AtomicFileStatus::Ok,
         {".b.kvd.kvtmp-00112233445566ff", "a.kvd"},
         "a.kvd",
         "new",
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        c.prepare();
        const Outcome<AtomicFileStatus> written = writeFileAtomically(path(c.target), "new");
        EXPECT_EQ(written.status, c.status);
        EXPECT_EQ(written.reason.empty(), c.status == AtomicFileStatus::Ok) << written.reason;
        EXPECT_EQ(entries(), c.after);
        if (!c.contentOf.empty()) {
            EXPECT_EQ(readBytes(path(c.contentOf)), c.content);
        }
        if (c.mode) {
            EXPECT_EQ(modeOf(path(c.contentOf)), c.mode);
        }
    }
    EXPECT_TRUE(fs::is_symlink(path("link.kvd")) || !fs::exists(path("link.kvd")));
}

// Links that another user could have planted are never written through; the writer's own
// link to its own file is. The cases that need a second user (made with lchown) run as root,
// which is also where following a planted link does the most harm.
TEST_F(AtomicFileTest, SymbolicLinkRule)
{
    const bool root = ::geteuid() == 0;
    const uid_t other = 65534; // nobody
    struct Case
    {
        const char *name;
        bool needsRoot;
        std::function<void()> prepare; // makes "link.kvd" (in "shared" for the sticky case)
        std::string link;
        AtomicFileStatus status;
        const char *reason; // the system's part of errorText
    };
    auto own = [&] {
        writeBytes(path("real.kvd"), "old");
        fs::create_symlink("real.kvd", path("link.kvd"));
    };
    const std::vector<Case> cases = {
        {"own link to own file", false, own, "link.kvd", AtomicFileStatus::Ok, ""},
        {"chain of own links", false,
         [&] {
             own();
             fs::create_symlink("link.kvd", path("chain.kvd"));
         },
         "chain.kvd", AtomicFileStatus::Ok, ""},
        {"dangling link", false, [&] { fs::create_symlink("gone.kvd", path("link.kvd")); }, "link.kvd",
         AtomicFileStatus::LinkRefused, "No such file or directory"},
        {"own link in a world-writable sticky folder", false,
         [&] {
             fs::create_directory(path("shared"));
             ::chmod(path("shared").c_str(), 01777);
             writeBytes(path("real.kvd"), "old");
             fs::create_symlink("../real.kvd", path("shared/link.kvd"));
         },
         "shared/link.kvd", AtomicFileStatus::LinkRefused, "Operation not permitted"},
        {"link owned by another user", true,
         [&] {
             own();
             ASSERT_EQ(::lchown(path("link.kvd").c_str(), other, other), 0);
         },
         "link.kvd", AtomicFileStatus::LinkRefused, "Operation not permitted"},
        {"own link to another user's file", true,
         [&] {
             own();
             ASSERT_EQ(::chown(path("real.kvd").c_str(), other, other), 0);
         },
         "link.kvd", AtomicFileStatus::LinkRefused, "Operation not permitted"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root)
            continue; // cannot make a file of another user
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        c.prepare();
        const auto before = entries();
        const Outcome<AtomicFileStatus> written = writeFileAtomically(path(c.link), "new");
        EXPECT_EQ(written.status, c.status) << written.reason;
        EXPECT_TRUE(fs::is_symlink(path(c.link)));
        EXPECT_EQ(entries(), before); // no temporary left, no target created
        if (c.status == AtomicFileStatus::Ok) {
            EXPECT_EQ(readBytes(path("real.kvd")), "new");
        } else {
            EXPECT_EQ(written.reason,
                      "the name is a symbolic link that is not written through: "s + c.reason);
            EXPECT_FALSE(fs::exists(path("gone.kvd")));
            if (fs::exists(path("real.kvd"))) {
                EXPECT_EQ(readBytes(path("real.kvd")), "old");
            }
        }
    }
}

// A write stopped by SIGTERM or SIGINT (a shutdown, Ctrl+C) leaves no temporary behind, the
// earlier file stays, and the process still ends by that signal.
TEST_F(AtomicFileTest, TerminationSignalRemovesTheTemporary)
{
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        writeBytes(path("a.kvd"), "old");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            AtomicFile f(path("a.kvd"));
            const bool ok = f.open() && f.write(std::string(1 << 20, 'x'));
            const char c = ok ? '1' : '0';
            (void)!::write(ready[1], &c, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(c, '1');
        EXPECT_EQ(entries().size(), 2u); // the target and the temporary being written
        ::kill(child, signalNumber);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
        EXPECT_EQ(entries(), std::vector<std::string>{"a.kvd"});
        EXPECT_EQ(readBytes(path("a.kvd")), "old");
    }
}

TEST_F(AtomicFileTest, UncommittedOrFailedWritesLeaveNothing)
{
    writeBytes(path("a.kvd"), "old");
    {
        AtomicFile f(path("a.kvd"));
        ASSERT_TRUE(f.open());
        EXPECT_TRUE(f.write("half"));
        EXPECT_FALSE(f.scratchFolder().empty());
        EXPECT_EQ(entries().size(), 3u); // target, temporary, scratch folder
        // Destroyed without commit: the write is abandoned.
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"a.kvd"});
    EXPECT_EQ(readBytes(path("a.kvd")), "old");

    AtomicFile failed(path("a.kvd"));
    ASSERT_TRUE(failed.open());
    failed.fail(AtomicFileStatus::WriteFailed, ENOSPC);
    EXPECT_FALSE(failed.write("more"));
    EXPECT_FALSE(failed.commit());
    EXPECT_EQ(failed.errorText(), "the file could not be written completely: No space left on device");
    EXPECT_EQ(entries(), std::vector<std::string>{"a.kvd"});
    EXPECT_EQ(readBytes(path("a.kvd")), "old");
}

TEST_F(AtomicFileTest, TemporaryNamesAreUnpredictableAndLiveOnesAreNotCleanedAway)
{
    AtomicFile first(path("a.kvd"));
    AtomicFile second(path("a.kvd"));
    ASSERT_TRUE(first.open());
    ASSERT_TRUE(first.write("first"));
    // The second writer's clean-up must not take the first writer's temporary away.
    ASSERT_TRUE(second.open());
    EXPECT_NE(first.tempPath(), second.tempPath());
    EXPECT_TRUE(fs::exists(first.tempPath()));
    const std::string prefix = (m_dir / AtomicFile::temporaryPrefix("a.kvd")).string();
    EXPECT_EQ(first.tempPath().substr(0, prefix.size()), prefix);
    EXPECT_EQ(first.tempPath().size(), prefix.size() + 16);
    ASSERT_TRUE(second.write("second"));
    EXPECT_TRUE(second.commit());
    EXPECT_TRUE(first.commit());
    EXPECT_EQ(readBytes(path("a.kvd")), "first");
    EXPECT_EQ(entries(), std::vector<std::string>{"a.kvd"});
}

// A save killed half-way leaves its temporary (nothing can remove it then); the next save of
// the name removes it, so killed saves can neither fill the disk nor block later saves.
TEST_F(AtomicFileTest, TemporaryOfAKilledSaveGoesWithTheNextSave)
{
    writeBytes(path("a.kvd"), "old");
    for (int i = 0; i < 3; ++i) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            AtomicFile f(path("a.kvd"));
            if (f.open() && f.write(std::string(1 << 20, 'k')) && !f.scratchFolder().empty())
                ::kill(::getpid(), SIGKILL);
            ::_exit(3);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    // Each killed save's own start removed its predecessor's leftovers: one temporary and its
    // scratch folder are left.
    EXPECT_EQ(entries().size(), 3u);
    EXPECT_EQ(readBytes(path("a.kvd")), "old");
    EXPECT_EQ(writeFileAtomically(path("a.kvd"), "new").status, AtomicFileStatus::Ok);
    EXPECT_EQ(entries(), std::vector<std::string>{"a.kvd"});
    EXPECT_EQ(readBytes(path("a.kvd")), "new");
}

TEST_F(AtomicFileTest, NameTooLongForASuffixGetsAShortTemporaryName)
{
    const std::string name(251, 'n');
    const std::string prefix = AtomicFile::temporaryPrefix(name + ".kvd");
    EXPECT_LE(prefix.size() + 16 + 2, 255u);
    EXPECT_EQ(writeFileAtomically(path(name + ".kvd"), "long").status, AtomicFileStatus::Ok);
    EXPECT_EQ(readBytes(path(name + ".kvd")), "long");
    writeBytes(path(prefix + "0000000000000000"), "stale");
    EXPECT_EQ(AtomicFile::removeStaleTemporaries(path(name + ".kvd")), 1u);
    EXPECT_EQ(entries(), std::vector<std::string>{name + ".kvd"});
}

} // namespace
