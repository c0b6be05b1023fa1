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

TimeTicks ReportTimeTicks(double lo, double hi, int count)
{
    static constexpr double steps[] = {1,    2,    5,     10,    15,    30,    60,    120,    300,    600,
                                       900,  1800, 3600,  7200,  10800, 21600, 43200, 86400,  172800, 604800,
                                       2592000};
    TimeTicks t;
    const double span = std::max(1.0, hi - lo);
    double step = steps[std::size(steps) - 1];
    for (double s : steps)
        if (span / s <= std::max(1, count)) {
            step = s;
            break;
        }
    t.format = step < 60 ? QStringLiteral("HH:mm:ss")
                         : (step < 86400 ? QStringLiteral("HH:mm") : QStringLiteral("yyyy-MM-dd"));
    for (double x = std::ceil(lo / step) * step; x <= hi && t.at.size() < 1000; x += step)
        t.at.push_back(x);
    return t;
}

void PaintReportChart(QPainter &painter, const QRectF &rect, const ReportChartData &data)
{
    painter.save();
    const qreal unit = std::max<qreal>(1.0, rect.height() / 60.0); // one "text line" of the chart
    const QFont titleFont = chartFont(unit * 1.5, true);
    const QFont tickFont = chartFont(unit);

    double xlo = std::numeric_limits<double>::infinity(), xhi = -xlo;
    double ylo = xlo, yhi = -xlo;
    for (const auto &line : data.lines)
        for (const auto &run : line.runs)
            for (const QPointF &p : run) {
                xlo = std::min(xlo, p.x());
                xhi = std::max(xhi, p.x());
                ylo = std::min(ylo, p.y());
                yhi = std::max(yhi, p.y());
            }
    const bool empty = !(xlo <= xhi);
    if (empty) {
        xlo = 0;
        xhi = 1;
        ylo = 30;
        yhi = 100;
    }
    if (data.showThreshold) {
        ylo = std::min(ylo, data.threshold);
        yhi = std::max(yhi, data.threshold);
    }
    if (xhi - xlo < 2.0) { // one reading: a visible width around it
        xlo -= 30;
        xhi += 30;
    }
    ylo = std::floor((ylo - 2.0) / 10.0) * 10.0;
    yhi = std::ceil((yhi + 2.0) / 10.0) * 10.0;

    // Layout: title on top, value label and ticks on the left, time ticks below.
    const QFontMetricsF tm(tickFont, painter.device());
    const QFontMetricsF titleMetrics(titleFont, painter.device());
    const qreal titleHeight = titleMetrics.height() * 1.5;
    const qreal left = tm.horizontalAdvance(QStringLiteral("000")) + tm.height() * 2.2;
    const qreal bottom = tm.height() * 3.0;
    const QRectF plot(rect.left() + left, rect.top() + titleHeight, rect.width() - left - tm.height(),
                      rect.height() - titleHeight - bottom);
    if (plot.width() <= 1 || plot.height() <= 1) {
        painter.restore();
        return;
    }
    auto px = [&](double x) { return plot.left() + (x - xlo) / (xhi - xlo) * plot.width(); };
    auto py = [&](double y) { return plot.bottom() - (y - ylo) / (yhi - ylo) * plot.height(); };

    painter.setFont(titleFont);
    painter.setPen(QColor(0, 0, 255));
    painter.drawText(QRectF(rect.left(), rect.top(), rect.width(), titleHeight), Qt::AlignCenter, data.title);

    // Shaded events behind everything else.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 160, 0, 70));
    for (const auto &[from, to] : data.shaded) {
        const qreal a = std::clamp(px(from), plot.left(), plot.right());
        const qreal b = std::clamp(px(to), plot.left(), plot.right());
        painter.drawRect(QRectF(a, plot.top(), std::max<qreal>(b - a, 1.0), plot.height()));
    }
    painter.setBrush(Qt::NoBrush);

    // Grid and ticks.
    painter.setFont(tickFont);
    const QPen gridPen(QColor(200, 200, 200), 0, Qt::DotLine);
    const QPen textPen(Qt::black);
    for (double y = ylo; y <= yhi + 1e-9; y += (yhi - ylo > 60 ? 20 : 10)) {
        painter.setPen(gridPen);
        painter.drawLine(QPointF(plot.left(), py(y)), QPointF(plot.right(), py(y)));
        painter.setPen(textPen);
        painter.drawText(QRectF(rect.left(), py(y) - tm.height() / 2, left - tm.height() * 0.4, tm.height()),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(y, 'f', 0));
    }
    if (!empty) {
        const int tickCount = std::max(2, int(plot.width() / (tm.horizontalAdvance(QStringLiteral("00:00:00")) * 1.8)));
        const TimeTicks ticks = ReportTimeTicks(xlo, xhi, tickCount);
        for (double x : ticks.at) {
            painter.setPen(gridPen);
            painter.drawLine(QPointF(px(x), plot.top()), QPointF(px(x), plot.bottom()));
            painter.setPen(textPen);
            painter.drawText(QRectF(px(x) - tm.height() * 4, plot.bottom() + tm.height() * 0.2, tm.height() * 8,
                                    tm.height()),
                             Qt::AlignHCenter | Qt::AlignTop, timeText(x, ticks.format));
        }
        // The dates the chart spans, below the ticks.
        const QString from = timeText(xlo, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const QString to = timeText(xhi, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        painter.drawText(QRectF(plot.left(), plot.bottom() + tm.height() * 1.5, plot.width(), tm.height()),
                         Qt::AlignHCenter | Qt::AlignTop, from + QStringLiteral("  -  ") + to);
    }
    painter.save();
    painter.translate(rect.left() + tm.height() * 0.2, plot.center().y());
    painter.rotate(-90);
    painter.drawText(QRectF(-plot.height() / 2, 0, plot.height(), tm.height()), Qt::AlignCenter, data.valueLabel);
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
                painter.drawEllipse(QPointF(px(run[0].x()), py(run[0].y())), r, r);
                continue;
            }
            QPainterPath path;
            for (std::size_t i = 0; i < run.size(); ++i) {
                const QPointF p(px(run[i].x()), py(run[i].y()));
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
    painter.restore();
}
