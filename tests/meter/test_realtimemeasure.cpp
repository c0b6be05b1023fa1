#include "common/EventWaits.h"
#include "common/SimulatedMeterEnvironment.h"
#include "core/RecordStore.h"
#include "core/RecordingJournal.h"
#include "dataview/DataChart.h"
#include "dataview/LEDFontNum.h"
#include "dataview/RecordingJournalKeeper.h"
#include "dataview/ufrmDataView.h"
#include "forms/uPublic.h"
#include "link/SimulatedMeter.h"
#include "link/uHidDeviceAccess.h"
#include "meter/AlarmSound.h"
#include "meter/JournalBanner.h"
#include "meter/ufrmConfig.h"
#include "meter/ufrmRealTimeMeasure.h"
#include "settings/uIniResource.h"
#include "settings/uOption.h"
#include "sources/LevelSource.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <new>
#include <stdexcept>

namespace {

const auto *const gEnvironment = addSimulatedMeterEnvironment({.privateConfig = true, .pointDecimal = true});

class RealTimeMeasure : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_link = THidDeviceAccess::Create();
        m_link->HidCtrl();
        ASSERT_NE(gMeter, nullptr);
        gMeter->unplugAll();
        m_meterPath = gMeter->plugMeter();
        gMeter->setAnswering(true);
        gMeter->setReplyDataSize(64);
        gMeter->clearWrittenReports();
        HidDeviceBusy = false;

        TOption *option = TOption::Create();
        option->SetLowdBAlarm(30);
        option->SetHighdBAlarm(45);
        option->SetAlarmSound(true);
        option->Free();

        m_form.reset(TfrmBase::New<TfrmRealTimeMeasure>());
        m_form->SetPollInterval(2);
        m_form->SetAlarmSoundPlayer(&m_sounds);
        m_form->resize(900, 600);
    }

    void TearDown() override
    {
        m_form.reset();
        EXPECT_FALSE(HidDeviceBusy);
        m_link->Free();
    }

    int records() { return m_form->DataView()->RecordCount(); }

    // Starts with the meter answering `level` and `mode`, waits for the first reading and stops.
    void measureOne(unsigned level, std::uint8_t mode)
    {
        gMeter->setLevelScript({level});
        gMeter->setModeByte(mode);
        const int before = records();
        ASSERT_TRUE(m_form->Start());
        ASSERT_TRUE(QTest::qWaitFor([&] { return records() > before; }, 2000));
        m_form->Stop();
        QCoreApplication::processEvents();
    }

    static bool shown(QWidget *w) { return !w->isHidden(); }

    THidDeviceAccess *m_link = nullptr;
    QString m_meterPath;
    RecordingAlarmPlayer m_sounds;
    ScopedMessageBoxHook m_boxes;
    std::unique_ptr<TfrmRealTimeMeasure> m_form;
};

TEST_F(RealTimeMeasure, ShowsAndRecordsEachReading)
{
    struct Case
    {
        unsigned level;
        std::uint8_t mode;
        const char *led;
        bool fast, max;
        const char *weight, *low, *high;
        bool under, over;
        int ticks;
        QStringList sounds;
    } cases[] = {
        // The rules are tested in test_livedisplay.cpp; these show that each part reaches the window.
        {653, 0x54, "65.3", true, false, "C", "80", "130", true, false, 1, {kHighAlarmSound}},
        {1523, 0x40, "140.0", true, false, "A", "30", "130", false, true, 50, {kHighAlarmSound}},
        {555, 0x21, "55.5", false, true, "A", "30", "80", false, false, 26, {kHighAlarmSound}},
        {400, 0x27, "40.0", false, true, "A", "--", "--", false, false, 0, {}},
    };
    int row = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        m_sounds.requests.clear();
        measureOne(c.level, c.mode);
        EXPECT_EQ(m_form->ledNum1()->Text(), QLatin1String(c.led));
        EXPECT_EQ(m_form->lblValue()->text(), QLatin1String(c.led));
        EXPECT_EQ(shown(m_form->lblFast()), c.fast);
        EXPECT_EQ(shown(m_form->lblSlow()), !c.fast);
        EXPECT_EQ(shown(m_form->lblMax()), c.max);
        EXPECT_EQ(m_form->lblWeight()->text(), QLatin1String(c.weight));
        EXPECT_EQ(m_form->ledNum2()->Text(), QLatin1String(c.low));
        EXPECT_EQ(m_form->ledNum3()->Text(), QLatin1String(c.high));
        EXPECT_EQ(shown(m_form->lblUnder()), c.under);
        EXPECT_EQ(shown(m_form->lblOver()), c.over);
        EXPECT_EQ(m_form->imgLED()->LitTicks(), c.ticks);
        EXPECT_EQ(m_sounds.requests.mid(0, 1), c.sounds);

        // Every reading of the run was recorded; the first one is checked in full.
        const RecordStore &store = m_form->DataView()->Store();
        ASSERT_GT(store.recordCount(), row);
        EXPECT_DOUBLE_EQ(store.meaValue(size_t(row)), std::min(c.level, 1400u) / 10.0);
        EXPECT_EQ(store.weight(size_t(row)), c.weight[0] == 'C' ? "C" : "A");
        row = store.recordCount();
    }
    // The data view keeps every reading across the start and stop cycles.
    EXPECT_EQ(m_form->DataView()->Store().groupCount(), 1);
    EXPECT_TRUE(m_boxes.calls().isEmpty());
}

// A meter elsewhere, as the window sees it: readings handed over by the test.
class HandedSource : public LevelSource
{
public:
    LevelSourceStart start() override
    {
        m_running = true;
        return {};
    }
    void stop() override { m_running = false; }
    bool isRunning() const override { return m_running; }
    QString sourceKey() const override
    {
        return QStringLiteral("mqtt://broker:1883/kelvara/plant/door/state");
    }
    QString sourceName() const override { return QStringLiteral("plant/door"); }
    void hand(unsigned level)
    {
        emit reading(LevelReply{.level = level, .modeByte = 0x40, .mode = decodeModeByte(0x40)},
                     QDateTime::currentDateTimeUtc());
    }

private:
    bool m_running = false;
};

// Two meters' readings never share a group: each switch of source opens a group named after the
// meter, and the figures shown are those of one group unless the user asks for more.
TEST_F(RealTimeMeasure, EachSourceRecordsIntoAGroupOfItsOwn)
{
    measureOne(650, 0x40); // the meter on this PC
    auto owned = std::make_unique<HandedSource>();
    HandedSource *remote = owned.get();
    m_form->SetLevelSource(std::move(owned));
    ASSERT_TRUE(m_form->Start());
    remote->hand(800);
    remote->hand(820);
    m_form->Stop();
    m_form->SetLevelSource(nullptr); // back to the meter on this PC
    measureOne(600, 0x40);

    TfrmDataView *view = m_form->DataView();
    const RecordStore &store = view->Store();
    ASSERT_EQ(store.groupCount(), 3);
    EXPECT_EQ(store.groupRows(1).size(), 2u);
    for (uint32_t row : store.groupRows(1))
        EXPECT_GE(store.meaValue(row), 80.0) << "only the remote meter's readings";
    for (int g : {0, 2})
        for (uint32_t row : store.groupRows(g))
            EXPECT_LT(store.meaValue(row), 70.0) << "only the local meter's readings";
    EXPECT_EQ(view->ChartView()->LegendNames(),
              (QStringList{"Local meter", "Remote meter plant/door", "Local meter"}));

    view->RefreshAfterAppends(); // the newest reading becomes the current record
    auto *panel = view->findChild<AnalysisPanel *>();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->scope(), StatisticsScope::SelectedGroup);
    const Analysis shown = view->Statistics(panel->scope());
    ASSERT_TRUE(shown.a);
    EXPECT_EQ(shown.a->readings, store.groupRows(2).size());
    EXPECT_DOUBLE_EQ(*shown.a->lmax, 60.0);
}

TEST_F(RealTimeMeasure, LocalDecimalSeparatorReachesDisplayAndRecord)
{
    TPublicHelper::setLocalSeparators(QStringLiteral(","), QStringLiteral("."));
    measureOne(653, 0x54);
    TPublicHelper::setLocalSeparators(QStringLiteral("."), QStringLiteral(","));
    EXPECT_EQ(m_form->lblValue()->text(), QStringLiteral("65,3"));
    EXPECT_DOUBLE_EQ(m_form->DataView()->Store().meaValue(0), 65.3);
}

TEST_F(RealTimeMeasure, AlarmsFollowTheOptions)
{
    TOption *option = TOption::Create();
    option->SetAlarmSound(false);
    measureOne(900, 0x00);
    measureOne(100, 0x00);
    EXPECT_TRUE(m_sounds.requests.isEmpty());

    // A new band takes effect with the next reading; each reading outside it asks again.
    option->SetAlarmSound(true);
    option->SetLowdBAlarm(50);
    option->SetHighdBAlarm(60);
    gMeter->setLevelScript({499, 601, 550, 700});
    const int before = records();
    ASSERT_TRUE(m_form->Start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return records() >= before + 8; }, 3000));
    m_form->Stop();
    option->Free();
    ASSERT_GE(m_sounds.requests.size(), 6);
    EXPECT_EQ(m_sounds.requests.mid(0, 3), (QStringList{kLowAlarmSound, kHighAlarmSound, kHighAlarmSound}));
}

TEST_F(RealTimeMeasure, ShortRepliesChangeNothing)
{
    measureOne(653, 0x54);
    const int before = records();
    gMeter->setReplyDataSize(7);
    gMeter->setLevelScript({900});
    gMeter->setModeByte(0x00);
    const qsizetype writes = gMeter->writtenReports().size();
    ASSERT_TRUE(m_form->Start());
    // Twenty polls out: the replies to all but the last one have been handled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gMeter->writtenReports().size() > writes + 20; }, 2000));
    m_form->Stop();
    EXPECT_EQ(records(), before);
    EXPECT_EQ(m_form->ledNum1()->Text(), QStringLiteral("65.3"));
    EXPECT_EQ(m_form->lblWeight()->text(), QStringLiteral("C"));
}

TEST_F(RealTimeMeasure, StartRefusedWithoutMeterOrWhileBusy)
{
    struct Case
    {
        bool plugged;
        bool busy;
        const char *message;
    } cases[] = {
        {false, false, "Kelvara is disconnected."},
        {true, true, "Kelvara is busy, it is used by another window."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        gMeter->unplugAll();
        if (c.plugged)
            gMeter->plugMeter();
        HidDeviceBusy = c.busy;
        const int boxes = int(m_boxes.calls().size());
        EXPECT_FALSE(m_form->Start());
        EXPECT_FALSE(m_form->Measuring());
        ASSERT_EQ(m_boxes.calls().size(), boxes + 1);
        EXPECT_EQ(m_boxes.calls().last().text, QLatin1String(c.message));
        EXPECT_EQ(m_boxes.calls().last().flags, MB_ICONERROR);
        m_form->ActionList1Update();
        EXPECT_TRUE(m_form->actStart()->isVisible());
        EXPECT_FALSE(m_form->actStop()->isVisible());
        EXPECT_EQ(HidDeviceBusy, c.busy); // a refused start leaves another window's flag alone
        HidDeviceBusy = false;
    }
}

TEST_F(RealTimeMeasure, StartAndStopHoldAndReleaseTheLink)
{
    ASSERT_TRUE(m_form->Start());
    EXPECT_TRUE(m_form->Start()); // already measuring
    EXPECT_TRUE(HidDeviceBusy);
    EXPECT_TRUE(m_form->Measuring() && m_form->Connected() && m_form->Busy());
    m_form->ActionList1Update();
    EXPECT_FALSE(m_form->actStart()->isVisible());
    EXPECT_TRUE(m_form->actStop()->isVisible());
    EXPECT_FALSE(m_form->actSave()->isEnabled());

    // Saving and clearing are refused while measuring, with the warning.
    EXPECT_TRUE(m_form->CheckBusy());
    ASSERT_EQ(m_boxes.calls().size(), 1);
    EXPECT_EQ(m_boxes.calls()[0].text, QStringLiteral("Read time measure is runing, operate fail!"));
    EXPECT_EQ(m_boxes.calls()[0].flags, MB_ICONWARNING);

    ASSERT_TRUE(QTest::qWaitFor([&] { return records() > 0; }, 2000));
    m_form->actStop()->trigger();
    EXPECT_FALSE(HidDeviceBusy);
    EXPECT_FALSE(static_cast<bool>(m_link->OnReadData()));
    EXPECT_FALSE(m_form->CheckBusy());
    m_form->ActionList1Update();
    EXPECT_TRUE(m_form->actSave()->isEnabled());
    EXPECT_TRUE(m_form->actClear()->isEnabled());

    {
        // The readings were never saved: Clear asks first; No clears them without saving.
        ScopedMessageBoxHook discard(IDNO);
        m_form->actClear()->trigger();
        ASSERT_EQ(discard.calls().size(), 1);
        EXPECT_EQ(discard.calls()[0].flags, MB_YESNOCANCEL | MB_ICONQUESTION);
    }
    EXPECT_TRUE(m_form->IsEmpty());
    EXPECT_FALSE(m_form->actSave()->isEnabled());
}

TEST_F(RealTimeMeasure, DestroyingAnIdleWindowLeavesAnotherWindowsExchangeAlone)
{
    bool otherListenerCalled = false;
    HidDeviceBusy = true; // held by, say, an import
    m_link->SetOnReadData([&](THidDeviceAccess *) { otherListenerCalled = true; });
    m_form.reset();
    EXPECT_TRUE(HidDeviceBusy);
    ASSERT_TRUE(static_cast<bool>(m_link->OnReadData()));
    m_link->OnReadData()(m_link);
    EXPECT_TRUE(otherListenerCalled);
    m_link->SetOnReadData(nullptr);
    HidDeviceBusy = false;

    // A measuring window gives both back when destroyed.
    m_form.reset(TfrmBase::New<TfrmRealTimeMeasure>());
    m_form->SetPollInterval(2);
    ASSERT_TRUE(m_form->Start());
    m_form.reset();
    EXPECT_FALSE(HidDeviceBusy);
    EXPECT_FALSE(static_cast<bool>(m_link->OnReadData()));
}

TEST_F(RealTimeMeasure, SurvivesUnplugAndSilenceAndResumes)
{
    gMeter->setLevelScript({700});
    gMeter->setModeByte(0x40);
    ASSERT_TRUE(m_form->Start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return records() > 0; }, 2000));

    // Unplugged: polling goes on, writes fail silently, the last reading stays.
    gMeter->unplug(m_meterPath);
    QCoreApplication::processEvents();
    const int afterUnplug = records();
    ASSERT_TRUE(waitForTimerTicks(2, 20)); // polls without a meter
    EXPECT_TRUE(m_form->Measuring());
    EXPECT_EQ(records(), afterUnplug);
    EXPECT_EQ(m_form->ledNum1()->Text(), QStringLiteral("70.0"));

    // Plugged in again: readings resume without any action.
    gMeter->setLevelScript({720});
    m_meterPath = gMeter->plugMeter();
    ASSERT_TRUE(QTest::qWaitFor([&] { return records() > afterUnplug; }, 2000));
    EXPECT_EQ(m_form->ledNum1()->Text(), QStringLiteral("72.0"));

    // A meter that stops answering: requests go out, nothing arrives, nothing changes.
    gMeter->setAnswering(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gMeter->pendingReplies() == 0; }, 60000)); // the last replies
    const int silent = records();
    const qsizetype writes = gMeter->writtenReports().size();
    ASSERT_TRUE(waitForTimerTicks(2, 20)); // polls that get no answer
    EXPECT_EQ(records(), silent);
    EXPECT_GT(gMeter->writtenReports().size(), writes);
    EXPECT_EQ(m_form->ledNum1()->Text(), QStringLiteral("72.0"));
    m_form->Stop();
    EXPECT_TRUE(m_boxes.calls().isEmpty());
}

// A reading that cannot be recorded (out of memory after days of recording, or any other
// exception) must not end the program: measuring stops, the readings so far stay in the view
// and in the crash journal, the user is told once, and measuring can start again.
TEST_F(RealTimeMeasure, AReadingThatCannotBeRecordedStopsMeasuringAndKeepsTheReadings)
{
    struct Case
    {
        const char *name;
        std::function<void()> fail;
        const char *message;
    } cases[] = {
        {"out of memory", [] { throw std::bad_alloc(); },
         "Measuring stopped: there is not enough memory to record more readings. The readings recorded "
         "so far are kept; save them now."},
        {"other exception", [] { throw std::runtime_error("disk on fire"); },
         "Measuring stopped: a reading could not be recorded (disk on fire). The readings recorded so far "
         "are kept; save them now."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir journals;
        ASSERT_TRUE(journals.isValid());
        TRecordingJournalKeeper::SetJournalFolder(journals.path());
        m_form.reset(TfrmBase::New<TfrmRealTimeMeasure>());
        m_form->SetPollInterval(2);
        m_form->SetAlarmSoundPlayer(&m_sounds);
        const int boxes = int(m_boxes.calls().size());

        int appends = 0;
        const auto previous = TfrmRealTimeMeasure::SetAppendHook([&] {
            if (++appends == 4)
                c.fail();
        });
        gMeter->setLevelScript({700});
        gMeter->setModeByte(0x40);
        ASSERT_TRUE(m_form->Start());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m_form->Measuring(); }, 2000));
        TfrmRealTimeMeasure::SetAppendHook(previous);

        EXPECT_EQ(records(), 3);
        EXPECT_FALSE(HidDeviceBusy) << "the meter is given back";
        EXPECT_TRUE(shown(m_form->btnStart()));
        ASSERT_EQ(m_boxes.calls().size(), boxes + 1);
        EXPECT_EQ(m_boxes.calls().last().text, QLatin1String(c.message));
        EXPECT_EQ(m_boxes.calls().last().flags, MB_ICONERROR);
        const QStringList files = QDir(journals.path()).entryList({QStringLiteral("*.kvj")}, QDir::Files);
        ASSERT_EQ(files.size(), 1);
        JournalContents journal;
        ASSERT_EQ(ReadJournal(QDir(journals.path()).filePath(files[0]).toStdString(), journal),
                  JournalStatus::Ok);
        EXPECT_EQ(journal.Readings.size(), 3u);

        // Nothing is broken: measuring starts again and records on.
        ASSERT_TRUE(m_form->Start());
        ASSERT_TRUE(QTest::qWaitFor([&] { return records() > 3; }, 2000));
        m_form->Stop();
        EXPECT_EQ(m_boxes.calls().size(), boxes + 1);
        m_form->DataView()->ClearData(); // no unsaved-readings question at the end
        m_form.reset();
        TRecordingJournalKeeper::SetJournalFolder(QString());
    }
}

// A journal that cannot be written (its folder cannot be made: a file stands in its place) is
// told once in a band with the reason, never in a box; measuring and recording go on, and once
// the folder can be made a retry journals every reading and the band says so.
TEST_F(RealTimeMeasure, AJournalThatCannotBeWrittenIsToldInTheBandAndResumes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString blocker = dir.filePath(QStringLiteral("journal"));
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    TRecordingJournalKeeper::SetJournalFolder(blocker + QStringLiteral("/sub"));
    gMeter->setLevelScript({653});
    ASSERT_TRUE(m_form->Start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return records() >= 1; }, 2000));
    auto *keeper = m_form->DataView()->findChild<TRecordingJournalKeeper *>();
    ASSERT_NE(keeper, nullptr);
    QSignalSpy failed(keeper, &TRecordingJournalKeeper::JournalFailed);
    const int first = records();
    ASSERT_TRUE(QTest::qWaitFor([&] { return records() >= first + 5; }, 2000));
    EXPECT_EQ(failed.count(), 0) << "told once, at the first reading";

    TJournalBanner *band = RecordingJournalBanner(m_form.get());
    ASSERT_NE(band, nullptr);
    EXPECT_EQ(band->CurrentState(), TJournalBanner::State::Failing);
    EXPECT_TRUE(band->isVisibleTo(m_form.get()));
    EXPECT_TRUE(band->text().contains(QStringLiteral("crash journal cannot be written")))
        << band->text().toStdString();
    EXPECT_TRUE(band->text().contains(QStringLiteral("Not a directory"))) << band->text().toStdString();
    EXPECT_TRUE(m_boxes.calls().isEmpty());
    // The advice is what can be done now: Save is disabled while measuring, enabled once stopped.
    EXPECT_TRUE(
        band->text().endsWith(QStringLiteral("Stop measuring, then save the readings to keep them safe.")))
        << band->text().toStdString();
    m_form->Stop();
    m_form->ActionList1Update();
    ASSERT_TRUE(m_form->actSave()->isEnabled());
    EXPECT_TRUE(band->text().endsWith(QStringLiteral(" Save the readings to keep them safe.")))
        << band->text().toStdString();
    ASSERT_TRUE(m_form->Start());
    m_form->ActionList1Update();
    EXPECT_TRUE(
        band->text().endsWith(QStringLiteral("Stop measuring, then save the readings to keep them safe.")));

    ASSERT_TRUE(QFile::remove(blocker));
    keeper->Retry();
    EXPECT_EQ(band->CurrentState(), TJournalBanner::State::Resumed);
    EXPECT_TRUE(band->text().contains(QStringLiteral("written again"))) << band->text().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return records() >= first + 8; }, 2000));
    m_form->Stop();
    QCoreApplication::processEvents();

    // Every reading, those of the failure included, is in the journal now.
    const QStringList files =
        QDir(blocker + QStringLiteral("/sub")).entryList({QStringLiteral("*.kvj")}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    JournalContents journal;
    ASSERT_EQ(
        ReadJournal(QFile::encodeName(blocker + QStringLiteral("/sub/") + files[0]).toStdString(), journal),
        JournalStatus::Ok);
    EXPECT_EQ(journal.Readings.size(), std::size_t(records()));
    TRecordingJournalKeeper::SetJournalFolder(QString());
}

TEST_F(RealTimeMeasure, FullScreenModeAndBack)
{
    m_form->show();
    measureOne(653, 0x54);
    m_form->imgFullScreenClick();
    EXPECT_TRUE(m_form->FullScreen());
    EXPECT_FALSE(m_form->DataView()->isVisible());
    EXPECT_FALSE(m_form->pnlBottom()->isVisible());
    EXPECT_EQ(m_form->lblValue()->text(), QStringLiteral("65.3"));
    // Centred in the blue panel.
    const QWidget *panel = m_form->pnlFullScreenLED();
    EXPECT_NEAR(m_form->lblValue()->geometry().center().x(), panel->width() / 2, 1);

    // Readings still arrive and are shown in large digits.
    measureOne(712, 0x54);
    EXPECT_EQ(m_form->lblValue()->text(), QStringLiteral("71.2"));
    m_form->imgZoomOutClick();
    EXPECT_FALSE(m_form->FullScreen());
    EXPECT_TRUE(m_form->DataView()->isVisible());
    EXPECT_TRUE(m_form->pnlBottom()->isVisible());
    EXPECT_TRUE(m_form->pnlLED()->isVisible());
}

// The configuration dialog sets the meter; the next reading shows the new settings. While
// measuring, the dialog saves but refuses to send.
TEST_F(RealTimeMeasure, ConfigurationReachesTheMeterAndTheDisplay)
{
    gMeter->setLevelScript({700});
    gMeter->setModeByte(0x00);
    std::unique_ptr<TfrmConfig> config(TfrmBase::New<TfrmConfig>());
    config->cboMeasurementRange()->setCurrentIndex(3); // "60-110"
    config->rgSampleSpeed()->Button(0)->click();       // Fast
    config->rgWeight()->Button(1)->click();            // C
    config->chkMAXWorkMode()->setChecked(true);
    config->btnSaveClick();
    EXPECT_EQ(gMeter->modeByte(), 0x73);

    measureOne(700, gMeter->modeByte());
    EXPECT_EQ(m_form->ledNum2()->Text(), QStringLiteral("60"));
    EXPECT_EQ(m_form->ledNum3()->Text(), QStringLiteral("110"));
    EXPECT_TRUE(shown(m_form->lblFast()) && shown(m_form->lblMax()));
    EXPECT_EQ(m_form->lblWeight()->text(), QStringLiteral("C"));
    EXPECT_EQ(m_form->imgLED()->LitTicks(), 10);

    ASSERT_TRUE(m_form->Start());
    config->cboMeasurementRange()->setCurrentIndex(0);
    config->btnSaveClick();
    EXPECT_EQ(gMeter->modeByte(), 0x73);
    ASSERT_EQ(m_boxes.calls().size(), 1);
    EXPECT_EQ(m_boxes.calls()[0].text, QStringLiteral("Kelvara is busy, it is used by another window."));
    EXPECT_TRUE(HidDeviceBusy && m_form->Measuring());
    m_form->Stop();
}

// Before the first reading the display shows what the stored options set on the meter,
// with no UNDER, OVER or MAX mark.
TEST_F(RealTimeMeasure, IdleDisplayFollowsTheStoredOptions)
{
    struct Case
    {
        bool fast, aWeighting;
        int range;
        const char *weight, *low, *high;
    } cases[] = {
        {true, true, 3, "A", "60", "110"},
        {false, false, 0, "C", "30", "130"},
        {true, false, 99, "C", "30", "130"}, // no such range: the design-time bounds stay
    };
    TOption *option = TOption::Create();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.range);
        option->SetSampleSpeed(c.fast);
        option->SetWeight(c.aWeighting);
        option->SetMeasurementRange(c.range);
        std::unique_ptr<TfrmRealTimeMeasure> form(TfrmBase::New<TfrmRealTimeMeasure>());
        form->show();
        EXPECT_FALSE(form->lblUnder()->isVisible());
        EXPECT_FALSE(form->lblOver()->isVisible());
        EXPECT_FALSE(form->lblMax()->isVisible());
        EXPECT_EQ(form->lblFast()->isVisible(), c.fast);
        EXPECT_EQ(form->lblSlow()->isVisible(), !c.fast);
        EXPECT_EQ(form->lblWeight()->text(), QLatin1String(c.weight));
        EXPECT_EQ(form->ledNum2()->Text(), QLatin1String(c.low));
        EXPECT_EQ(form->ledNum3()->Text(), QLatin1String(c.high));
        EXPECT_EQ(form->ledNum1()->Text(), QStringLiteral("0.0"));
        EXPECT_EQ(form->imgLED()->LitTicks(), 0);
    }
    option->SetSampleSpeed(false);
    option->SetWeight(true);
    option->SetMeasurementRange(0);
    option->Free();
}

// Every text label of the LED panel is as wide as its text in its current font, and the gauge
// arc leaves the captions and bound digits above it untouched, for any panel font and size.
TEST_F(RealTimeMeasure, LabelsFitTheirTextAndStayClearOfTheArc)
{
    struct Case
    {
        int fontPixels;
        QSize window;
    } cases[] = {{0, {900, 600}}, {20, {900, 600}}, {0, {1920, 1080}}, {24, {1920, 1080}}};
    m_form->show();
    measureOne(1203, 0x40); // FAST
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fontPixels);
        QFont font = m_form->pnlLED()->parentWidget()->font();
        if (c.fontPixels > 0)
            font.setPixelSize(c.fontPixels);
        m_form->pnlLED()->setFont(font);
        m_form->resize(c.window);
        for (bool fast : {true, false}) {
            measureOne(1203, fast ? 0x40 : 0x00);
            const QImage &canvas = m_form->imgLED()->Canvas();
            ASSERT_EQ(canvas.size(), m_form->pnlLED()->size());
            // The arc is drawn somewhere, but not under these.
            int drawn = 0;
            for (int y = 0; y < canvas.height(); ++y)
                for (int x = 0; x < canvas.width(); ++x)
                    drawn += qAlpha(canvas.pixel(x, y)) > 0;
            EXPECT_GT(drawn, 500);
            const QList<QWidget *> above = {m_form->lblFast(), m_form->lblSlow(), m_form->lblUnder(),
                                            m_form->lblOver(), m_form->ledNum2(), m_form->ledNum3()};
            for (QWidget *w : above) {
                SCOPED_TRACE(w->objectName().toStdString());
                const QRect r = w->geometry() & canvas.rect();
                for (int y = r.top(); y <= r.bottom(); ++y)
                    for (int x = r.left(); x <= r.right(); ++x)
                        ASSERT_EQ(qAlpha(canvas.pixel(x, y)), 0) << x << "," << y;
            }
        }
        for (QLabel *label : m_form->pnlLED()->findChildren<QLabel *>()) {
            if (label->text().isEmpty())
                continue; // the full-screen switch is a picture
            SCOPED_TRACE(label->objectName().toStdString());
            EXPECT_GE(label->width(), QFontMetrics(label->font()).horizontalAdvance(label->text()));
            EXPECT_GE(label->height(), QFontMetrics(label->font()).height());
        }
        // The red boxes do not cover the bound digits below them.
        EXPECT_FALSE(m_form->lblUnder()->geometry().intersects(m_form->ledNum2()->geometry()));
        EXPECT_FALSE(m_form->lblOver()->geometry().intersects(m_form->ledNum3()->geometry()));
    }
}

// A language chosen while the window is open translates the window and its embedded data
// view, and the labels take the width of their translated texts.
TEST_F(RealTimeMeasure, LanguageSwitchReachesTheEmbeddedDataView)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("lang.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[TfrmRealTimeMeasure]\nactStart.Caption=Messung starten\n"
               "lblUnder.Caption=UNTERSCHREITUNG\nimgFullScreen.Hint=Vollbild\n"
               "[TfrmDataView]\nactZoomIn.Caption=Vergr\xc3\xb6\xc3\x9f"
               "ern\n");
    file.close();
    m_form->show();
    QAction *zoomIn = m_form->DataView()->findChild<QAction *>(QStringLiteral("actZoomIn"));
    ASSERT_NE(zoomIn, nullptr);
    ASSERT_EQ(zoomIn->text(), QStringLiteral("Zoom In"));

    LanguageResource()->setFileName(file.fileName());
    m_form->LoadLanguage();
    const QString zoomInText = zoomIn->text();
    const QString startText = m_form->actStart()->text();
    const QString fullScreenHint =
        m_form->pnlLED()->findChild<QLabel *>(QStringLiteral("imgFullScreen"))->toolTip();
    QLabel *under = m_form->lblUnder();
    const int underWidth = under->width();
    const int advance = QFontMetrics(under->font()).horizontalAdvance(under->text());
    LanguageResource()->setFileName(QString());

    EXPECT_EQ(startText, QStringLiteral("Messung starten"));
    EXPECT_EQ(zoomInText, QStringLiteral("Vergrößern"));
    // The LED panel lives inside the data view, yet takes this window's texts.
    EXPECT_EQ(under->text(), QStringLiteral("UNTERSCHREITUNG"));
    EXPECT_EQ(fullScreenHint, QStringLiteral("Vollbild"));
    EXPECT_GE(underWidth, advance);
}

// The full-screen icons speak the window's language: English built in, the language file's
// texts otherwise (they showed Chinese tooltips in English).
TEST_F(RealTimeMeasure, FullScreenIconTooltipsFollowTheLanguage)
{
    struct Row
    {
        const char *languageFile; // nullptr: English
        const char *fullScreen;
        const char *restore;
    };
    const Row rows[] = {
        {nullptr, "Full screen", "Restore"},
        {"chinese", "\u653e\u5927\u81f3\u5168\u5c4f", "\u8fd8\u539f"},
        {"taiwan", "\u653e\u5927\u81f3\u5168\u87a2\u5e55", "\u9084\u539f"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.languageFile ? row.languageFile : "English");
        if (row.languageFile)
            LanguageResource()->setFileName(QStringLiteral(KELVARA_SOURCE_DIR "/resources/language/") +
                                            QLatin1String(row.languageFile) + QStringLiteral(".ini"));
        std::unique_ptr<TfrmRealTimeMeasure> form(TfrmBase::New<TfrmRealTimeMeasure>());
        const auto *fullScreen = form->findChild<QLabel *>(QStringLiteral("imgFullScreen"));
        const auto *restore = form->findChild<QLabel *>(QStringLiteral("imgZoomOut"));
        LanguageResource()->setFileName(QString());
        ASSERT_TRUE(fullScreen && restore);
        EXPECT_EQ(fullScreen->toolTip(), QString::fromUtf8(row.fullScreen));
        EXPECT_EQ(restore->toolTip(), QString::fromUtf8(row.restore));
    }
}

} // namespace
