// A save while a recording keeps appending to the same view: the file holds the readings
// present when the save began, every reading that arrived while it was written stays unsaved
// and in the crash journal, and a close that saved asks again about those. Tried with the
// meter on this PC (the simulated meter polled as fast as it answers) and with a source that
// is sent its readings at full rate (a remote meter: readings on every turn of the event
// loop), each through the module's Save, Close -> Yes and Exit -> Yes. The disk is made slow
// through the long operation's pump seam: every pump of the save waits until more readings
// have arrived, as a slow write would let them.
#include "common/SimulatedMeterEnvironment.h"
#include "shell/ShellTestSupport.h"

#include "core/MeasurementFile.h"
#include "core/RecordStore.h"
#include "core/RecordingJournal.h"
#include "dataview/RecordingJournalKeeper.h"
#include "dataview/ufrmDataView.h"
#include "forms/FileDialogs.h"
#include "forms/LongOperation.h"
#include "link/SimulatedMeter.h"
#include "link/uHidDeviceAccess.h"
#include "meter/ufrmRealTimeMeasure.h"
#include "shell/uModule.h"
#include "sources/LevelSource.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <string>
#include <vector>

namespace {

const auto *const gEnvironment = addSimulatedMeterEnvironment({.privateConfig = true, .pointDecimal = true});

// A meter elsewhere at full rate: a burst of readings on every turn of the event loop.
class FullRateSource : public LevelSource
{
public:
    FullRateSource()
    {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            for (int i = 0; i < 8; ++i) {
                const unsigned level = 400 + unsigned(m_sent++ % 600);
                const std::uint8_t data[8] = {std::uint8_t(level >> 8), std::uint8_t(level & 0xFF), 0x40};
                emit reading(*decodeLevelReply(data, 8), QDateTime::currentDateTimeUtc());
            }
        });
    }
    LevelSourceStart start() override
    {
        m_timer.start();
        return {};
    }
    void stop() override { m_timer.stop(); }
    bool isRunning() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    unsigned m_sent = 0;
};

enum class Source { LocalMeter, RemoteFullRate };
enum class Command { Save, CloseYes, ExitYes };

struct Reading
{
    std::string date, time;
    double value;
    bool operator==(const Reading &) const = default;
};
void PrintTo(const Reading &r, std::ostream *os)
{
    *os << r.date << ' ' << r.time << ' ' << r.value;
}

class SaveSeams : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_journals.isValid());
        TRecordingJournalKeeper::SetJournalFolder(m_journals.path());
        m_link = THidDeviceAccess::Create();
        m_link->HidCtrl();
        gMeter->unplugAll();
        gMeter->plugMeter();
        gMeter->setAnswering(true);
        HidDeviceBusy = false;
    }
    void TearDown() override
    {
        TRecordingJournalKeeper::SetJournalFolder(QString());
        m_link->Free();
    }

    std::vector<Reading> journalled() const
    {
        std::vector<Reading> out;
        for (const QString &name :
             QDir(m_journals.path()).entryList({QStringLiteral("*.kvj")}, QDir::Files)) {
            JournalContents contents;
            EXPECT_EQ(ReadJournal(QFile::encodeName(m_journals.filePath(name)).toStdString(), contents),
                      JournalStatus::Ok);
            for (const JournalReading &r : contents.Readings)
                out.push_back({r.Date, r.Time, r.MeaValue});
        }
        return out;
    }

    static std::vector<Reading> rows(const RecordStore &store, std::size_t from, std::size_t to)
    {
        std::vector<Reading> out;
        for (std::size_t i = from; i < to; ++i)
            out.push_back({std::string(store.date(i)), std::string(store.time(i)), store.meaValue(i)});
        return out;
    }

    ProgramFolder m_folder;
    QTemporaryDir m_journals;
    THidDeviceAccess *m_link = nullptr;
};

TEST_F(SaveSeams, ReadingsArrivingDuringASaveStayUnsavedJournalledAndAskedAbout)
{
    const QString file = m_folder.path() + QStringLiteral("/live.kvd");
    for (Source source : {Source::LocalMeter, Source::RemoteFullRate}) {
        for (Command command : {Command::Save, Command::CloseYes, Command::ExitYes}) {
            SCOPED_TRACE(testing::Message() << "source " << int(source) << " command " << int(command));
            QFile::remove(file);
            for (const QString &f : QDir(m_journals.path()).entryList(QDir::Files))
                QFile::remove(m_journals.filePath(f));

            std::unique_ptr<TfrmMain> window = newMainWindow();
            TModule *module = window->OpenModule(QStringLiteral("actRealTimeMeasure"),
                                                 QStringLiteral("TfrmRealTimeMeasure"), {}, 0);
            ASSERT_NE(module, nullptr);
            QPointer<TfrmRealTimeMeasure> live = qobject_cast<TfrmRealTimeMeasure *>(module->Module());
            ASSERT_NE(live, nullptr);
            if (source == Source::RemoteFullRate)
                live->SetLevelSource(std::make_unique<FullRateSource>());
            else
                live->SetPollInterval(1);
            ASSERT_TRUE(live->Start());
            TfrmDataView *view = live->DataView();
            ASSERT_TRUE(QTest::qWaitFor([&] { return view->RecordCount() >= 20; }, 10000));

            // The slow disk: each pump of the save lets at least three more readings in.
            const LongOperation::PumpHook previous = LongOperation::SetPumpHook([view](QWidget *w) {
                if (w != view)
                    return;
                const int before = view->RecordCount();
                EXPECT_TRUE(QTest::qWaitFor([&] { return view->RecordCount() >= before + 3; }, 10000));
            });
            QStringList questions;
            ScopedMessageBoxHook boxes([&](const ScopedMessageBoxHook::Call &call) {
                questions << call.text;
                // Yes the first time; Cancel when asked again after the save.
                return questions.size() == 1 ? IDYES : IDCANCEL;
            });
            ScopedFileDialogHook dialog(QStringList{file});
            const int before = view->RecordCount();
            switch (command) {
            case Command::Save:
                EXPECT_EQ(qobject_cast<TfrmBaseDataView *>(module->Module())->SaveData(), file);
                break;
            case Command::CloseYes:
                window->Action("actClose")->trigger();
                break;
            case Command::ExitYes:
                EXPECT_FALSE(window->close());
                break;
            }
            LongOperation::SetPumpHook(previous);
            ASSERT_TRUE(live) << "the window closed although readings are unsaved";
            live->Stop();
            QCoreApplication::processEvents();

            RecordStore saved;
            const MeasurementFileReadResult read =
                readMeasurementFile(QFile::encodeName(file).toStdString(), saved);
            ASSERT_EQ(read.status, MeasurementFileStatus::Ok);
            const std::size_t written = std::size_t(saved.recordCount());
            const std::size_t total = std::size_t(view->RecordCount());
            EXPECT_GE(written, std::size_t(before));
            ASSERT_GT(total, written) << "no reading arrived while the file was written";
            // The file: the first readings of the view, exactly.
            EXPECT_EQ(rows(saved, 0, written), rows(view->Store(), 0, written));
            // The rest: unsaved, and in the crash journal, each once.
            EXPECT_TRUE(view->HasUnsavedReadings());
            EXPECT_EQ(journalled(), rows(view->Store(), written, total));
            // Asked again after the save (Close, Exit), saying what happened.
            if (command == Command::Save) {
                EXPECT_TRUE(questions.isEmpty());
            } else {
                ASSERT_EQ(questions.size(), 2);
                EXPECT_TRUE(questions[1].contains(QStringLiteral("arrived while the file was written")))
                    << questions[1].toStdString();
                EXPECT_TRUE(questions[1].contains(QStringLiteral("not been saved")));
            }

            // Saved again, now idle (replacing the file): everything is in the file and the
            // journal is gone.
            ScopedMessageBoxHook replace(IDYES);
            EXPECT_EQ(qobject_cast<TfrmBaseDataView *>(module->Module())->SaveData(), file);
            EXPECT_FALSE(view->HasUnsavedReadings());
            EXPECT_TRUE(journalled().empty());
            EXPECT_TRUE(QDir(m_journals.path()).entryList(QDir::Files).isEmpty());
        }
    }
}

} // namespace
