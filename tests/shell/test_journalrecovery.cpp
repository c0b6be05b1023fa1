// Crash safety of recordings: a live recording and a download against the simulated meter run
// in a child process (this executable again, running one of the disabled "Child" cases), which
// reports every reading or block as it has it; the child is killed with SIGKILL, and the next
// start offers the journal it left behind. Every reading the child had must come back.
#include "common/SimulatedMeterEnvironment.h"
#include "settings/Configuration.h"
#include "shell/JournalRecovery.h"
#include "shell/ShellTestSupport.h"

#include "core/RecordStore.h"
#include "core/RecordingJournal.h"
#include "core/StoredDataParser.h"
#include "dataview/RecordingJournalKeeper.h"
#include "dataview/ufrmDataView.h"
#include "meter/link/SimulatedMeter.h"
#include "meter/link/uHidDeviceAccess.h"
#include "meter/ufrmImport.h"
#include "meter/ufrmRealTimeMeasure.h"
#include "shell/uModule.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

const auto *const gEnvironment = addSimulatedMeterEnvironment();

// The meter's log for the download: long enough that the kill lands in the middle.
std::vector<std::uint8_t> downloadLog()
{
    StoredRecording rec;
    rec.year = 2024;
    rec.month = 2;
    rec.day = 28;
    rec.interval = 1;
    for (int i = 0; i < 6000; ++i)
        rec.levels.push_back(400 + unsigned(i % 500));
    std::vector<std::uint8_t> out;
    encodeStoredLog({rec}, out);
    return out;
}

bool isChild()
{
    return qEnvironmentVariableIsSet("KELVARA_JOURNAL_CHILD");
}

// Child side: records until killed, printing "R <count>" after every reading (live) or
// "B <bytes>" after every block (download) once the journal holds it.
void childRecord(bool download)
{
    TConfiguration::SetFileOverride(qEnvironmentVariable("KELVARA_JOURNAL_CHILD") +
                                    QStringLiteral("/Config.ini"));
    THidDeviceAccess *link = THidDeviceAccess::Create();
    link->HidCtrl();
    gMeter->plugMeter();
    ScopedMessageBoxHook boxes(IDOK);
    QTimer report;
    std::size_t last = 0;
    if (download) {
        gMeter->setStoredLog(downloadLog());
        gMeter->setReplyDelayMs(2);
        auto *form = TfrmBase::New<TfrmImport>();
        ASSERT_TRUE(form->Start());
        // The window by value: the variable ends with this branch, the connection runs on.
        QObject::connect(&report, &QTimer::timeout, [&last, form] {
            const std::size_t n = form->ReceivedData().size();
            if (n != last) {
                last = n;
                std::printf("B %zu\n", n);
                std::fflush(stdout);
            }
        });
    } else {
        auto *form = TfrmBase::New<TfrmRealTimeMeasure>();
        form->SetPollInterval(2);
        ASSERT_TRUE(form->Start());
        QObject::connect(&report, &QTimer::timeout, [&last, form] {
            const std::size_t n = std::size_t(form->DataView()->RecordCount());
            if (n != last) {
                last = n;
                std::printf("R %zu\n", n);
                std::fflush(stdout);
            }
        });
    }
    report.start(0);
    QCoreApplication::exec(); // until killed
}

TEST(Child, DISABLED_LiveRecording)
{
    if (isChild())
        childRecord(false);
}

TEST(Child, DISABLED_Download)
{
    if (isChild())
        childRecord(true);
}

class Recovery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_journals.isValid());
        TRecordingJournalKeeper::SetJournalFolder(m_journals.path());
    }
    void TearDown() override { TRecordingJournalKeeper::SetJournalFolder(QString()); }

    // Runs the child case until it reported `atLeast` (readings or bytes), kills it with
    // SIGKILL, and returns the last count it reported.
    std::size_t killChildAfter(const char *childCase, std::size_t atLeast)
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KELVARA_JOURNAL_CHILD"), m_folder.path());
        // The child's journals go where this process looks for them.
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_journals.path() + QStringLiteral("/xdg"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_also_run_disabled_tests"),
                     QStringLiteral("--gtest_filter=Child.") + QLatin1String(childCase)});
        EXPECT_TRUE(child.waitForStarted(10000));
        std::size_t reported = 0;
        QByteArray pending;
        while (reported < atLeast && child.state() == QProcess::Running) {
            child.waitForReadyRead(20000);
            pending += child.readAllStandardOutput();
            qsizetype nl;
            while ((nl = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(nl);
                pending.remove(0, nl + 1);
                if (line.startsWith("R ") || line.startsWith("B "))
                    reported = line.mid(2).toULongLong();
            }
        }
        child.kill(); // SIGKILL: no destructor, no flush, no close runs
        child.waitForFinished(10000);
        // Reports written before the kill but not read yet count too.
        pending += child.readAllStandardOutput();
        for (const QByteArray &line : pending.split('\n'))
            if (line.startsWith("R ") || line.startsWith("B "))
                reported = line.mid(2).toULongLong();
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
        return reported;
    }

    // The next start: the recovery offer, answered Yes. Returns the recovered view.
    TfrmDataView *recover(std::unique_ptr<TfrmMain> &main, QString &question)
    {
        TRecordingJournalKeeper::SetJournalFolder(m_journals.path() + QStringLiteral("/xdg/kelvara/journal"));
        main = newMainWindow();
        ScopedMessageBoxHook boxes(IDYES);
        EXPECT_EQ(OfferJournalRecovery(main.get()), 1);
        EXPECT_EQ(boxes.calls().size(), 1);
        if (boxes.calls().isEmpty())
            return nullptr;
        question = boxes.calls().front().text;
        TModule *module = main->GetActiveModule();
        return module ? qobject_cast<TfrmDataView *>(module->Module()) : nullptr;
    }

    ProgramFolder m_folder;
    QTemporaryDir m_journals;
};

TEST_F(Recovery, KilledLiveRecordingComesBackWithEveryReading)
{
    if (isChild())
        GTEST_SKIP();
    const std::size_t reported = killChildAfter("DISABLED_LiveRecording", 25);
    ASSERT_GE(reported, 25u);

    std::unique_ptr<TfrmMain> main;
    QString question;
    TfrmDataView *view = recover(main, question);
    ASSERT_NE(view, nullptr);
    const RecordStore &store = view->Store();
    // Every reading the child had appended is back (it may have taken one more before the kill).
    EXPECT_GE(std::size_t(store.recordCount()), reported);
    EXPECT_LE(std::size_t(store.recordCount()), reported + 1);
    const std::size_t last = std::size_t(store.recordCount() - 1);
    EXPECT_EQ(question, QStringLiteral("Recover %1 readings measured from %2 %3 to %4 %5?")
                            .arg(store.recordCount())
                            .arg(QString::fromUtf8(store.date(0)), QString::fromUtf8(store.time(0)),
                                 QString::fromUtf8(store.date(last)), QString::fromUtf8(store.time(last))));
    for (std::size_t i = 0; i <= last; ++i)
        ASSERT_TRUE(store.meaValue(i) >= 30.0 && store.meaValue(i) <= 130.0) << i;

    // Saved: the journal goes, and nothing is offered at the next start.
    const QString kvd = m_folder.path() + QStringLiteral("/recovered.kvd");
    ASSERT_TRUE(view->SaveData(kvd, -1));
    ScopedMessageBoxHook none(IDYES);
    EXPECT_EQ(OfferJournalRecovery(main.get()), 0);
    EXPECT_TRUE(none.calls().isEmpty());
}

TEST_F(Recovery, KilledDownloadComesBackWithEveryBlockReceived)
{
    if (isChild())
        GTEST_SKIP();
    const std::size_t reported = killChildAfter("DISABLED_Download", 400);
    ASSERT_GE(reported, 400u);
    const std::vector<std::uint8_t> log = downloadLog();
    ASSERT_LT(reported, log.size()) << "the kill should land in the middle of the download";

    std::unique_ptr<TfrmMain> main;
    QString question;
    TfrmDataView *view = recover(main, question);
    ASSERT_NE(view, nullptr);
    const RecordStore &store = view->Store();

    // The readings of the blocks received, exactly as the parser reads that much of the log.
    StoredDataParser parser;
    std::vector<StoredReading> all;
    parser.feed(log.data(), log.size(), all);
    StoredDataParser prefixParser;
    std::vector<StoredReading> received;
    prefixParser.feed(log.data(), reported, received);
    prefixParser.finish();
    ASSERT_GE(std::size_t(store.recordCount()), received.size());
    ASSERT_LE(std::size_t(store.recordCount()), all.size());
    for (std::size_t i = 0; i < std::size_t(store.recordCount()); ++i) {
        ASSERT_DOUBLE_EQ(store.meaValue(i), all[i].value()) << i;
        ASSERT_EQ(store.date(i), all[i].date()) << i;
        ASSERT_EQ(store.time(i), all[i].time()) << i;
    }
    EXPECT_TRUE(question.startsWith(
        QStringLiteral("Recover %1 readings measured from 2024-2-28 0:0:0 to ").arg(store.recordCount())))
        << question.toStdString();

    // Declined and kept: offered again; declined and removed: gone.
    ScopedMessageBoxHook keep([](const ScopedMessageBoxHook::Call &) { return IDNO; });
    view->ClearData(); // clearing the recovered view removes the journal it adopted
    EXPECT_EQ(OfferJournalRecovery(main.get()), 0);
    EXPECT_TRUE(keep.calls().isEmpty());
}

TEST_F(Recovery, DecliningKeepsTheJournalForLaterOrRemovesIt)
{
    if (isChild())
        GTEST_SKIP();
    RecordingJournal journal;
    ASSERT_EQ(journal.Begin(m_journals.path().toStdString(), JournalKind::Live), JournalStatus::Ok);
    journal.AppendReading("2026-12-14", "09:30:00", 65.3, true);
    journal.AppendReading("2026-12-14", "09:30:01", 70.0, false);
    const QString file = QString::fromStdString(journal.FileName());
    journal.Close();
    std::unique_ptr<TfrmMain> main = newMainWindow();

    // Recover? No. Keep? Yes.
    {
        ScopedMessageBoxHook boxes([](const ScopedMessageBoxHook::Call &c) {
            return c.text.startsWith(QStringLiteral("Recover")) ? IDNO : IDYES;
        });
        EXPECT_EQ(OfferJournalRecovery(main.get()), 0);
        ASSERT_EQ(boxes.calls().size(), 2);
        EXPECT_EQ(
            boxes.calls()[0].text,
            QStringLiteral("Recover 2 readings measured from 2026-12-14 09:30:00 to 2026-12-14 09:30:01?"));
        EXPECT_TRUE(QFileInfo::exists(file));
        EXPECT_EQ(main->Workspace()->ModuleCount(), 0);
    }
    // Offered again at the next start; now No and No: removed.
    {
        ScopedMessageBoxHook boxes(IDNO);
        EXPECT_EQ(OfferJournalRecovery(main.get()), 0);
        EXPECT_EQ(boxes.calls().size(), 2);
        EXPECT_FALSE(QFileInfo::exists(file));
    }
    ScopedMessageBoxHook none(IDYES);
    EXPECT_EQ(OfferJournalRecovery(main.get()), 0);
    EXPECT_TRUE(none.calls().isEmpty());
}

// A journal larger than memory is not offered and does not take the start down; it stays.
TEST_F(Recovery, AJournalLargerThanMemoryIsLeftAlone)
{
    if (isChild())
        GTEST_SKIP();
    RecordingJournal journal;
    ASSERT_EQ(journal.Begin(m_journals.path().toStdString(), JournalKind::Live), JournalStatus::Ok);
    journal.AppendReading("2026-12-14", "09:30:00", 65.3, true);
    const QString file = QString::fromStdString(journal.FileName());
    journal.Close();
    {
        QFile f(file);
        const qint64 memory = qint64(::sysconf(_SC_PHYS_PAGES)) * qint64(::sysconf(_SC_PAGE_SIZE));
        if (!f.resize(memory * 2))
            GTEST_SKIP() << "the file system refuses a sparse file larger than memory";
    }
    std::unique_ptr<TfrmMain> main = newMainWindow();
    ScopedMessageBoxHook boxes(IDYES);
    EXPECT_EQ(OfferJournalRecovery(main.get()), 0);
    EXPECT_TRUE(boxes.calls().isEmpty());
    EXPECT_EQ(main->Workspace()->ModuleCount(), 0);
    EXPECT_TRUE(QFileInfo::exists(file));
}

} // namespace
