#include "report/ReportChart.h"

#include <QDateTime>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

QString timeText(double seconds, const QString &format)
{
    // Keys are wall-clock times as written in the records: shown as they are, in no zone.
    return QDateTime::fromSecsSinceEpoch(qint64(std::floor(seconds)), Qt::UTC).toString(format);
}

QFont chartFont(qreal pixels, bool bold = false)
{
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(std::max(1, int(std::lround(pixels))));
    f.setBold(bold);
    return f;
}

} // namespace

namespace {

struct ChartFonts
{
    qreal unit; // one "text line" of the chart
    QFont title, tick;
};

ChartFonts chartFonts(const QRectF &rect)
{
    const qreal unit = std::max<qreal>(1.0, rect.height() / 60.0);
    return {unit, chartFont(unit * 1.5, true), chartFont(unit)};
}

} // namespace

ReportChartFrame LayOutReportChart(const QPainter &painter, const QRectF &rect, const ReportChartData &data)
{
    ReportChartFrame f;
    const ChartFonts fonts = chartFonts(rect);
    std::vector<TimeSpan> spans;
    double ylo = std::numeric_limits<double>::infinity(), yhi = -ylo;
    for (const auto &line : data.lines)
        for (const auto &run : line.runs) {
            if (run.empty())
                continue;
            const double step =
                run.size() > 1 ? (run.back().x() - run.front().x()) / double(run.size() - 1) : 0.0;
            spans.push_back({run.front().x(), run.back().x() + step});
            for (const QPointF &p : run) {
                ylo = std::min(ylo, p.y());
                yhi = std::max(yhi, p.y());
            }
        }
    f.empty = spans.empty();
    if (!f.empty) {
        f.layout = TimeAxisLayout(spans);
        f.axisLo = f.layout.axisBegin();
        f.axisHi = f.layout.axisEnd();
        if (f.axisHi - f.axisLo < 60.0) { // a reading or a few: a visible width around them
            const double mid = (f.axisLo + f.axisHi) / 2;
            f.axisLo = mid - 30.0;
            f.axisHi = mid + 30.0;
        }
        // A margin either side, so that no point lies on the frame.
        const double margin = (f.axisHi - f.axisLo) * 0.02;
        f.axisLo -= margin;
        f.axisHi += margin;
    } else {
        ylo = 30;
        yhi = 100;
    }
    if (data.showThreshold) {
        ylo = std::min(ylo, data.threshold);
        yhi = std::max(yhi, data.threshold);
    }
    f.valueLo = std::floor((ylo - 2.0) / 10.0) * 10.0;
    f.valueHi = std::ceil((yhi + 2.0) / 10.0) * 10.0;

    // Layout: title on top, value label and ticks on the left, time ticks (time and date) and the
    // span of the chart below.
    const QFontMetricsF tm(fonts.tick, painter.device());
    const QFontMetricsF titleMetrics(fonts.title, painter.device());
    const qreal titleHeight = titleMetrics.height() * 1.5;
    const qreal left = tm.horizontalAdvance(QStringLiteral("000")) + tm.height() * 2.2;
    const qreal bottom = tm.height() * 4.0;
    f.plot = QRectF(rect.left() + left, rect.top() + titleHeight, rect.width() - left - tm.height(),
                    rect.height() - titleHeight - bottom);
    return f;
}

void PaintReportChart(QPainter &painter, const QRectF &rect, const ReportChartData &data)
{
    painter.save();
    const ChartFonts fonts = chartFonts(rect);
    const qreal unit = fonts.unit;
    const ReportChartFrame f = LayOutReportChart(painter, rect, data);
    const QRectF plot = f.plot;
    if (plot.width() <= 1 || plot.height() <= 1) {
        painter.restore();
        return;
    }
    const QFontMetricsF tm(fonts.tick, painter.device());
    const qreal left = plot.left() - rect.left();
    auto ax = [&](double axis) {
        return plot.left() + (axis - f.axisLo) / (f.axisHi - f.axisLo) * plot.width();
    };
    auto py = [&](double y) { return f.y(y); };
    const qreal titleHeight = plot.top() - rect.top();

    painter.setFont(fonts.title);
    painter.setPen(QColor(0, 0, 255));
    painter.drawText(QRectF(rect.left(), rect.top(), rect.width(), titleHeight), Qt::AlignCenter, data.title);

    // The time left out at each break, then the shaded events, behind everything else.
    painter.setPen(Qt::NoPen);
    const std::vector<TimeAxisLayout::Break> breaks = f.layout.breaks();
    painter.setBrush(QColor(0, 0, 0, 24));
    for (const TimeAxisLayout::Break &b : breaks)
        painter.drawRect(QRectF(ax(b.axisFrom), plot.top(),
                                std::max<qreal>(ax(b.axisTo) - ax(b.axisFrom), 1.0), plot.height()));
    painter.setBrush(QColor(255, 160, 0, 70));
    for (const auto &[from, to] : data.shaded) {
        const qreal a = std::clamp(f.x(from), plot.left(), plot.right());
        const qreal b = std::clamp(f.x(to), plot.left(), plot.right());
        painter.drawRect(QRectF(a, plot.top(), std::max<qreal>(b - a, 1.0), plot.height()));
    }
    painter.setBrush(Qt::NoBrush);

    // Grid and ticks.
    painter.setFont(fonts.tick);
    const QPen gridPen(QColor(200, 200, 200), 0, Qt::DotLine);
    const QPen textPen(Qt::black);
    for (double y = f.valueLo; y <= f.valueHi + 1e-9; y += (f.valueHi - f.valueLo > 60 ? 20 : 10)) {
        painter.setPen(gridPen);
        painter.drawLine(QPointF(plot.left(), py(y)), QPointF(plot.right(), py(y)));
        painter.setPen(textPen);
        painter.drawText(QRectF(rect.left(), py(y) - tm.height() / 2, left - tm.height() * 0.4, tm.height()),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(y, 'f', 0));
    }
    if (!f.empty) {
        const double perPixel = (f.axisHi - f.axisLo) / plot.width();
        const double label = tm.horizontalAdvance(QStringLiteral("0000-00-00")) + tm.height();
        for (const AxisTick &t :
             f.layout.ticks(f.axisLo, f.axisHi, label * 1.4 * perPixel, label * perPixel)) {
            painter.setPen(gridPen);
            painter.drawLine(QPointF(ax(t.at), plot.top()), QPointF(ax(t.at), plot.bottom()));
            painter.setPen(textPen);
            painter.drawText(
                QRectF(ax(t.at) - label, plot.bottom() + tm.height() * 0.2, label * 2, tm.height() * 2),
                Qt::AlignHCenter | Qt::AlignTop, QString::fromStdString(t.label));
        }
        // The first and the last reading's time, below the ticks.
        double first = std::numeric_limits<double>::infinity(), last = -first;
        for (const auto &line : data.lines)
            for (const auto &run : line.runs)
                for (const QPointF &p : run) {
                    first = std::min(first, p.x());
                    last = std::max(last, p.x());
                }
        const QString from = timeText(first, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const QString to = timeText(last, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        painter.drawText(QRectF(plot.left(), plot.bottom() + tm.height() * 2.5, plot.width(), tm.height()),
                         Qt::AlignHCenter | Qt::AlignTop, from + QStringLiteral("  -  ") + to);
    }
    painter.save();
    painter.translate(rect.left() + tm.height() * 0.2, plot.center().y());
    painter.rotate(-90);
    painter.drawText(QRectF(-plot.height() / 2, 0, plot.height(), tm.height()), Qt::AlignCenter,
                     data.valueLabel);
    painter.restore();

    if (data.showThreshold) {
        painter.setPen(QPen(QColor(220, 120, 0), 0, Qt::DashLine));
        painter.drawLine(QPointF(plot.left(), py(data.threshold)), QPointF(plot.right(), py(data.threshold)));
    }

    // Lines, clipped to the plot.
    painter.setClipRect(plot);
    for (const auto &line : data.lines) {
        QPen pen(line.colour, std::max<qreal>(1.0, unit * 0.12));
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.setBrush(line.colour);
        for (const auto &run : line.runs) {
            if (run.size() == 1) {
                const qreal r = std::max<qreal>(1.5, unit * 0.25);
                painter.drawEllipse(QPointF(f.x(run[0].x()), py(run[0].y())), r, r);
                continue;
            }
            QPainterPath path;
            for (std::size_t i = 0; i < run.size(); ++i) {
                const QPointF p(f.x(run[i].x()), py(run[i].y()));
                if (i == 0)
                    path.moveTo(p);
                else
                    path.lineTo(p);
            }
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(path);
            painter.setBrush(line.colour);
        }
    }
    painter.setClipping(false);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::black, 0));
    painter.drawRect(plot);
    // Where the axis breaks, a pair of slanted strokes cuts the frame at the bottom and the top.
    const qreal mark = std::max<qreal>(2.0, unit * 0.4);
    qreal lastMark = -1e9;
    for (const TimeAxisLayout::Break &b : breaks) {
        const qreal mid = (ax(b.axisFrom) + ax(b.axisTo)) / 2;
        if (mid - lastMark < mark * 4)
            continue;
        lastMark = mid;
        for (const qreal y : {plot.bottom(), plot.top()}) {
            painter.fillRect(QRectF(mid - mark * 0.6, y - mark * 0.3, mark * 1.2, mark * 0.6), Qt::white);
            painter.drawLine(QPointF(mid - mark, y + mark), QPointF(mid - mark * 0.2, y - mark));
            painter.drawLine(QPointF(mid + mark * 0.2, y + mark), QPointF(mid + mark, y - mark));
        }
    }
    painter.restore();
}
