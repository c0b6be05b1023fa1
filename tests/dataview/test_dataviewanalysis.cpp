// The data view's analysis through the window's own functions: time axis, recording breaks,
// legend, wheel and drag, hover read-out, click and marked point, statistics of each scope.
#include "core/AcousticStats.h"
#include "core/RecordStore.h"
#include "dataview/RecordTableModel.h"
#include "dataview/StatisticsPanel.h"
#include "dataview/ufrmDataView.h"
#include "forms/uPublic.h"
#include "settings/Configuration.h"
#include "settings/uOption.h"

#include <QApplication>
#include <QFile>
#include <QItemSelectionModel>
#include <QPointer>
#include <QTableView>
#include <QTemporaryDir>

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
        // The options object outlives the test: leave the index axis for the next one.
        TOption *option = TOption::Create();
        option->SetChartTimeAxis(false);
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
    // Lays the chart out, so that pixels and coordinates correspond.
    void layOut() { view->Chart()->replot(QCustomPlot::rpImmediateRefresh); }
    QPointF pixelOf(double key, double value) const
    {
        return {view->Chart()->xAxis->coordToPixel(key), view->Chart()->yAxis->coordToPixel(value)};
    }
    QCPRange keyRange() const { return view->Chart()->xAxis->range(); }

    QTemporaryDir dir;
    QPointer<TfrmDataView> view;
};

TEST_F(DataViewAnalysisTest, TimeAxisPlacesFilesAtTheirOwnTimesAndIsRemembered)
{
    openTwoDays();
    EXPECT_FALSE(view->TimeAxis());
    EXPECT_EQ(view->PointKey(0), 0.0); // index axis: both files start at the left
    EXPECT_EQ(view->PointKey(10), 0.0);
    EXPECT_EQ(keyRange().upper, 9.0);

    view->SetTimeAxis(true);
    EXPECT_EQ(view->PointKey(0), seconds("2026-12-13", "10:00:00"));
    EXPECT_EQ(view->PointKey(9), seconds("2026-12-13", "10:00:09"));
    EXPECT_EQ(view->PointKey(10), seconds("2026-12-14", "08:00:00"));
    EXPECT_EQ(view->PointKey(14), seconds("2026-12-14", "08:00:40"));
    EXPECT_EQ(keyRange().lower, seconds("2026-12-13", "10:00:00"));
    EXPECT_EQ(keyRange().upper, seconds("2026-12-14", "08:00:40"));
    EXPECT_NE(dynamic_cast<QCPAxisTickerDateTime *>(view->Chart()->xAxis->ticker().data()), nullptr);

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
    EXPECT_EQ(view->PointKey(10), 0.0);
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
        EXPECT_EQ(view->LineBreaks(0), 2) << timeAxis;
        const auto data = view->Chart()->graph(0)->data();
        EXPECT_EQ(data->size(), 17);
        int gaps = 0;
        for (auto it = data->constBegin(); it != data->constEnd(); ++it)
            gaps += std::isnan(it->value);
        EXPECT_EQ(gaps, 2);
    }
    // On the time axis the recording of 8 o'clock comes first.
    EXPECT_EQ(view->Chart()->graph(0)->data()->constBegin()->value, 80.0);

    // Live readings: a pause of a minute breaks the line, one-second readings do not.
    view->ClearData();
    for (int i = 0; i < 5; ++i)
        view->AppendData(55, true, QStringLiteral("2026-12-14"), QStringLiteral("11:00:0%1").arg(i));
    EXPECT_EQ(view->LineBreaks(0), 0);
    view->AppendData(56, true, QStringLiteral("2026-12-14"), QStringLiteral("11:01:05"));
    view->AppendData(57, true, QStringLiteral("2026-12-14"), QStringLiteral("11:01:06"));
    EXPECT_EQ(view->LineBreaks(0), 1);
    EXPECT_EQ(view->Chart()->graph(0)->data()->size(), 8);
}

TEST_F(DataViewAnalysisTest, LegendNamesEachGroupByItsFileOrView)
{
    openTwoDays();
    EXPECT_EQ(view->LegendNames(),
              (QStringList{QStringLiteral("monday.kvd"), QStringLiteral("tuesday.kvd")}));
    EXPECT_TRUE(view->Chart()->legend->visible());
    view->SetLegendVisible(false);
    EXPECT_FALSE(view->Chart()->legend->visible());
    view->SetLegendVisible(true);
    EXPECT_TRUE(view->Chart()->legend->visible());

    // A view inside a live window names its readings after that window.
    TfrmBase *owner = TfrmBase::New<TfrmBase>();
    owner->setWindowTitle(QStringLiteral("Real Time Measure"));
    TfrmDataView *embedded = TfrmBase::New<TfrmDataView>(owner, owner);
    embedded->AppendData(60, true, QStringLiteral("2026-12-14"), QStringLiteral("10:00:00"));
    EXPECT_EQ(embedded->LegendNames(), QStringList{QStringLiteral("Real Time Measure")});
    delete owner;
}

TEST_F(DataViewAnalysisTest, WheelZoomsAboutTheMouseAndDragMovesBothAxes)
{
    for (int i = 0; i <= 100; ++i)
        view->AppendData(40 + i / 2.0, true, QStringLiteral("d"), QStringLiteral("t"));
    layOut();
    ASSERT_EQ(keyRange().lower, 0);
    ASSERT_EQ(keyRange().upper, 100);

    view->WheelZoom(pixelOf(50, 60), 1);
    EXPECT_NEAR(keyRange().lower, 7.5, 0.2);
    EXPECT_NEAR(keyRange().upper, 92.5, 0.2);
    view->ResetZoom();
    EXPECT_EQ(keyRange().lower, 0);
    EXPECT_EQ(keyRange().upper, 100);

    const QCPRange value = view->Chart()->yAxis->range();
    view->WheelZoom(pixelOf(50, 65), -2, true); // with Ctrl: the value axis
    EXPECT_NEAR(view->Chart()->yAxis->range().size(), value.size() / (0.85 * 0.85), 0.01);
    view->ResetZoom();

    layOut();
    view->DragPan(pixelOf(30, 60), pixelOf(20, 55));
    EXPECT_NEAR(keyRange().lower, 10, 0.1);
    EXPECT_NEAR(keyRange().upper, 110, 0.1);
    EXPECT_NEAR(view->Chart()->yAxis->range().lower, value.lower + 5, 0.1);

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
    const QPointF onPoint = pixelOf(seconds("2026-12-14", "08:00:20"), 72);
    EXPECT_EQ(view->RowAtPixel(onPoint + QPointF(3, -2)), 12);
    EXPECT_EQ(view->ReadOut(onPoint), QStringLiteral("72.0 dB(C)   2026-12-14 8:0:20\ntuesday.kvd"));
    EXPECT_TRUE(view->ReadOut(onPoint + QPointF(0, 60)).isEmpty());

    ASSERT_TRUE(view->ClickPoint(onPoint));
    EXPECT_EQ(view->dbgData()->currentIndex().row(), 12);
    auto *marker = qobject_cast<QCPItemTracer *>(view->Chart()->item(0));
    ASSERT_NE(marker, nullptr);
    EXPECT_TRUE(marker->visible());
    EXPECT_EQ(marker->position->key(), seconds("2026-12-14", "08:00:20"));
    EXPECT_EQ(marker->position->value(), 72.0);
    EXPECT_FALSE(view->ClickPoint(onPoint + QPointF(0, 60)));

    // A row chosen in the table marks its point.
    view->dbgData()->setCurrentIndex(view->Model()->index(3, 0));
    EXPECT_EQ(marker->position->key(), seconds("2026-12-13", "10:00:03"));
    EXPECT_EQ(marker->position->value(), 53.0);
}

TEST_F(DataViewAnalysisTest, StatisticsOfEachScope)
{
    openTwoDays();
    QCoreApplication::processEvents();
    const AcousticStats all = view->Statistics(StatisticsScope::WholeView);
    EXPECT_EQ(all.readings, 15u);
    EXPECT_EQ(all.durationS, 10 * 1 + 5 * 10.0); // each file its own interval
    EXPECT_EQ(*all.lmax, 74.0);
    EXPECT_EQ(all.cWeighted, 5u);

    view->dbgData()->setCurrentIndex(view->Model()->index(11, 0));
    const AcousticStats group = view->Statistics(StatisticsScope::SelectedGroup);
    EXPECT_EQ(group.readings, 5u);
    EXPECT_EQ(group.durationS, 50.0);
    EXPECT_FALSE(group.nioshDosePct) << "C-weighted only: no dose";

    // Rows 2 to 4 selected: 52, 53 and 54 dB(A) for a second each.
    view->dbgData()->selectionModel()->select(
        QItemSelection(view->Model()->index(2, 0), view->Model()->index(4, 0)),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const AcousticStats selected = view->Statistics(StatisticsScope::TableSelection);
    EXPECT_EQ(selected.readings, 3u);
    EXPECT_NEAR(*selected.leq,
                10 * std::log10((std::pow(10, 5.2) + std::pow(10, 5.3) + std::pow(10, 5.4)) / 3), 1e-9);
    EXPECT_EQ(*selected.l90, 52.0);

    // Index axis 2..4: points 2, 3, 4 of both files.
    view->Chart()->xAxis->setRange(2, 4);
    const AcousticStats visible = view->Statistics(StatisticsScope::VisibleRange);
    EXPECT_EQ(visible.readings, 6u);
    EXPECT_EQ(*visible.lmin, 52.0);
    EXPECT_EQ(*visible.lmax, 74.0);

    // The panel shows the scope the user picks, with its weighting.
    view->StatsPanel()->setScope(StatisticsScope::SelectedGroup);
    EXPECT_EQ(view->StatsPanel()->valueText(QStringLiteral("Readings")), QStringLiteral("5"));
    EXPECT_EQ(view->StatsPanel()->valueText(QStringLiteral("Lmax")), QStringLiteral("74.0 dB(C)"));
    EXPECT_EQ(view->StatsPanel()->valueText(QStringLiteral("Duration")), QStringLiteral("0:00:50"));
    EXPECT_EQ(view->StatsPanel()->valueText(QStringLiteral("NioshDose")), QStringLiteral("-"));
}

} // namespace
