// The real program end to end: the main window and its commands, the live, import and data
// view modules and the configuration dialog, against the simulated meter behind the meter link.
// Message boxes and file dialogs are answered through their seams; modal dialogs from a timer.
#include "common/EventWaits.h"
#include "common/SimulatedMeterEnvironment.h"
#include "shell/ShellTestSupport.h"

#include "core/RecordStore.h"
#include "core/StoredDataParser.h"
#include "dataview/LEDFontNum.h"
#include "dataview/ufrmDataView.h"
#include "forms/FileDialogs.h"
#include "link/SimulatedMeter.h"
#include "link/uHidDeviceAccess.h"
#include "meter/ufrmConfig.h"
#include "meter/ufrmImport.h"
#include "meter/ufrmRealTimeMeasure.h"
#include "settings/Configuration.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <functional>
#include <vector>

namespace {

const auto *const gEnvironment = addSimulatedMeterEnvironment();

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A record as the views hold it, for comparisons with readable failures.
struct Row
{
    QString date, time;
    double value;
    QString weight;
    bool operator==(const Row &) const = default;
};
void PrintTo(const Row &r, std::ostream *os)
{
    *os << r.date.toStdString() << ',' << r.time.toStdString() << ',' << r.value << ','
        << r.weight.toStdString();
}

std::vector<Row> rowsOf(const RecordStore &store)
{
    std::vector<Row> rows;
    for (int i = 0; i < store.recordCount(); ++i)
        rows.push_back({QString::fromLatin1(store.date(size_t(i))),
                        QString::fromLatin1(store.time(size_t(i))), store.meaValue(size_t(i)),
                        QString::fromLatin1(store.weight(size_t(i)))});
    return rows;
}

// The measurement file these rows make: "date,time,value,weight" CR LF, the value in its
// shortest text ("64", "70.2").
QByteArray kvdText(const std::vector<Row> &rows)
{
    QByteArray text;
    for (const Row &r : rows)
        text += QStringLiteral("%1,%2,%3,%4\r\n")
                    .arg(r.date, r.time, QString::number(r.value, 'g', 15), r.weight)
                    .toLatin1();
    return text;
}

int pixelsOf(const QImage &image, QRgb colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    return n;
}

// SetMode parameters the PC wrote to the meter.
QList<int> sentModes()
{
    QList<int> modes;
    for (const QByteArray &r : gMeter->writtenReports())
        if (r.size() >= 3 && quint8(r[0]) == 0x00 && quint8(r[1]) == 0x56)
            modes << quint8(r[2]);
    return modes;
}

class EndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TPublicHelper::InitPublic(QLocale(QLocale::English, QLocale::UnitedStates));
        folder = std::make_unique<ProgramFolder>();
        link = THidDeviceAccess::Create();
        link->HidCtrl();
        ASSERT_NE(gMeter, nullptr);
        gMeter->unplugAll();
        meterPath = gMeter->plugMeter();
        gMeter->setAnswering(true);
        gMeter->setReplyDelayMs(0);
        gMeter->setReplyDataSize(64);
        gMeter->setModeByte(0x40);
        gMeter->setLevelScript({});
        gMeter->clearWrittenReports();
        HidDeviceBusy = false;
    }
    void TearDown() override
    {
        main.reset();
        EXPECT_FALSE(HidDeviceBusy) << "a closed window left the meter marked busy";
        link->Free();
        folder.reset();
        setBuildFlavour(BuildFlavour::later());
    }

    TfrmMain *window()
    {
        if (!main) {
            main = newMainWindow();
            main->resize(1100, 700);
            QCoreApplication::processEvents(); // the presence watcher's first scan
        }
        return main.get();
    }
    void command(const char *name)
    {
        window()->UpdateActions();
        QAction *action = window()->Action(QString::fromLatin1(name));
        ASSERT_NE(action, nullptr) << name;
        ASSERT_TRUE(action->isEnabled()) << name;
        action->trigger();
    }
    template <class T> T *module(const char *name)
    {
        TModule *m = window()->GetModule(QString::fromLatin1(name));
        return m ? qobject_cast<T *>(m->Module()) : nullptr;
    }
    // The live module opened through its command, polling every few milliseconds.
    TfrmRealTimeMeasure *openLive()
    {
        command("actRealTimeMeasure");
        auto *live = module<TfrmRealTimeMeasure>("actRealTimeMeasure");
        if (live)
            live->SetPollInterval(5);
        return live;
    }
    static bool waitFor(const std::function<bool()> &pred, int ms = 5000)
    {
        return QTest::qWaitFor(pred, ms);
    }
    StatusPanelState status()
    {
        window()->UpdateActions();
        return window()->StatusState();
    }
    QImage statusPicture()
    {
        window()->UpdateActions();
        QWidget *panel = window()->StatusBar()->findChild<QWidget *>(QStringLiteral("pnlStatus"));
        return panel ? panel->grab().toImage() : QImage();
    }
    // Saves the active module through the Save command into path; true when no box was shown.
    bool saveActiveTo(const QString &path)
    {
        ScopedFileDialogHook dialogs(QStringList{path});
        ScopedMessageBoxHook boxes(IDNO);
        command("actSave");
        return dialogs.requests().size() == 1 && boxes.calls().isEmpty();
    }

    std::unique_ptr<ProgramFolder> folder;
    THidDeviceAccess *link = nullptr;
    QString meterPath;
    ScopedMessageBoxHook boxes; // every box of a test; most expect none
    std::unique_ptr<TfrmMain> main;
};

TEST_F(EndToEnd, LiveReadingsAreShownRecordedSavedAndReopened)
{
    const std::vector<unsigned> script = {653, 701, 598, 1200, 487};
    gMeter->setLevelScript(script);
    TfrmRealTimeMeasure *live = openLive();
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(window()->Workspace()->ModuleCount(), 1);

    live->btnStart()->click();
    ASSERT_TRUE(live->Measuring());
    EXPECT_EQ(status(), (StatusPanelState{2, window()->GetActiveModule()->Title() + " Connected"}));

    // Every reading reaches the LED as it arrives and is recorded in the meter's order.
    QStringList shown;
    const RecordStore &store = live->DataView()->Store();
    int seen = 0;
    ASSERT_TRUE(waitFor([&] {
        if (store.recordCount() > seen) {
            seen = store.recordCount();
            shown << live->ledNum1()->Text();
            EXPECT_EQ(live->ledNum1()->Text(), QString::number(store.meaValue(size_t(seen - 1)), 'f', 1));
        }
        return seen >= 12;
    }));
    window()->UpdateActions();
    EXPECT_FALSE(window()->Action("actSave")->isEnabled()) << "no save while measuring";
    live->btnStop()->click();
    QCoreApplication::processEvents();
    ASSERT_FALSE(live->Measuring());
    EXPECT_GE(shown.size(), 3) << "the display followed the readings, not just the last one";

    const std::vector<Row> recorded = rowsOf(store);
    ASSERT_GE(recorded.size(), 12u);
    for (size_t i = 0; i < recorded.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(recorded[i].value, script[i % script.size()] / 10.0);
        EXPECT_EQ(recorded[i].weight, "A");
        // Stamped with the PC's clock (a run may cross midnight).
        const qint64 age = QDate::fromString(recorded[i].date, "yyyy-MM-dd").daysTo(QDate::currentDate());
        EXPECT_TRUE(age == 0 || age == 1) << recorded[i].date.toStdString();
        EXPECT_TRUE(QTime::fromString(recorded[i].time, "hh:mm:ss").isValid())
            << recorded[i].time.toStdString();
    }
    EXPECT_EQ(live->DataView()->Store().maxValue(), 120.0);
    EXPECT_EQ(live->DataView()->Store().minValue(), 48.7);

    // Save through the main window: the file holds exactly the recorded rows.
    const QString saved = folder->path() + "/live.kvd";
    ASSERT_TRUE(saveActiveTo(saved));
    const QByteArray savedBytes = fileBytes(saved);
    EXPECT_EQ(savedBytes, kvdText(recorded));

    // Open it through the Open command: the same records, and saved again the same bytes.
    {
        ScopedFileDialogHook dialogs(QStringList{saved});
        command("actOpen");
    }
    auto *view = module<TfrmDataView>("actOpen");
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitFor([&] { return !view->Busy(); }));
    EXPECT_EQ(window()->GetActiveModule(), window()->GetModule("actOpen"));
    EXPECT_EQ(rowsOf(view->Store()), recorded);
    const QString again = folder->path() + "/again.kvd";
    ASSERT_TRUE(saveActiveTo(again));
    EXPECT_EQ(fileBytes(again), savedBytes);

    command("actCloseAll");
    EXPECT_EQ(window()->Workspace()->ModuleCount(), 0);
    EXPECT_TRUE(boxes.calls().isEmpty()) << boxes.calls().value(0).text.toStdString();
}

TEST_F(EndToEnd, ConfigCommandSetsTheMeterAndTheNextReadingShowsIt)
{
    gMeter->setLevelScript({853});
    TfrmRealTimeMeasure *live = openLive();
    ASSERT_NE(live, nullptr);

    // The modal dialog is answered from the event loop it runs: 60-110, Fast, C, MAX, OK.
    bool found = false, closedByOk = false;
    QTimer::singleShot(0, [&] {
        auto *dialog = window()->findChild<TfrmConfig *>();
        if (!dialog)
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<TfrmConfig *>(w))
                    dialog = d;
        if (!dialog)
            return;
        found = true;
        dialog->cboMeasurementRange()->setCurrentIndex(dialog->cboMeasurementRange()->findText("60-110"));
        dialog->rgSampleSpeed()->SetItemIndex(0);
        dialog->rgWeight()->SetItemIndex(1);
        dialog->chkMAXWorkMode()->setChecked(true);
        dialog->btnSave()->click();
        closedByOk = !dialog->isVisible() && dialog->ModalResult() == TfrmConfig::mrOk;
        if (!closedByOk)
            dialog->btnCancelClick(); // never leave the modal loop running
    });
    command("actConfig");
    ASSERT_TRUE(found) << "the Config command showed no configuration dialog";
    EXPECT_TRUE(closedByOk);
    EXPECT_EQ(sentModes(), QList<int>{0x73});
    EXPECT_EQ(gMeter->modeByte(), 0x73);
    EXPECT_TRUE(folder->readConfig().contains("MeasurementRange=3")) << folder->readConfig().toStdString();
    EXPECT_EQ(window()->findChild<TfrmConfig *>(), nullptr) << "the dialog is destroyed after use";

    live->btnStart()->click();
    ASSERT_TRUE(waitFor([&] { return live->DataView()->RecordCount() > 0; }));
    live->btnStop()->click();
    EXPECT_EQ(live->ledNum1()->Text(), "85.3");
    EXPECT_EQ(live->ledNum2()->Text(), "60");
    EXPECT_EQ(live->ledNum3()->Text(), "110");
    EXPECT_EQ(live->lblWeight()->text(), "C");
    EXPECT_FALSE(live->lblFast()->isHidden());
    EXPECT_FALSE(live->lblMax()->isHidden());
    EXPECT_EQ(rowsOf(live->DataView()->Store()).front().weight, "C");
    EXPECT_TRUE(boxes.calls().isEmpty()) << boxes.calls().value(0).text.toStdString();
}

TEST_F(EndToEnd, ImportCommandDownloadsTheLogWithItsDatesAndTimes)
{
    const std::vector<StoredRecording> recordings = SimulatedMeter::demoRecordings();
    gMeter->setStoredLog(SimulatedMeter::demoLog());

    // What the log says, worked out from the recordings themselves.
    std::vector<Row> expected;
    for (const StoredRecording &rec : recordings) {
        QDateTime at(QDate(rec.year, rec.month, rec.day), QTime(rec.hour, rec.minute, rec.second));
        for (unsigned level : rec.levels) {
            const QDate d = at.date();
            const QTime t = at.time();
            expected.push_back({QStringLiteral("%1-%2-%3").arg(d.year()).arg(d.month()).arg(d.day()),
                                QStringLiteral("%1:%2:%3").arg(t.hour()).arg(t.minute()).arg(t.second()),
                                level / 10.0, (rec.modeByte & 0x10) ? "C" : "A"});
            at = at.addSecs(rec.interval);
        }
    }

    command("actImport");
    auto *import = module<TfrmImport>("actImport");
    ASSERT_NE(import, nullptr);
    import->SetIdleInterval(10);
    import->btnStart()->click();
    ASSERT_TRUE(waitFor([&] { return import->Importing(); }));
    window()->UpdateActions();
    EXPECT_FALSE(window()->Action("actSave")->isEnabled()) << "no save while downloading";
    ASSERT_TRUE(waitFor([&] { return !import->Importing() && !import->Parsing(); }));

    const std::vector<Row> imported = rowsOf(import->DataView()->Store());
    EXPECT_EQ(imported, expected);
    EXPECT_EQ(import->ReceivedData(), SimulatedMeter::demoLog());
    // The footer shows the statistics of what arrived (it follows the grid within an event-loop turn).
    auto footer = [&](const char *name) {
        auto *box = import->DataView()->findChild<QLineEdit *>(QString::fromLatin1(name));
        return box ? box->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
    };
    waitFor([&] { return !footer("edtRecords").isEmpty(); }, 500);
    EXPECT_EQ(footer("edtRecords"), QString::number(expected.size()));
    EXPECT_EQ(footer("edtMinValue"), "39.8");
    EXPECT_EQ(footer("edtMaxValue"), "100.3");
    EXPECT_FALSE(HidDeviceBusy);

    const QString saved = folder->path() + "/download.kvd";
    ASSERT_TRUE(saveActiveTo(saved));
    EXPECT_EQ(fileBytes(saved), kvdText(expected));
    EXPECT_TRUE(boxes.calls().isEmpty()) << boxes.calls().value(0).text.toStdString();
}

TEST_F(EndToEnd, UnplugAndReplugWhileMeasuring)
{
    gMeter->setLevelScript({700});
    EXPECT_EQ(status(), (StatusPanelState{1, "Connected"}));
    const QImage green = statusPicture();
    EXPECT_GT(pixelsOf(green, qRgb(0, 128, 0)), 10);
    EXPECT_EQ(pixelsOf(green, qRgb(255, 0, 0)), 0);

    TfrmRealTimeMeasure *live = openLive();
    ASSERT_NE(live, nullptr);
    live->btnStart()->click();
    ASSERT_TRUE(waitFor([&] { return live->DataView()->RecordCount() >= 3; }));

    ASSERT_TRUE(gMeter->unplug(meterPath));
    ASSERT_TRUE(waitForTimerTicks(5, 20)); // many poll ticks with no meter
    EXPECT_EQ(status(), (StatusPanelState{0, "Disconnected"}));
    const QImage red = statusPicture();
    EXPECT_GT(pixelsOf(red, qRgb(255, 0, 0)), 10);
    EXPECT_EQ(pixelsOf(red, qRgb(0, 128, 0)), 0);
    const int during = live->DataView()->RecordCount();
    ASSERT_TRUE(waitForTimerTicks(5, 10));
    EXPECT_EQ(live->DataView()->RecordCount(), during) << "readings without a meter";
    EXPECT_EQ(live->ledNum1()->Text(), "70.0") << "the display keeps the last reading";

    gMeter->setLevelScript({815});
    meterPath = gMeter->plugMeter();
    ASSERT_TRUE(waitFor([&] { return live->DataView()->RecordCount() >= during + 3; }))
        << "readings did not resume after the meter came back";
    EXPECT_TRUE(live->Measuring());
    EXPECT_EQ(live->ledNum1()->Text(), "81.5");
    EXPECT_EQ(status(), (StatusPanelState{2, window()->GetActiveModule()->Title() + " Connected"}));
    live->btnStop()->click();
    EXPECT_TRUE(boxes.calls().isEmpty()) << boxes.calls().value(0).text.toStdString();
}

TEST_F(EndToEnd, ExitWhileTheMeterIsInUseReleasesIt)
{
    // Exit asks only about readings never saved (discarded here); each form stops its own work
    // when it is destroyed, and nothing of a destroyed form may run afterwards.
    struct Case
    {
        const char *command;
        std::function<bool(TfrmBaseDataView *)> startAndWait;
    };
    const Case cases[] = {
        {"actRealTimeMeasure",
         [](TfrmBaseDataView *form) {
             auto *live = qobject_cast<TfrmRealTimeMeasure *>(form);
             live->SetPollInterval(5);
             live->btnStart()->click();
             return waitFor([&] { return live->DataView()->RecordCount() >= 2; });
         }},
        {"actImport",
         [](TfrmBaseDataView *form) {
             auto *import = qobject_cast<TfrmImport *>(form);
             import->SetIdleInterval(10);
             import->btnStart()->click();
             return waitFor([&] { return import->Importing() && gMeter->blocksSent() >= 2; });
         }},
    };
    gMeter->setStoredLog(SimulatedMeter::demoLog());
    gMeter->setReplyDelayMs(20); // a download still running when the program exits
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        command(c.command);
        TModule *m = window()->GetModule(QString::fromLatin1(c.command));
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(c.startAndWait(qobject_cast<TfrmBaseDataView *>(m->Module())));
        ASSERT_TRUE(HidDeviceBusy);

        {
            ScopedMessageBoxHook discard(IDNO);
            command("actExit");
            for (const auto &call : discard.calls())
                EXPECT_TRUE(call.text.contains("not been saved")) << call.text.toStdString();
        }
        main.reset(); // what the program does once its event loop has ended
        EXPECT_FALSE(HidDeviceBusy);
        EXPECT_FALSE(link->OnReadData()) << "a destroyed window is still the link's listener";
        gMeter->clearWrittenReports();
        // Late replies and the turns of the destroyed windows' timers (polls every 5 ms, idle
        // intervals of 10 ms, replies after 20 ms).
        ASSERT_TRUE(waitFor([&] { return gMeter->pendingReplies() == 0; }, 60000));
        ASSERT_TRUE(waitForTimerTicks(20, 4));
        EXPECT_TRUE(gMeter->writtenReports().isEmpty()) << "a destroyed window still polls the meter";
    }

    // The next main window finds the meter free.
    gMeter->setReplyDelayMs(0);
    TfrmRealTimeMeasure *live = openLive();
    ASSERT_NE(live, nullptr);
    live->btnStart()->click();
    EXPECT_TRUE(waitFor([&] { return live->DataView()->RecordCount() > 0; }));
    live->btnStop()->click();
    EXPECT_TRUE(boxes.calls().isEmpty()) << boxes.calls().value(0).text.toStdString();
}

TEST_F(EndToEnd, EarlierBuildReadsAndWritesGeneralIni)
{
    // The program finds its configuration file by itself beside the program: no override.
    main.reset();
    folder.reset();
    setBuildFlavour(BuildFlavour::earlier());
    folder = std::make_unique<ProgramFolder>();
    TConfiguration::SetFileOverride(QString());
    const QString general = folder->path() + "/general.ini";
    const QString later = folder->path() + "/Config.ini";
    ASSERT_EQ(TConfiguration::FilePath(), general);

    auto write = [](const QString &path, const QByteArray &text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    write(general,
          "[Config]\nTabSheetPos=1\n[Kelvara]\nMeasurementRange=2\nSampleSpeed=1\nWeight=0\nMAXWorkMode=0\n"
          "CompanyName=Acoustics Lab\n");
    const QByteArray laterText =
        "[Config]\nTabSheetPos=2\n[Kelvara]\nMeasurementRange=4\nCompanyName=Other\n";
    write(later, laterText);
    TOption *option = TOption::Create();
    ASSERT_TRUE(option->Load());
    EXPECT_EQ(option->MeasurementRange(), 2);

    // No presence watcher: a plugged meter alone does not make the panel green.
    EXPECT_EQ(window()->PresenceWatcher(), nullptr);
    EXPECT_EQ(status(), (StatusPanelState{0, "Disconnected"}));

    TfrmRealTimeMeasure *live = openLive();
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(window()->Workspace()->pcModules()->tabPosition(), QTabWidget::West)
        << "TabSheetPos of general.ini";

    QString shownRange, shownCompany;
    QTimer::singleShot(0, [&] {
        auto *dialog = window()->findChild<TfrmConfig *>();
        if (!dialog)
            return;
        shownRange = dialog->cboMeasurementRange()->currentText();
        shownCompany = dialog->edtCompanyName()->text();
        dialog->edtCompanyName()->setText("Noise Control");
        dialog->btnSave()->click();
        if (dialog->isVisible())
            dialog->btnCancelClick();
    });
    command("actConfig");
    EXPECT_EQ(shownRange, "50-100");
    EXPECT_EQ(shownCompany, "Acoustics Lab");
    EXPECT_EQ(sentModes(), QList<int>{0x52}) << "50-100, Fast, C from general.ini";
    const QByteArray written = fileBytes(general);
    EXPECT_TRUE(written.contains("CompanyName=Noise Control")) << written.toStdString();
    EXPECT_TRUE(written.contains("TabSheetPos=1")) << "keys of other sections are kept";
    EXPECT_EQ(fileBytes(later), laterText) << "the later build's file is not touched";

    live->btnStart()->click();
    ASSERT_TRUE(live->Measuring());
    EXPECT_EQ(status(), (StatusPanelState{2, window()->GetActiveModule()->Title() + " Connected"}));
    live->btnStop()->click();
    option->Free();
    EXPECT_TRUE(boxes.calls().isEmpty()) << boxes.calls().value(0).text.toStdString();
}

} // namespace
