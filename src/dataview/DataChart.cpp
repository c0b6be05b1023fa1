#include "dataview/DataChart.h"

#include "core/Analysis.h"
#include "core/RecordStore.h"
#include "core/TimeAxisLayout.h"
#include "dataview/ChartPlacement.h"
#include "dataview/RecordTableModel.h"
#include "forms/uPublic.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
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
// One display frame (60 Hz): the chart is redrawn at most once in it.
constexpr qint64 kFrameMs = 16;
// Share of the time axis' width left free before its first and after its last point, so that no
// point lies under the frame.
constexpr double kTimeAxisMargin = 0.02;

AxisRange rangeOf(const QCPAxis *axis)
{
    return {axis->range().lower, axis->range().upper};
}

void setRangeOf(QCPAxis *axis, const AxisRange &r)
{
    axis->setRange(r.min, r.max);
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

// Seconds of records in order (kNoTime where they do not parse), each date parsed once per change.
std::vector<int64_t> secondsOf(const RecordStore &store, std::span<const uint32_t> rows)
{
    std::vector<int64_t> out(rows.size(), kNoTime);
    std::string_view lastDate;
    std::optional<int64_t> lastDay;
    bool haveDate = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string_view date = store.date(rows[i]);
        if (!haveDate || date != lastDate) {
            lastDate = date;
            lastDay = recordDay(date);
            haveDate = true;
        }
        if (!lastDay)
            continue;
        if (const auto tod = recordTimeOfDay(store.time(rows[i])))
            out[i] = *lastDay * 86400 + *tod;
    }
    return out;
}

// The time axis' ticks and labels from the layout of its segments (see core/TimeAxisLayout.h):
// round times within each segment, the start of each segment with its date, labels kept apart.
class BrokenTimeTicker : public QCPAxisTicker
{
public:
    explicit BrokenTimeTicker(const TimeAxisLayout *layout) : m_layout(layout) {}
    // The axis it ticks, for its length in pixels and its label font.
    void setAxis(const QCPAxis *axis) { m_axis = axis; }

    void generate(const QCPRange &range, const QLocale &, QChar, int, QVector<double> &ticks,
                  QVector<double> *subTicks, QVector<QString> *tickLabels) override
    {
        ticks.clear();
        if (subTicks)
            subTicks->clear();
        if (tickLabels)
            tickLabels->clear();
        const double pixels = m_axis ? std::max(1, m_axis->axisRect()->width()) : 800.0;
        const QFontMetricsF metrics(m_axis ? m_axis->tickLabelFont() : QFont());
        const double perPixel = range.size() / pixels;
        const double label = metrics.horizontalAdvance(QStringLiteral("0000-00-00")) + metrics.height();
        for (const AxisTick &t :
             m_layout->ticks(range.lower, range.upper, label * 1.4 * perPixel, label * perPixel)) {
            ticks.push_back(t.at);
            if (tickLabels)
                tickLabels->push_back(QString::fromStdString(t.label));
        }
    }

private:
    const TimeAxisLayout *m_layout;
    const QCPAxis *m_axis = nullptr;
};

// Spans of the bottom axis shaded over the whole height of the plot, painted from the spans in
// view at the moment of painting: each run of spans that meet within a pixel column is one
// rectangle, so a repaint costs what the visible pixel columns cost, however many spans there
// are (the events of a noisy day, the breaks of a thousand recordings).
class SpanShading : public QCPLayerable
{
public:
    SpanShading(QCustomPlot *plot, const QString &layer, QColor colour) : QCPLayerable(plot), m_colour(colour)
    {
        setLayer(layer);
    }
    // Spans [from, to] on the bottom axis, any order; overlapping ones are joined.
    void setSpans(std::vector<std::pair<double, double>> spans)
    {
        std::erase_if(spans, [](const auto &s) { return !(s.first <= s.second); });
        std::sort(spans.begin(), spans.end());
        m_spans.clear();
        for (const auto &[from, to] : spans) {
            if (!m_spans.empty() && from <= m_spans.back().second)
                m_spans.back().second = std::max(m_spans.back().second, to);
            else
                m_spans.emplace_back(from, to);
        }
    }
    const std::vector<std::pair<double, double>> &spans() const { return m_spans; }

    // Calls f(left pixel, right pixel) for each run of spans that meet within a pixel column,
    // left to right, within the axis rectangle. O(columns x log spans).
    template <typename F> void forEachRun(F &&f) const
    {
        const QCPAxis *axis = mParentPlot->xAxis;
        const QRect rect = mParentPlot->axisRect()->rect();
        if (m_spans.empty() || rect.width() <= 0)
            return;
        auto firstEndingAtOrAfter = [&](double key) {
            return std::lower_bound(m_spans.begin(), m_spans.end(), key,
                                    [](const auto &s, double k) { return s.second < k; });
        };
        double left = axis->range().lower;
        auto it = firstEndingAtOrAfter(left);
        while (it != m_spans.end() && it->first <= axis->range().upper) {
            double a = std::max<double>(rect.left(), std::floor(axis->coordToPixel(it->first)));
            double b = std::min<double>(rect.right() + 1, std::ceil(axis->coordToPixel(it->second)));
            b = std::max(b, a + 1.0); // a span narrower than a pixel still shows
            // Join what follows within the next pixel column.
            while (b <= rect.right()) {
                left = axis->pixelToCoord(b + 1.0);
                it = firstEndingAtOrAfter(left);
                if (it == m_spans.end() || axis->coordToPixel(it->first) > b + 1.0)
                    break;
                b = std::min<double>(rect.right() + 1,
                                     std::max(b + 1.0, std::ceil(axis->coordToPixel(it->second))));
            }
            f(a, b);
            if (b > rect.right())
                break;
        }
    }

protected:
    void applyDefaultAntialiasingHint(QCPPainter *painter) const override
    {
        applyAntialiasingHint(painter, false, QCP::aeOther);
    }
    QRect clipRect() const override { return mParentPlot->axisRect()->rect(); }
    void draw(QCPPainter *painter) override
    {
        const QRect rect = mParentPlot->axisRect()->rect();
        forEachRun([&](double a, double b) {
            painter->fillRect(QRectF(a, rect.top(), b - a, rect.height()), m_colour);
        });
    }

    std::vector<std::pair<double, double>> m_spans;
    QColor m_colour;
};

// The marks of the breaks of the time axis: the left-out time shaded lightly across the plot,
// and a pair of slanted strokes where each break cuts the bottom and the top axis.
class BreakMarks : public SpanShading
{
public:
    BreakMarks(QCustomPlot *plot, const QString &layer) : SpanShading(plot, layer, QColor(0, 0, 0, 24)) {}

protected:
    QRect clipRect() const override { return mParentPlot->viewport(); }
    void draw(QCPPainter *painter) override
    {
        const QRect rect = mParentPlot->axisRect()->rect();
        const QPen stroke(Qt::black, 1);
        double lastMark = -1e9;
        forEachRun([&](double a, double b) {
            painter->fillRect(QRectF(a, rect.top(), b - a, rect.height()), m_colour);
            const double mid = (a + b) / 2;
            if (mid - lastMark < 10)
                return; // marks closer than that would run into each other
            lastMark = mid;
            for (const double y : {double(rect.bottom()), double(rect.top())}) {
                painter->setPen(Qt::NoPen);
                painter->fillRect(QRectF(mid - 3, y - 1, 6, 3), Qt::white);
                painter->setPen(stroke);
                painter->drawLine(QPointF(mid - 5, y + 4), QPointF(mid - 1, y - 4));
                painter->drawLine(QPointF(mid + 1, y + 4), QPointF(mid + 5, y - 4));
            }
        });
    }
};

} // namespace

struct TDataChart::Lines
{
    struct Line
    {
        QPointer<QCPGraph> graph;          // the chart line of the group
        QPointer<QCPGraph> dots;           // its points that no line reaches, drawn as dots
        QSharedPointer<LinePoints> points; // the line's points, while the graph draws these
        BreakTracker tracker;              // breaks of the readings appended one by one
        bool tailIsolated = false;         // the line's last point is a dot (for now)
        bool tailIsLast = true;            // the line ends with the group's last reading
        // Store row of each point in the line's order, kBreakRow for breaks. Like the store's
        // columns these grow with every reading: on the store's column allocator, the arrays
        // they leave when growing go back to the system instead of staying in the heap.
        std::vector<uint32_t, ColumnAllocator<uint32_t>> pointRows;
        std::size_t placedRecords = 0;
        int breaks = 0;
        // The last point's place before the time axis' layout: its index, or its time in seconds.
        double maxKey = -std::numeric_limits<double>::infinity();
        // Time axis: the seconds each recording of the group covers, in order.
        std::vector<TimeSpan> spans;
    };
    std::vector<Line> lines;    // one per group that has a line
    std::vector<QString> names; // file name of each group; empty: named after the view
    std::vector<double, ColumnAllocator<double>> rowKeys; // X of every record's point, NaN until placed
    std::size_t pointsAhead = 0; // room the next points appended to a line make for more (a download)
    TimeAxisLayout layout;       // time -> bottom axis on the time axis
    bool layoutStale = false;    // a reading went where the layout has no room: lay out again
    QSharedPointer<QCPAxisTicker> indexTicker;
    QSharedPointer<BrokenTimeTicker> timeTicker;
    QCPTextElement *title = nullptr;
    QCPItemTracer *marker = nullptr;
    std::vector<RowSpan> spans;
    std::size_t shadedCount = 0;
    SpanShading *shading = nullptr;
    BreakMarks *breakMarks = nullptr;
    struct ZoomAxes
    {
        AxisRange key;
        AxisRange value;
        bool keyAuto = true;
    };
    ZoomMemory<ZoomAxes> zoom;
    // Redraws: at most one per display frame.
    QTimer *frameTimer = nullptr;
    QElapsedTimer sinceReplot;
};

struct TDataChart::Mouse
{
    QLabel *readOut = nullptr;
    bool pressed = false;
    bool dragged = false;
    QPointF pressPos;
    QPointF lastPos;
};

TDataChart::TDataChart(const RecordStore *store, std::vector<uint32_t> colours, QWidget *parent)
    : QWidget(parent), m_store(store), m_colours(std::move(colours)), m_lines(std::make_unique<Lines>()),
      m_mouse(std::make_unique<Mouse>())
{
    setObjectName(QStringLiteral("DataChart"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_plot = new QCustomPlot(this);
    m_plot->setObjectName(QStringLiteral("Chart"));
    layout->addWidget(m_plot);

    m_plot->plotLayout()->insertRow(0);
    m_lines->title = new QCPTextElement(m_plot, QStringLiteral("Data Analysis"), font());
    m_lines->title->setObjectName(QStringLiteral("ChartTitle"));
    m_lines->title->setTextColor(QColor(0, 0, 255));
    m_plot->plotLayout()->addElement(0, 0, m_lines->title);
    // Plain one-pixel lines, as a fast line series draws them: antialiasing a million points
    // costs several times the whole repaint.
    m_plot->setNotAntialiasedElements(QCP::aePlottables);
    // The border: top and right axes frame the plot and follow the bottom and left ones.
    m_plot->axisRect()->setupFullAxesBox(true);
    // The bottom axis counts records: whole steps only, however short the lines.
    auto ticker = QSharedPointer<QCPAxisTickerFixed>::create();
    ticker->setTickStep(1);
    ticker->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
    m_plot->xAxis->setTicker(ticker);
    m_plot->xAxis2->setTicker(ticker);
    m_plot->yAxis->setRange(-20, 50);
    m_plot->yAxis->setLabel(QStringLiteral("SPL        (Unit:  dB)"));

    Lines &l = *m_lines;
    l.indexTicker = ticker;
    // Keys are the wall-clock times as written in the records, laid out by the layout.
    l.timeTicker = QSharedPointer<BrokenTimeTicker>::create(&l.layout);
    l.timeTicker->setAxis(m_plot->xAxis);
    connect(m_plot->xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
            [this](const QCPRange &) { emit KeyRangeChanged(); });

    m_plot->legend->setVisible(false);
    m_plot->legend->setBrush(QColor(255, 255, 255, 210));
    m_plot->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignRight);

    // Shaded spans lie behind the lines; the mark of the selected row above them.
    m_plot->addLayer(QStringLiteral("shading"), m_plot->layer(QStringLiteral("grid")), QCustomPlot::limAbove);
    m_plot->addLayer(QStringLiteral("marker"), m_plot->layer(QStringLiteral("main")), QCustomPlot::limAbove);
    m_plot->addLayer(QStringLiteral("breaks"), m_plot->layer(QStringLiteral("axes")), QCustomPlot::limAbove);
    l.shading = new SpanShading(m_plot, QStringLiteral("shading"), QColor(255, 160, 0, 70));
    l.breakMarks = new BreakMarks(m_plot, QStringLiteral("breaks"));
    l.marker = new QCPItemTracer(m_plot);
    l.marker->setLayer(QStringLiteral("marker"));
    l.marker->setStyle(QCPItemTracer::tsCircle);
    l.marker->setSize(11);
    l.marker->setPen(QPen(Qt::black, 2));
    l.marker->setVisible(false);

    Mouse &m = *m_mouse;
    m.readOut = new QLabel(m_plot);
    m.readOut->setObjectName(QStringLiteral("lblReadOut"));
    m.readOut->setStyleSheet(QStringLiteral(
        "QLabel { background: #ffffe1; color: black; border: 1px solid #808080; padding: 2px; }"));
    m.readOut->setAttribute(Qt::WA_TransparentForMouseEvents);
    m.readOut->hide();
    m_plot->setMouseTracking(true);

    connect(m_plot, &QCustomPlot::mousePress, this, [this](QMouseEvent *e) {
        Mouse &s = *m_mouse;
        if (e->button() != Qt::LeftButton)
            return;
        s.pressed = true;
        s.dragged = false;
        s.pressPos = s.lastPos = e->position();
    });
    connect(m_plot, &QCustomPlot::mouseMove, this, [this](QMouseEvent *e) {
        Mouse &s = *m_mouse;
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
        at.setX(std::min(at.x(), m_plot->width() - s.readOut->width() - 2));
        at.setY(std::min(at.y(), m_plot->height() - s.readOut->height() - 2));
        s.readOut->move(std::max(0, at.x()), std::max(0, at.y()));
        s.readOut->show();
        s.readOut->raise();
    });
    connect(m_plot, &QCustomPlot::mouseRelease, this, [this](QMouseEvent *e) {
        Mouse &s = *m_mouse;
        if (e->button() != Qt::LeftButton || !s.pressed)
            return;
        s.pressed = false;
        if (s.dragged)
            return;
        const int row = RowAtPixel(e->position());
        if (row >= 0)
            emit PointClicked(row);
    });
    connect(m_plot, &QCustomPlot::mouseWheel, this, [this](QWheelEvent *e) {
        const double steps = e->angleDelta().y() / 120.0;
        if (steps != 0.0)
            WheelZoom(e->position(), steps, e->modifiers() & Qt::ControlModifier);
        e->accept();
    });
    // One redraw per display frame however often it is asked for; before it, the time axis is
    // laid out again if the appends since the last layout left it out of shape.
    l.frameTimer = new QTimer(this);
    l.frameTimer->setObjectName(QStringLiteral("chartFrameTimer"));
    l.frameTimer->setSingleShot(true);
    l.frameTimer->setTimerType(Qt::PreciseTimer);
    connect(l.frameTimer, &QTimer::timeout, this, [this] { m_plot->replot(QCustomPlot::rpQueuedReplot); });
    connect(m_plot, &QCustomPlot::beforeReplot, this, [this] {
        m_lines->sinceReplot.start();
        layOutTimeAxisIfDrifted();
    });
    updateKeyTickLabels();
}

TDataChart::~TDataChart() = default;

void TDataChart::SetTitle(const QString &title)
{
    m_lines->title->setText(title);
    Replot();
}

void TDataChart::SetValueAxisTitle(const QString &title)
{
    m_plot->yAxis->setLabel(title);
    Replot();
}

void TDataChart::SetDefaultGroupName(std::function<QString()> name)
{
    m_defaultName = std::move(name);
}

void TDataChart::Replot()
{
    Lines &a = *m_lines;
    if (a.frameTimer->isActive())
        return; // the redraw of the next frame is already due
    const qint64 since = a.sinceReplot.isValid() ? a.sinceReplot.elapsed() : kFrameMs;
    if (since >= kFrameMs)
        m_plot->replot(QCustomPlot::rpQueuedReplot);
    else
        a.frameTimer->start(int(kFrameMs - since));
}

// ---------------------------------------------------------------------------------------------
// Lines

int TDataChart::LineCount() const
{
    return int(m_lines->lines.size());
}

void TDataChart::addLine()
{
    const int k = LineCount();
    const QColor colour = m_colours.empty()
                              ? QColor(Qt::red)
                              : RecordTableModel::toColor(m_colours[std::size_t(k) % m_colours.size()]);
    Lines::Line line;
    line.graph = m_plot->addGraph(m_plot->xAxis, m_plot->yAxis);
    line.graph->setObjectName(QStringLiteral("Line"));
    line.graph->setProperty("group", k);
    line.graph->setPen(QPen(colour, 1));
    line.graph->setLineStyle(QCPGraph::lsLine);
    line.graph->setAdaptiveSampling(true);
    line.points = QSharedPointer<LinePoints>::create();
    line.graph->setData(line.points);
    line.dots = m_plot->addGraph(m_plot->xAxis, m_plot->yAxis);
    line.dots->setObjectName(QStringLiteral("Dots"));
    line.dots->setProperty("group", k);
    line.dots->setPen(QPen(colour, 1));
    line.dots->setBrush(Qt::NoBrush);
    line.dots->setLineStyle(QCPGraph::lsNone);
    line.dots->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, colour, colour, 5));
    line.dots->removeFromLegend();
    m_lines->lines.push_back(std::move(line));
}

void TDataChart::SyncWithStore(bool appended)
{
    // Line k draws group k; a group the store opened gets its line here, placed in one go.
    const int groups = m_store->groupCount();
    const int before = LineCount();
    // Appends reach the last group only: the one that had a line, or a new one.
    if (before > 0 && before <= groups)
        appendGroupPoints(before - 1, false);
    while (LineCount() < groups) {
        addLine();
        const int g = LineCount() - 1;
        appendGroupPoints(g, !(appended && g == groups - 1));
        NameGroup(g, g < int(m_lines->names.size()) ? m_lines->names[std::size_t(g)] : QString());
    }
    updateKeyTickLabels();
    FitKeyAxis();
}

void TDataChart::RemoveLinesFrom(int groups)
{
    auto &lines = m_lines->lines;
    while (int(lines.size()) > std::max(0, groups)) {
        m_plot->removeGraph(lines.back().dots);
        m_plot->removeGraph(lines.back().graph);
        lines.pop_back();
    }
    if (m_lines->names.size() > lines.size())
        m_lines->names.resize(lines.size());
}

void TDataChart::NameGroup(int group, const QString &fileName)
{
    Lines &a = *m_lines;
    if (group < 0)
        return;
    if (a.names.size() <= std::size_t(group))
        a.names.resize(std::size_t(group) + 1);
    a.names[std::size_t(group)] = fileName;
    if (group >= LineCount())
        return;
    QString name = fileName;
    if (name.isEmpty() && m_defaultName)
        name = m_defaultName();
    a.lines[std::size_t(group)].graph->setName(name);
    refreshLegend();
}

void TDataChart::RefreshGroupNames()
{
    for (int g = 0; g < LineCount(); ++g)
        if (std::size_t(g) >= m_lines->names.size() || m_lines->names[std::size_t(g)].isEmpty())
            NameGroup(g, {});
}

void TDataChart::refreshLegend()
{
    m_plot->legend->setVisible(m_legend && LineCount() > 0);
}

double TDataChart::fallbackStart(int group) const
{
    // Keys of a group without times start after the groups before it.
    double fallback = 0.0;
    for (int g = 0; g < group; ++g)
        fallback = std::max(fallback, m_lines->lines[std::size_t(g)].maxKey + 1.0);
    return fallback;
}

double TDataChart::axisKey(double key) const
{
    return m_timeAxis ? m_lines->layout.toAxis(key) : key;
}

RecordingPlacement TDataChart::placeLine(int group)
{
    Lines::Line &line = m_lines->lines[std::size_t(group)];
    const auto rows = m_store->groupRows(group);
    const std::vector<int64_t> seconds = secondsOf(*m_store, rows);
    const GroupRecordings recordings = findRecordings(seconds);
    // A tracker that continues from the last reading, for the readings still to come.
    line.tracker = BreakTracker();
    for (int64_t t : seconds)
        line.tracker.add(t);
    RecordingPlacement placed = placeRecordings(rows, seconds, recordings, m_timeAxis, fallbackStart(group));
    line.spans = std::move(placed.spans);
    if (!placed.points.empty())
        line.maxKey = placed.points.back().key;
    return placed;
}

void TDataChart::makeRoomAhead(int group)
{
    Lines &a = *m_lines;
    if (a.pointsAhead == 0)
        return;
    Lines::Line &line = a.lines[std::size_t(group)];
    // A break between two recordings takes a point of its own: a little room for those too.
    const std::size_t ahead = a.pointsAhead + a.pointsAhead / 64 + 64;
    a.pointsAhead = 0;
    line.pointRows.reserve(line.pointRows.size() + ahead);
    line.points->reserveAhead(qsizetype(ahead));
}

void TDataChart::appendPoints(int group, std::span<const PlacedPoint> placed)
{
    Lines &a = *m_lines;
    Lines::Line &line = a.lines[std::size_t(group)];
    makeRoomAhead(group);
    QCPGraphData *out = line.points->extend(qsizetype(placed.size()));
    for (const PlacedPoint &p : placed) {
        const double key = axisKey(p.key);
        line.pointRows.push_back(p.row);
        if (p.row == kBreakRow) {
            ++line.breaks;
            *out++ = QCPGraphData(key, kNoKey);
        } else {
            *out++ = QCPGraphData(key, m_store->meaValue(p.row));
            a.rowKeys[p.row] = key;
        }
    }
}

void TDataChart::fillLine(int group, const RecordingPlacement &placed)
{
    Lines::Line &line = m_lines->lines[std::size_t(group)];
    const auto rows = m_store->groupRows(group);
    line.pointRows.clear();
    line.pointRows.reserve(placed.points.size());
    line.breaks = 0;
    line.points->clear();
    appendPoints(group, placed.points);
    line.dots->data()->clear();
    for (const PlacedPoint &p : placed.dots)
        line.dots->addData(axisKey(p.key), m_store->meaValue(p.row));
    line.tailIsolated =
        !placed.dots.empty() && !placed.points.empty() && placed.dots.back().row == placed.points.back().row;
    line.tailIsLast = placed.points.empty() || placed.points.back().row == rows.back();
    line.placedRecords = rows.size();
}

void TDataChart::placeWholeLine(int group)
{
    const RecordingPlacement placed = placeLine(group);
    // The group's recordings may change where everything lies on the time axis.
    if (m_timeAxis)
        layOutTimeAxis();
    fillLine(group, placed);
}

void TDataChart::appendGroupPoints(int group, bool wholeGroup)
{
    Lines &a = *m_lines;
    if (group < 0 || group >= LineCount())
        return;
    Lines::Line &line = a.lines[std::size_t(group)];
    const auto rows = m_store->groupRows(group);
    if (a.rowKeys.size() < std::size_t(m_store->recordCount()))
        a.rowKeys.resize(std::size_t(m_store->recordCount()), kNoKey);
    if (line.placedRecords == rows.size())
        return;

    if (line.placedRecords > rows.size() || (wholeGroup && line.placedRecords == 0)) {
        placeWholeLine(group); // a whole file: its recordings at once
        return;
    }
    if (!line.tailIsLast) {
        // The time axis put an earlier reading at the end (the clock went back): the next
        // readings join the line in the middle.
        placeWholeLine(group);
        emit LinesPlacedAgain();
        return;
    }
    // Readings appended one by one, each judged as it comes; a break that appears later, or a
    // reading before the end of the line on the time axis, places the whole line again.
    const double fallback = fallbackStart(group);
    std::vector<PlacedPoint> added;
    bool again = false;
    std::size_t position = line.placedRecords;
    double lastKey = line.maxKey;
    bool lastIsolated = line.tailIsolated;
    std::vector<std::pair<double, uint32_t>> dots;
    bool dropTailDot = false;
    const std::vector<int64_t> seconds = secondsOf(*m_store, rows.subspan(line.placedRecords));
    for (std::size_t i = 0; i < seconds.size(); ++i, ++position) {
        const BreakTracker::Added step = line.tracker.add(seconds[i]);
        if (step.lateBreakBefore) {
            again = true;
            break;
        }
        double key = double(position);
        if (m_timeAxis) {
            key = seconds[i] != kNoTime ? double(seconds[i]) : (position == 0 ? fallback : lastKey + 1.0);
            if (position > 0 && key < lastKey) {
                again = true;
                break;
            }
        }
        const uint32_t row = rows[position];
        const bool starts = position == 0 || step.breakBefore;
        if (m_timeAxis) {
            // The reading lasts until the next one: the step from the one before stands for it.
            const double lasts = starts ? 0.0 : key - lastKey;
            if (starts)
                line.spans.push_back({key, key + lasts});
            else
                line.spans.back().to = std::max(line.spans.back().to, key + lasts);
            // The layout grows with the reading without moving anything drawn; a reading before
            // its last segment (a file opened ahead of a live view) calls for a new layout.
            if (!a.layout.empty() && key < a.layout.segments().back().timeFrom)
                a.layoutStale = true;
            a.layout.append({key, key + lasts});
        }
        if (position > 0 && step.breakBefore)
            added.push_back({key, kBreakRow});
        added.push_back({key, row});
        if (starts) {
            dots.emplace_back(key, row); // alone until the next reading joins it
        } else if (lastIsolated) {
            // The reading before now has a line to it.
            if (!dots.empty())
                dots.pop_back();
            else
                dropTailDot = true;
        }
        lastIsolated = starts;
        lastKey = key;
    }
    if (again) {
        placeWholeLine(group);
        emit LinesPlacedAgain();
        return;
    }
    appendPoints(group, added);
    if (dropTailDot && !line.dots->data()->isEmpty())
        line.dots->data()->remove((line.dots->data()->constEnd() - 1)->key);
    for (const auto &[key, row] : dots)
        line.dots->addData(axisKey(key), m_store->meaValue(row));
    line.tailIsolated = lastIsolated;
    if (!added.empty())
        line.maxKey = std::max(line.maxKey, added.back().key);
    line.placedRecords = rows.size();
}

void TDataChart::ReservePointsAhead(std::size_t count)
{
    m_lines->rowKeys.reserve(std::size_t(m_store->recordCount()) + count);
    m_lines->pointsAhead = count; // taken by the line the next points go to
}

void TDataChart::PlaceAllLines()
{
    Lines &a = *m_lines;
    a.pointsAhead = 0;
    a.rowKeys.assign(std::size_t(m_store->recordCount()), kNoKey);
    for (Lines::Line &line : a.lines) {
        line.points->clear();
        line.dots->data()->clear();
        line.pointRows.clear();
        line.spans.clear();
        line.placedRecords = 0;
        line.breaks = 0;
        line.maxKey = -std::numeric_limits<double>::infinity();
    }
    // Every line placed in time first, then laid out on the axis together.
    std::vector<RecordingPlacement> placed;
    placed.reserve(a.lines.size());
    for (int g = 0; g < LineCount(); ++g)
        placed.push_back(placeLine(g));
    a.layout = m_timeAxis ? TimeAxisLayout(allSpans()) : TimeAxisLayout();
    a.layoutStale = false;
    for (int g = 0; g < LineCount(); ++g) {
        fillLine(g, placed[std::size_t(g)]);
        placed[std::size_t(g)] = {}; // its memory back at once
    }
    a.breakMarks->setSpans(breakSpans());
    refreshLegend();
    updateKeyTickLabels();
    applyShading();
    emit LinesPlacedAgain();
}

std::vector<TimeSpan> TDataChart::allSpans() const
{
    std::vector<TimeSpan> spans;
    for (const Lines::Line &line : m_lines->lines)
        spans.insert(spans.end(), line.spans.begin(), line.spans.end());
    return spans;
}

std::vector<std::pair<double, double>> TDataChart::breakSpans() const
{
    std::vector<std::pair<double, double>> spans;
    if (m_timeAxis)
        for (const TimeAxisLayout::Break &b : m_lines->layout.breaks())
            spans.emplace_back(b.axisFrom, b.axisTo);
    return spans;
}

void TDataChart::layOutTimeAxis()
{
    Lines &a = *m_lines;
    const TimeAxisLayout before = a.layout;
    a.layout = TimeAxisLayout(allSpans());
    a.layoutStale = false;
    a.breakMarks->setSpans(breakSpans());
    if (a.layout.segments() == before.segments() && a.layout.breakWidth() == before.breakWidth())
        return;
    // Every key drawn moves from the old place of its time to the new one; the map is monotone,
    // so the lines stay in key order.
    auto move = [&](double key) { return std::isnan(key) ? key : a.layout.toAxis(before.toTime(key)); };
    for (Lines::Line &line : a.lines) {
        for (auto it = line.points->begin(); it != line.points->end(); ++it)
            it->key = move(it->key);
        for (auto it = line.dots->data()->begin(); it != line.dots->data()->end(); ++it)
            it->key = move(it->key);
    }
    for (double &key : a.rowKeys)
        key = move(key);
    const double marked = a.marker->position->key();
    a.marker->position->setCoords(move(marked), a.marker->position->value());
    Lines::ZoomAxes zoomed;
    if (a.zoom.takeForReset(zoomed)) {
        zoomed.key = {move(zoomed.key.min), move(zoomed.key.max)};
        a.zoom.recordBeforeZoom(zoomed);
    }
    if (m_keyAxisAuto)
        FitKeyAxis();
    else
        setRangeOf(m_plot->xAxis, {move(m_plot->xAxis->range().lower), move(m_plot->xAxis->range().upper)});
    applyShading();
    emit LinesPlacedAgain();
}

void TDataChart::layOutTimeAxisIfDrifted()
{
    Lines &a = *m_lines;
    if (m_timeAxis && (a.layoutStale || a.layout.needsRelayout()))
        layOutTimeAxis();
    else if (m_timeAxis && a.breakMarks->spans().size() != a.layout.breaks().size())
        a.breakMarks->setSpans(breakSpans()); // a live view's new segment
}

void TDataChart::updateKeyTickLabels()
{
    // An empty time axis has no time to show: its range would be labelled with the first
    // seconds of 1970.
    bool points = false;
    for (int g = 0; g < m_plot->graphCount() && !points; ++g)
        points = !m_plot->graph(g)->data()->isEmpty();
    m_plot->xAxis->setTickLabels(!m_timeAxis || points);
}

AxisRange TDataChart::fullKeyRange() const
{
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (int g = 0; g < m_plot->graphCount(); ++g) {
        const auto data = m_plot->graph(g)->data();
        if (data->isEmpty())
            continue;
        lo = std::min(lo, data->constBegin()->key);
        hi = std::max(hi, (data->constEnd() - 1)->key);
    }
    if (!(lo <= hi))
        return {0.0, 1.0};
    if (!m_timeAxis)
        return {0.0, std::max(1.0, hi)}; // every line starts at the left
    if (lo == hi)
        return {lo - 30.0, hi + 30.0};
    // The end of the last reading, and a margin either side: no point under the frame.
    hi = std::max(hi, m_lines->layout.axisEnd());
    const double margin = (hi - lo) * kTimeAxisMargin;
    return {lo - margin, hi + margin};
}

int TDataChart::LineBreaks(int group) const
{
    const auto &lines = m_lines->lines;
    return group >= 0 && std::size_t(group) < lines.size() ? lines[std::size_t(group)].breaks : 0;
}

double TDataChart::PointKey(int row) const
{
    const auto &keys = m_lines->rowKeys;
    return row >= 0 && std::size_t(row) < keys.size() ? keys[std::size_t(row)] : kNoKey;
}

std::vector<uint32_t> TDataChart::RowsInView() const
{
    std::vector<uint32_t> rows;
    const QCPRange r = m_plot->xAxis->range();
    const auto &keys = m_lines->rowKeys;
    for (std::size_t i = 0; i < keys.size() && i < std::size_t(m_store->recordCount()); ++i)
        if (keys[i] >= r.lower && keys[i] <= r.upper)
            rows.push_back(uint32_t(i));
    return rows;
}

// ---------------------------------------------------------------------------------------------
// Axes

void TDataChart::SetTimeAxis(bool value)
{
    if (m_timeAxis == value)
        return;
    // Zoomed ranges of the other axis mean nothing on this one: back to the whole lines.
    ResetZoom();
    m_timeAxis = value;
    m_plot->xAxis->setTicker(value ? QSharedPointer<QCPAxisTicker>(m_lines->timeTicker)
                                   : m_lines->indexTicker);
    m_plot->xAxis2->setTicker(m_plot->xAxis->ticker());
    PlaceAllLines();
    m_keyAxisAuto = true;
    if (m_store->recordCount() > 0)
        setRangeOf(m_plot->xAxis, fullKeyRange());
    Replot();
}

void TDataChart::SetLegendVisible(bool value)
{
    m_legend = value;
    refreshLegend();
    Replot();
}

QStringList TDataChart::LegendNames() const
{
    QStringList names;
    for (const Lines::Line &line : m_lines->lines)
        names << line.graph->name();
    return names;
}

void TDataChart::FitValueAxis(double min, double max)
{
    setRangeOf(m_plot->yAxis, valueAxisRange(min, max));
}

void TDataChart::FitKeyAxis()
{
    if (!m_keyAxisAuto || m_store->recordCount() <= 0)
        return;
    // Point n of a line sits at X = n - 1 (or at its time); a line of one point still gets a
    // visible width.
    setRangeOf(m_plot->xAxis, fullKeyRange());
}

// ---------------------------------------------------------------------------------------------
// Zoom and move

void TDataChart::rememberAxesBeforeZoom()
{
    m_lines->zoom.recordBeforeZoom({rangeOf(m_plot->xAxis), rangeOf(m_plot->yAxis), m_keyAxisAuto});
}

void TDataChart::ZoomIn()
{
    rememberAxesBeforeZoom();
    setRangeOf(m_plot->xAxis, zoomAxisRange(rangeOf(m_plot->xAxis), 120));
    setRangeOf(m_plot->yAxis, zoomAxisRange(rangeOf(m_plot->yAxis), 120));
    m_keyAxisAuto = false;
    Replot();
}

void TDataChart::ZoomOut()
{
    rememberAxesBeforeZoom();
    setRangeOf(m_plot->xAxis, zoomAxisRange(rangeOf(m_plot->xAxis), 80));
    setRangeOf(m_plot->yAxis, zoomAxisRange(rangeOf(m_plot->yAxis), 80));
    m_keyAxisAuto = false;
    Replot();
}

void TDataChart::ResetZoom()
{
    Lines::ZoomAxes axes;
    if (!m_lines->zoom.takeForReset(axes))
        return;
    setRangeOf(m_plot->xAxis, axes.key);
    setRangeOf(m_plot->yAxis, axes.value);
    m_keyAxisAuto = axes.keyAuto;
    FitKeyAxis(); // an automatic bottom axis takes in the points added since the zoom
    Replot();
}

void TDataChart::MoveLeft()
{
    setRangeOf(m_plot->xAxis, scrollAxisRange(rangeOf(m_plot->xAxis), -10));
    m_keyAxisAuto = false;
    Replot();
}

void TDataChart::MoveRight()
{
    setRangeOf(m_plot->xAxis, scrollAxisRange(rangeOf(m_plot->xAxis), 10));
    m_keyAxisAuto = false;
    Replot();
}

void TDataChart::MoveUp()
{
    setRangeOf(m_plot->yAxis, scrollAxisRange(rangeOf(m_plot->yAxis), -10));
    Replot();
}

void TDataChart::MoveDown()
{
    setRangeOf(m_plot->yAxis, scrollAxisRange(rangeOf(m_plot->yAxis), 10));
    Replot();
}

void TDataChart::WheelZoom(QPointF pixel, double steps, bool valueAxis)
{
    rememberAxesBeforeZoom();
    QCPAxis *axis = valueAxis ? m_plot->yAxis : m_plot->xAxis;
    const double anchor = axis->pixelToCoord(valueAxis ? pixel.y() : pixel.x());
    setRangeOf(axis, wheelZoomRange(rangeOf(axis), anchor, steps));
    if (!valueAxis)
        m_keyAxisAuto = false;
    Replot();
}

void TDataChart::DragPan(QPointF from, QPointF to)
{
    const AxisRange key = dragPanRange(rangeOf(m_plot->xAxis), m_plot->xAxis->pixelToCoord(from.x()),
                                       m_plot->xAxis->pixelToCoord(to.x()));
    const AxisRange value = dragPanRange(rangeOf(m_plot->yAxis), m_plot->yAxis->pixelToCoord(from.y()),
                                         m_plot->yAxis->pixelToCoord(to.y()));
    setRangeOf(m_plot->xAxis, key);
    setRangeOf(m_plot->yAxis, value);
    m_keyAxisAuto = false;
    Replot();
}

void TDataChart::ShowRows(const RowSpan &rows)
{
    const auto [from, to] = keySpanOf(rows);
    ShowKeySpan(from, to);
}

void TDataChart::ShowKeySpan(double from, double to)
{
    if (!(from <= to))
        return;
    rememberAxesBeforeZoom();
    // A margin of a quarter of the span either side, at least a few units (one reading).
    const double margin = std::max((to - from) / 4.0, m_timeAxis ? 5.0 : 2.0);
    setRangeOf(m_plot->xAxis, {from - margin, to + margin});
    m_keyAxisAuto = false;
    Replot();
}

// ---------------------------------------------------------------------------------------------
// Mouse and marks

int TDataChart::RowAtPixel(QPointF pixel) const
{
    const Lines &a = *m_lines;
    int best = -1;
    double bestDistance = kPickPixels;
    const double lo = m_plot->xAxis->pixelToCoord(pixel.x() - kPickPixels);
    const double hi = m_plot->xAxis->pixelToCoord(pixel.x() + kPickPixels);
    for (const Lines::Line &line : a.lines) {
        const auto data = line.graph->data();
        const auto &rows = line.pointRows;
        if (std::size_t(data->size()) != rows.size())
            continue;
        const auto begin = data->findBegin(std::min(lo, hi), false);
        const auto end = data->findEnd(std::max(lo, hi), false);
        for (auto it = begin; it != end; ++it) {
            if (std::isnan(it->value))
                continue;
            const double dx = m_plot->xAxis->coordToPixel(it->key) - pixel.x();
            const double dy = m_plot->yAxis->coordToPixel(it->value) - pixel.y();
            const double d = std::hypot(dx, dy);
            if (d <= bestDistance) {
                bestDistance = d;
                best = int(rows[std::size_t(it - data->constBegin())]);
            }
        }
    }
    return best;
}

QString TDataChart::ReadOut(QPointF pixel) const
{
    const int row = RowAtPixel(pixel);
    if (row < 0)
        return {};
    const RecordStore &store = *m_store;
    const QString weight = QString::fromUtf8(store.weight(std::size_t(row)));
    const QString unit = weight.isEmpty() ? QStringLiteral("dB") : QStringLiteral("dB(%1)").arg(weight);
    const int group = store.dataGroupIndex(std::size_t(row));
    QString text =
        TPublicHelper::ConvertNumberLocal(QString::number(store.meaValue(std::size_t(row)), 'f', 1)) +
        QLatin1Char(' ') + unit + QStringLiteral("   ") + QString::fromUtf8(store.date(std::size_t(row))) +
        QLatin1Char(' ') + QString::fromUtf8(store.time(std::size_t(row)));
    if (group >= 0 && group < LineCount())
        text += QLatin1Char('\n') + m_lines->lines[std::size_t(group)].graph->name();
    return text;
}

bool TDataChart::MarkRow(int row)
{
    QCPItemTracer *marker = m_lines->marker;
    const double key = PointKey(row);
    const bool show = row >= 0 && row < m_store->recordCount() && !std::isnan(key);
    if (show)
        marker->position->setCoords(key, m_store->meaValue(std::size_t(row)));
    if (!show && !marker->visible())
        return false;
    marker->setVisible(show);
    return true;
}

void TDataChart::SetShadedSpans(std::vector<RowSpan> spans)
{
    m_lines->spans = std::move(spans);
    applyShading();
    Replot();
}

std::size_t TDataChart::ShadedSpanCount() const
{
    return m_lines->shadedCount;
}

std::pair<double, double> TDataChart::keySpanOf(const RowSpan &s) const
{
    const double from = PointKey(int(s.firstRow));
    const double last = PointKey(int(s.lastRow));
    if (std::isnan(from) || std::isnan(last))
        return {kNoKey, kNoKey};
    // On the index axis a reading lasts one step; on the time axis its duration, wherever the
    // layout puts the end of that time.
    if (!m_timeAxis)
        return {from, last + 1.0};
    const TimeAxisLayout &layout = m_lines->layout;
    return {from, layout.toAxis(layout.toTime(last) + s.lastDuration)};
}

void TDataChart::applyShading()
{
    Lines &a = *m_lines;
    std::vector<std::pair<double, double>> keys;
    keys.reserve(a.spans.size());
    for (const RowSpan &s : a.spans) {
        const auto span = keySpanOf(s);
        if (!std::isnan(span.first))
            keys.push_back(span);
    }
    a.shadedCount = keys.size();
    a.shading->setSpans(std::move(keys));
}
