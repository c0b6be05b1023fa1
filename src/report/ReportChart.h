#pragma once
// The chart of the measurement report: level over time, one line per data group, broken where a
// recording ends, events shaded. Painted with a QPainter alone (no widgets), so that the window's
// report and kelvara-cli's report draw the same chart.

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <vector>

class QPainter;

struct ReportChartData
{
    struct Line
    {
        QString name;
        QColor colour;
        // One run of points per recording, x in seconds since 1970-01-01 (the wall-clock time of
        // the reading, no zone), y in dB. A run of one point is drawn as a dot.
        std::vector<std::vector<QPointF>> runs;
    };
    std::vector<Line> lines;
    // Spans of time [first, second] shaded behind the lines (events above the threshold).
    std::vector<std::pair<double, double>> shaded;
    // Drawn as a dashed level line when set (the events' threshold).
    double threshold = 0.0;
    bool showThreshold = false;
    QString title = QStringLiteral("Data Analysis");
    QString valueLabel = QStringLiteral("SPL        (Unit:  dB)");
};

// Paints the chart into rect (painter coordinates). Fonts are sized from rect's height, so the
// chart looks the same at any resolution. An empty chart shows its frame and title only.
void PaintReportChart(QPainter &painter, const QRectF &rect, const ReportChartData &data);

// Tick positions for a time span [lo, hi] in seconds with about `count` ticks: whole seconds,
// minutes, hours or days; and the label format (Qt date-time format) for that spacing.
struct TimeTicks
{
    std::vector<double> at;
    QString format;
};
TimeTicks ReportTimeTicks(double lo, double hi, int count);
