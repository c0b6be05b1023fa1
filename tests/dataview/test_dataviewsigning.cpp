// The data view's measurement records: read with a file, marked from table rows, edited in
// the calibration dialog, written beside the file by Save (never over an unreadable one without
// asking), and what the report and the summary under the chart make of them.
#include "core/MeasurementSidecar.h"
#include "dataview/CalibrationDialog.h"
#include "dataview/ufrmDataView.h"
#include "forms/uPublic.h"
#include "settings/Configuration.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Ten readings a second apart, a knock at 10:00:05.
const QByteArray kReadings =
    "2026-12-14,10:00:00,60,A\r\n2026-12-14,10:00:01,60,A\r\n2026-12-14,10:00:02,60,A\r\n"
    "2026-12-14,10:00:03,60,A\r\n2026-12-14,10:00:04,60,A\r\n2026-12-14,10:00:05,110,A\r\n"
    "2026-12-14,10:00:06,60,A\r\n2026-12-14,10:00:07,60,A\r\n2026-12-14,10:00:08,60,A\r\n"
    "2026-12-14,10:00:09,60,A\r\n";

class DataViewSigning : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        TConfiguration::SetFileOverride(dir.filePath(QStringLiteral("Config.ini")));
        view = TfrmBase::New<TfrmDataView>();
    }
    void TearDown() override
    {
        delete view;
        TConfiguration::SetFileOverride({});
    }
    QString path(const char *name) const { return dir.filePath(QLatin1String(name)); }

    QTemporaryDir dir;
    QPointer<TfrmDataView> view;
};

} // namespace

TEST_F(DataViewSigning, RecordOpensMarksAndSavesBesideTheFile)
{
    writeFile(path("day.kvd"), kReadings);
    writeFile(path("day.kvd.json"), R"({"format": "kelvara-measurement", "version": 1, "site": "Hall 2",
        "calibration": {"offset_db": 0.5, "meter_reading_db": 93.5, "end_check_db": 93.7}})");
    ASSERT_TRUE(view->OpenData(path("day.kvd")));
    EXPECT_EQ(view->MeasurementRecord(0).site, "Hall 2");
    EXPECT_EQ(view->MeasurementRecord(0).calibration->offsetTenths, 5);

    // The knock, marked from its table row, is left out of the figures with exclusions.
    ASSERT_TRUE(view->MarkRows(5, 5, QStringLiteral("knock"), QStringLiteral("microphone touched"), true));
    const MeasurementSidecar marked = view->MeasurementRecord(0);
    ASSERT_EQ(marked.markers.size(), 1u);
    EXPECT_EQ(localDateTimeText(marked.markers[0].start), "2026-12-14 10:00:05");
    EXPECT_EQ(localDateTimeText(marked.markers[0].end), "2026-12-14 10:00:06");
    const SignedAnalysis s = signedAnalysis(view->Store(), view->SigningInput());
    EXPECT_EQ(s.analysis.excludedReadings, 1u);
    EXPECT_DOUBLE_EQ(*s.analysis.withExclusions.a->leq, 60.5);
    EXPECT_DOUBLE_EQ(*s.analysis.asMeasured.a->lmax, 110.5);
    EXPECT_NE(view->SigningSummary().indexOf(QStringLiteral("60.5")), -1)
        << view->SigningSummary().toStdString();
    EXPECT_FALSE(view->MarkRows(5, 10, {}, {}, true)); // beyond the last row

    // Saved under a new name: the record goes beside it and reads back as it was.
    ASSERT_TRUE(view->SaveData(path("copy.kvd"), -1));
    const SidecarReadResult back = readSidecar(path("copy.kvd.json").toStdString());
    ASSERT_TRUE(back.ok()) << back.reason;
    EXPECT_EQ(back.sidecar, marked);

    // A view without a record saves no record; one that had a record there replaces it.
    view->ClearData();
    view->AppendData(70.0, true, QStringLiteral("2026-12-14"), QStringLiteral("11:00:00"));
    ASSERT_TRUE(view->SaveData(path("plain.kvd"), -1));
    EXPECT_FALSE(QFile::exists(path("plain.kvd.json")));
}

TEST_F(DataViewSigning, UnreadableRecordIsReportedAndKeptUnlessTheUserAgrees)
{
    writeFile(path("day.kvd"), kReadings);
    const QByteArray corrupt = R"({"format": "kelvara-measurement", "version": 7})";
    writeFile(path("day.kvd.json"), corrupt);
    {
        ScopedMessageBoxHook boxes(IDOK);
        ASSERT_TRUE(view->OpenData(path("day.kvd"))); // the readings open
        ASSERT_EQ(boxes.calls().size(), 1);
        EXPECT_NE(boxes.calls()[0].text.indexOf(QStringLiteral("day.kvd.json")), -1);
    }
    EXPECT_EQ(view->Store().recordCount(), 10);
    EXPECT_TRUE(view->MeasurementRecord(0).empty());
    MeasurementSidecar edited;
    edited.site = "Yard";
    view->SetMeasurementRecord(0, edited);
    // Saving over the file asks before the unreadable record goes: No keeps it byte for byte.
    for (const int answer : {IDNO, IDYES}) {
        ScopedMessageBoxHook boxes(answer);
        ASSERT_TRUE(view->SaveData(path("day.kvd"), -1));
        ASSERT_EQ(boxes.calls().size(), 1);
        if (answer == IDNO)
            EXPECT_EQ(readAll(path("day.kvd.json")), corrupt);
        else
            EXPECT_EQ(readSidecar(path("day.kvd.json").toStdString()).sidecar.site, "Yard");
    }
}

TEST(CalibrationDialog, FieldsMakeTheRecordAndTheVerdict)
{
    MeasurementSidecar start;
    start.markers.push_back({"welding", "", 0, 60, false});
    TfrmCalibration dialog(start, {});
    dialog.site()->setText(QStringLiteral(" Hall 2 "));
    dialog.reference()->setValue(94.0);
    dialog.startReading()->setValue(93.7);
    dialog.endChecked()->setChecked(true);
    struct Case
    {
        double end;
        CalibrationVerdict verdict;
        const char *text;
    };
    for (const Case &c :
         {Case{94.1, CalibrationVerdict::Valid, "valid"}, Case{94.2, CalibrationVerdict::Valid, "valid"},
          Case{94.3, CalibrationVerdict::Drifted, "INVALID"}}) {
        dialog.endReading()->setValue(c.end);
        const MeasurementSidecar r = dialog.record();
        EXPECT_EQ(checkCalibration(*r.calibration).verdict, c.verdict) << c.end;
        EXPECT_TRUE(dialog.verdict()->text().startsWith(QLatin1String(c.text))) << c.end;
    }
    // The offset from the calibrator: 94.0 - 93.7 = +0.3 dB.
    dialog.findChild<QAbstractButton *>(QStringLiteral("btnFromCalibrator"))->click();
    const MeasurementSidecar r = dialog.record();
    EXPECT_EQ(r.calibration->offsetTenths, 3);
    EXPECT_EQ(r.site, "Hall 2");
    EXPECT_EQ(r.markers, start.markers); // what the dialog does not show stays
    EXPECT_FALSE(r.timeZone.empty());    // a new record takes this computer's zone
}

// The summary row under the analysis panel and the calibration dialog as a user sees them: a
// drifted series shows INVALID in red in the window. Kept beside the test programs for a look
// by eye.
TEST_F(DataViewSigning, DriftedSeriesIsShownInvalidInTheWindow)
{
    writeFile(path("day.kvd"), kReadings);
    writeFile(path("day.kvd.json"), R"({"format": "kelvara-measurement", "version": 1, "site": "Hall 2",
        "calibration": {"offset_db": 0.3, "reference_db": 94, "meter_reading_db": 93.7, "end_check_db": 94.4,
                        "calibrator": "1 kHz"},
        "markers": [{"label": "knock", "start": "2026-12-14 10:00:05", "end": "2026-12-14 10:00:06",
                     "exclude": true}]})");
    ASSERT_TRUE(view->OpenData(path("day.kvd")));
    view->resize(920, 582);
    view->show();
    QCoreApplication::processEvents();
    auto *summary = view->findChild<QLabel *>(QStringLiteral("lblSigning"));
    ASSERT_NE(summary, nullptr);
    EXPECT_TRUE(summary->isVisible());
    EXPECT_GT(summary->height(), 10);
    EXPECT_NE(summary->text().indexOf(QStringLiteral("INVALID")), -1) << summary->text().toStdString();
    const QImage image = view->grab().toImage();
    image.save(QStringLiteral(KELVARA_BIN_DIR "/../tests/dataview_signing.png"));
    const QRect at = summary->geometry().translated(summary->parentWidget()->mapTo(view, QPoint()));
    int red = 0;
    for (int y = at.top(); y <= at.bottom(); ++y)
        for (int x = at.left(); x <= at.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            red += c.red() > 150 && c.green() < 60 && c.blue() < 60 ? 1 : 0;
        }
    EXPECT_GT(red, 20) << "the summary of an invalid series is drawn in red";

    TfrmCalibration dialog(view->MeasurementRecord(0), {}, view);
    dialog.show();
    QCoreApplication::processEvents();
    dialog.grab().toImage().save(QStringLiteral(KELVARA_BIN_DIR "/../tests/dataview_calibration.png"));
    EXPECT_TRUE(dialog.verdict()->isVisible());
    EXPECT_TRUE(dialog.verdict()->text().startsWith(QLatin1String("INVALID")));
}
