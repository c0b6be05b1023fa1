// Analysis side of the data view: time axis, recording breaks, legend, mouse (wheel zoom, drag,
// hover read-out, click to select), the marked point of the selected row and the statistics
// panel. The placement and range arithmetic live in ChartPlacement; this file applies them to
// the chart. The second translation unit of the data view that includes qcustomplot.h.
#include "dataview/ufrmDataView.h"

#include "core/AcousticStats.h"
#include "core/RecordStore.h"
#include "dataview/ChartPlacement.h"
#include "dataview/RecordTableModel.h"
#include "dataview/StatisticsPanel.h"
#include "forms/uPublic.h"
#include "settings/uOption.h"

#include <QAction>
#include <QBoxLayout>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kNoKey = std::numeric_limits<double>::quiet_NaN();
// A point counts as under the mouse within this many pixels.
constexpr double kPickPixels = 8.0;
// A press that moves less than this is a click, not a drag.
constexpr int kDragThreshold = 4;
// The statistics panel follows changes at most this often.
constexpr int kStatisticsDelayMs = 300;
constexpr int kStatisticsDelayMaxMs = 5000;

AxisRange rangeOf(const QCPAxis *axis)
{
    return {axis->range().lower, axis->range().upper};
}

// The points of one chart line. The chart's own container copies the points handed to it and
// grows its array whenever they do not fit; this one is filled in place, and can make room ahead
// for the readings of a download of known size, so the line's array is allocated once for the
// download instead of being extended batch by batch.
class LinePoints : public QCPGraphDataContainer
{
public:
    void reserveAhead(qsizetype n) { mData.reserve(mData.size() + n); }
    // n more points at the end of the line, to be filled by the caller (keys not below the last).
    QCPGraphData *extend(qsizetype n)
    {
        const qsizetype old = mData.size();
        mData.resize(old + n);
        return mData.data() + old;
    }
};

} // namespace

struct TfrmDataView::AnalysisState
{
    struct Line
    {
        QPointer<QCPGraph> graph;          // the chart line this state describes
        QSharedPointer<LinePoints> points; // the line's points, while the graph draws these
        LinePlacer placer;
        // Store row of each point in the line's order, kBreakRow for breaks. Like the store's
        // columns these grow with every reading: on the store's column allocator, the arrays
        // they leave when growing go back to the system instead of staying in the heap.
        std::vector<uint32_t, ColumnAllocator<uint32_t>> pointRows;
        std::size_t placedRecords = 0;
        int breaks = 0;
        double maxKey = -std::numeric_limits<double>::infinity();
        QString fileName; // empty: the group is named after the view
    };

    // Connections of the analysis end with this state (before the window's children go).
    QObject context;
    std::vector<Line> lines;
    std::vector<double, ColumnAllocator<double>> rowKeys; // X of every record's point, NaN until placed
    std::size_t pointsAhead = 0; // room the next points appended to a line make for more (a download)
    bool timeAxis = false;
    bool legend = true;
    QSharedPointer<QCPAxisTicker> indexTicker;
    QSharedPointer<QCPAxisTickerDateTime> timeTicker;
    QCPItemTracer *marker = nullptr;
    QLabel *readOut = nullptr;
    StatisticsPanel *panel = nullptr;
    QTimer *statsTimer = nullptr;
    QAction *actTimeAxis = nullptr;
    QAction *actLegend = nullptr;
    bool pressed = false;
    bool dragged = false;
    QPointF pressPos;
    QPointF lastPos;
};

void TfrmDataView::AnalysisDeleter::operator()(AnalysisState *state) const
{
    delete state;
}

void TfrmDataView::buildAnalysis(QBoxLayout *buttonBar, QBoxLayout *leftPanel)
{
    FAnalysis.reset(new AnalysisState);
    AnalysisState &a = *FAnalysis;
    QObject *ctx = &a.context;

    a.indexTicker = FChart->xAxis->ticker();
    a.timeTicker = QSharedPointer<QCPAxisTickerDateTime>::create();
    // Keys are the wall-clock times as written in the records: shown as they are, in no zone.
    a.timeTicker->setDateTimeSpec(Qt::UTC);
    a.timeTicker->setDateTimeFormat(QLatin1String(timeAxisFormat(86400)));
    connect(FChart->xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), ctx,
            [this](const QCPRange &r) {
                FAnalysis->timeTicker->setDateTimeFormat(QLatin1String(timeAxisFormat(r.size())));
                if (FAnalysis->panel->scope() == StatisticsScope::VisibleRange)
                    scheduleStatistics();
            });

    FChart->legend->setVisible(false); // shown once there is a line (refreshLegend)
    FChart->legend->setBrush(QColor(255, 255, 255, 210));
    FChart->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignRight);

    // The mark of the selected row is drawn above the lines.
    FChart->addLayer(QStringLiteral("marker"), FChart->layer(QStringLiteral("main")), QCustomPlot::limAbove);
    a.marker = new QCPItemTracer(FChart);
    a.marker->setLayer(QStringLiteral("marker"));
    a.marker->setStyle(QCPItemTracer::tsCircle);
    a.marker->setSize(11);
    a.marker->setPen(QPen(Qt::black, 2));
    a.marker->setVisible(false);

    a.readOut = new QLabel(FChart);
    a.readOut->setObjectName(QStringLiteral("lblReadOut"));
    a.readOut->setStyleSheet(QStringLiteral(
        "QLabel { background: #ffffe1; color: black; border: 1px solid #808080; padding: 2px; }"));
    a.readOut->setAttribute(Qt::WA_TransparentForMouseEvents);
    a.readOut->hide();
    FChart->setMouseTracking(true);

    connect(FChart, &QCustomPlot::mousePress, ctx, [this](QMouseEvent *e) {
        AnalysisState &s = *FAnalysis;
        if (e->button() != Qt::LeftButton)
            return;
        s.pressed = true;
        s.dragged = false;
        s.pressPos = s.lastPos = e->position();
    });
    connect(FChart, &QCustomPlot::mouseMove, ctx, [this](QMouseEvent *e) {
        AnalysisState &s = *FAnalysis;
        const QPointF pos = e->position();
        if (s.pressed && (e->buttons() & Qt::LeftButton)) {
            if (!s.dragged && (pos - s.pressPos).manhattanLength() < kDragThreshold)
                return;
            s.dragged = true;
            s.readOut->hide();
            DragPan(s.lastPos, pos);
            s.lastPos = pos;
            return;
        }
        const QString text = ReadOut(pos);
        if (text.isEmpty()) {
            s.readOut->hide();
            return;
        }
        s.readOut->setText(text);
        s.readOut->adjustSize();
        QPoint at = pos.toPoint() + QPoint(14, 14);
        at.setX(std::min(at.x(), FChart->width() - s.readOut->width() - 2));
        at.setY(std::min(at.y(), FChart->height() - s.readOut->height() - 2));
        s.readOut->move(std::max(0, at.x()), std::max(0, at.y()));
        s.readOut->show();
        s.readOut->raise();
    });
    connect(FChart, &QCustomPlot::mouseRelease, ctx, [this](QMouseEvent *e) {
        AnalysisState &s = *FAnalysis;
        if (e->button() != Qt::LeftButton || !s.pressed)
            return;
        s.pressed = false;
        if (!s.dragged)
            ClickPoint(e->position());
    });
    connect(FChart, &QCustomPlot::mouseWheel, ctx, [this](QWheelEvent *e) {
        const double steps = e->angleDelta().y() / 120.0;
        if (steps != 0.0)
            WheelZoom(e->position(), steps, e->modifiers() & Qt::ControlModifier);
        e->accept();
    });

    // Time axis and legend switches at the end of the chart's button bar.
    a.actTimeAxis = makeAction("actTimeAxis", QStringLiteral("Time Axis"));
    a.actLegend = makeAction("actLegend", QStringLiteral("Legend"));
    for (QAction *action : {a.actTimeAxis, a.actLegend}) {
        action->setCheckable(true);
        auto *b = new QToolButton(FPanel3);
        b->setObjectName(QLatin1String(action == a.actTimeAxis ? "btnTimeAxis" : "btnLegend"));
        b->setDefaultAction(action);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setFixedHeight(26);
        b->setMinimumWidth(64);
        buttonBar->addWidget(b);
    }
    a.actLegend->setChecked(true);
    connect(a.actTimeAxis, &QAction::toggled, ctx, [this](bool on) { SetTimeAxis(on); });
    connect(a.actLegend, &QAction::toggled, ctx, [this](bool on) { SetLegendVisible(on); });

    a.panel = new StatisticsPanel(FpnlLeft);
    leftPanel->addWidget(a.panel);
    a.statsTimer = new QTimer(ctx);
    a.statsTimer->setSingleShot(true);
    a.statsTimer->setInterval(kStatisticsDelayMs);
    connect(a.statsTimer, &QTimer::timeout, ctx, [this] { refreshStatistics(); });
    connect(a.panel, &StatisticsPanel::scopeChanged, ctx, [this] { refreshStatistics(); });

    // A selection of several rows gives the statistics of a stretch of records.
    FdbgData->setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(FdbgData->selectionModel(), &QItemSelectionModel::currentRowChanged, ctx,
            [this](const QModelIndex &current) {
                markRow(current.isValid() ? current.row() : -1);
                if (FAnalysis->panel->scope() == StatisticsScope::SelectedGroup)
                    scheduleStatistics();
            });
    connect(FdbgData->selectionModel(), &QItemSelectionModel::selectionChanged, ctx, [this] {
        if (FAnalysis->panel->scope() == StatisticsScope::TableSelection)
            scheduleStatistics();
    });

    if (TOption *option = GetOption(); option && option->ChartTimeAxis())
        SetTimeAxis(true);
}

void TfrmDataView::applyAnalysisLanguage()
{
    FAnalysis->panel->applyLanguage(
        [this](const QString &key, const QString &def) { return GetLanguages(key, def); });
    // Groups named after the view follow its caption.
    for (int g = 0; g < FChart->graphCount(); ++g)
        nameGroup(g,
                  g < int(FAnalysis->lines.size()) ? FAnalysis->lines[std::size_t(g)].fileName : QString());
}

// ---------------------------------------------------------------------------------------------
// Lines

namespace {

// Seconds of the records of a group in order, each date parsed once per change.
std::vector<TimedRow> timedRows(const RecordStore &store, std::span<const uint32_t> rows)
{
    std::vector<TimedRow> out(rows.size());
    std::string_view lastDate;
    std::optional<int64_t> lastDay;
    bool haveDate = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const uint32_t row = rows[i];
        out[i].row = row;
        const std::string_view date = store.date(row);
        if (!haveDate || date != lastDate) {
            lastDate = date;
            lastDay = recordDay(date);
            haveDate = true;
        }
        if (!lastDay)
            continue;
        if (const auto tod = recordTimeOfDay(store.time(row)))
            out[i].seconds = *lastDay * 86400 + *tod;
    }
    return out;
}

} // namespace

void TfrmDataView::nameGroup(int group, const QString &fileName)
{
    AnalysisState &a = *FAnalysis;
    if (group < 0)
        return;
    if (a.lines.size() <= std::size_t(group))
        a.lines.resize(std::size_t(group) + 1);
    a.lines[std::size_t(group)].fileName = fileName;
    if (group >= FChart->graphCount())
        return;
    QString name = fileName;
    if (name.isEmpty()) {
        // The window this view is part of (live or import), else a plain word.
        for (QWidget *w = parentWidget(); w; w = w->parentWidget())
            if (auto *form = qobject_cast<TfrmBase *>(w); form && !form->windowTitle().isEmpty()) {
                name = form->windowTitle();
                break;
            }
        if (name.isEmpty())
            name = GetLanguages(QStringLiteral("String.LegendReadings"), QStringLiteral("Readings"));
    }
    FChart->graph(group)->setName(name);
    FChart->legend->setVisible(a.legend && FChart->graphCount() > 0);
}

void TfrmDataView::appendGroupPoints(int group, bool wholeGroup)
{
    AnalysisState &a = *FAnalysis;
    if (group < 0 || group >= FChart->graphCount())
        return;
    QCPGraph *graph = FChart->graph(group);
    if (a.lines.size() <= std::size_t(group))
        a.lines.resize(std::size_t(group) + 1);
    AnalysisState::Line &line = a.lines[std::size_t(group)];
    const auto rows = FStore->groupRows(group);
    if (a.rowKeys.size() < std::size_t(RecordCount()))
        a.rowKeys.resize(std::size_t(RecordCount()), kNoKey);

    double fallback = 0.0; // time keys of a group without times start after the groups before it
    for (int g = 0; g < group; ++g)
        fallback = std::max(fallback, a.lines[std::size_t(g)].maxKey + 1.0);

    // The points are written straight into the line's own array where the graph draws it (every
    // line this view starts); a container set from outside gets them through its add/set.
    auto ownPoints = [&]() -> LinePoints * {
        return line.points && graph->data().data() == line.points.data() ? line.points.data() : nullptr;
    };
    auto fillPoints = [&](QCPGraphData *out, const std::vector<PlacedPoint> &placed) {
        for (const PlacedPoint &p : placed) {
            line.pointRows.push_back(p.row);
            if (p.row == kBreakRow) {
                ++line.breaks;
                *out++ = QCPGraphData(p.key, kNoKey);
            } else {
                *out++ = QCPGraphData(p.key, FStore->meaValue(p.row));
                a.rowKeys[p.row] = p.key;
            }
        }
    };
    auto makeRoomAhead = [&](LinePoints *own) {
        if (a.pointsAhead == 0)
            return;
        // A break between two recordings takes a point of its own: a little room for those too.
        const std::size_t ahead = a.pointsAhead + a.pointsAhead / 64 + 64;
        a.pointsAhead = 0;
        line.pointRows.reserve(line.pointRows.size() + ahead);
        if (own)
            own->reserveAhead(qsizetype(ahead));
    };

    auto placeAll = [&] {
        GroupPlacement placed = placeGroup(timedRows(*FStore, rows), a.timeAxis, fallback);
        line.pointRows.clear();
        line.pointRows.reserve(placed.points.size());
        line.breaks = 0;
        makeRoomAhead(ownPoints());
        if (LinePoints *own = ownPoints()) {
            own->clear();
            fillPoints(own->extend(qsizetype(placed.points.size())), placed.points);
        } else {
            QVector<QCPGraphData> points(qsizetype(placed.points.size()));
            fillPoints(points.data(), placed.points);
            graph->data()->set(points, true);
        }
        line.maxKey = placed.points.empty() ? line.maxKey : placed.points.back().key;
        line.placer = std::move(placed.placer);
        line.placedRecords = rows.size();
    };

    if (line.graph != graph || line.placedRecords > rows.size()) {
        // A new line (or lines recreated after a clear): start it afresh.
        const QString fileName = line.graph == graph ? line.fileName : QString();
        line = AnalysisState::Line();
        line.graph = graph;
        line.placer = LinePlacer(a.timeAxis, fallback);
        if (graph->data()->isEmpty()) {
            line.points = QSharedPointer<LinePoints>::create();
            graph->setData(line.points);
        }
        nameGroup(group, fileName);
    }
    if (line.placedRecords == rows.size())
        return;
    if (wholeGroup && line.placedRecords == 0) {
        placeAll(); // a whole file: sorted by time, breaks judged with its final interval
    } else {
        std::vector<PlacedPoint> added;
        const auto fresh = timedRows(*FStore, rows.subspan(line.placedRecords));
        bool inOrder = true;
        for (const TimedRow &r : fresh)
            if (!(inOrder = line.placer.add(r, added)))
                break;
        if (!inOrder) {
            placeAll(); // a reading before the end of the line (the clock went back)
        } else {
            LinePoints *own = ownPoints();
            makeRoomAhead(own);
            if (own) {
                fillPoints(own->extend(qsizetype(added.size())), added);
            } else {
                QVector<QCPGraphData> points(qsizetype(added.size()));
                fillPoints(points.data(), added);
                graph->data()->add(points, true);
            }
            if (!added.empty())
                line.maxKey = std::max(line.maxKey, added.back().key);
            line.placedRecords = rows.size();
        }
    }
    scheduleStatistics();
}

void TfrmDataView::reservePointsAhead(std::size_t count)
{
    AnalysisState &a = *FAnalysis;
    a.rowKeys.reserve(std::size_t(RecordCount()) + count);
    a.pointsAhead = count; // taken by the line the next points go to
}

void TfrmDataView::placeAllLines()
{
    AnalysisState &a = *FAnalysis;
    a.pointsAhead = 0;
    std::vector<QString> names;
    for (const auto &line : a.lines)
        names.push_back(line.fileName);
    a.lines.clear();
    a.rowKeys.assign(std::size_t(RecordCount()), kNoKey);
    for (int g = 0; g < FChart->graphCount(); ++g) {
        FChart->graph(g)->data()->clear();
        appendGroupPoints(g, true);
        if (std::size_t(g) < names.size() && !names[std::size_t(g)].isEmpty())
            nameGroup(g, names[std::size_t(g)]);
    }
    FChart->legend->setVisible(a.legend && FChart->graphCount() > 0);
    const QModelIndex current = FdbgData->currentIndex();
    markRow(current.isValid() ? current.row() : -1);
    scheduleStatistics();
}

AxisRange TfrmDataView::fullKeyRange() const
{
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (int g = 0; g < FChart->graphCount(); ++g) {
        const auto data = FChart->graph(g)->data();
        if (data->isEmpty())
            continue;
        lo = std::min(lo, data->constBegin()->key);
        hi = std::max(hi, (data->constEnd() - 1)->key);
    }
    if (!(lo <= hi))
        return {0.0, 1.0};
    if (!FAnalysis->timeAxis)
        return {0.0, std::max(1.0, hi)}; // every line starts at the left
    if (lo == hi)
        return {lo - 30.0, hi + 30.0};
    return {lo, hi};
}

int TfrmDataView::LineBreaks(int group) const
{
    const auto &lines = FAnalysis->lines;
    return group >= 0 && std::size_t(group) < lines.size() ? lines[std::size_t(group)].breaks : 0;
}

double TfrmDataView::PointKey(int row) const
{
    const auto &keys = FAnalysis->rowKeys;
    return row >= 0 && std::size_t(row) < keys.size() ? keys[std::size_t(row)] : kNoKey;
}

// ---------------------------------------------------------------------------------------------
// Time axis and legend

bool TfrmDataView::TimeAxis() const
{
    return FAnalysis->timeAxis;
}

void TfrmDataView::SetTimeAxis(bool value)
{
    AnalysisState &a = *FAnalysis;
    {
        const QSignalBlocker block(a.actTimeAxis);
        a.actTimeAxis->setChecked(value);
    }
    if (TOption *option = GetOption(); option && option->ChartTimeAxis() != value)
        option->SetChartTimeAxis(value);
    if (a.timeAxis == value)
        return;
    // Zoomed ranges of the other axis mean nothing on this one: back to the whole lines.
    ResetZoom();
    a.timeAxis = value;
    FChart->xAxis->setTicker(value ? QSharedPointer<QCPAxisTicker>(a.timeTicker) : a.indexTicker);
    FChart->xAxis2->setTicker(FChart->xAxis->ticker());
    placeAllLines();
    FKeyAxisAuto = true;
    if (!FStore->isEmpty())
        FChart->xAxis->setRange(fullKeyRange().min, fullKeyRange().max);
    FChart->replot(QCustomPlot::rpQueuedReplot);
}

bool TfrmDataView::LegendVisible() const
{
    return FAnalysis->legend;
}

void TfrmDataView::SetLegendVisible(bool value)
{
    AnalysisState &a = *FAnalysis;
    a.legend = value;
    {
        const QSignalBlocker block(a.actLegend);
        a.actLegend->setChecked(value);
    }
    FChart->legend->setVisible(value && FChart->graphCount() > 0);
    FChart->replot(QCustomPlot::rpQueuedReplot);
}

QStringList TfrmDataView::LegendNames() const
{
    QStringList names;
    for (int g = 0; g < FChart->graphCount(); ++g)
        names << FChart->graph(g)->name();
    return names;
}

// ---------------------------------------------------------------------------------------------
// Mouse

int TfrmDataView::RowAtPixel(QPointF pixel) const
{
    const AnalysisState &a = *FAnalysis;
    int best = -1;
    double bestDistance = kPickPixels;
    const double lo = FChart->xAxis->pixelToCoord(pixel.x() - kPickPixels);
    const double hi = FChart->xAxis->pixelToCoord(pixel.x() + kPickPixels);
    for (int g = 0; g < FChart->graphCount() && std::size_t(g) < a.lines.size(); ++g) {
        const auto data = FChart->graph(g)->data();
        const auto &rows = a.lines[std::size_t(g)].pointRows;
        if (std::size_t(data->size()) != rows.size())
            continue;
        const auto begin = data->findBegin(std::min(lo, hi), false);
        const auto end = data->findEnd(std::max(lo, hi), false);
        for (auto it = begin; it != end; ++it) {
            if (std::isnan(it->value))
                continue;
            const double dx = FChart->xAxis->coordToPixel(it->key) - pixel.x();
            const double dy = FChart->yAxis->coordToPixel(it->value) - pixel.y();
            const double d = std::hypot(dx, dy);
            if (d <= bestDistance) {
                bestDistance = d;
                best = int(rows[std::size_t(it - data->constBegin())]);
            }
        }
    }
    return best;
}

QString TfrmDataView::ReadOut(QPointF pixel) const
{
    const int row = RowAtPixel(pixel);
    if (row < 0)
        return {};
    const RecordStore &store = *FStore;
    const QString weight = QString::fromUtf8(store.weight(std::size_t(row)));
    const QString unit = weight.isEmpty() ? QStringLiteral("dB") : QStringLiteral("dB(%1)").arg(weight);
    const int group = store.dataGroupIndex(std::size_t(row));
    QString text =
        TPublicHelper::ConvertNumberLocal(QString::number(store.meaValue(std::size_t(row)), 'f', 1)) +
        QLatin1Char(' ') + unit + QStringLiteral("   ") + QString::fromUtf8(store.date(std::size_t(row))) +
        QLatin1Char(' ') + QString::fromUtf8(store.time(std::size_t(row)));
    if (group >= 0 && group < FChart->graphCount())
        text += QLatin1Char('\n') + FChart->graph(group)->name();
    return text;
}

bool TfrmDataView::ClickPoint(QPointF pixel)
{
    const int row = RowAtPixel(pixel);
    if (row < 0)
        return false;
    if (row >= FModel->rowCount())
        updateGridNow(); // the grid shows every record before one is selected
    const QModelIndex index = FModel->index(row, 0);
    if (!index.isValid())
        return false;
    FdbgData->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                           QItemSelectionModel::Rows);
    FdbgData->scrollTo(index);
    return true;
}

void TfrmDataView::WheelZoom(QPointF pixel, double steps, bool valueAxis)
{
    rememberAxesBeforeZoom();
    QCPAxis *axis = valueAxis ? FChart->yAxis : FChart->xAxis;
    const double anchor = axis->pixelToCoord(valueAxis ? pixel.y() : pixel.x());
    const AxisRange r = wheelZoomRange(rangeOf(axis), anchor, steps);
    axis->setRange(r.min, r.max);
    if (!valueAxis)
        FKeyAxisAuto = false;
    FChart->replot(QCustomPlot::rpQueuedReplot);
}

void TfrmDataView::DragPan(QPointF from, QPointF to)
{
    const AxisRange key = dragPanRange(rangeOf(FChart->xAxis), FChart->xAxis->pixelToCoord(from.x()),
                                       FChart->xAxis->pixelToCoord(to.x()));
    const AxisRange value = dragPanRange(rangeOf(FChart->yAxis), FChart->yAxis->pixelToCoord(from.y()),
                                         FChart->yAxis->pixelToCoord(to.y()));
    FChart->xAxis->setRange(key.min, key.max);
    FChart->yAxis->setRange(value.min, value.max);
    FKeyAxisAuto = false;
    FChart->replot(QCustomPlot::rpQueuedReplot);
}

void TfrmDataView::markRow(int row)
{
    AnalysisState &a = *FAnalysis;
    const double key = PointKey(row);
    const bool show = row >= 0 && row < RecordCount() && !std::isnan(key);
    if (show)
        a.marker->position->setCoords(key, FStore->meaValue(std::size_t(row)));
    if (show || a.marker->visible()) {
        a.marker->setVisible(show);
        scheduleReplot(); // as appends: not while hidden, at most once per interval
    }
}

// ---------------------------------------------------------------------------------------------
// Statistics

StatisticsPanel *TfrmDataView::StatsPanel() const
{
    return FAnalysis->panel;
}

AcousticStats TfrmDataView::Statistics(StatisticsScope scope) const
{
    const AnalysisState &a = *FAnalysis;
    const RecordStore &store = *FStore;
    // The lines keep every group's interval up to date as records arrive.
    std::vector<double> intervals(std::size_t(store.groupCount()), 1.0);
    for (int32_t g = 0; g < store.groupCount(); ++g) {
        const bool placed = std::size_t(g) < a.lines.size() &&
                            a.lines[std::size_t(g)].placedRecords == store.groupRows(g).size();
        intervals[std::size_t(g)] =
            placed ? a.lines[std::size_t(g)].placer.interval() : nominalInterval(store, g);
    }
    std::vector<uint32_t> rows;
    switch (scope) {
    case StatisticsScope::WholeView:
        return computeAcousticStats(store, intervals);
    case StatisticsScope::SelectedGroup: {
        const QModelIndex current = FdbgData->currentIndex();
        if (!current.isValid() || current.row() >= store.recordCount())
            return {};
        const auto groupRows = store.groupRows(store.dataGroupIndex(std::size_t(current.row())));
        return computeAcousticStats(store, intervals, groupRows);
    }
    case StatisticsScope::VisibleRange: {
        const QCPRange r = FChart->xAxis->range();
        for (std::size_t i = 0; i < a.rowKeys.size() && i < std::size_t(store.recordCount()); ++i)
            if (a.rowKeys[i] >= r.lower && a.rowKeys[i] <= r.upper)
                rows.push_back(uint32_t(i));
        break;
    }
    case StatisticsScope::TableSelection: {
        for (const QItemSelectionRange &range : FdbgData->selectionModel()->selection())
            for (int row = range.top(); row <= range.bottom(); ++row)
                if (row < store.recordCount())
                    rows.push_back(uint32_t(row));
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        break;
    }
    }
    return computeAcousticStats(store, intervals, rows);
}

void TfrmDataView::scheduleStatistics()
{
    if (!FAnalysis->statsTimer->isActive())
        FAnalysis->statsTimer->start();
}

void TfrmDataView::refreshStatistics()
{
    QElapsedTimer took;
    took.start();
    FAnalysis->panel->setStatistics(Statistics(FAnalysis->panel->scope()));
    // A live view of a week computes over a million records: the panel then follows at most
    // every twenty times what one computation takes, so it never costs more than 5 % of the time.
    FAnalysis->statsTimer->setInterval(
        int(std::clamp<qint64>(took.elapsed() * 20, kStatisticsDelayMs, kStatisticsDelayMaxMs)));
}
