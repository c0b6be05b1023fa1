/*
 * Tests the crash journal. A RecordingJournal is begun in a folder as Live or Download, fed
 * readings or raw device bytes, and then closed or removed. ReadJournal, FindLeftoverJournals and
 * JournalClaim read back and take over what a run left behind. Live journals are checked against
 * the values appended, and download journals against what StoredDataParser makes of the same
 * bytes. Each test works in its own temporary folder, and two tests fork a child so that a
 * crash-like exit or a file-size limit touches only that child.
 */
#include "core/RecordingJournal.h"
#include "core/StoredDataParser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class JournalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder name joins the process id and the test name, so parallel test processes and
        // different tests never share a folder.
        m_folder =
            (fs::temp_directory_path() / ("kelvara-journal-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                .string();
        // Clears anything an earlier run with the same process id and test name left, so leftover
        // counts start from nothing.
        fs::remove_all(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // Append mode puts the bytes after whatever the journal wrote, as a cut-short write would; the
    // file is closed when out goes out of scope.
    static void appendBytes(const std::string &file, const std::string &bytes)
    {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << bytes;
    }

    std::string m_folder;
};

// One live reading as test input; a is passed as the A-weighting flag and compared with AWeight on
// read-back.
struct Reading
{
    std::string date, time;
    double value;
    bool a;
};

// Runs the whole stream through a fresh parser in one feed followed by finish, giving the
// reference readings a download journal must reproduce.
std::vector<StoredReading> parseAll(const std::vector<std::uint8_t> &stream)
{
    StoredDataParser parser;
    std::vector<StoredReading> out;
    parser.feed(stream.data(), stream.size(), out);
    parser.finish();
    return out;
}

TEST_F(JournalTest, LiveReadingsReadBackAsAppendedAndTornTailIsIgnored)
{
    // The last reading keeps unpadded date and time, so read-back must return texts exactly as
    // given, not normalised.
    const std::vector<Reading> readings = {
        {"2026-12-14", "09:30:00", 65.3, true},
        {"2026-12-14", "09:30:01", 70.0, false},
        {"2026-12-14", "09:30:02", 130.1, true},
        {"2018-3-7", "9:5:0", 0.0, true}, // downloaded texts are unpadded
    };
    RecordingJournal journal;
    ASSERT_EQ(journal.Begin(m_folder, JournalKind::Live), JournalStatus::Ok);
    for (const Reading &r : readings)
        ASSERT_EQ(journal.AppendReading(r.date, r.time, r.value, r.a), JournalStatus::Ok);
    EXPECT_EQ(journal.Appended(), readings.size());
    const std::string file = journal.FileName();

    // Read while the recording still runs (as after a kill: nothing was closed) ...
    JournalContents contents;
    // The journal is still open and locked here, so reading must not depend on Close having
    // flushed or released anything.
    ASSERT_EQ(ReadJournal(file, contents), JournalStatus::Ok);
    EXPECT_EQ(contents.Kind, JournalKind::Live);
    ASSERT_EQ(contents.Readings.size(), readings.size());
    for (std::size_t i = 0; i < readings.size(); ++i) {
        EXPECT_EQ(contents.Readings[i].Date, readings[i].date);
        EXPECT_EQ(contents.Readings[i].Time, readings[i].time);
        EXPECT_DOUBLE_EQ(contents.Readings[i].MeaValue, readings[i].value);
        EXPECT_EQ(contents.Readings[i].AWeight, readings[i].a);
    }
    // ... and with a line cut short by a power cut at the end: not a reading.
    journal.Close();
    EXPECT_TRUE(fs::exists(file)) << "closing keeps the readings for recovery";
    // The fragment has no line end, so it is a torn line; the count must stay at 4.
    appendBytes(file, "2026-12-14,09:30:03,6");
    ASSERT_EQ(ReadJournal(file, contents), JournalStatus::Ok);
    EXPECT_EQ(contents.Readings.size(), readings.size());
}

TEST_F(JournalTest, DownloadStreamReadsBackAsTheParserReadsItWholeBlocksOnly)
{
    StoredRecording rec;
    rec.year = 2024;
    rec.month = 2;
    rec.day = 28;
    rec.interval = 1;
    for (int i = 0; i < 40; ++i)
        rec.levels.push_back(400 + unsigned(i));
    std::vector<std::uint8_t> stream;
    ASSERT_EQ(encodeStoredLog({rec}, stream), StoredLogStatus::Ok);
    // The append loop below feeds 8-byte blocks, so the encoded stream must be whole blocks.
    ASSERT_EQ(stream.size() % 8, 0u);

    // Cases: the whole stream; cut after 3 blocks (a download killed midway); 3 blocks and a
    // torn fourth.
    struct Case
    {
        std::size_t bytes;
        std::size_t parsedBytes;
    };
    // bytes is what the journal receives, parsedBytes the prefix the parser must see: 29 bytes are
    // 3 whole blocks (24) plus 5 torn bytes, which the journal must drop.
    for (const Case c : {Case{stream.size(), stream.size()}, Case{24, 24}, Case{29, 24}}) {
        RecordingJournal journal;
        ASSERT_EQ(journal.Begin(m_folder, JournalKind::Download), JournalStatus::Ok);
        // Appends in device-sized blocks; the last piece is shorter when bytes is not a multiple
        // of 8, e.g. at 24 of 29 it is min(8, 5) = 5.
        for (std::size_t at = 0; at < c.bytes; at += 8)
            ASSERT_EQ(journal.AppendRaw(stream.data() + at, std::min<std::size_t>(8, c.bytes - at)),
                      JournalStatus::Ok);
        JournalContents contents;
        ASSERT_EQ(ReadJournal(journal.FileName(), contents), JournalStatus::Ok);
        EXPECT_EQ(contents.Kind, JournalKind::Download);
        const std::vector<StoredReading> expected = parseAll(
            std::vector<std::uint8_t>(stream.begin(), stream.begin() + std::ptrdiff_t(c.parsedBytes)));
        ASSERT_EQ(contents.Readings.size(), expected.size()) << c.bytes;
        // Guards against passing trivially when the prefix parses to no readings at all.
        ASSERT_FALSE(expected.empty());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(contents.Readings[i].Date, expected[i].date());
            EXPECT_EQ(contents.Readings[i].Time, expected[i].time());
            EXPECT_DOUBLE_EQ(contents.Readings[i].MeaValue, expected[i].value());
        }
        // Deleting each case's file is what lets the final check find no leftovers.
        journal.Remove();
    }
    EXPECT_TRUE(FindLeftoverJournals(m_folder).empty());
}

// A journal larger than memory (sparse here: it takes no disk) is refused before it is read;
// reading it whole would take the program down at every start.
TEST_F(JournalTest, AJournalLargerThanMemoryIsRefusedUnread)
{
    RecordingJournal journal;
    ASSERT_EQ(journal.Begin(m_folder, JournalKind::Live), JournalStatus::Ok);
    journal.AppendReading("2026-12-14", "09:30:00", 65.3, true);
    const std::string file = journal.FileName();
    journal.Close();
    // Twice physical memory (pages times page size times 2); truncate grows the file sparsely, so
    // ReadJournal must refuse on size alone.
    const off_t size = off_t(::sysconf(_SC_PHYS_PAGES)) * off_t(::sysconf(_SC_PAGE_SIZE)) * 2;
    if (::truncate(file.c_str(), size) != 0)
        GTEST_SKIP() << "the file system refuses a sparse file larger than memory";
    JournalContents contents;
    EXPECT_EQ(ReadJournal(file, contents), JournalStatus::TooLarge);
    EXPECT_TRUE(contents.Readings.empty());
    EXPECT_TRUE(fs::exists(file)) << "left where it is";
}

TEST_F(JournalTest, LifecycleRemovesSavedAndEmptyJournalsAndHidesThoseInUse)
{
    // A journal closed without any reading is deleted by Close.
    RecordingJournal empty;
    ASSERT_EQ(empty.Begin(m_folder, JournalKind::Live), JournalStatus::Ok);
    const std::string emptyFile = empty.FileName();
    empty.Close();
    EXPECT_FALSE(fs::exists(emptyFile)) << "nothing to recover";

    RecordingJournal saved;
    ASSERT_EQ(saved.Begin(m_folder, JournalKind::Live), JournalStatus::Ok);
    saved.AppendReading("2026-12-14", "10:00:00", 50.0, true);
    const std::string savedFile = saved.FileName();
    saved.Remove();
    EXPECT_FALSE(fs::exists(savedFile));

    RecordingJournal running;
    ASSERT_EQ(running.Begin(m_folder, JournalKind::Live), JournalStatus::Ok);
    running.AppendReading("2026-12-14", "10:00:00", 50.0, true);
    RecordingJournal crashed;
    ASSERT_EQ(crashed.Begin(m_folder, JournalKind::Download), JournalStatus::Ok);
    const std::uint8_t block[8] = {0xFD, 0, 0, 0x30, 0x14, 0x07, 0x03, 0x18};
    crashed.AppendRaw(block, sizeof block);
    const std::string crashedFile = crashed.FileName();
    crashed.Close();
    // Not ours: no header.
    appendBytes(m_folder + "/foreign.kvj", "2026-12-14,10:00:00,50,A\r\n");
    // The running journal is locked by its writer, so only the crashed journal and the foreign
    // file are listed, in that order; the foreign file is listed even though ReadJournal rejects
    // it.
    EXPECT_EQ(FindLeftoverJournals(m_folder),
              (std::vector<std::string>{crashedFile, m_folder + "/foreign.kvj"}))
        << "the journal of the running recording is held";
    JournalContents contents;
    EXPECT_EQ(ReadJournal(m_folder + "/foreign.kvj", contents), JournalStatus::NotAJournal);
    EXPECT_EQ(ReadJournal(m_folder + "/missing.kvj", contents), JournalStatus::CannotRead);
    // A zero-length raw append succeeds and writes nothing.
    EXPECT_EQ(running.AppendRaw(block, 0), JournalStatus::Ok);
    running.Close();
    // Once closed with a reading in it, the running journal's file stays and is now a leftover
    // too: three in all.
    EXPECT_EQ(FindLeftoverJournals(m_folder).size(), 3u);

    RecordingJournal closed;
    EXPECT_EQ(closed.AppendReading("d", "t", 1, true), JournalStatus::NotOpen);
    // The parent path is a regular file, so nothing can be created under it.
    EXPECT_EQ(closed.Begin(m_folder + "/foreign.kvj/sub", JournalKind::Live), JournalStatus::CannotCreate);
}

// A claim is the lock of a running owner: while a journal is written or claimed, nobody else
// finds or claims it; once its owner lets go (or ends), the next one can.
TEST_F(JournalTest, AJournalHasOneOwnerAtATime)
{
    RecordingJournal journal;
    ASSERT_EQ(journal.Begin(m_folder, JournalKind::Live), JournalStatus::Ok);
    journal.AppendReading("2026-12-14", "10:00:00", 50.0, true);
    const std::string file = journal.FileName();
    // The open journal is locked, so it is neither listed nor claimable.
    EXPECT_TRUE(FindLeftoverJournals(m_folder).empty());
    EXPECT_FALSE(JournalClaim(file).Held());
    journal.Close();

    // Close released the lock, so the first claim now holds it.
    JournalClaim first(file);
    ASSERT_TRUE(first.Held());
    EXPECT_TRUE(FindLeftoverJournals(m_folder).empty()) << "claimed by another start";
    EXPECT_FALSE(JournalClaim(file).Held());
    first.Release();
    JournalClaim second(file);
    ASSERT_TRUE(second.Held());
    // Moving hands the hold over; the moved-from claim reports nothing held.
    JournalClaim moved(std::move(second));
    EXPECT_FALSE(second.Held());
    moved.Remove();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(JournalClaim(file).Held());
    // A journal whose maker ended before it was named holds nothing: it is cleared away.
    appendBytes(m_folder + "/20261214-100000-1-1-live.kvj.new", "KVJ1 live\n");
    EXPECT_TRUE(FindLeftoverJournals(m_folder).empty());
    EXPECT_FALSE(fs::exists(m_folder + "/20261214-100000-1-1-live.kvj.new"));
}

// A disk that refuses a write (here: no file may grow beyond 1 KiB, in a child process) stops
// the journal: it says why, refuses later appends, stays locked, and keeps every reading
// written before the failure.
TEST_F(JournalTest, AFailedWriteStopsTheJournalAndKeepsWhatItHolds)
{
    const std::string report = m_folder + "-report";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ignoring SIGXFSZ turns a write past the limit into an error return instead of killing
        // the child, so the journal records the reason.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        int ok = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        RecordingJournal journal;
        ok = ok && journal.Begin(m_folder, JournalKind::Live) == JournalStatus::Ok;
        std::size_t written = 0;
        // Appends until the first non-Ok status; written counts only the successful ones.
        while (ok && journal.AppendReading("2026-12-14", "10:00:00", 50.0 + double(written % 10), true) ==
                         JournalStatus::Ok)
            ++written;
        // After the failure the journal is failed yet open, and a claim from the same process
        // fails because the lock is still held.
        ok = ok && journal.Failed() && journal.IsOpen() &&
             journal.FailureReason().find("File too large") != std::string::npos &&
             journal.AppendReading("d", "t", 1, true) == JournalStatus::WriteFailed &&
             !JournalClaim(journal.FileName()).Held();
        // The child's memory is not visible to the parent, so the count and file name travel
        // through a file beside the test folder; 0 marks a failed check.
        std::ofstream(report) << (ok ? written : 0) << ' ' << journal.FileName();
        // _Exit skips destructors, so the journal is never closed.
        std::_Exit(ok ? 0 : 1); // the journal is left as a crash leaves it
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::size_t written = 0;
    std::string file;
    std::ifstream(report) >> written >> file;
    fs::remove(report);
    // Proves readings were written before the limit stopped the journal.
    EXPECT_GT(written, 10u);
    JournalContents contents;
    ASSERT_EQ(ReadJournal(file, contents), JournalStatus::Ok);
    // Every reading reported Ok is read back, and no partial line is counted.
    EXPECT_EQ(contents.Readings.size(), written);
}

} // namespace
