#include "core/RecordStore.h"
#include "dataview/DataViewPrinting.h"
#include "dataview/DataViewProbe.h"
#include "dataview/RecordTableModel.h"
#include "dataview/ufrmDataView.h"
#include "forms/FileDialogs.h"
#include "forms/uPublic.h"
#include "settings/BuildFlavour.h"
#include "settings/Configuration.h"
#include "settings/uIniResource.h"
#include "settings/uOption.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPrinter>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSplitter>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

const QString kFixtureA = QStringLiteral(KELVARA_FIXTURES "/kvd/live_session.kvd");
const QString kFixtureB = QStringLiteral(KELVARA_FIXTURES "/kvd/imported_session.kvd");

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

struct AxisPair
{
    QCPRange bottom, left, top, right;
};

class DataViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Every view releases its options reference on destroy, which writes the file.
        TConfiguration::SetFileOverride(dir.filePath(QStringLiteral("Config.ini")));
        TPublicHelper::setLocalSeparators(QStringLiteral("."), QStringLiteral(","));
        view = TfrmBase::New<TfrmDataView>();
    }
    void TearDown() override
    {
        delete view;
        TPublicHelper::setLocalSeparators(QStringLiteral("."), QStringLiteral(","));
        TConfiguration::SetFileOverride({});
    }

    QString path(const char *name) const { return dir.filePath(QLatin1String(name)); }
    QLineEdit *box(const char *name) const { return view->findChild<QLineEdit *>(QLatin1String(name)); }
    QString cell(int row, int column) const
    {
        return Model(view)->data(Model(view)->index(row, column)).toString();
    }
    AxisPair axes() const
    {
        const QCustomPlot *c = Chart(view);
        return {c->xAxis->range(), c->yAxis->range(), c->xAxis2->range(), c->yAxis2->range()};
    }

    QTemporaryDir dir;
    QPointer<TfrmDataView> view;
};

void expectRange(const QCPRange &r, double lower, double upper, const char *what)
{
    EXPECT_NEAR(r.lower, lower, 1e-9) << what;
    EXPECT_NEAR(r.upper, upper, 1e-9) << what;
}

TEST_F(DataViewTest, AppendFillsGroupZeroStatisticsFooterAndChart)
{
    EXPECT_TRUE(view->IsEmpty());
    EXPECT_EQ(view->Store().avg(), 0.0);

    EXPECT_EQ(view->AppendData(65.3, true, QStringLiteral("2026-12-14"), QStringLiteral("09:30:01")), 1);
    EXPECT_EQ(view->Store().weight(0), "A");
    EXPECT_EQ(view->Store().dataGroupIndex(0), 0);
    EXPECT_EQ(view->Store().minValue(), 65.3);
    EXPECT_EQ(view->Store().maxValue(), 65.3);
    EXPECT_EQ(view->Store().total(), 65.3);
    view->RefreshAfterAppends(); // the grid and the footer follow on the refresh timer's tick
    EXPECT_EQ(box("edtMinValue")->text(), QStringLiteral("65.3"));
    EXPECT_EQ(box("edtMaxValue")->text(), QStringLiteral("65.3"));
    EXPECT_EQ(box("edtRecords")->text(), QStringLiteral("1"));
    EXPECT_TRUE(box("edtFileCount")->text().isEmpty());
    ASSERT_EQ(view->ChartView()->LineCount(), 1);
    // One level only: the value axis is widened so the flat line stays inside it.
    EXPECT_LT(Chart(view)->yAxis->range().lower, 65.3);
    EXPECT_GT(Chart(view)->yAxis->range().upper, 65.3);

    // A date of 12 characters is cut to its field; the next reading joins group 0 as point 1.
    EXPECT_EQ(view->AppendData(70, false, QStringLiteral("2026-12-14XY"), QStringLiteral("09:30:02")), 2);
    EXPECT_EQ(view->Store().date(1), "2026-12-14");
    EXPECT_EQ(view->Store().weight(1), "C");
    EXPECT_EQ(view->Store().dataGroupIndex(1), 0);
    ASSERT_EQ(view->ChartView()->LineCount(), 1);
    const auto points = Line(view, 0)->data();
    ASSERT_EQ(points->size(), 2);
    EXPECT_EQ(points->at(1)->key, 1.0);
    EXPECT_EQ(points->at(1)->value, 70.0);
    expectRange(Chart(view)->yAxis->range(), 65.3, 70, "value axis is [Min, Max]");
    view->RefreshAfterAppends();
    EXPECT_EQ(Model(view)->rowCount(), 2);
    EXPECT_EQ(dbgData(view)->currentIndex().row(), 1) << "the grid follows the new record";

    // Clearing drops the lines and records; the next reading restarts the statistics.
    view->ClearData();
    EXPECT_TRUE(view->IsEmpty());
    EXPECT_EQ(view->ChartView()->LineCount(), 0);
    EXPECT_EQ(Model(view)->rowCount(), 0);
    EXPECT_TRUE(box("edtRecords")->text().isEmpty());
    EXPECT_TRUE(box("edtMinValue")->text().isEmpty());
    EXPECT_EQ(view->AppendData(50, true, QStringLiteral("d"), QStringLiteral("t")), 1);
    EXPECT_EQ(view->Store().minValue(), 50.0);
    EXPECT_EQ(view->Store().maxValue(), 50.0);
    EXPECT_EQ(view->Store().total(), 50.0);
}

TEST_F(DataViewTest, BatchAppendGivesWhatOneByOneAppendsGive)
{
    enum class Before { Empty, OpenedFile, Zoomed, Cleared };
    struct Case
    {
        const char *name;
        Before before;
        std::size_t batchSize;
    };
    const Case cases[] = {
        {"empty view, one batch", Before::Empty, 100},
        {"empty view, batches of 7", Before::Empty, 7},
        {"after an opened file the readings join its group", Before::OpenedFile, 30},
        {"a zoomed chart keeps its bottom axis", Before::Zoomed, 100},
        {"cleared view restarts statistics and line 0", Before::Cleared, 16},
    };
    std::vector<std::string> dates, times;
    for (int i = 0; i < 100; ++i) {
        dates.push_back(i % 10 == 0 ? "2026-12-14XY" : "2026-12-" + std::to_string(1 + i % 14));
        times.push_back("9:" + std::to_string(i % 60) + ":" + std::to_string(i % 7));
    }
    std::vector<RecordReading> readings;
    for (int i = 0; i < 100; ++i)
        readings.push_back(
            {40.0 + 0.1 * ((i * 37) % 301), i % 3 != 0, dates[std::size_t(i)], times[std::size_t(i)]});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<TfrmDataView> single = TfrmBase::New<TfrmDataView>();
        QPointer<TfrmDataView> batched = TfrmBase::New<TfrmDataView>();
        for (TfrmDataView *v : {single.data(), batched.data()}) {
            v->SetShowFileCount(false);
            if (c.before == Before::OpenedFile) {
                ASSERT_TRUE(v->OpenData(kFixtureA));
            }
            if (c.before == Before::Zoomed || c.before == Before::Cleared)
                v->AppendData(99.5, true, QStringLiteral("d"), QStringLiteral("t"));
            if (c.before == Before::Zoomed)
                v->ChartView()->ZoomIn();
            if (c.before == Before::Cleared)
                v->ClearData();
        }
        int lastSingle = 0;
        for (const RecordReading &r : readings)
            lastSingle =
                single->AppendData(r.meaValue, r.weightA, QString::fromUtf8(r.date.data(), r.date.size()),
                                   QString::fromUtf8(r.time.data(), r.time.size()));
        int lastBatched = 0;
        for (std::size_t pos = 0; pos < readings.size(); pos += c.batchSize)
            lastBatched = batched->AppendData(
                std::span(readings).subspan(pos, std::min(c.batchSize, readings.size() - pos)));
        EXPECT_EQ(lastBatched, lastSingle);
        single->RefreshAfterAppends(); // grid rows, current record and footer
        batched->RefreshAfterAppends();

        const RecordStore &a = single->Store();
        const RecordStore &b = batched->Store();
        ASSERT_EQ(a.recordCount(), b.recordCount());
        for (std::size_t row = 0; row < std::size_t(a.recordCount()); ++row)
            ASSERT_EQ(a.record(row), b.record(row)) << "row " << row;
        EXPECT_EQ(single->Store().minValue(), batched->Store().minValue());
        EXPECT_EQ(single->Store().maxValue(), batched->Store().maxValue());
        EXPECT_EQ(single->Store().total(), batched->Store().total());

        const RecordTableModel *ma = Model(single);
        const RecordTableModel *mb = Model(batched);
        ASSERT_EQ(ma->rowCount(), mb->rowCount());
        EXPECT_EQ(mb->rowCount(), b.recordCount());
        for (int row = 0; row < ma->rowCount(); ++row)
            for (int col = 0; col < RecordTableModel::ColumnCount; ++col)
                for (const int role : {int(Qt::DisplayRole), int(Qt::BackgroundRole)})
                    ASSERT_EQ(ma->data(ma->index(row, col), role), mb->data(mb->index(row, col), role))
                        << row << "," << col;
        EXPECT_EQ(dbgData(single)->currentIndex().row(), dbgData(batched)->currentIndex().row());
        for (const char *name : {"edtRecords", "edtMinValue", "edtMaxValue", "edtFileCount"})
            EXPECT_EQ(single->findChild<QLineEdit *>(QLatin1String(name))->text(),
                      batched->findChild<QLineEdit *>(QLatin1String(name))->text())
                << name;

        const QCustomPlot *ca = Chart(single);
        const QCustomPlot *cb = Chart(batched);
        ASSERT_EQ(ca->graphCount(), cb->graphCount());
        for (int g = 0; g < ca->graphCount(); ++g) {
            const auto pa = ca->graph(g)->data();
            const auto pb = cb->graph(g)->data();
            ASSERT_EQ(pa->size(), pb->size()) << "line " << g;
            for (int i = 0; i < pa->size(); ++i) {
                ASSERT_EQ(pa->at(i)->key, pb->at(i)->key) << "line " << g << " point " << i;
                if (!(std::isnan(pa->at(i)->value) && std::isnan(pb->at(i)->value))) { // breaks
                    ASSERT_EQ(pa->at(i)->value, pb->at(i)->value) << "line " << g << " point " << i;
                }
            }
        }
        for (const auto &[ra, rb] : {std::pair(ca->xAxis->range(), cb->xAxis->range()),
                                     std::pair(ca->yAxis->range(), cb->yAxis->range())}) {
            EXPECT_EQ(ra.lower, rb.lower);
            EXPECT_EQ(ra.upper, rb.upper);
        }
        delete single;
        delete batched;
    }
}

TEST_F(DataViewTest, AppendWithoutStampUsesTheClock)
{
    view->AppendData(40, true);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"))
                    .match(QString::fromStdString(std::string(view->Store().date(0))))
                    .hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{2}\\D\\d{2}\\D\\d{2}$"))
                    .match(QString::fromStdString(std::string(view->Store().time(0))))
                    .hasMatch());
}

// Two files side by side, saved back byte for byte, under both decimal separators.
TEST_F(DataViewTest, TwoFilesOpenAsTwoGroupsAndSaveBackByteForByte)
{
    const QByteArray a = readAll(kFixtureA);
    const QByteArray b = readAll(kFixtureB);
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());

    for (const QString &decimal : {QStringLiteral("."), QStringLiteral(",")}) {
        SCOPED_TRACE(decimal.toStdString());
        TPublicHelper::setLocalSeparators(decimal, decimal == QStringLiteral(",") ? QStringLiteral(".")
                                                                                  : QStringLiteral(","));
        view->ClearData();

        ASSERT_TRUE(view->OpenData(kFixtureA));
        ASSERT_TRUE(view->OpenData(kFixtureB));
        EXPECT_EQ(view->ChartView()->LineCount(), 2);
        EXPECT_EQ(view->RecordCount(), 14);
        EXPECT_EQ(view->Store().recNo(8), 9); // RecNo runs on into the second file
        EXPECT_EQ(view->Store().dataGroupIndex(8), 1);
        EXPECT_EQ(Line(view, 1)->data()->size(), 6);
        EXPECT_EQ(Line(view, 1)->data()->at(0)->key, 0.0) << "every group starts at X = 0";
        EXPECT_EQ(box("edtFileCount")->text(), QStringLiteral("2"));
        // The second file's own extremes beside the overall ones, two decimals each.
        auto local = [&](QString text) { return text.replace(QLatin1Char('.'), decimal); };
        EXPECT_EQ(box("edtMinValue")->text(), local(QStringLiteral("30.50 / 29.90")));
        EXPECT_EQ(box("edtMaxValue")->text(), local(QStringLiteral("102.30 / 102.30")));
        EXPECT_EQ(cell(0, RecordTableModel::ColMeaValue), local(QStringLiteral("65.3")));
        expectRange(Chart(view)->yAxis->range(), 29.9, 102.3, "value axis after the files");
        EXPECT_FALSE(ProgressBar(view)->isVisible());
        EXPECT_TRUE(view->isEnabled());

        const QString all = path("all.kvd");
        ASSERT_TRUE(view->SaveData(all, -1));
        EXPECT_EQ(readAll(all), a + b);
        const QString second = path("second.kvd");
        ASSERT_TRUE(view->SaveData(second, 1));
        EXPECT_EQ(readAll(second), b);
        EXPECT_FALSE(view->SaveData(path("none.kvd"), 7)) << "a group without records writes nothing";
        EXPECT_FALSE(QFile::exists(path("none.kvd")));
    }
}

TEST_F(DataViewTest, LiveReadingsRoundTripWithCommaDecimals)
{
    TPublicHelper::setLocalSeparators(QStringLiteral(","), QStringLiteral("."));
    view->AppendData(65.3, true, QStringLiteral("2026-12-14"), QStringLiteral("10:00:00"));
    view->AppendData(70, false, QStringLiteral("2026-12-14"), QStringLiteral("10:00:01"));
    view->RefreshAfterAppends();
    EXPECT_EQ(box("edtMinValue")->text(), QStringLiteral("65,3"));

    const QString file = path("live.kvd");
    ASSERT_TRUE(view->SaveData(file, -1));
    EXPECT_EQ(readAll(file), QByteArray("2026-12-14,10:00:00,65.3,A\r\n2026-12-14,10:00:01,70,C\r\n"));

    QPointer<TfrmDataView> again = TfrmBase::New<TfrmDataView>();
    ASSERT_TRUE(again->OpenData(file));
    ASSERT_EQ(again->RecordCount(), 2);
    EXPECT_EQ(again->Store().meaValue(0), 65.3);
    EXPECT_EQ(again->Store().meaValue(1), 70.0);
    delete again;
}

TEST_F(DataViewTest, OpeningOddFiles)
{
    struct Case
    {
        const char *what;
        QByteArray bytes; // null: no file at all
        bool opened;
        int groupsAdded;
        int recordsAdded;
        const char *skipped; // the counts the warning gives; null: no warning
    };
    const Case cases[] = {
        {"missing file", QByteArray(), false, 0, 0, nullptr},
        {"empty file", QByteArray(""), false, 0, 0, nullptr},
        {"lines but no record still adds a group", QByteArray("no comma here\r\n   \r\n"), true, 1, 0,
         "(lines: 1, first line: 1)"},
        {"blank first line, one record", QByteArray("\r\n2026-1-1,1:2:3,55,a\r\n"), true, 1, 1, nullptr},
        // A line without a level is no reading: never a record of 0 dB.
        {"two fields only, a header, NaN",
         QByteArray("date,time,value,weight\r\n2026-1-1,1:2:3\r\n"
                    "2026-1-1,1:2:3,NaN,A\r\n2026-1-1,1:2:4,60,A"),
         true, 1, 1, "(lines: 3, first line: 1)"},
        {"100,000 fields on a line, a lone CR, no final line end",
         QByteArray("2026-1-1,1:2:4,56,C") + QByteArray(",x").repeated(100000) + "\r2026-1-1,1:2:5,57,A",
         true, 1, 2, nullptr},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = dir.filePath(QStringLiteral("odd%1.kvd").arg(n++));
        if (!c.bytes.isNull())
            writeFile(file, c.bytes);
        const int groups = view->ChartView()->LineCount();
        const int records = view->RecordCount();
        const QString fileCount = box("edtFileCount")->text();
        ScopedMessageBoxHook boxes(IDOK);
        EXPECT_EQ(view->OpenData(file), c.opened);
        EXPECT_EQ(view->ChartView()->LineCount(), groups + c.groupsAdded);
        EXPECT_EQ(view->Store().groupCount(), groups + c.groupsAdded);
        EXPECT_EQ(view->RecordCount(), records + c.recordsAdded);
        if (c.groupsAdded == 0)
            EXPECT_EQ(box("edtFileCount")->text(), fileCount);
        else
            EXPECT_EQ(box("edtFileCount")->text(), QString::number(groups + 1));
        EXPECT_FALSE(view->Busy());
        if (c.skipped) {
            ASSERT_EQ(boxes.calls().size(), 1);
            EXPECT_EQ(boxes.calls()[0].text,
                      QStringLiteral("Some lines of %1 hold no reading and were left out\n%2")
                          .arg(QDir::toNativeSeparators(file), QString::fromLatin1(c.skipped)));
            EXPECT_EQ(boxes.calls()[0].flags, MB_OK | MB_ICONWARNING);
        } else {
            EXPECT_TRUE(boxes.calls().isEmpty());
        }
    }
    // The record of the "blank first line" file and the one reading of the next.
    EXPECT_EQ(view->Store().weight(0), "A");
    EXPECT_EQ(view->Store().dataGroupIndex(0), 1) << "it follows the empty group";
    EXPECT_EQ(view->Store().meaValue(1), 60.0);
    EXPECT_EQ(view->Store().time(1), "1:2:4");
    EXPECT_EQ(view->Store().minValue(), 55.0);
    EXPECT_EQ(view->Store().meaValue(2), 56.0);
    EXPECT_EQ(view->Store().weight(3), "A");
}

TEST_F(DataViewTest, GridColoursComeFromGroupsAndAlarmLimits)
{
    // Thirteen files: the thirteenth group wraps round to the first colours.
    for (int g = 0; g < 13; ++g) {
        const QString file = dir.filePath(QStringLiteral("g%1.kvd").arg(g));
        writeFile(file, QByteArray("2026-1-1,0:0:0,40,A\r\n"));
        ASSERT_TRUE(view->OpenData(file));
    }
    auto background = [&](int row) {
        return Model(view)->data(Model(view)->index(row, 1), Qt::BackgroundRole).value<QBrush>().color();
    };
    EXPECT_EQ(background(0), QColor(255, 255, 255));
    EXPECT_EQ(background(1), QColor(255, 217, 255));
    EXPECT_EQ(background(11), QColor(224, 204, 230));
    EXPECT_EQ(background(12), QColor(255, 255, 255));
    EXPECT_EQ(Line(view, 12)->pen().color(), QColor(255, 0, 0));
    EXPECT_EQ(Line(view, 1)->pen().color(), QColor(255, 0, 255));

    // Text colour by the limits of the options, read at each drawing (defaults 30 and 45).
    view->ClearData();
    for (double v : {29.9, 30.0, 45.0, 45.1})
        view->AppendData(v, true, QStringLiteral("d"), QStringLiteral("t"));
    view->RefreshAfterAppends();
    auto foreground = [&](int row) {
        return Model(view)->data(Model(view)->index(row, 0), Qt::ForegroundRole);
    };
    EXPECT_EQ(foreground(0).value<QBrush>().color(), QColor(0, 128, 0));
    EXPECT_FALSE(foreground(1).isValid());
    EXPECT_FALSE(foreground(2).isValid());
    EXPECT_EQ(foreground(3).value<QBrush>().color(), QColor(255, 0, 0));

    TOption *option = TOption::Create();
    const int oldHigh = option->HighdBAlarm();
    const uint32_t oldColour = option->HighdBColor();
    option->SetHighdBAlarm(44);
    option->SetHighdBColor(0xFF0000); // blue as 0x00BBGGRR
    EXPECT_EQ(foreground(2).value<QBrush>().color(), QColor(0, 0, 255));
    option->SetHighdBAlarm(oldHigh);
    option->SetHighdBColor(oldColour);
    option->Free();
}

TEST(RecordTableModel, RowsOfAGroupWithoutChartLineKeepTheNormalBackground)
{
    RecordStore store;
    store.addGroup();
    store.addGroup();
    store.appendToGroup(0, {.meaValue = 50, .weight = "A", .date = "d", .time = "t"});
    store.appendToGroup(1, {.meaValue = 50, .weight = "A", .date = "d", .time = "t"});
    const std::vector<uint32_t> colours{0x00FFFFFF, 0x00FFD9FF};
    int lines = 1;
    RecordTableModel model(
        &store, [&] { return lines; }, [&]() -> const std::vector<uint32_t> & { return colours; },
        [] { return GridAlarmColours{}; });
    EXPECT_TRUE(model.data(model.index(0, 0), Qt::BackgroundRole).isValid());
    EXPECT_FALSE(model.data(model.index(1, 0), Qt::BackgroundRole).isValid());
    lines = 0; // a chart without lines leaves every cell as drawn
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::BackgroundRole).isValid());
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::ForegroundRole).isValid());
}

TEST_F(DataViewTest, ZoomAndMoveActOnTheChartAxes)
{
    // 101 points from 40 to 90: the bottom axis shows 0 to 100, the left one 40 to 90.
    for (int i = 0; i <= 100; ++i)
        view->AppendData(40 + i / 2.0, true, QStringLiteral("d"), QStringLiteral("t"));
    expectRange(axes().bottom, 0, 100, "automatic bottom axis");
    expectRange(axes().left, 40, 90, "left axis is [Min, Max]");

    view->ChartView()->ResetZoom(); // nothing recorded: nothing happens
    expectRange(axes().bottom, 0, 100, "reset without zoom");

    view->ChartView()->ZoomIn();
    expectRange(axes().bottom, 20, 80, "zoom in");
    expectRange(axes().left, 50, 80, "zoom in, left");
    expectRange(axes().top, 20, 80, "the frame's top axis follows");
    view->ChartView()->ZoomOut();
    expectRange(axes().bottom, 8, 92, "zoom out after zoom in");
    view->ChartView()->ResetZoom();
    expectRange(axes().bottom, 0, 100, "reset");
    expectRange(axes().left, 40, 90, "reset, left");

    view->ChartView()->MoveRight();
    expectRange(axes().bottom, 10, 110, "move right");
    view->ChartView()->MoveUp();
    expectRange(axes().left, 35, 85, "move up");
    view->ChartView()->MoveLeft();
    view->ChartView()->MoveDown();
    expectRange(axes().bottom, 0, 100, "move left back");
    expectRange(axes().left, 40, 90, "move down back");
    view->ChartView()->ResetZoom();
    expectRange(axes().bottom, 0, 100, "reset after moves only");

    // A move makes the bottom axis manual; a new reading resets only the value axis.
    view->ChartView()->MoveRight();
    view->ChartView()->ZoomIn();
    view->AppendData(95, true, QStringLiteral("d"), QStringLiteral("t"));
    expectRange(axes().bottom, 30, 90, "bottom stays as zoomed");
    expectRange(axes().left, 40, 95, "value axis back to [Min, Max]");
    view->ChartView()->ResetZoom();
    expectRange(axes().bottom, 10, 110, "reset returns to the range before the zoom");
}

// Runs `during` from inside the event pump of a long operation started by `operation`.
void duringLongOperation(const std::function<void()> &operation, const std::function<void()> &during)
{
    bool ran = false;
    QTimer::singleShot(0, [&] {
        during();
        ran = true;
    });
    operation();
    EXPECT_TRUE(ran) << "the long operation pumped no events";
}

TEST_F(DataViewTest, BusyOperationsAreRefusedWithTheirMessage)
{
    ASSERT_TRUE(view->OpenData(kFixtureA));
    const QString saved = path("busy.kvd");

    struct Case
    {
        const char *what;
        std::function<void()> operation;
        QString message;
    };
    const Case cases[] = {
        {"opening", [&] { view->OpenData(kFixtureB); }, QStringLiteral("Open data is runing, operate fail!")},
        {"saving", [&] { view->SaveData(saved, -1); }, QStringLiteral("Save data is runing, operate fail!")},
        {"exporting",
         [&] {
             view->SetExporting(true);
             QCoreApplication::processEvents();
             view->SetExporting(false);
         },
         QStringLiteral("Export data is runing, operate fail!")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedMessageBoxHook boxes(IDOK);
        ScopedFileDialogHook dialogs(QStringList{path("never.kvd")});
        int recordsDuring = -1;
        duringLongOperation(c.operation, [&] {
            EXPECT_TRUE(view->Busy());
            recordsDuring = view->RecordCount();
            view->ClearData();
            EXPECT_EQ(view->RecordCount(), recordsDuring) << "ClearData refused";
            EXPECT_TRUE(view->SaveData().isEmpty());
            EXPECT_TRUE(view->OpenData().isEmpty());
            // The forms with a file name refuse silently.
            EXPECT_FALSE(view->OpenData(kFixtureA));
            EXPECT_FALSE(view->SaveData(path("silent.kvd"), -1));
        });
        ASSERT_EQ(boxes.calls().size(), 3);
        for (const auto &call : boxes.calls()) {
            EXPECT_EQ(call.text, c.message);
            EXPECT_EQ(call.flags, 48);
        }
        EXPECT_TRUE(dialogs.requests().isEmpty()) << "no dialog while busy";
        EXPECT_FALSE(QFile::exists(path("silent.kvd")));
        EXPECT_FALSE(view->Busy());
        EXPECT_TRUE(view->isEnabled());
    }
    EXPECT_EQ(view->ChartView()->LineCount(), 2) << "only the first file of the run was added";
}

TEST_F(DataViewTest, SaveAsksBeforeReplacingAFile)
{
    view->AppendData(65.3, true, QStringLiteral("2026-12-14"), QStringLiteral("10:00:00"));
    const QString target = path("existing.kvd");
    const QByteArray old("old contents\r\n");

    struct Case
    {
        const char *what;
        bool exists;
        int answer;
        bool written;
    };
    const Case cases[] = {
        {"new file, no question", false, IDNO, true},
        {"declined", true, IDNO, false},
        {"accepted", true, IDYES, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(target);
        if (c.exists)
            writeFile(target, old);
        ScopedMessageBoxHook boxes(c.answer);
        ScopedFileDialogHook dialogs(QStringList{target});
        const QString result = view->SaveData();
        ASSERT_EQ(dialogs.requests().size(), 1);
        EXPECT_TRUE(dialogs.requests()[0].filter.contains(QStringLiteral("*.kvd")));
        EXPECT_EQ(boxes.calls().size(), c.exists ? 1 : 0);
        if (c.exists) {
            EXPECT_EQ(boxes.calls()[0].text,
                      QDir::toNativeSeparators(target) +
                          QStringLiteral(" already exists. Do you want to replace it?"));
            EXPECT_EQ(boxes.calls()[0].flags, 36);
        }
        EXPECT_EQ(result, c.written ? target : QString());
        EXPECT_EQ(readAll(target), c.written ? QByteArray("2026-12-14,10:00:00,65.3,A\r\n") : old);
    }

    ScopedFileDialogHook cancelled(QStringList{});
    EXPECT_TRUE(view->SaveData().isEmpty());
}

// Cell values of a workbook, one line per row, cells joined by '|' (xlsx through openpyxl by name,
// BIFF8 through xlrd); "SKIP ..." when the interpreter or the reader module is missing.
QString readWorkbook(const QString &file, bool biff8)
{
    static const char *script = R"PY(
import sys
path, biff8 = sys.argv[1], sys.argv[2] == '1'
try:
    if biff8:
        import xlrd
        sh = xlrd.open_workbook(path).sheet_by_index(0)
        rows = [[sh.cell(r, c).value for c in range(sh.ncols)] for r in range(sh.nrows)]
    else:
        import openpyxl
        ws = openpyxl.load_workbook(path).worksheets[0]  # by name, as users' programs open it
        rows = [[c.value for c in row] for row in ws.iter_rows()]
except ImportError as e:
    print('SKIP', e); sys.exit(0)
for row in rows:
    print('|'.join(str(v) for v in row))
)PY";
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        return QStringLiteral("SKIP no /usr/bin/python3");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromUtf8(script), file, biff8 ? "1" : "0"});
    python.waitForFinished(60000);
    return QString::fromUtf8(python.readAllStandardOutput() + python.readAllStandardError()).trimmed();
}

TEST_F(DataViewTest, ExportWritesTheFormatOfTheNameAndAsksBeforeReplacing)
{
    TPublicHelper::setLocalSeparators(QStringLiteral(","), QStringLiteral("."));
    view->AppendData(65.3, true, QStringLiteral("2026-12-14"), QStringLiteral("10:00:00"));
    view->AppendData(70, false, QStringLiteral("2026-12-14"), QStringLiteral("10:00:01"));
    view->AppendData(-0.25, true, QStringLiteral("2026-12-15"), QStringLiteral("00:00:02"));
    view->RefreshAfterAppends();
    dbgData(view)->setCurrentIndex(Model(view)->index(1, 0));
    // The last column: each reading's time with the UTC offset of this computer's zone (no
    // record gives one), here UTC.
    qputenv("TZ", "UTC0");
    tzset();
    const QString expected = QStringLiteral("RecNo|MeaValue|Weight|Time|Date|DataGroupIndex|DateTime\n"
                                            "1|65,3|A|10:00:00|2026-12-14|0|2026-12-14T10:00:00+00:00\n"
                                            "2|70|C|10:00:01|2026-12-14|0|2026-12-14T10:00:01+00:00\n"
                                            "3|-0,25|A|00:00:02|2026-12-15|0|2026-12-15T00:00:02+00:00");
    // The format follows the name in both builds; each build offers its default first (the later
    // ".xlsx", the earlier ".xls"); a name without either takes the chosen filter's extension.
    struct Case
    {
        bool earlier;
        const char *answer;
        const char *filter; // the filter the user picks; "" keeps the preselected one
        const char *written;
        bool biff8;
    };
    const Case cases[] = {
        {false, "new.xlsx", "", "new.xlsx", false},
        {false, "new.xls", "", "new.xls", true}, // was OOXML under the .xls name
        {false, "plain", "*.xls (*.xls)", "plain.xls", true},
        {false, "plain", "", "plain.xlsx", false},
        {true, "old.xls", "", "old.xls", true},
        {true, "k-out.xlsx", "", "k-out.xlsx", false}, // not renamed to k-out.xlsx.xls
        {true, "plain3", "", "plain3.xls", true},
        {true, "plain2", "*.xlsx (*.xlsx)", "plain2.xlsx", false},
    };
    const BuildFlavour before = buildFlavour();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.earlier ? "earlier " : "later ") + c.answer + " " + c.filter);
        setBuildFlavour(c.earlier ? BuildFlavour::earlier() : BuildFlavour::later());
        const QString file = path(c.written);
        ScopedMessageBoxHook boxes(IDYES);
        ScopedFileDialogHook dialogs([&](FileDialogs::Request &request) {
            if (*c.filter)
                request.selectedFilter = QString::fromLatin1(c.filter);
            return QStringList{path(c.answer)};
        });
        EXPECT_EQ(view->ExportData(), file);
        ASSERT_EQ(dialogs.requests().size(), 1);
        EXPECT_EQ(dialogs.requests()[0].filter, c.earlier ? QStringLiteral("*.xls (*.xls);;*.xlsx (*.xlsx)")
                                                          : QStringLiteral("*.xlsx (*.xlsx);;*.xls (*.xls)"));
        EXPECT_TRUE(boxes.calls().isEmpty());
        EXPECT_FALSE(view->Exporting());
        EXPECT_EQ(dbgData(view)->currentIndex().row(), 1) << "the current record stays";
        // BIFF8 starts with the compound document signature, .xlsx with a zip header.
        EXPECT_EQ(readAll(file).left(2), c.biff8 ? QByteArray("\xD0\xCF") : QByteArray("PK"));
        const QString cells = readWorkbook(file, c.biff8);
        if (cells.startsWith(QStringLiteral("SKIP")))
            std::printf("reader unavailable: %s\n", qPrintable(cells));
        else
            EXPECT_EQ(cells, expected);
    }
    setBuildFlavour(before);

    // Replacing: No keeps the old file untouched, Yes replaces it.
    const QString target = path("existing.xls");
    for (const int answer : {IDNO, IDYES}) {
        writeFile(target, "old");
        ScopedMessageBoxHook boxes(answer);
        ScopedFileDialogHook dialogs(QStringList{target});
        EXPECT_EQ(view->ExportData(), answer == IDYES ? target : QString());
        ASSERT_EQ(boxes.calls().size(), 1);
        EXPECT_EQ(boxes.calls()[0].text, QDir::toNativeSeparators(target) +
                                             QStringLiteral(" already exists. Do you want to replace it?"));
        EXPECT_EQ(boxes.calls()[0].flags, 36);
        EXPECT_EQ(readAll(target) == "old", answer == IDNO);
    }

    // A group of its own, and the failures: busy, no such group, a folder that does not exist.
    view->OpenData(kFixtureA);
    const QString groupFile = path("group.xls");
    ASSERT_TRUE(view->ExportData(groupFile, 0));
    const QString groupCells = readWorkbook(groupFile, true);
    if (!groupCells.startsWith(QStringLiteral("SKIP"))) {
        EXPECT_EQ(groupCells, expected);
    }
    view->SetExporting(true);
    EXPECT_FALSE(view->ExportData(path("busy.xls"), -1));
    view->SetExporting(false);
    EXPECT_FALSE(QFile::exists(path("busy.xls")));
    {
        ScopedMessageBoxHook boxes(IDOK);
        EXPECT_FALSE(view->ExportData(path("missing/x.xls"), -1));
        ASSERT_EQ(boxes.calls().size(), 1);
        EXPECT_EQ(boxes.calls()[0].flags, MB_ICONERROR);
        // The box names the file and the system's reason, in words of our own.
        EXPECT_EQ(boxes.calls()[0].text,
                  QStringLiteral("Unable to write to %1\n(no file can be created in that "
                                 "folder: no such file or folder)")
                      .arg(QDir::toNativeSeparators(path("missing/x.xls"))));
        EXPECT_FALSE(view->Exporting());
    }
}

QString pdfInfo(const QString &file)
{
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {file});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The sheet names of a workbook on the first line, then the cells of the named sheet, one line
// per row, cells joined by '|'; "SKIP ..." when the reader module is missing.
QStringList readSheet(const QString &file, bool biff8, const char *sheet)
{
    static const char *script = R"PY(
import sys
path, biff8, name = sys.argv[1], sys.argv[2] == '1', sys.argv[3]
try:
    if biff8:
        import xlrd
        book = xlrd.open_workbook(path)
        names = book.sheet_names()
        sh = book.sheet_by_name(name)
        rows = [[sh.cell(r, c).value for c in range(sh.ncols)] for r in range(sh.nrows)]
    else:
        import openpyxl
        book = openpyxl.load_workbook(path)
        names = book.sheetnames
        rows = [[c.value for c in row] for row in book[name].iter_rows()]
except ImportError as e:
    print('SKIP', e); sys.exit(0)
print('|'.join(names))
for row in rows:
    print('|'.join('' if v is None else str(v) for v in row))
)PY";
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), file,
                                                      biff8 ? "1" : "0", QLatin1String(sheet)});
    python.waitForFinished(60000);
    return QString::fromUtf8(python.readAllStandardOutput() + python.readAllStandardError())
        .trimmed()
        .split('\n');
}

// The workbook holds the interval table of the exported records on a sheet of its own, with the
// interval width chosen in the analysis panel, in both workbook formats.
TEST_F(DataViewTest, ExportAddsTheIntervalTableAsASheetOfItsOwn)
{
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        GTEST_SKIP() << "no /usr/bin/python3";
    // One recording of readings 20 s apart: two A and one C in the minute from 10:00, one of each
    // in the next; a second group that the export of group 0 leaves out.
    const struct
    {
        double level;
        bool a;
        const char *time;
    } readings[] = {{60, true, "10:00:00"},
                    {70, true, "10:00:20"},
                    {80, false, "10:00:40"},
                    {80, false, "10:01:00"},
                    {50, true, "10:01:20"}};
    for (const auto &r : readings)
        view->AppendData(r.level, r.a, QStringLiteral("2026-12-14"), QLatin1String(r.time));
    const QString other = dir.filePath(QStringLiteral("other.kvd"));
    QFile f(other);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("2026-12-14,10:00:00,99,A\r\n");
    f.close();
    ASSERT_TRUE(view->OpenData(other));
    view->RefreshAfterAppends();
    auto *width = Panel(view)->findChild<QComboBox *>(QStringLiteral("cboInterval"));
    ASSERT_NE(width, nullptr);
    width->setCurrentIndex(0); // 1 min
    ASSERT_EQ(view->AnalysisSettings().intervalS, 60);

    // Hand-computed: 60 and 70 dB(A) for 20 s each give Leq 10 lg((10^6 + 10^7) / 2).
    const double leq = 10 * std::log10((1e6 + 1e7) / 2);
    const QList<QStringList> expected = {
        {"start", "weighting", "readings", "duration_s", "leq", "lmin", "lmax", "l10", "l50", "l90"},
        {"2026-12-14T10:00:00", "A", "2", "40", QString::number(leq, 'g', 15), "60", "70", "70", "70", "60"},
        {"2026-12-14T10:00:00", "C", "1", "20", "80", "80", "80", "80", "80", "80"},
        {"2026-12-14T10:01:00", "A", "1", "20", "50", "50", "50", "50", "50", "50"},
        {"2026-12-14T10:01:00", "C", "1", "20", "80", "80", "80", "80", "80", "80"}};
    for (const bool biff8 : {false, true}) {
        SCOPED_TRACE(biff8 ? "xls" : "xlsx");
        const QString name = dir.filePath(biff8 ? QStringLiteral("day.xls") : QStringLiteral("day.xlsx"));
        ASSERT_TRUE(view->ExportData(name, 0));
        const QStringList lines = readSheet(name, biff8, "Intervals");
        if (lines.value(0).startsWith(QStringLiteral("SKIP")))
            GTEST_SKIP() << qPrintable(lines.value(0));
        // The measurement's record follows on a sheet of its own (test_dataviewsigning).
        EXPECT_EQ(lines.value(0), QStringLiteral("Sheet1|Intervals|Measurement"));
        ASSERT_EQ(lines.size(), 1 + expected.size()) << qPrintable(lines.join('\n'));
        for (int r = 0; r < expected.size(); ++r) {
            const QStringList cells = lines[r + 1].split('|');
            ASSERT_EQ(cells.size(), expected[r].size()) << qPrintable(lines[r + 1]);
            for (int c = 0; c < cells.size(); ++c) {
                bool isNumber = false;
                const double want = expected[r][c].toDouble(&isNumber);
                if (r > 0 && c >= 2 && isNumber) // number cells (xlrd reads every number as a float)
                    EXPECT_NEAR(cells[c].toDouble(), want, 1e-9) << r << ' ' << c;
                else
                    EXPECT_EQ(cells[c], expected[r][c]) << r << ' ' << c;
            }
        }
    }
}

TEST_F(DataViewTest, PrintingUsesTheRegisteredPrinterAndRestoresTheGridPanel)
{
    QAction *printGraph = view->findChild<QAction *>(QStringLiteral("actPrint"));
    ASSERT_TRUE(printGraph);
    EXPECT_TRUE(printGraph->isEnabled()) << "an empty view prints an empty chart";

    QPrinter printer(QPrinter::ScreenResolution);
    const QString file = path("chart.pdf");
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    printer.setPageOrientation(QPageLayout::Portrait);
    DataViewPrinter::setPrinter(&printer);
    {
        ScopedMessageBoxHook boxes(IDOK);
        printGraph->trigger();
        EXPECT_TRUE(boxes.calls().isEmpty());
        EXPECT_TRUE(pdfInfo(file).contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))));
        ASSERT_TRUE(QFile::remove(file));
    }

    int previews = 0;
    QStringList previewed;
    const PrintPreview::Hook previous = PrintPreview::setHook([&](QPrinter &p, const PrintPreview::Paint &) {
        ++previews;
        EXPECT_EQ(&p, &printer);
        // The columns take the widths of a 700-pixel grid (less a scroll bar at most).
        int width = 0;
        for (int c = 0; c < RecordTableModel::ColumnCount; ++c)
            width += dbgData(view)->columnWidth(c);
        EXPECT_GE(width, 670);
        EXPECT_LE(width, 700);
        for (int r = 0; r < Model(view)->rowCount(); ++r)
            previewed << Model(view)->data(Model(view)->index(r, 1)).toString();
        return false;
    });

    view->resize(920, 582);
    view->show();
    QSplitter *splitter = view->findChild<QSplitter *>(QStringLiteral("SplitterLeft"));
    splitter->setSizes({257, 663});
    const QList<int> sizesBefore = splitter->sizes();
    QCoreApplication::processEvents();
    auto columnWidths = [&] {
        QList<int> widths;
        for (int c = 0; c < RecordTableModel::ColumnCount; ++c)
            widths << dbgData(view)->columnWidth(c);
        return widths;
    };
    const QList<int> widthsBefore = columnWidths();
    view->PrintData(); // empty: no preview, no message
    EXPECT_EQ(previews, 0);

    // The records reach the preview even before the grid has caught up with the appends.
    view->AppendData(65.3, true, QStringLiteral("2026-12-14"), QStringLiteral("10:00:00"));
    view->AppendData(70, false, QStringLiteral("2026-12-14"), QStringLiteral("10:00:01"));
    view->PrintData();
    EXPECT_EQ(previews, 1);
    EXPECT_EQ(previewed, (QStringList{"65.3", "70"}));
    EXPECT_EQ(splitter->sizes(), sizesBefore) << "the grid panel gets its width back";
    EXPECT_EQ(columnWidths(), widthsBefore) << "and its columns their widths";
    EXPECT_TRUE(printGraph->isEnabled());

    // Busy: refused with the message, nothing printed.
    {
        ScopedMessageBoxHook boxes(IDOK);
        view->SetExporting(true);
        view->PrintData();
        view->PrintChart();
        view->SetExporting(false);
        EXPECT_EQ(boxes.calls().size(), 2);
        EXPECT_EQ(previews, 1);
        EXPECT_FALSE(QFile::exists(file));
    }

    // Print Graph: one landscape page on the registered printer, whose orientation stays.
    {
        ScopedMessageBoxHook boxes(IDOK);
        printGraph->trigger();
        EXPECT_TRUE(boxes.calls().isEmpty());
    }
    const QString info = pdfInfo(file);
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n")))) << qPrintable(info);
    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+)")).match(info);
    ASSERT_TRUE(size.hasMatch()) << qPrintable(info);
    EXPECT_GT(size.captured(1).toDouble(), size.captured(2).toDouble()) << "landscape";
    EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Portrait);

    // A printer that cannot start is reported.
    printer.setOutputFileName(path("missing/chart.pdf"));
    {
        ScopedMessageBoxHook boxes(IDOK);
        view->PrintChart();
        ASSERT_EQ(boxes.calls().size(), 1);
        EXPECT_EQ(boxes.calls()[0].flags, MB_ICONERROR);
    }

    PrintPreview::setHook(previous);
    DataViewPrinter::setPrinter(nullptr);
}

TEST_F(DataViewTest, AppendsRedrawTheChartAtMostOncePerIntervalAndNotWhileHidden)
{
    // The refresh timer never fires by itself here: the test ticks it by hand and counts.
    view->SetRefreshInterval(24 * 3600 * 1000);
    QCoreApplication::processEvents(); // the redraw queued at creation
    int replots = 0;
    QObject::connect(Chart(view), &QCustomPlot::afterReplot, view, [&] { ++replots; });
    auto append = [&](int n) {
        for (int i = 0; i < n; ++i) {
            view->AppendData(60 + i % 7, true, QStringLiteral("2026-12-14"), QStringLiteral("10:00:00"));
            QCoreApplication::processEvents();
        }
    };
    auto tick = [&] {
        view->RefreshAfterAppends();
        QCoreApplication::processEvents(); // the queued redraw, if any
    };

    // Hidden: the axes follow every append, the chart is not drawn, not even on a tick.
    append(50);
    tick();
    EXPECT_EQ(replots, 0);
    expectRange(Chart(view)->xAxis->range(), 0, 49, "bottom axis follows the appends");
    expectRange(Chart(view)->yAxis->range(), 60, 66, "left axis follows the appends");

    // Shown: the pending appends are drawn once the chart is visible (at the next display frame).
    view->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return replots >= 1; }, 5000));
    // and a redraw asked for meanwhile, deferred to the next frame: wait until it is drawn
    QTimer *frame = view->ChartView()->findChild<QTimer *>(QStringLiteral("chartFrameTimer"));
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !frame->isActive(); }, 5000));
    QCoreApplication::processEvents(); // its queued redraw

    // Shown, appends between ticks: no redraw without a tick, one per tick with appends, none
    // for a tick without.
    replots = 0;
    append(100);
    EXPECT_EQ(replots, 0) << "appends alone do not redraw";
    for (int round = 1; round <= 3; ++round) {
        append(20);
        tick();
        EXPECT_TRUE(QTest::qWaitFor([&] { return replots >= round; }, 5000));
        EXPECT_EQ(replots, round);
    }
    tick();
    QTest::qWait(40);
    EXPECT_EQ(replots, 3) << "a tick without appends";

    // Hidden again: appends wait for the next show.
    view->hide();
    append(10);
    tick();
    EXPECT_EQ(replots, 3);

    // With the program's interval the timer does the ticking: the last append is drawn.
    view->show();
    QCoreApplication::processEvents();
    view->SetRefreshInterval(100);
    replots = 0;
    append(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return replots >= 1; }, 5000));

    // However often a redraw is asked for, the chart is drawn at most once per display frame.
    replots = 0;
    QElapsedTimer burst;
    burst.start();
    int asked = 0;
    while (burst.elapsed() < 160) {
        view->ChartView()->Replot();
        ++asked;
        QCoreApplication::processEvents();
    }
    const qint64 took = burst.elapsed();
    QTest::qWait(40);
    EXPECT_GE(replots, 1);
    EXPECT_LE(replots, took / 16 + 2) << asked << " asked";
    EXPECT_GT(asked, replots * 10) << "the burst asked more often than it drew";
}

TEST_F(DataViewTest, GridAndFooterFollowTheNewestRecordOncePerTick)
{
    view->SetRefreshInterval(24 * 3600 * 1000);
    view->resize(900, 600);
    view->show();
    view->AppendData(50, true, QStringLiteral("2026-12-14"), QStringLiteral("10:00:00"));
    view->RefreshAfterAppends();
    for (int i = 1; i < 30; ++i) {
        view->AppendData(60, true, QStringLiteral("2026-12-14"), QStringLiteral("10:00:00"));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(view->RecordCount(), 30);
    EXPECT_EQ(Model(view)->rowCount(), 1) << "the grid waits for the tick";
    EXPECT_EQ(dbgData(view)->currentIndex().row(), 0);
    EXPECT_EQ(box("edtRecords")->text(), QStringLiteral("1"));
    view->RefreshAfterAppends();
    EXPECT_EQ(Model(view)->rowCount(), 30);
    EXPECT_EQ(dbgData(view)->currentIndex().row(), 29);
    EXPECT_EQ(box("edtRecords")->text(), QStringLiteral("30"));
    EXPECT_EQ(box("edtMaxValue")->text(), QStringLiteral("60"));

    // The user moves the current record; it stays there until newer records arrive.
    dbgData(view)->setCurrentIndex(Model(view)->index(3, 0));
    view->RefreshAfterAppends();
    EXPECT_EQ(dbgData(view)->currentIndex().row(), 3);
    view->AppendData(61, true, QStringLiteral("2026-12-14"), QStringLiteral("10:00:01"));
    QCoreApplication::processEvents();
    view->RefreshAfterAppends();
    EXPECT_EQ(dbgData(view)->currentIndex().row(), 30);
}

// The row indicator left of the grid marks the current record, and only that one.
TEST_F(DataViewTest, RowIndicatorMarksTheCurrentRecord)
{
    for (int i = 0; i < 4; ++i)
        view->AppendData(60 + i, true, QStringLiteral("2026-12-14"), QStringLiteral("10:00:00"));
    view->resize(920, 582);
    view->show();
    QCoreApplication::processEvents();
    QHeaderView *indicator = dbgData(view)->verticalHeader();
    ASSERT_TRUE(indicator->isVisible());
    EXPECT_LE(indicator->width(), 16) << "a narrow column, no row numbers";

    // Rows whose section holds dark (text-coloured) pixels.
    auto markedRows = [&] {
        const QImage image = indicator->grab().toImage();
        QList<int> rows;
        for (int row = 0; row < Model(view)->rowCount(); ++row) {
            const int top = indicator->sectionViewportPosition(row);
            bool dark = false;
            for (int y = top; y < top + indicator->sectionSize(row) && y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    dark = dark || qGray(image.pixel(x, y)) < 80;
            if (dark)
                rows << row;
        }
        return rows;
    };
    for (const int current : {1, 3}) {
        dbgData(view)->setCurrentIndex(Model(view)->index(current, 2));
        QCoreApplication::processEvents();
        EXPECT_EQ(markedRows(), QList<int>{current});
    }
}

TEST_F(DataViewTest, OpenAsksForFilesOpensEveryOneChosenAndRemembersThem)
{
    ScopedFileDialogHook dialogs(QStringList{kFixtureA});
    EXPECT_EQ(view->OpenData(), QStringList{kFixtureA});
    EXPECT_EQ(view->OpenData(), QStringList{kFixtureA});
    ASSERT_EQ(dialogs.requests().size(), 2);
    EXPECT_EQ(dialogs.requests()[0].kind, FileDialogs::Request::OpenFiles);
    EXPECT_EQ(dialogs.requests()[1].dir, kFixtureA);
    EXPECT_EQ(view->ChartView()->LineCount(), 2);

    // Several files chosen at once: each one opened, as a group of its own, in the order chosen.
    const int before = view->RecordCount();
    ScopedFileDialogHook several(QStringList{kFixtureB, kFixtureA});
    EXPECT_EQ(view->OpenData(), (QStringList{kFixtureB, kFixtureA}));
    EXPECT_EQ(view->ChartView()->LineCount(), 4);
    EXPECT_EQ(view->ChartView()->LegendNames().mid(2),
              (QStringList{QFileInfo(kFixtureB).fileName(), QFileInfo(kFixtureA).fileName()}));
    EXPECT_EQ(view->RecordCount(),
              before + int(view->Store().groupRows(2).size() + view->Store().groupRows(3).size()));
    EXPECT_GT(view->Store().groupRows(2).size(), 0u);

    ScopedFileDialogHook cancelled(QStringList{});
    EXPECT_TRUE(view->OpenData().isEmpty());
    EXPECT_EQ(view->ChartView()->LineCount(), 4);
}

TEST_F(DataViewTest, AFailedSaveIsReportedAndRestoresTheWindow)
{
    view->AppendData(65.3, true, QStringLiteral("d"), QStringLiteral("t"));
    ScopedMessageBoxHook boxes(IDOK);
    const QString target = path("no-such-folder/x.kvd");
    EXPECT_FALSE(view->SaveData(target, -1));
    ASSERT_EQ(boxes.calls().size(), 1);
    EXPECT_EQ(boxes.calls()[0].flags, 16);
    EXPECT_TRUE(boxes.calls()[0].text.contains(QDir::toNativeSeparators(target)));
    EXPECT_FALSE(view->Saving());
    EXPECT_TRUE(view->isEnabled());
    EXPECT_FALSE(ProgressBar(view)->isVisible());
}

// The window may be destroyed from the event pump of its own long operation (a module closed
// while it loads or saves); the operation must end without touching the dead window.
TEST_F(DataViewTest, DestroyingTheWindowDuringAFileOperationIsSafe)
{
    const QString target = path("while-closing.kvd");
    const std::function<bool(TfrmDataView *)> operations[] = {
        [](TfrmDataView *v) { return v->OpenData(kFixtureA); },
        [&](TfrmDataView *v) { return v->SaveData(target, -1); },
    };
    for (const auto &operation : operations) {
        QPointer<TfrmDataView> doomed = TfrmBase::New<TfrmDataView>();
        ASSERT_TRUE(doomed->OpenData(kFixtureB));
        bool result = true;
        duringLongOperation([&] { result = operation(doomed); }, [&] { delete doomed.data(); });
        EXPECT_TRUE(doomed.isNull());
        EXPECT_FALSE(result);
    }
    EXPECT_FALSE(QFile::exists(target)) << "a save cut short leaves no file behind";
}

TEST_F(DataViewTest, FooterControlsMoveWithTheFileCount)
{
    const char *moving[] = {"lblRecords",  "edtRecords",  "lblMinValue",
                            "edtMinValue", "lblMaxValue", "edtMaxValue"};
    auto xs = [&] {
        QList<int> result;
        for (const char *name : moving)
            result << view->findChild<QWidget *>(QLatin1String(name))->x();
        return result;
    };
    const QList<int> start = xs();
    const int progressX = ProgressBar(view)->x();
    auto *fileCount = view->findChild<QLineEdit *>(QStringLiteral("edtFileCount"));

    view->SetShowFileCount(true); // same value: nothing moves
    EXPECT_EQ(xs(), start);
    view->SetShowFileCount(false);
    const QList<int> shifted = xs();
    for (int i = 0; i < start.size(); ++i)
        EXPECT_EQ(shifted[i], start[i] - 160) << moving[i];
    EXPECT_TRUE(fileCount->isHidden());
    EXPECT_EQ(ProgressBar(view)->x(), progressX);
    view->SetShowFileCount(false);
    EXPECT_EQ(xs(), shifted);
    view->SetShowFileCount(true);
    EXPECT_EQ(xs(), start);
    EXPECT_FALSE(fileCount->isHidden());

    EXPECT_TRUE(view->FooterVisible());
    view->SetFooterVisible(false);
    EXPECT_FALSE(view->FooterVisible());
}

TEST_F(DataViewTest, TakesItsTextsFromTheLanguageFile)
{
    setLanguageFolder(QStringLiteral(KELVARA_SOURCE_DIR "/resources/language"));
    ASSERT_TRUE(SelectLanguage(QStringLiteral("chinese")));
    QPointer<TfrmDataView> translated = TfrmBase::New<TfrmDataView>();
    SelectLanguage(QString());
    setLanguageFolder(QString());

    EXPECT_EQ(translated->findChild<QToolButton *>(QStringLiteral("btnZoomIn"))->text(),
              QStringLiteral("放大"));
    EXPECT_EQ(translated->findChild<QLabel *>(QStringLiteral("lblRecords"))->text(),
              QStringLiteral("记录数"));
    EXPECT_EQ(Model(translated)->headerData(0, Qt::Horizontal).toString(), QStringLiteral("序号"));
    EXPECT_EQ(Model(translated)->headerData(4, Qt::Horizontal).toString(), QStringLiteral("日期"));
    EXPECT_EQ(Chart(translated)->yAxis->label(), QStringLiteral("声压级        (单位:  dB)"));
    delete translated;

    // The built-in English texts.
    EXPECT_EQ(Model(view)->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Level (dB)"));
    EXPECT_EQ(Chart(view)->yAxis->label(), QStringLiteral("SPL        (Unit:  dB)"));
}

TEST_F(DataViewTest, ALaterLanguageSwitchReachesTitlesAndTheFooterFitsItsTexts)
{
    view->resize(920, 582);
    view->show();
    view->OpenData(kFixtureA);
    setLanguageFolder(QStringLiteral(KELVARA_SOURCE_DIR "/resources/language"));
    ASSERT_TRUE(SelectLanguage(QStringLiteral("chinese")));
    view->LoadLanguage();
    SelectLanguage(QString());
    setLanguageFolder(QString());
    QCoreApplication::processEvents();

    EXPECT_EQ(Model(view)->headerData(0, Qt::Horizontal).toString(), QStringLiteral("序号"));
    EXPECT_EQ(Model(view)->headerData(3, Qt::Horizontal).toString(), QStringLiteral("时间"));
    EXPECT_EQ(Chart(view)->yAxis->label(), QStringLiteral("声压级        (单位:  dB)"));
    auto *title = Chart(view)->findChild<QCPTextElement *>(QStringLiteral("ChartTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("数据分析"));

    // Every footer label holds its text and ends before its box; no box reaches the next label.
    const char *row[] = {"lblFileCount", "edtFileCount", "lblRecords",  "edtRecords",
                         "lblMinValue",  "edtMinValue",  "lblMaxValue", "edtMaxValue"};
    for (int i = 0; i < 8; ++i) {
        QWidget *w = view->findChild<QWidget *>(QLatin1String(row[i]));
        SCOPED_TRACE(row[i]);
        if (auto *label = qobject_cast<QLabel *>(w)) {
            EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
        }
        if (i + 1 < 8) {
            EXPECT_LT(w->geometry().right(), view->findChild<QWidget *>(QLatin1String(row[i + 1]))->x());
        }
    }

    // Time and Date are never cut, whatever the panel's width.
    const QTableView *grid = dbgData(view);
    for (const int column : {int(RecordTableModel::ColTime), int(RecordTableModel::ColDate)}) {
        for (int r = 0; r < Model(view)->rowCount(); ++r) {
            EXPECT_GE(grid->columnWidth(column), grid->fontMetrics().horizontalAdvance(cell(r, column)) + 6)
                << r << "," << column;
        }
    }

    // The bottom axis counts records: whole numbers only, also for a short line.
    QVector<double> ticks, subTicks;
    QVector<QString> labels;
    QCPRange shortLine(0, 3);
    Chart(view)->xAxis->ticker()->generate(shortLine, QLocale::c(), 'g', 6, ticks, &subTicks, &labels);
    ASSERT_FALSE(ticks.isEmpty());
    for (const double t : ticks)
        EXPECT_EQ(t, std::round(t));
}

TEST_F(DataViewTest, TwoFilesShowAsTwoColouredLinesAndRows)
{
    ASSERT_TRUE(view->OpenData(kFixtureA));
    ASSERT_TRUE(view->OpenData(kFixtureB));
    view->resize(920, 582);
    view->show();
    QCoreApplication::processEvents();
    const QImage image = view->grab().toImage();
    // Kept beside the test programs for a look by eye.
    image.save(QStringLiteral(KELVARA_BIN_DIR "/../tests/dataview_two_files.png"));

    const QRect plot = Chart(view)->axisRect()->rect().translated(Chart(view)->mapTo(view, QPoint()));
    int red = 0, magenta = 0;
    for (int y = plot.top(); y <= plot.bottom(); ++y)
        for (int x = plot.left(); x <= plot.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 80 && c.blue() < 80)
                ++red;
            if (c.red() > 200 && c.green() < 80 && c.blue() > 200)
                ++magenta;
        }
    EXPECT_GT(red, 20) << "group 0 is drawn in red";
    EXPECT_GT(magenta, 20) << "group 1 is drawn in magenta";

    // A row of the second file, away from the selected last row, has the second background.
    const QTableView *grid = dbgData(view);
    const QRect row9 = grid->visualRect(Model(view)->index(9, 2));
    ASSERT_TRUE(row9.isValid());
    const QPoint at = grid->viewport()->mapTo(view, row9.center() + QPoint(row9.width() / 2 - 3, 0));
    EXPECT_EQ(image.pixelColor(at), QColor(255, 217, 255));
}

} // namespace
