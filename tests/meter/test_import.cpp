#include "common/EventWaits.h"
#include "common/SimulatedMeterEnvironment.h"
#include "core/MeterProtocol.h"
#include "core/RecordStore.h"
#include "core/StoredDataParser.h"
#include "dataview/DataViewProbe.h"
#include "dataview/RecordTableModel.h"
#include "dataview/ufrmDataView.h"
#include "forms/LongOperation.h"
#include "forms/uPublic.h"
#include "link/MeterDownload.h"
#include "link/SimulatedMeter.h"
#include "link/uHidDeviceAccess.h"
#include "meter/ufrmImport.h"
#include "meter/ufrmRealTimeMeasure.h"
#include "settings/uOption.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const auto *const gEnvironment = addSimulatedMeterEnvironment({.privateConfig = true, .pointDecimal = true});

// The stream of the meter's documentation: one header (2018-3-7 14:30:00, every 2 s, A) and
// one pair (65.0, 70.2), then end markers; two blocks.
const std::vector<std::uint8_t> kExampleStream = {0xFD, 0x00, 0x00, 0x30, 0x14, 0x07, 0x03, 0x18,
                                                  0x02, 0x51, 0x45, 0x7C, 0xFF, 0xFF, 0xFF, 0xFF};

// A log of `pairs` reading pairs in one A-weighted recording, levels 40.0 dB upwards.
std::vector<std::uint8_t> logOf(int pairs)
{
    StoredRecording rec;
    rec.year = 2024;
    rec.month = 2;
    rec.day = 28;
    rec.interval = 1;
    for (int i = 0; i < 2 * pairs; ++i)
        rec.levels.push_back(400 + unsigned(i % 500));
    std::vector<std::uint8_t> out;
    EXPECT_EQ(encodeStoredLog({rec}, out), StoredLogStatus::Ok);
    return out;
}

// Runs the event loop until pred holds (true) or timeoutMs passes (false). Unlike
// QTest::qWaitFor it does not sleep between turns, so a download runs at the pace of the
// event loop, as in the program.
template <class Pred> bool waitFor(Pred pred, int timeoutMs)
{
    if (pred())
        return true;
    QEventLoop loop;
    QTimer poll, deadline;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pred())
            loop.quit();
    });
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(1);
    deadline.setSingleShot(true);
    deadline.start(timeoutMs);
    loop.exec();
    return pred();
}

class Import : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_link = THidDeviceAccess::Create();
        m_link->HidCtrl();
        ASSERT_NE(gMeter, nullptr);
        gMeter->unplugAll();
        gMeter->plugMeter();
        gMeter->setAnswering(true);
        gMeter->setRefuseImport(false);
        gMeter->setSilentAfterBlocks(-1);
        gMeter->setUnplugAfterBlocks(-1);
        gMeter->setReplyDelayMs(0);
        gMeter->setReplyDataSize(64);
        gMeter->clearWrittenReports();
        HidDeviceBusy = false;

        m_form.reset(TfrmBase::New<TfrmImport>());
        m_form->SetIdleInterval(10);
        m_form->resize(900, 600);
        QObject::connect(m_form.get(), &TfrmImport::OperatePromptShown,
                         [this](const QString &text) { m_prompts << text; });
    }

    void TearDown() override
    {
        m_form.reset();
        EXPECT_FALSE(HidDeviceBusy);
        EXPECT_FALSE(m_link->OnReadData());
        m_link->Free();
    }

    // Starts an import of `log` and waits until its parse has ended.
    void importLog(const std::vector<std::uint8_t> &log)
    {
        gMeter->setStoredLog(log);
        ASSERT_TRUE(m_form->Start());
        ASSERT_TRUE(waitFor([&] { return m_form->Importing(); }, 2000));
        ASSERT_TRUE(waitFor([&] { return !m_form->Importing() && !m_form->Parsing(); }, 20000));
    }

    const RecordStore &store() { return m_form->DataView()->Store(); }
    QStringList commandsWritten() const
    {
        QStringList names;
        for (const QByteArray &r : gMeter->writtenReports())
            names << (std::uint8_t(r[1]) == 0xB5   ? "ImportRequest"
                      : std::uint8_t(r[1]) == 0xC4 ? "ReadBlock"
                                                   : "?");
        return names;
    }

    THidDeviceAccess *m_link = nullptr;
    ScopedMessageBoxHook m_boxes;
    std::unique_ptr<TfrmImport> m_form;
    QStringList m_prompts;
};

TEST_F(Import, BlocksAreCountedAndTheDownloadEndsAfterFourSilentTicks)
{
    // The meter answers slower than the prompt's refresh interval (~50 ms), so every count is
    // shown; the log of 4 pairs ends inside the third block.
    gMeter->setReplyDelayMs(70);
    m_form->SetIdleInterval(30); // two silent ticks between blocks, not four
    auto *idleTimer = m_form->findChild<QTimer *>(QStringLiteral("IdleTimer"));
    ASSERT_NE(idleTimer, nullptr);
    QSignalSpy ticks(idleTimer, &QTimer::timeout);
    qsizetype ticksAtLastBlock = -1, ticksAtParse = -1;
    bool busyWhileFetching = false, startEnabledWhileFetching = true;
    QObject::connect(m_form.get(), &TfrmImport::OperatePromptShown, [&](const QString &text) {
        if (text == QLatin1String("Importing data...3")) {
            ticksAtLastBlock = ticks.size();
            busyWhileFetching = m_form->Busy() && m_form->Connected();
            startEnabledWhileFetching = m_form->actStart()->isEnabled();
        }
        if (text == QLatin1String("Start parse data..."))
            ticksAtParse = ticks.size();
    });

    const std::vector<std::uint8_t> log = logOf(4);
    ASSERT_EQ(log.size(), 24u);
    importLog(log);

    EXPECT_EQ(m_prompts,
              QStringList({"Kelvara ready to import data...", "Start import data...", "Importing data...1",
                           "Importing data...2", "Importing data...3", "Start parse data..."}));
    EXPECT_EQ(ticksAtParse - ticksAtLastBlock, 4) << "the download ends at the fourth silent tick";
    EXPECT_TRUE(busyWhileFetching);
    EXPECT_FALSE(startEnabledWhileFetching);
    EXPECT_EQ(commandsWritten(),
              QStringList({"ImportRequest", "ReadBlock", "ReadBlock", "ReadBlock", "ReadBlock"}));

    EXPECT_EQ(m_form->LastDownload().ending, DownloadEnding::Complete);
    EXPECT_EQ(m_form->ReceivedData().size(), 24u);
    EXPECT_EQ(m_form->LastParse().status, StoredDataStatus::EndMarker);
    EXPECT_EQ(store().recordCount(), 8);
    EXPECT_TRUE(m_form->lblOperatePrompt()->isHidden());
    EXPECT_TRUE(ProgressBar(m_form->DataView())->isHidden());
    EXPECT_TRUE(m_boxes.calls().isEmpty());
    m_form->ActionList1Update();
    EXPECT_TRUE(m_form->actStart()->isEnabled());
    EXPECT_TRUE(m_form->actSave()->isEnabled());
}

// Every way a download can end, as the user sees it: the records kept, the box shown, and
// the meter given back in each case.
TEST_F(Import, DownloadEndingsAreToldTruthfully)
{
    struct Case
    {
        const char *name;
        std::function<void()> meter;
        DownloadEnding ending;
        int records;
        QString box; // "" : none
        unsigned flags;
    } cases[] = {
        {"complete", [] {}, DownloadEnding::Complete, 16, "", 0},
        {"unplugged after 3 blocks", [] { gMeter->setUnplugAfterBlocks(3); }, DownloadEnding::MeterRemoved,
         10,
         "The download was cut short: the meter was unplugged. 3 blocks arrived; the readings in them are "
         "shown.",
         MB_ICONWARNING},
        {"silent after 3 blocks", [] { gMeter->setSilentAfterBlocks(3); }, DownloadEnding::MeterSilent, 10,
         "The download was cut short: the meter stopped answering before the end of its log. 3 blocks "
         "arrived; "
         "the readings in them are shown.",
         MB_ICONWARNING},
        {"never accepts", [] { gMeter->setAnswering(false); }, DownloadEnding::NeverAccepted, 0,
         "The meter did not answer the download request within 1 seconds; nothing was downloaded. Check that "
         "the meter is switched on and not measuring, then try again.",
         MB_ICONWARNING},
        {"refuses", [] { gMeter->setRefuseImport(true); }, DownloadEnding::Refused, 0, "SPL Unit Failed.",
         MB_ICONERROR},
        // A meter that keeps sending: the download stops at the largest log there can be
        // (three blocks here) and keeps what arrived.
        {"more than any log",
         [this] {
             MeterDownload *download = m_form->findChild<MeterDownload *>();
             MeterDownload::Limits limits = download->limits();
             limits.maxStreamBytes = 3 * MeterProtocol::DataBlockSize;
             download->setLimits(limits);
         },
         DownloadEnding::TooLong, 10,
         "The download was cut short: the meter sent more than any meter log can be. 3 blocks arrived; the "
         "readings in them are shown.",
         MB_ICONWARNING},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gMeter->unplugAll();
        gMeter->plugMeter();
        gMeter->setAnswering(true);
        gMeter->setRefuseImport(false);
        gMeter->setSilentAfterBlocks(-1);
        gMeter->setUnplugAfterBlocks(-1);
        gMeter->setStoredLog(logOf(8)); // 9 + 24 + 1 bytes: five blocks
        MeterDownload::Limits limits = m_form->findChild<MeterDownload *>()->limits();
        limits.maxStreamBytes = inputSizeLimit(InputKind::MeterStream);
        m_form->findChild<MeterDownload *>()->setLimits(limits);
        c.meter();
        m_form->DataView()->ClearData();
        m_form->SetHandshakeLimit(40);
        ScopedMessageBoxHook boxes;
        QSignalSpy finished(m_form->findChild<MeterDownload *>(), &MeterDownload::finished);
        ASSERT_TRUE(m_form->Start());
        ASSERT_TRUE(finished.wait(5000));
        ASSERT_TRUE(waitFor([&] { return !m_form->Parsing(); }, 5000));
        QCoreApplication::processEvents();

        EXPECT_EQ(m_form->LastDownload().ending, c.ending);
        EXPECT_EQ(store().recordCount(), c.records);
        if (c.box.isEmpty()) {
            EXPECT_TRUE(boxes.calls().isEmpty());
        } else {
            ASSERT_EQ(boxes.calls().size(), 1);
            EXPECT_EQ(boxes.calls()[0].text, c.box);
            EXPECT_EQ(boxes.calls()[0].flags, c.flags);
        }
        EXPECT_FALSE(HidDeviceBusy);
        EXPECT_FALSE(m_link->OnReadData());
        m_form->ActionList1Update();
        EXPECT_TRUE(m_form->actStart()->isEnabled());
    }
}

TEST_F(Import, ExampleStreamGivesTwoDatedRecords)
{
    importLog(kExampleStream);

    ASSERT_EQ(store().recordCount(), 2);
    EXPECT_EQ(store().record(0), (MeasurementRecord{1, 65.0, "A", "14:30:0", "2018-3-7", 0}));
    EXPECT_EQ(store().record(1), (MeasurementRecord{2, 70.2, "A", "14:30:2", "2018-3-7", 0}));
    EXPECT_EQ(m_form->LastParse().status, StoredDataStatus::EndMarker);
    EXPECT_TRUE(m_boxes.calls().isEmpty());
    EXPECT_FALSE(m_form->IsEmpty());
    // The grid shows them too (on the data view's next refresh).
    m_form->DataView()->RefreshAfterAppends();
    EXPECT_EQ(Model(m_form->DataView())->rowCount(), 2);
}

TEST_F(Import, TwoImportsAppendInOrder)
{
    importLog(kExampleStream);
    gMeter->clearWrittenReports();
    m_prompts.clear();
    importLog(logOf(2));

    ASSERT_EQ(store().recordCount(), 6);
    EXPECT_EQ(store().record(1).Time, "14:30:2");
    for (int row = 2; row < 6; ++row) {
        const MeasurementRecord r = store().record(std::size_t(row));
        EXPECT_EQ(r.RecNo, row + 1);
        EXPECT_EQ(r.Date, "2024-2-28");
        EXPECT_EQ(r.Time, "0:0:" + std::to_string(row - 2));
        EXPECT_EQ(r.DataGroupIndex, 0);
    }
    EXPECT_EQ(m_prompts.first(), "Kelvara ready to import data...");
}

TEST_F(Import, RefusalShowsFailureAndReleasesTheMeter)
{
    gMeter->setRefuseImport(true);
    QString promptDuringBox;
    bool promptShownDuringBox = false;
    ScopedMessageBoxHook boxes([&](const ScopedMessageBoxHook::Call &) {
        promptDuringBox = m_form->lblOperatePrompt()->text();
        promptShownDuringBox = !m_form->lblOperatePrompt()->isHidden();
        return IDOK;
    });

    ASSERT_TRUE(m_form->Start());
    EXPECT_TRUE(HidDeviceBusy) << "held while waiting for the answer";
    ASSERT_TRUE(waitFor([&] { return !boxes.calls().isEmpty(); }, 2000));
    ASSERT_TRUE(waitFor([&] { return !m_form->Importing() && !HidDeviceBusy; }, 60000));
    ASSERT_TRUE(waitForTimerTicks(10, 5)); // idle intervals after the refusal: no second box

    ASSERT_EQ(boxes.calls().size(), 1);
    EXPECT_EQ(boxes.calls()[0].text, "SPL Unit Failed.");
    EXPECT_EQ(boxes.calls()[0].flags, MB_ICONERROR);
    EXPECT_EQ(promptDuringBox, "SPL Unit Failed.");
    EXPECT_TRUE(promptShownDuringBox);
    EXPECT_TRUE(m_form->lblOperatePrompt()->isHidden());
    EXPECT_FALSE(m_form->Importing());
    EXPECT_FALSE(HidDeviceBusy);
    EXPECT_TRUE(m_form->IsEmpty());
    EXPECT_EQ(commandsWritten(), QStringList({"ImportRequest"}));
}

TEST_F(Import, FirstBlockEndMarkerAddsNothing)
{
    importLog(std::vector<std::uint8_t>(8, 0xFF));

    EXPECT_TRUE(m_form->IsEmpty());
    EXPECT_EQ(m_prompts.last(), "Start parse data...");
    EXPECT_TRUE(m_form->lblOperatePrompt()->isHidden());
    EXPECT_EQ(m_form->LastParse().bytesParsed, 1u);
    EXPECT_TRUE(m_boxes.calls().isEmpty());
}

TEST_F(Import, StreamProblemsAreReportedInOneBoxAndEarlierRecordsStay)
{
    // Header of 2018-3-7 14:30:00, A, every 2 s; a header of 31 April; a pair 65.0/70.2.
    const std::vector<std::uint8_t> header = {0xFD, 0x00, 0x00, 0x30, 0x14, 0x07, 0x03, 0x18, 0x02};
    const std::vector<std::uint8_t> april31 = {0xFD, 0x00, 0x00, 0x00, 0x00, 0x31, 0x04, 0x18, 0x01};
    const std::vector<std::uint8_t> pair = {0x51, 0x45, 0x7C};
    auto join = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
        std::vector<std::uint8_t> s;
        for (const auto &p : parts)
            s.insert(s.end(), p.begin(), p.end());
        s.push_back(0xFF);
        while (s.size() % 8)
            s.push_back(0xFF);
        return s;
    };
    struct Case
    {
        const char *name;
        std::vector<std::uint8_t> stream;
        int records;
        std::vector<QString> phrases; // each must appear in the one message box
    } cases[] = {
        {"pair before the first header",
         join({pair, header, pair}),
         4,
         {"2 readings came before the first date and time"}},
        {"header that is no calendar date",
         join({header, pair, pair, april31, pair}),
         4,
         {"at byte 15", "4 readings were kept"}},
        {"both",
         join({pair, april31, pair}),
         2,
         {"2 readings came before", "at byte 3", "2 readings were kept"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedMessageBoxHook boxes;
        m_form->DataView()->ClearData();
        importLog(c.stream);
        EXPECT_EQ(store().recordCount(), c.records);
        ASSERT_EQ(boxes.calls().size(), 1);
        EXPECT_EQ(boxes.calls()[0].flags, MB_ICONWARNING);
        for (const QString &phrase : c.phrases)
            EXPECT_TRUE(boxes.calls()[0].text.contains(phrase)) << boxes.calls()[0].text.toStdString();
    }
    // Undated readings keep their place with empty date and time.
    EXPECT_EQ(store().record(0).Date, "");
}

TEST_F(Import, StartRefusedWhenMeterAbsentOrBusy)
{
    struct Case
    {
        const char *name;
        bool plugged;
        bool busy;
        const char *message;
    } cases[] = {
        {"absent", false, false, "Kelvara is disconnected."},
        {"busy", true, true, "Kelvara is busy, it is used by another window."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gMeter->unplugAll();
        if (c.plugged)
            gMeter->plugMeter();
        HidDeviceBusy = c.busy;
        gMeter->clearWrittenReports();
        ScopedMessageBoxHook boxes;
        EXPECT_FALSE(m_form->Start());
        ASSERT_EQ(boxes.calls().size(), 1);
        EXPECT_EQ(boxes.calls()[0].text, c.message);
        EXPECT_EQ(boxes.calls()[0].flags, MB_ICONERROR);
        EXPECT_TRUE(gMeter->writtenReports().isEmpty());
        EXPECT_EQ(HidDeviceBusy, c.busy) << "a refused start leaves another holder's flag alone";
        HidDeviceBusy = false;
    }
    gMeter->plugMeter();
}

TEST_F(Import, WaitingForTheMeterHoldsItUntilTheWindowCloses)
{
    gMeter->setAnswering(false);
    ASSERT_TRUE(m_form->Start());
    ASSERT_TRUE(waitForTimerTicks(10, 10)); // many idle intervals: no idle timer runs while waiting
    EXPECT_TRUE(HidDeviceBusy);
    EXPECT_TRUE(m_form->WaitingForMeter());
    EXPECT_FALSE(m_form->Importing());

    // Pressing Start again changes nothing and says nothing.
    ScopedMessageBoxHook boxes;
    EXPECT_TRUE(m_form->Start());
    EXPECT_TRUE(boxes.calls().isEmpty());
    EXPECT_EQ(commandsWritten(), QStringList({"ImportRequest"}));

    m_form.reset();
    EXPECT_FALSE(HidDeviceBusy);
    EXPECT_FALSE(m_link->OnReadData());
    EXPECT_TRUE(boxes.calls().isEmpty()) << "closing asks nothing";

    // The meter is free for the live window now.
    gMeter->setAnswering(true);
    std::unique_ptr<TfrmRealTimeMeasure> live(TfrmBase::New<TfrmRealTimeMeasure>());
    EXPECT_TRUE(live->Start());
    live->Stop();
}

TEST_F(Import, ClosingWhileParsingCutsTheParseShort)
{
    // Large enough that the parse hands the GUI several turns; the window is destroyed in
    // the first one that shows the record count.
    QPointer<TfrmImport> form(m_form.get());
    int recordsAtClose = -1;
    QObject::connect(m_form.get(), &TfrmImport::OperatePromptShown, [&](const QString &text) {
        if (text.startsWith(QLatin1String("Parsing data...")) && form && recordsAtClose < 0) {
            recordsAtClose = m_form->DataView()->RecordCount();
            QTimer::singleShot(0, [&] { m_form.reset(); });
        }
    });
    gMeter->setStoredLog(logOf(40000));
    ASSERT_TRUE(m_form->Start());
    ASSERT_TRUE(waitFor([&] { return form.isNull(); }, 60000));
    ASSERT_TRUE(waitFor([&] { return gMeter->pendingReplies() == 0; }, 60000));
    ASSERT_TRUE(waitForTimerTicks(10, 5)); // the destroyed window's idle intervals
    EXPECT_GT(recordsAtClose, 0);
    EXPECT_LT(recordsAtClose, 80000) << "the window went away in the middle of the parse";
    EXPECT_FALSE(HidDeviceBusy);
    EXPECT_TRUE(m_boxes.calls().isEmpty());
}

// The parse is a long operation of the window: whatever ends it (the end of the stream, a
// stream problem, an exception half-way, the window destroyed in one of its pumps), the view
// is enabled again, Parsing is over and the progress bar hidden. An exception is reported and
// takes back what the parse had appended.
TEST_F(Import, TheParseRestoresTheWindowOnEveryWayOut)
{
    const std::vector<std::uint8_t> april31 = {0xFD, 0x00, 0x00, 0x00, 0x00, 0x31, 0x04, 0x18, 0x01, 0xFF};
    enum class WayOut { Normally, Fails, Throws, WindowClosed };
    struct Case
    {
        const char *name;
        WayOut way;
        std::vector<std::uint8_t> log;
        int added;       // records the parse leaves
        const char *box; // phrase of the one box, "" for none
    } cases[] = {
        {"ends normally", WayOut::Normally, logOf(2000), 4000, ""},
        {"fails", WayOut::Fails, april31, 0, "not a calendar date"},
        {"throws", WayOut::Throws, logOf(2000), 0, "could not be parsed (injected fault)"},
        {"window closed", WayOut::WindowClosed, logOf(2000), 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!m_form) {
            m_form.reset(TfrmBase::New<TfrmImport>());
            m_form->SetIdleInterval(10);
        }
        importLog(logOf(3)); // records of an earlier download, which must stay
        const int before = store().recordCount();
        ASSERT_EQ(before, 6);
        ScopedMessageBoxHook boxes;
        QPointer<TfrmImport> form(m_form.get());
        int pumps = 0;
        LongOperation::SetPumpHook([&](QWidget *window) {
            if (window != form.data())
                return;
            EXPECT_TRUE(form->Parsing());
            EXPECT_FALSE(form->DataView()->isEnabled());
            ++pumps;
            if (c.way == WayOut::Throws && pumps == 2) // after the first chunk was appended
                throw std::runtime_error("injected fault");
            if (c.way == WayOut::WindowClosed && pumps == 2)
                m_form.reset();
        });
        gMeter->setStoredLog(c.log);
        ASSERT_TRUE(m_form->Start());
        ASSERT_TRUE(waitFor([&] { return m_form->Importing(); }, 2000));
        ASSERT_TRUE(
            waitFor([&] { return form.isNull() || (!form->Importing() && !form->Parsing()); }, 20000));
        LongOperation::SetPumpHook({});
        EXPECT_GE(pumps, c.way == WayOut::Fails ? 1 : 2) << "a short stream pumps once, before it starts";
        EXPECT_FALSE(HidDeviceBusy);
        if (c.way == WayOut::WindowClosed) {
            EXPECT_TRUE(form.isNull());
            EXPECT_TRUE(boxes.calls().isEmpty());
            continue;
        }
        TfrmDataView *view = m_form->DataView();
        EXPECT_TRUE(view->isEnabled());
        EXPECT_TRUE(ProgressBar(view)->isHidden());
        EXPECT_FALSE(m_form->Busy());
        EXPECT_EQ(store().recordCount(), before + c.added);
        if (*c.box) {
            ASSERT_EQ(boxes.calls().size(), 1);
            EXPECT_TRUE(boxes.calls()[0].text.contains(QLatin1String(c.box)))
                << qPrintable(boxes.calls()[0].text);
        } else {
            EXPECT_TRUE(boxes.calls().isEmpty());
        }
        view->RefreshAfterAppends();
        EXPECT_EQ(Model(view)->rowCount(), store().recordCount());
        m_form->ActionList1Update();
        EXPECT_TRUE(m_form->actStart()->isEnabled());
        view->ClearData();
    }
}

TEST_F(Import, LiveWindowRefusedWhileBlocksAreFetched)
{
    gMeter->setReplyDelayMs(1);
    gMeter->setStoredLog(logOf(300));
    std::unique_ptr<TfrmRealTimeMeasure> live(TfrmBase::New<TfrmRealTimeMeasure>());
    ASSERT_TRUE(m_form->Start());
    ASSERT_TRUE(waitFor([&] { return m_form->Importing(); }, 2000));

    EXPECT_FALSE(live->Start());
    ASSERT_EQ(m_boxes.calls().size(), 1);
    EXPECT_EQ(m_boxes.calls()[0].text, "Kelvara is busy, it is used by another window.");
    EXPECT_TRUE(m_form->Importing()) << "the refusal leaves the import alone";

    // Neither an idle live window nor its destruction takes the import's link.
    live.reset();
    EXPECT_TRUE(HidDeviceBusy);
    ASSERT_TRUE(waitFor([&] { return !m_form->Importing() && !m_form->Parsing(); }, 60000));
    EXPECT_EQ(store().recordCount(), 600);
}

} // namespace
