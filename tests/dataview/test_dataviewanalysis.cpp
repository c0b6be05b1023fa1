// The data view's analysis through the window's own functions: time axis, recording breaks,
// legend, wheel and drag, hover read-out, click and marked point, statistics of each scope.
#include "core/Analysis.h"
#include "core/DayRecorder.h"
#include "core/RecordStore.h"
#include "dataview/AnalysisPanel.h"
#include "dataview/DataViewPrinting.h"
#include "dataview/DataViewProbe.h"
#include "dataview/RecordTableModel.h"
#include "dataview/ufrmDataView.h"
#include "forms/FileDialogs.h"
#include "forms/uPublic.h"
#include "report/MeasurementReport.h"
#include "settings/Configuration.h"
#include "settings/uOption.h"

#include <QApplication>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <cmath>

namespace {

double seconds(const char *date, const char *time)
{
    return double(recordSeconds(date, time).value());
}

class DataViewAnalysisTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        TConfiguration::SetFileOverride(dir.filePath(QStringLiteral("Config.ini")));
        TPublicHelper::setLocalSeparators(QStringLiteral("."), QStringLiteral(","));
        view = TfrmBase::New<TfrmDataView>();
        view->resize(1100, 650);
        view->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        delete view;
        // The options object outlives the test: leave the index axis and the analysis defaults
        // for the next one.
        TOption *option = TOption::Create();
        option->SetChartTimeAxis(false);
        option->SetEventThreshold(AnalysisOptions{}.threshold);
        option->SetDayPeriods(AnalysisPanel::periodsText(DayPeriods{}));
        option->Free();
        TConfiguration::SetFileOverride({});
    }

    QString file(const char *name, const QByteArray &lines)
    {
        const QString path = dir.filePath(QLatin1String(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(lines);
        return path;
    }
    // Ten readings of 1 s on the 13th; five of 10 s on the 14th (the second file).
    void openTwoDays()
    {
        QByteArray a, b;
        for (int i = 0; i < 10; ++i)
            a += QStringLiteral("2026-12-13,10:00:%1,%2,A\r\n")
                     .arg(i, 2, 10, QLatin1Char('0'))
                     .arg(50 + i)
                     .toLatin1();
        for (int i = 0; i < 5; ++i)
            b += QStringLiteral("2026-12-14,8:0:%1,%2,C\r\n").arg(i * 10).arg(70 + i).toLatin1();
        ASSERT_TRUE(view->OpenData(file("monday.kvd", a)));
        ASSERT_TRUE(view->OpenData(file("tuesday.kvd", b)));
    }
    // The simulated meter's demo log, appended reading by reading as a download appends it: a
    // street at night (12 readings at 2 s across midnight, A), a workshop two months later (6 at
    // 10 s, C, all loud), an office three days after that (4 at 60 s, A). Returns the first and
    // last row of each recording.
    std::vector<std::pair<int, int>> appendDownload()
    {
        struct Recording
        {
            QDateTime start;
            int interval;
            bool weightA;
            std::vector<int> tenths;
        };
        const Recording recordings[] = {
            {QDateTime(QDate(2024, 12, 31), QTime(23, 59, 50), Qt::UTC),
             2,
             true,
             {523, 547, 581, 612, 655, 702, 688, 640, 597, 560, 548, 531}},
            {QDateTime(QDate(2025, 3, 7), QTime(9, 5, 0), Qt::UTC),
             10,
             false,
             {874, 912, 955, 1003, 968, 921}},
            {QDateTime(QDate(2025, 3, 10), QTime(14, 30, 0), Qt::UTC), 60, true, {412, 398, 455, 470}},
        };
        std::vector<std::pair<int, int>> rows;
        for (const Recording &r : recordings) {
            const int first = view->RecordCount();
            for (std::size_t i = 0; i < r.tenths.size(); ++i) {
                const QDateTime t = r.start.addSecs(qint64(i) * r.interval);
                view->AppendData(r.tenths[i] / 10.0, r.weightA, t.toString(QStringLiteral("yyyy-MM-dd")),
                                 t.toString(QStringLiteral("HH:mm:ss")));
            }
            rows.emplace_back(first, view->RecordCount() - 1);
        }
        return rows;
    }
    // Lays the chart out, so that pixels and coordinates correspond.
    void layOut() { Chart(view)->replot(QCustomPlot::rpImmediateRefresh); }
    QPointF pixelOf(double key, double value) const
    {
        return {Chart(view)->xAxis->coordToPixel(key), Chart(view)->yAxis->coordToPixel(value)};
    }
    QCPRange keyRange() const { return Chart(view)->xAxis->range(); }

    QTemporaryDir dir;
    QPointer<TfrmDataView> view;
};

TEST_F(DataViewAnalysisTest, TimeAxisPlacesFilesAtTheirOwnTimesAndIsRemembered)
{
    openTwoDays();
    EXPECT_FALSE(view->TimeAxis());
    EXPECT_EQ(view->ChartView()->PointKey(0), 0.0); // index axis: both files start at the left
    EXPECT_EQ(view->ChartView()->PointKey(10), 0.0);
    EXPECT_EQ(keyRange().upper, 9.0);

    view->SetTimeAxis(true);
    // Each file at its own time; the night between them is cut out of the axis (a break shorter
    // than either file), and each keeps one axis unit per second.
    const TDataChart *chart = view->ChartView();
    EXPECT_EQ(chart->PointKey(0), seconds("2026-12-13", "10:00:00"));
    EXPECT_EQ(chart->PointKey(9), seconds("2026-12-13", "10:00:09"));
    EXPECT_GT(chart->PointKey(10), chart->PointKey(9) + 1.0);
    EXPECT_LT(chart->PointKey(10), chart->PointKey(9) + 10.0);
    EXPECT_EQ(chart->PointKey(14) - chart->PointKey(10), 40.0);
    // Every point inside the frame, and both days labelled.
    EXPECT_LT(keyRange().lower, chart->PointKey(0));
    EXPECT_GT(keyRange().upper, chart->PointKey(14));
    EXPECT_LT(keyRange().size(), 100.0);
    layOut();
    const QString labels = Chart(view)->xAxis->tickVectorLabels().join(u'|');
    EXPECT_TRUE(labels.contains(QStringLiteral("2026-12-13")) &&
                labels.contains(QStringLiteral("2026-12-14")))
        << qPrintable(labels);

    // Remembered in the options: the next view starts with the time axis.
    TfrmDataView *next = TfrmBase::New<TfrmDataView>();
    EXPECT_TRUE(next->TimeAxis());
    delete next;
    TOption *option = TOption::Create();
    EXPECT_TRUE(option->ChartTimeAxis());
    option->Free();
    QFile config(dir.filePath(QStringLiteral("Config.ini")));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    EXPECT_TRUE(config.readAll().contains("ChartTimeAxis=1"));

    view->SetTimeAxis(false);
    EXPECT_EQ(view->ChartView()->PointKey(10), 0.0);
    EXPECT_EQ(keyRange().upper, 9.0);
}

TEST_F(DataViewAnalysisTest, LinesBreakWhereARecordingEnds)
{
    // A download of two recordings an hour apart, and a third one whose clock was set back.
    QByteArray lines;
    for (int i = 0; i < 5; ++i)
        lines += QStringLiteral("2026-12-14,09:00:0%1,60,A\r\n").arg(i).toLatin1();
    for (int i = 0; i < 5; ++i)
        lines += QStringLiteral("2026-12-14,10:00:0%1,70,A\r\n").arg(i).toLatin1();
    for (int i = 0; i < 5; ++i)
        lines += QStringLiteral("2026-12-14,08:00:0%1,80,A\r\n").arg(i).toLatin1();
    ASSERT_TRUE(view->OpenData(file("three.kvd", lines)));
    for (const bool timeAxis : {false, true}) {
        view->SetTimeAxis(timeAxis);
        EXPECT_EQ(view->ChartView()->LineBreaks(0), 2) << timeAxis;
        const auto data = Line(view, 0)->data();
        EXPECT_EQ(data->size(), 17);
        int gaps = 0;
        for (auto it = data->constBegin(); it != data->constEnd(); ++it)
            gaps += std::isnan(it->value);
        EXPECT_EQ(gaps, 2);
    }
    // On the time axis the recording of 8 o'clock comes first.
    EXPECT_EQ(Line(view, 0)->data()->constBegin()->value, 80.0);

    // Live readings: a pause of a minute breaks the line, one-second readings do not.
    view->ClearData();
    for (int i = 0; i < 5; ++i)
        view->AppendData(55, true, QStringLiteral("2026-12-14"), QStringLiteral("11:00:0%1").arg(i));
    EXPECT_EQ(view->ChartView()->LineBreaks(0), 0);
    view->AppendData(56, true, QStringLiteral("2026-12-14"), QStringLiteral("11:01:05"));
    view->AppendData(57, true, QStringLiteral("2026-12-14"), QStringLiteral("11:01:06"));
    EXPECT_EQ(view->ChartView()->LineBreaks(0), 1);
    EXPECT_EQ(Line(view, 0)->data()->size(), 8);
}

TEST_F(DataViewAnalysisTest, EveryTableRowHasADrawnPointAndLinesBreakAtRecordings)
{
    // The simulated meter's download (12 readings 2 s apart, 6 readings 10 s apart, 4 readings
    // 60 s apart), a file of 6 readings 2 s apart then 3 readings 60 s apart, and a file with a
    // lone reading between two recordings.
    auto lines = [](const char *date, std::initializer_list<int> seconds) {
        QByteArray out;
        int n = 0;
        for (int t : seconds)
            out += QStringLiteral("%1,%2:%3:%4,%5,A\r\n")
                       .arg(QLatin1String(date))
                       .arg(10 + t / 3600)
                       .arg(t / 60 % 60, 2, 10, QLatin1Char('0'))
                       .arg(t % 60, 2, 10, QLatin1Char('0'))
                       .arg(60 + n++ % 9)
                       .toLatin1();
        return out;
    };
    ASSERT_TRUE(view->OpenData(
        file("download.kvd", lines("2026-12-14", {0,   2,   4,   6,   8,   10,  12,   14,   16,   18,  20, 22,
                                                  600, 610, 620, 630, 640, 650, 1800, 1860, 1920, 1980}))));
    ASSERT_TRUE(view->OpenData(file("slow.kvd", lines("2026-12-15", {0, 2, 4, 6, 8, 10, 70, 130, 190}))));
    ASSERT_TRUE(view->OpenData(file("lone.kvd", lines("2026-12-16", {0, 2, 4, 6, 100, 200, 202, 204}))));
    const int expectedBreaks[] = {2, 1, 2};
    const int expectedDots[] = {0, 0, 1};
    for (const bool timeAxis : {false, true}) {
        view->SetTimeAxis(timeAxis);
        for (int g = 0; g < 3; ++g) {
            EXPECT_EQ(view->ChartView()->LineBreaks(g), expectedBreaks[g]) << g << timeAxis;
            EXPECT_EQ(Dots(view, g)->data()->size(), expectedDots[g]) << g << timeAxis;
        }
        for (int row = 0; row < view->RecordCount(); ++row) {
            SCOPED_TRACE(testing::Message() << "row " << row << " time axis " << timeAxis);
            const double key = view->ChartView()->PointKey(row);
            ASSERT_FALSE(std::isnan(key));
            const double value = view->Store().meaValue(std::size_t(row));
            const int group = view->Store().dataGroupIndex(std::size_t(row));
            const auto line = Line(view, group)->data();
            auto at = line->findBegin(key, false);
            while (at != line->constEnd() && at->key == key && std::isnan(at->value))
                ++at; // the break before it sits at its key
            ASSERT_NE(at, line->constEnd());
            ASSERT_EQ(at->key, key);
            ASSERT_EQ(at->value, value);
            const bool joined = (at != line->constBegin() && !std::isnan((at - 1)->value)) ||
                                (at + 1 != line->constEnd() && !std::isnan((at + 1)->value));
            const auto dots = Dots(view, group)->data();
            const auto dot = dots->findBegin(key, false);
            const bool dotted = dot != dots->constEnd() && dot->key == key && dot->value == value;
            EXPECT_TRUE(joined || dotted) << "a point no line reaches and no dot shows";
            EXPECT_FALSE(joined && dotted);
        }
    }
}

TEST_F(DataViewAnalysisTest, LegendNamesEachGroupByItsFileOrView)
{
    openTwoDays();
    EXPECT_EQ(view->ChartView()->LegendNames(),
              (QStringList{QStringLiteral("monday.kvd"), QStringLiteral("tuesday.kvd")}));
    EXPECT_FALSE(Chart(view)->legend->visible()) << "no legend until the user asks for one";
    EXPECT_FALSE(view->LegendVisible());
    view->SetLegendVisible(true);
    EXPECT_TRUE(Chart(view)->legend->visible());
    view->SetLegendVisible(false);
    EXPECT_FALSE(Chart(view)->legend->visible());

    // A view inside a live window names its readings after that window.
    TfrmBase *owner = TfrmBase::New<TfrmBase>();
    owner->setWindowTitle(QStringLiteral("Real Time Measure"));
    TfrmDataView *embedded = TfrmBase::New<TfrmDataView>(owner, owner);
    embedded->AppendData(60, true, QStringLiteral("2026-12-14"), QStringLiteral("10:00:00"));
    EXPECT_EQ(embedded->ChartView()->LegendNames(), QStringList{QStringLiteral("Real Time Measure")});
    delete owner;
}

TEST_F(DataViewAnalysisTest, WheelZoomsAboutTheMouseAndDragMovesBothAxes)
{
    for (int i = 0; i <= 100; ++i)
        view->AppendData(40 + i / 2.0, true, QStringLiteral("d"), QStringLiteral("t"));
    layOut();
    ASSERT_EQ(keyRange().lower, 0);
    ASSERT_EQ(keyRange().upper, 100);

    view->ChartView()->WheelZoom(pixelOf(50, 60), 1);
    EXPECT_NEAR(keyRange().lower, 7.5, 0.2);
    EXPECT_NEAR(keyRange().upper, 92.5, 0.2);
    view->ChartView()->ResetZoom();
    EXPECT_EQ(keyRange().lower, 0);
    EXPECT_EQ(keyRange().upper, 100);

    const QCPRange value = Chart(view)->yAxis->range();
    view->ChartView()->WheelZoom(pixelOf(50, 65), -2, true); // with Ctrl: the value axis
    EXPECT_NEAR(Chart(view)->yAxis->range().size(), value.size() / (0.85 * 0.85), 0.01);
    view->ChartView()->ResetZoom();

    layOut();
    view->ChartView()->DragPan(pixelOf(30, 60), pixelOf(20, 55));
    EXPECT_NEAR(keyRange().lower, 10, 0.1);
    EXPECT_NEAR(keyRange().upper, 110, 0.1);
    EXPECT_NEAR(Chart(view)->yAxis->range().lower, value.lower + 5, 0.1);

    // A dragged bottom axis stays where the user put it while readings arrive.
    view->AppendData(95, true, QStringLiteral("d"), QStringLiteral("t"));
    EXPECT_NEAR(keyRange().lower, 10, 0.1);
}

TEST_F(DataViewAnalysisTest, HoverReadsAPointAndClickAndSelectionConnectPointAndRow)
{
    openTwoDays();
    view->SetTimeAxis(true);
    QCoreApplication::processEvents();
    layOut();
    const QPointF onPoint = pixelOf(view->ChartView()->PointKey(12), 72);
    EXPECT_EQ(view->ChartView()->RowAtPixel(onPoint + QPointF(3, -2)), 12);
    EXPECT_EQ(view->ChartView()->ReadOut(onPoint),
              QStringLiteral("72.0 dB(C)   2026-12-14 8:0:20\ntuesday.kvd"));
    EXPECT_TRUE(view->ChartView()->ReadOut(onPoint + QPointF(0, 60)).isEmpty());

    QTest::mouseClick(Chart(view), Qt::LeftButton, {}, onPoint.toPoint());
    EXPECT_EQ(dbgData(view)->currentIndex().row(), 12);
    auto *marker = qobject_cast<QCPItemTracer *>(Chart(view)->item(0));
    ASSERT_NE(marker, nullptr);
    EXPECT_TRUE(marker->visible());
    EXPECT_EQ(marker->position->key(), view->ChartView()->PointKey(12));
    EXPECT_EQ(marker->position->value(), 72.0);
    QTest::mouseClick(Chart(view), Qt::LeftButton, {}, (onPoint + QPointF(0, 60)).toPoint());
    EXPECT_EQ(dbgData(view)->currentIndex().row(), 12) << "a click beside every point selects nothing";

    // A row chosen in the table marks its point.
    dbgData(view)->setCurrentIndex(Model(view)->index(3, 0));
    EXPECT_EQ(marker->position->key(), seconds("2026-12-13", "10:00:03"));
    EXPECT_EQ(marker->position->value(), 53.0);
}

TEST_F(DataViewAnalysisTest, StatisticsOfEachScope)
{
    openTwoDays();
    QCoreApplication::processEvents();
    const Analysis all = view->Statistics(StatisticsScope::WholeView);
    EXPECT_EQ(all.readings, 15u);
    EXPECT_EQ(all.durationS, 10 * 1 + 5 * 10.0); // each file its own interval
    ASSERT_TRUE(all.a && all.c);
    EXPECT_EQ(*all.c->lmax, 74.0);
    EXPECT_EQ(all.c->readings, 5u);

    dbgData(view)->setCurrentIndex(Model(view)->index(11, 0));
    const Analysis group = view->Statistics(StatisticsScope::SelectedGroup);
    EXPECT_EQ(group.readings, 5u);
    EXPECT_EQ(group.durationS, 50.0);
    EXPECT_FALSE(group.a);
    EXPECT_FALSE(group.nioshDosePct) << "C-weighted only: no dose";

    // Rows 2 to 4 selected: 52, 53 and 54 dB(A) for a second each.
    dbgData(view)->selectionModel()->select(
        QItemSelection(Model(view)->index(2, 0), Model(view)->index(4, 0)),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const Analysis selected = view->Statistics(StatisticsScope::TableSelection);
    EXPECT_EQ(selected.readings, 3u);
    ASSERT_TRUE(selected.a);
    EXPECT_NEAR(*selected.a->leq,
                10 * std::log10((std::pow(10, 5.2) + std::pow(10, 5.3) + std::pow(10, 5.4)) / 3), 1e-9);
    EXPECT_EQ(*selected.a->l90, 52.0);

    // Index axis 2..4: points 2, 3, 4 of both files.
    Chart(view)->xAxis->setRange(2, 4);
    const Analysis visible = view->Statistics(StatisticsScope::VisibleRange);
    EXPECT_EQ(visible.readings, 6u);
    EXPECT_EQ(*visible.a->lmin, 52.0);
    EXPECT_EQ(*visible.c->lmax, 74.0);

    // The panel shows the scope the user picks, in the weighting of its readings; the group is
    // what it shows first, so that no figure pools two files or meters unasked.
    EXPECT_EQ(Panel(view)->scope(), StatisticsScope::SelectedGroup);
    Panel(view)->setScope(StatisticsScope::WholeView);
    Panel(view)->setScope(StatisticsScope::SelectedGroup);
    const QTableView *figures = PanelTable(view, "grdWeightings");
    ASSERT_EQ(figures->model()->rowCount(), 1);
    EXPECT_EQ(CellText(figures, 0, 0), QStringLiteral("dB(C)"));
    EXPECT_EQ(CellText(figures, 0, 1), QStringLiteral("5"));
    EXPECT_EQ(CellText(figures, 0, 2), QStringLiteral("0:00:50"));
    EXPECT_EQ(CellText(figures, 0, 5), QStringLiteral("74.0"));
    EXPECT_TRUE(PanelLabel(view, "lblDose").startsWith(QStringLiteral("NIOSH dose -,")));
}

// The window shows what core's analyse() gives for the same rows, per weighting and never pooled:
// the simulated meter's download (12 readings 2 s apart, 6 readings 10 s apart, 4 readings 60 s
// apart), its 10 s recording C-weighted.
TEST_F(DataViewAnalysisTest, ThePanelShowsCoresAnalysisPerWeighting)
{
    QByteArray lines;
    const int seconds[] = {0,  2,   4,   6,   8,   10,  12,  14,   16,   18,   20,
                           22, 600, 610, 620, 630, 640, 650, 1800, 1860, 1920, 1980};
    for (int i = 0; i < int(std::size(seconds)); ++i) {
        const int t = seconds[i];
        lines += QStringLiteral("2026-12-14,10:%1:%2,%3,%4\r\n")
                     .arg(t / 60, 2, 10, QLatin1Char('0'))
                     .arg(t % 60, 2, 10, QLatin1Char('0'))
                     .arg(80 + i % 7 * 2.5, 0, 'f', 1)
                     .arg(i >= 12 && i < 18 ? QLatin1Char('C') : QLatin1Char('A'))
                     .toLatin1();
    }
    ASSERT_TRUE(view->OpenData(file("download.kvd", lines)));
    view->RefreshAfterAppends();
    QCoreApplication::processEvents();

    const RecordStore &store = view->Store();
    AnalysisOptions options = view->AnalysisSettings();
    EXPECT_EQ(options.threshold, 85.0);
    EXPECT_EQ(options.periods, DayPeriods{});
    const Analysis core = analyse(store, StoreRecordings(store), options);
    const Analysis shown = view->Statistics(StatisticsScope::WholeView);
    ASSERT_TRUE(core.a && core.c && shown.a && shown.c);
    EXPECT_EQ(core.a->durationS, 12 * 2 + 4 * 60.0);
    EXPECT_EQ(core.c->durationS, 6 * 10.0);
    for (const auto &[mine, theirs] : {std::pair{*shown.a, *core.a}, std::pair{*shown.c, *core.c}}) {
        EXPECT_EQ(mine.readings, theirs.readings);
        EXPECT_EQ(mine.durationS, theirs.durationS);
        EXPECT_EQ(mine.leq, theirs.leq);
        EXPECT_EQ(mine.lmin, theirs.lmin);
        EXPECT_EQ(mine.lmax, theirs.lmax);
        EXPECT_EQ(mine.l10, theirs.l10);
        EXPECT_EQ(mine.l50, theirs.l50);
        EXPECT_EQ(mine.l90, theirs.l90);
        EXPECT_EQ(mine.sel, theirs.sel);
    }
    EXPECT_EQ(shown.lex8h, core.lex8h);
    EXPECT_EQ(shown.events.size(), core.events.size());

    // The figures page: one row per weighting with core's figures to a tenth of a dB.
    const QTableView *figures = PanelTable(view, "grdWeightings");
    ASSERT_EQ(figures->model()->rowCount(), 2);
    auto tenth = [](const std::optional<double> &v) { return QString::number(*v, 'f', 1); };
    int row = 0;
    for (const auto &[unit, f] : {std::pair{"dB(A)", *core.a}, std::pair{"dB(C)", *core.c}}) {
        SCOPED_TRACE(unit);
        const QStringList expected = {QLatin1String(unit),
                                      QString::number(f.readings),
                                      reportDurationText(f.durationS),
                                      tenth(f.leq),
                                      tenth(f.lmin),
                                      tenth(f.lmax),
                                      tenth(f.l10),
                                      tenth(f.l50),
                                      tenth(f.l90),
                                      tenth(f.sel)};
        for (int column = 0; column < expected.size(); ++column)
            EXPECT_EQ(CellText(figures, row, column), expected[column]) << column;
        ++row;
    }
    EXPECT_EQ(CellText(figures, 0, 2), QStringLiteral("0:04:24"));
    EXPECT_EQ(CellText(figures, 1, 2), QStringLiteral("0:01:00"));
    EXPECT_TRUE(PanelLabel(view, "lblLex").contains(tenth(core.lex8h) + QStringLiteral(" dB(A)")));
    EXPECT_TRUE(PanelLabel(view, "lblEvents")
                    .contains(core.events.size() == 1
                                  ? QStringLiteral("1 event,")
                                  : QStringLiteral("%1 events,").arg(core.events.size())));
    // Nothing in the panel pools the weightings.
    for (const QLabel *label : Panel(view)->findChildren<QLabel *>())
        EXPECT_FALSE(label->text().contains(QStringLiteral("A+C"))) << qPrintable(label->text());
    for (int r = 0; r < figures->model()->rowCount(); ++r)
        EXPECT_FALSE(CellText(figures, r, 0).contains(QStringLiteral("A+C")));

    // Another threshold and other periods: the panel follows, and the options keep them.
    auto *threshold = Panel(view)->findChild<QDoubleSpinBox *>(QStringLiteral("edtThreshold"));
    ASSERT_NE(threshold, nullptr);
    threshold->setValue(90.0);
    auto *periods = Panel(view)->findChild<QLineEdit *>(QStringLiteral("edtPeriods"));
    ASSERT_NE(periods, nullptr);
    periods->setText(QStringLiteral("6,18,22"));
    emit periods->editingFinished();
    options = view->AnalysisSettings();
    EXPECT_EQ(options.threshold, 90.0);
    EXPECT_EQ(options.periods, (DayPeriods{6, 18, 22}));
    EXPECT_EQ(Panel(view)->events().size(), analyse(store, StoreRecordings(store), options).events.size());
    periods->setText(QStringLiteral("19,7,23")); // not rising: refused, the periods in force shown
    emit periods->editingFinished();
    EXPECT_EQ(periods->text(), QStringLiteral("6,18,22"));
    EXPECT_EQ(view->AnalysisSettings().periods, (DayPeriods{6, 18, 22}));
    TfrmDataView *next = TfrmBase::New<TfrmDataView>();
    EXPECT_EQ(next->AnalysisSettings().threshold, 90.0);
    EXPECT_EQ(next->AnalysisSettings().periods, (DayPeriods{6, 18, 22}));
    delete next;
}

// A download of recordings months apart on the time axis: the gaps are cut out, each recording
// covers a good share of the width and every point lies inside the frame, at the first view and
// after Reset Zoom, as appended and placed again; hover, zoom, drag and the shading work across
// the breaks.
TEST_F(DataViewAnalysisTest, EveryRecordingOfADownloadShowsOnTheTimeAxis)
{
    view->SetTimeAxis(true);
    const std::vector<std::pair<int, int>> recordings = appendDownload();
    TDataChart *chart = view->ChartView();
    auto expectEveryRecordingShown = [&](const char *when) {
        SCOPED_TRACE(when);
        layOut();
        const QRect frame = Chart(view)->axisRect()->rect();
        for (const auto &[first, last] : recordings) {
            const double share =
                (pixelOf(chart->PointKey(last), 0).x() - pixelOf(chart->PointKey(first), 0).x()) /
                frame.width();
            EXPECT_GE(share, 0.05) << "rows " << first << "-" << last;
            for (int row = first; row <= last; ++row) {
                const double x = pixelOf(chart->PointKey(row), 0).x();
                EXPECT_GE(x, frame.left() + 3) << row;
                EXPECT_LE(x, frame.right() - 3) << row;
            }
        }
    };
    for (const bool placedAgain : {false, true}) {
        SCOPED_TRACE(placedAgain ? "placed again" : "as appended");
        if (placedAgain) {
            view->SetTimeAxis(false);
            view->SetTimeAxis(true);
        }
        expectEveryRecordingShown("first view");
        chart->ZoomIn();
        chart->WheelZoom(pixelOf(chart->PointKey(20), 45), 3);
        chart->ResetZoom();
        expectEveryRecordingShown("after Reset Zoom");
    }

    // Hover and click on a point after both breaks.
    layOut();
    const double level19 = view->Store().meaValue(19);
    const QPointF office = pixelOf(chart->PointKey(19), level19);
    EXPECT_EQ(chart->RowAtPixel(office + QPointF(2, 2)), 19);
    EXPECT_TRUE(chart->ReadOut(office).contains(QStringLiteral("2025-03-10 14:31:00")))
        << qPrintable(chart->ReadOut(office));
    // The wheel keeps the point under the mouse; a drag moves it with the mouse, across a break.
    chart->WheelZoom(office, 2);
    layOut();
    EXPECT_NEAR(pixelOf(chart->PointKey(19), level19).x(), office.x(), 1.0);
    const QPointF street = pixelOf(chart->PointKey(5), 70.2);
    chart->DragPan(street, street + QPointF(40, 0));
    layOut();
    EXPECT_NEAR(pixelOf(chart->PointKey(5), 70.2).x(), street.x() + 40, 1.0);
    chart->ResetZoom();

    // The workshop is one event: shaded over its readings, in the middle of the axis; the time
    // left out at each break is shaded grey.
    view->RefreshAfterAppends();
    QCoreApplication::processEvents();
    ASSERT_EQ(Panel(view)->events().size(), 1u);
    EXPECT_EQ(chart->ShadedSpanCount(), 1u);
    layOut();
    const QImage image = Chart(view)->grab().toImage();
    const QRect frame = Chart(view)->axisRect()->rect();
    auto shareOfColumn = [&](double key, auto isColour) {
        const int x = int(std::lround(pixelOf(key, 0).x()));
        int hits = 0;
        for (int y = frame.top() + 2; y < frame.bottom() - 1; ++y)
            hits += isColour(image.pixelColor(x, y)) ? 1 : 0;
        return double(hits) / (frame.height() - 3);
    };
    auto orange = [](QColor c) {
        return c.red() > 240 && c.green() > 200 && c.green() < 245 && c.blue() < 210;
    };
    auto grey = [](QColor c) {
        return c.red() == c.green() && c.green() == c.blue() && c.red() > 215 && c.red() < 245;
    };
    const double workshop = (chart->PointKey(12) + chart->PointKey(13)) / 2;
    const double office2 = (chart->PointKey(19) + chart->PointKey(20)) / 2;
    EXPECT_GT(shareOfColumn(workshop, orange), 0.8);
    EXPECT_LT(shareOfColumn(office2, orange), 0.1);
    const double gap = (chart->PointKey(17) + chart->PointKey(18)) / 2; // between workshop and office
    EXPECT_GT(shareOfColumn(gap, grey), 0.8);
    EXPECT_LT(shareOfColumn(office2, grey), 0.1);
}

// The report's chart of the same download: every recording a good share of the plot's width,
// every point inside the frame.
TEST_F(DataViewAnalysisTest, TheReportChartShowsEveryRecordingOfADownload)
{
    const std::vector<std::pair<int, int>> recordings = appendDownload();
    const RecordStore &store = view->Store();
    MeasurementReportInput input;
    input.store = &store;
    const StoreRecordings stored(store);
    const ReportChartData data = BuildReportChart(input, stored, analyse(store, stored, AnalysisOptions{}));
    for (const QSize size : {QSize(800, 600), QSize(3300, 2400)}) {
        SCOPED_TRACE(size.width());
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        const QRectF rect(QPointF(0, 0), QSizeF(size));
        const ReportChartFrame frame = LayOutReportChart(painter, rect, data);
        PaintReportChart(painter, rect, data);
        ASSERT_EQ(frame.layout.breaks().size(), 2u);
        for (const auto &[first, last] : recordings) {
            const double share = (frame.x(double(stored.seconds(std::size_t(last)))) -
                                  frame.x(double(stored.seconds(std::size_t(first))))) /
                                 frame.plot.width();
            EXPECT_GE(share, 0.05) << first;
            for (int row = first; row <= last; ++row) {
                const double x = frame.x(double(stored.seconds(std::size_t(row))));
                EXPECT_GE(x, frame.plot.left() + 3) << row;
                EXPECT_LE(x, frame.plot.right() - 3) << row;
            }
        }
    }
}

// Events above the threshold are listed, shaded on the chart, and a click on one shows its
// readings on the chart, on either axis.
TEST_F(DataViewAnalysisTest, ClickingAnEventShowsItsReadingsOnTheChart)
{
    // Quiet readings a second apart with two loud runs (rows 20-24 and 60-62).
    QByteArray lines;
    for (int i = 0; i < 100; ++i)
        lines += QStringLiteral("2026-12-14,10:%1:%2,%3,A\r\n")
                     .arg(i / 60, 2, 10, QLatin1Char('0'))
                     .arg(i % 60, 2, 10, QLatin1Char('0'))
                     .arg((i >= 20 && i < 25) || (i >= 60 && i < 63) ? 95 : 60)
                     .toLatin1();
    ASSERT_TRUE(view->OpenData(file("loud.kvd", lines)));
    view->RefreshAfterAppends();
    QCoreApplication::processEvents();
    ASSERT_EQ(Panel(view)->events().size(), 2u);
    EXPECT_EQ(view->ChartView()->ShadedSpanCount(), 2u);
    EXPECT_TRUE(PanelLabel(view, "lblEvents").contains(QStringLiteral("2 events, 0:00:08 above")))
        << qPrintable(PanelLabel(view, "lblEvents"));

    auto *tabs = Panel(view)->findChild<QTabWidget *>(QStringLiteral("tabAnalysis"));
    tabs->setCurrentIndex(1);
    QTableView *events = PanelTable(view, "grdEvents");
    ASSERT_EQ(events->model()->rowCount(), 2);
    EXPECT_EQ(CellText(events, 1, 0), QStringLiteral("2026-12-14 10:01:00"));
    for (const bool timeAxis : {false, true}) {
        SCOPED_TRACE(timeAxis);
        view->SetTimeAxis(timeAxis);
        view->ChartView()->ResetZoom();
        QCoreApplication::processEvents();
        const QRect cell = events->visualRect(events->model()->index(1, 2));
        QTest::mouseClick(events->viewport(), Qt::LeftButton, {}, cell.center());
        const QCPRange range = keyRange();
        const double first = view->ChartView()->PointKey(60), last = view->ChartView()->PointKey(62);
        EXPECT_LE(range.lower, first);
        EXPECT_GE(range.upper, last + (timeAxis ? 1.0 : 0.0));
        // Zoomed in on it: the other event and most quiet readings are out of view.
        EXPECT_GT(range.lower, view->ChartView()->PointKey(24));
        EXPECT_LT(range.upper, view->ChartView()->PointKey(99));
    }

    // A higher threshold than any reading: no event, no shading.
    Panel(view)->findChild<QDoubleSpinBox *>(QStringLiteral("edtThreshold"))->setValue(100.0);
    EXPECT_TRUE(Panel(view)->events().empty());
    EXPECT_EQ(view->ChartView()->ShadedSpanCount(), 0u);
}

TEST_F(DataViewAnalysisTest, EmptyTimeAxisShowsNoDate)
{
    view->SetTimeAxis(true);
    layOut();
    const auto labels = [this] {
        return Chart(view)->xAxis->tickLabels() ? Chart(view)->xAxis->tickVectorLabels().join(u'|')
                                                : QString();
    };
    EXPECT_FALSE(labels().contains(QStringLiteral("1970"))) << qPrintable(labels());
    openTwoDays();
    layOut();
    EXPECT_TRUE(labels().contains(QStringLiteral("2026"))) << qPrintable(labels());
    view->ClearData();
    layOut();
    EXPECT_FALSE(labels().contains(QStringLiteral("1970"))) << qPrintable(labels());

    auto *title = Chart(view)->findChild<QCPTextElement *>(QStringLiteral("ChartTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Data Analysis"));
}

TEST_F(DataViewAnalysisTest, StatisticsPanelFollowsTheTableOnTheSameTick)
{
    view->SetRefreshInterval(24 * 3600 * 1000); // ticked by hand
    for (int n = 1; n <= 3; ++n) {
        view->AppendData(60 + n, true, QStringLiteral("2026-12-14"), QStringLiteral("10:00:0%1").arg(n));
        view->RefreshAfterAppends();
        EXPECT_EQ(Model(view)->rowCount(), n);
        EXPECT_EQ(CellText(PanelTable(view, "grdWeightings"), 0, 1), QString::number(n));
    }
}

TEST_F(DataViewAnalysisTest, TheMarkOfTheSelectedRowIsNotPrinted)
{
    openTwoDays();
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    // The printed page as pixels (the PDF's bytes differ with what the painter records).
    auto print = [&](const char *name) {
        printer.setOutputFileName(dir.filePath(QLatin1String(name) + QStringLiteral(".pdf")));
        EXPECT_TRUE(PrintChartPage(Chart(view), printer));
        QProcess p;
        p.start(QStringLiteral("pdftoppm"),
                {QStringLiteral("-r"), QStringLiteral("40"), QStringLiteral("-png"),
                 QStringLiteral("-singlefile"), printer.outputFileName(), dir.filePath(QLatin1String(name))});
        EXPECT_TRUE(p.waitForFinished(60000));
        QImage image(dir.filePath(QLatin1String(name) + QStringLiteral(".png")));
        EXPECT_FALSE(image.isNull());
        return image;
    };
    const QImage unmarked = print("unmarked");
    dbgData(view)->setCurrentIndex(Model(view)->index(3, 0));
    auto *marker = qobject_cast<QCPItemTracer *>(Chart(view)->item(0));
    ASSERT_TRUE(marker && marker->visible());
    EXPECT_TRUE(print("marked") == unmarked);
    EXPECT_TRUE(marker->visible()) << "still marked on the screen";
}

} // namespace

namespace {

TEST_F(DataViewAnalysisTest, TheMeasurementReportOfTheViewAsPdf)
{
    openTwoDays();
    // The report takes the threshold chosen in the window: 73 dB makes one event of the C file.
    Panel(view)->findChild<QDoubleSpinBox *>(QStringLiteral("edtThreshold"))->setValue(73.0);
    const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
    ASSERT_EQ(view->SaveMeasurementReport(pdf), pdf);
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    // Both files with their recordings, both weightings apart, the chart and the grid's table.
    EXPECT_TRUE(text.contains(QStringLiteral("1: monday.kvd, 10 readings, 1 recording\n")))
        << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("2: tuesday.kvd, 5 readings, 1 recording\n")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\bA\\s+10\\s+0:00:10\\s")).match(text).hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\bC\\s+5\\s+0:00:50\\s")).match(text).hasMatch());
    EXPECT_TRUE(text.contains(QStringLiteral("Data Analysis")));
    EXPECT_TRUE(text.contains(QStringLiteral("Events at or above 73.0 dB"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("1 event, 0:00:20 above the threshold"))) << qPrintable(text);
    // One document: each page (pdftotext ends each with a form feed) numbered out of all of them,
    // the title once, the grid's captions on the table.
    const QStringList pages = text.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
    ASSERT_GE(pages.size(), 3);
    for (int p = 0; p < pages.size(); ++p) {
        EXPECT_EQ(pages[p].count(QStringLiteral("Page %1 of %2").arg(p + 1).arg(pages.size())), 1) << p + 1;
        EXPECT_EQ(pages[p].count(QStringLiteral("Measurement report")), p == 0 ? 1 : 0) << p + 1;
    }
    EXPECT_TRUE(QRegularExpression(QStringLiteral("No\\.\\s+Level \\(dB\\)\\s+Weighting"))
                    .match(pages.last())
                    .hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\b15\\s+74\\s+C\\s+8:0:40\\s+2026-12-14"))
                    .match(text)
                    .hasMatch());
}

// Day files of the recorder, chosen together: each is a group, the gaps of their summaries are
// listed on the panel's page (hidden without any), the report names them, Clear forgets them.
TEST_F(DataViewAnalysisTest, RecorderDayFilesListTheirGapsInThePanelAndTheReport)
{
    const int64_t base = 1780000000000; // 2026-05-28T20:26:40Z
    DayRecorderOptions options;
    options.meterName = "door-1";
    options.localOffset = [](int64_t) { return 0; };
    {
        FolderRecorderStorage storage(QFile::encodeName(dir.path()).toStdString(), "door-1");
        DayRecorder recorder(storage, options);
        ASSERT_TRUE(recorder.start(base, 0).ok());
        for (int i = 1; i <= 20; ++i) {
            if (i == 8)
                recorder.meterState(RecorderMeterState::Unplugged, base + i * 1000, i * 1000);
            if (i == 12)
                recorder.meterState(RecorderMeterState::Present, base + i * 1000, i * 1000);
            if (i < 8 || i > 12)
                recorder.reading({base + i * 1000, 650, 'A'}, i * 1000);
        }
        ASSERT_TRUE(recorder.stop(base + 21000, 21000).ok());
    }
    const QString day = dir.filePath(QStringLiteral("2026-05-28_door-1.kvd"));
    const QString plain = file("plain.kvd", "2026-05-28,10:00:00,60,A\r\n");
    auto *tabs = view->findChild<QTabWidget *>(QStringLiteral("tabAnalysis"));
    auto *gaps = view->findChild<QPlainTextEdit *>(QStringLiteral("memRecorderGaps"));
    ASSERT_TRUE(tabs && gaps);
    const int page = tabs->indexOf(gaps->parentWidget());
    EXPECT_FALSE(tabs->isTabVisible(page));
    {
        ScopedFileDialogHook dialogs(QStringList{plain, day});
        EXPECT_EQ(view->OpenData(), (QStringList{plain, day}));
    }
    EXPECT_EQ(view->findChild<QLineEdit *>(QStringLiteral("edtFileCount"))->text(), QStringLiteral("2"));
    EXPECT_TRUE(tabs->isTabVisible(page));
    const QStringList lines = gaps->toPlainText().split(QLatin1Char('\n'));
    // Before the start (not running), the first second, the unplug, the first second after it.
    ASSERT_EQ(lines.size(), 4) << gaps->toPlainText().toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("not-running"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("2026-05-28_door-1.kvd: 2026-05-2")))
        << lines[2].toStdString();
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("(0:00:04), unplugged"))) << lines[2].toStdString();

    MeasurementReportInput input;
    RecordStore store;
    input.store = &store;
    input.recorderGaps = RecorderGapLines(day);
    EXPECT_EQ(input.recorderGaps, lines);
    const ReportSummary summary = BuildReportSummary(input, StoreRecordings(store), Analysis{}, Analysis{});
    EXPECT_TRUE(std::any_of(summary.sections.begin(), summary.sections.end(), [&](const ReportSection &s) {
        return s.heading == QStringLiteral("Recorder gaps") && s.lines == lines;
    }));

    view->ClearData();
    EXPECT_FALSE(tabs->isTabVisible(page));
    EXPECT_TRUE(gaps->toPlainText().isEmpty());
}

} // namespace
