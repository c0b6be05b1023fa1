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
#include "dataview/DataChart.h"
#include "dataview/RecordingJournalKeeper.h"
#include "dataview/ufrmDataView.h"
#include "link/SimulatedMeter.h"
#include "link/uHidDeviceAccess.h"
#include "meter/JournalBanner.h"
#include "meter/ufrmImport.h"
#include "meter/ufrmRealTimeMeasure.h"
#include "shell/uModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/resource.h>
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

void say(const QByteArray &line)
{
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

// Child side: records live with a journal that can hold only a few dozen readings (no file
// may grow beyond 2 KiB, as on a full disk). Reports "R <count>" after every reading,
// "F <journalled> <reason>" when the journal failed (every reading before the failing one
// was journalled) and "BAND <text>" once the window shows the band.
void childRecordOnFullDisk()
{
    std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
    const rlimit limit{2048, 2048};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    TConfiguration::SetFileOverride(qEnvironmentVariable("KELVARA_JOURNAL_CHILD") + QStringLiteral("/Config.ini"));
    THidDeviceAccess *link = THidDeviceAccess::Create();
    link->HidCtrl();
    gMeter->plugMeter();
    ScopedMessageBoxHook boxes(IDOK);
    auto *form = TfrmBase::New<TfrmRealTimeMeasure>();
    form->SetPollInterval(2);
    ASSERT_TRUE(form->Start());
    QTimer report;
    std::size_t last = 0;
    bool watching = false;
    bool bandTold = false;
    QObject::connect(&report, &QTimer::timeout, [&, form] {
        TfrmDataView *view = form->DataView();
        const std::size_t n = std::size_t(view->RecordCount());
        if (n != last) {
            last = n;
            say("R " + QByteArray::number(qulonglong(n)));
        }
        auto *keeper = view->findChild<TRecordingJournalKeeper *>();
        if (keeper && !watching) {
            watching = true;
            QObject::connect(keeper, &TRecordingJournalKeeper::JournalFailed, [view](const QString &reason) {
                say("F " + QByteArray::number(view->RecordCount() - 1) + ' ' + reason.toUtf8());
            });
        }
        TJournalBanner *band = RecordingJournalBanner(form);
        if (!bandTold && band && band->isVisibleTo(form) && band->CurrentState() == TJournalBanner::State::Failing) {
            bandTold = true;
            say("BAND " + band->text().toUtf8());
        }
    });
    report.start(0);
    QCoreApplication::exec(); // until killed
}

// Child side, one instance of the program starting on the journal folder. "recover": answers
// Yes to every recovery question, says "RECOVERED <n>", then records live ("R <count>")
// until killed. "offer": answers No to every question (which deletes what it is offered),
// says "OFFERED <questions>" and ends.
void childInstance(const QString &mode)
{
    TConfiguration::SetFileOverride(qEnvironmentVariable("KELVARA_JOURNAL_CHILD") + QStringLiteral("/Config.ini"));
    std::unique_ptr<TfrmMain> main = newMainWindow();
    if (mode == QStringLiteral("offer")) {
        ScopedMessageBoxHook boxes(IDNO);
        OfferJournalRecovery(main.get());
        say("OFFERED " + QByteArray::number(boxes.calls().size()));
        return;
    }
    {
        ScopedMessageBoxHook boxes(IDYES);
        say("RECOVERED " + QByteArray::number(OfferJournalRecovery(main.get())));
    }
    THidDeviceAccess *link = THidDeviceAccess::Create();
    link->HidCtrl();
    gMeter->plugMeter();
    ScopedMessageBoxHook boxes(IDOK);
    auto *form = TfrmBase::New<TfrmRealTimeMeasure>();
    form->SetPollInterval(2);
    ASSERT_TRUE(form->Start());
    QTimer report;
    std::size_t last = 0;
    QObject::connect(&report, &QTimer::timeout, [&last, form] {
        const std::size_t n = std::size_t(form->DataView()->RecordCount());
        if (n != last) {
            last = n;
            say("R " + QByteArray::number(qulonglong(n)));
        }
    });
    report.start(0);
    QCoreApplication::exec(); // until killed
}

TEST(Child, DISABLED_LiveOnFullDisk)
{
    if (isChild())
        childRecordOnFullDisk();
}

TEST(Child, DISABLED_Instance)
{
    if (isChild())
        childInstance(qEnvironmentVariable("KELVARA_INSTANCE"));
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

    // Starts a child case with its journals where this process looks for them.
    void startChild(QProcess &child, const char *childCase, const QString &instance = QString())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KELVARA_JOURNAL_CHILD"), m_folder.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_journals.path() + QStringLiteral("/xdg"));
        if (!instance.isEmpty())
            env.insert(QStringLiteral("KELVARA_INSTANCE"), instance);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_also_run_disabled_tests"),
                     QStringLiteral("--gtest_filter=Child.") + QLatin1String(childCase)});
        EXPECT_TRUE(child.waitForStarted(10000));
    }

    // Reads the child's report lines (handing each to `line`) until `line` returns true or
    // the child ends. True when it returned true.
    static bool readChildUntil(QProcess &child, const std::function<bool(const QByteArray &)> &line)
    {
        QByteArray pending;
        for (;;) {
            qsizetype nl;
            while ((nl = pending.indexOf('\n')) >= 0) {
                const QByteArray one = pending.left(nl);
                pending.remove(0, nl + 1);
                if (line(one))
                    return true;
            }
            if (child.state() != QProcess::Running && child.bytesAvailable() == 0)
                return false;
            child.waitForReadyRead(20000);
            pending += child.readAllStandardOutput();
        }
    }

    QString journalFolder() const { return m_journals.path() + QStringLiteral("/xdg/kelvara/journal"); }

    // Runs the child case until it reported `atLeast` (readings or bytes), kills it with
    // SIGKILL, and returns the last count it reported.
    std::size_t killChildAfter(const char *childCase, std::size_t atLeast)
    {
        QProcess child;
        startChild(child, childCase);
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
    // Named for what they are: recovered, with the recording's start; counted as one group.
    EXPECT_EQ(view->ChartView()->LegendNames(), QStringList{QStringLiteral("Recovered readings of %1 %2")
                                                   .arg(QString::fromUtf8(store.date(0)),
                                                        QString::fromUtf8(store.time(0)))});
    auto *fileCount = view->findChild<QLineEdit *>(QStringLiteral("edtFileCount"));
    ASSERT_NE(fileCount, nullptr);
    EXPECT_EQ(fileCount->text(), QStringLiteral("1"));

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

// A full disk under a recording: the window shows the band with the reason, readings go on
// into memory, and after a kill the next start brings back every reading journalled before
// the failure.
TEST_F(Recovery, FullDiskShowsTheBandKeepsRecordingAndRecoversWhatWasJournalled)
{
    if (isChild())
        GTEST_SKIP();
    QProcess child;
    startChild(child, "DISABLED_LiveOnFullDisk");
    std::size_t journalled = 0, failedAt = 0, recorded = 0;
    QByteArray band, reason;
    ASSERT_TRUE(readChildUntil(child, [&](const QByteArray &line) {
        if (line.startsWith("F ")) {
            const QList<QByteArray> parts = line.split(' ');
            journalled = parts.value(1).toULongLong();
            failedAt = recorded;
            reason = line.mid(2 + parts.value(1).size() + 1);
        } else if (line.startsWith("BAND ")) {
            band = line.mid(5);
        } else if (line.startsWith("R ")) {
            recorded = line.mid(2).toULongLong();
        }
        // Recording goes on in memory well past the failure.
        return !band.isEmpty() && journalled > 0 && recorded >= failedAt + 20;
    })) << "the child ended before its journal failed";
    child.kill();
    child.waitForFinished(10000);

    EXPECT_TRUE(reason.contains("File too large")) << reason.toStdString();
    EXPECT_TRUE(band.contains("crash journal cannot be written")) << band.toStdString();
    EXPECT_TRUE(band.contains(reason)) << band.toStdString();
    // A 2 KiB journal holds some dozens of readings.
    EXPECT_GT(journalled, 20u);
    EXPECT_LT(journalled, 100u);

    std::unique_ptr<TfrmMain> main;
    QString question;
    TfrmDataView *view = recover(main, question);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::size_t(view->RecordCount()), journalled);
}

// Two instances of the program on one journal folder: the one that runs holds the journal it
// recovered and the one it records into; a second one starting meanwhile is offered neither
// (and so deletes neither on No). Once the first is killed, both are offered.
TEST_F(Recovery, TwoInstancesNeverTakeEachOthersJournals)
{
    if (isChild())
        GTEST_SKIP();
    {
        RecordingJournal dead;
        ASSERT_EQ(dead.Begin(journalFolder().toStdString(), JournalKind::Live), JournalStatus::Ok);
        dead.AppendReading("2026-12-14", "09:30:00", 65.3, true);
        dead.AppendReading("2026-12-14", "09:30:01", 70.0, false);
    }
    QProcess first;
    startChild(first, "DISABLED_Instance", QStringLiteral("recover"));
    std::size_t recovered = 0, recorded = 0;
    ASSERT_TRUE(readChildUntil(first, [&](const QByteArray &line) {
        if (line.startsWith("RECOVERED "))
            recovered = line.mid(10).toULongLong();
        else if (line.startsWith("R "))
            recorded = line.mid(2).toULongLong();
        return recorded >= 5;
    }));
    EXPECT_EQ(recovered, 1u);
    const QStringList held = QDir(journalFolder()).entryList({QStringLiteral("*.kvj")}, QDir::Files);
    EXPECT_EQ(held.size(), 2); // the recovered one and the live one

    QProcess second;
    startChild(second, "DISABLED_Instance", QStringLiteral("offer"));
    std::size_t offered = 99;
    EXPECT_TRUE(readChildUntil(second, [&](const QByteArray &line) {
        if (line.startsWith("OFFERED "))
            offered = line.mid(8).toULongLong();
        return line.startsWith("OFFERED ");
    }));
    second.waitForFinished(20000);
    EXPECT_EQ(offered, 0u);
    EXPECT_EQ(QDir(journalFolder()).entryList({QStringLiteral("*.kvj")}, QDir::Files), held);

    first.kill();
    first.waitForFinished(10000);
    std::unique_ptr<TfrmMain> main = newMainWindow();
    TRecordingJournalKeeper::SetJournalFolder(journalFolder());
    ScopedMessageBoxHook boxes(IDYES);
    EXPECT_EQ(OfferJournalRecovery(main.get()), 2);
    ASSERT_EQ(boxes.calls().size(), 2);
    EXPECT_TRUE(boxes.calls()[0].text.startsWith(QStringLiteral("Recover 2 readings")) ||
                boxes.calls()[1].text.startsWith(QStringLiteral("Recover 2 readings")));
}

} // namespace
