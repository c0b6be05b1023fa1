#pragma once
// The chart of the measurement report: level over time, one line per data group, broken where a
// recording ends, events shaded. Painted with a QPainter alone (no widgets), so that the window's
// report and kelvara-cli's report draw the same chart. Its time axis is laid out as the data
// view's (core/TimeAxisLayout): long gaps between recordings are cut out and marked, and every
// recording gets its share of the width.

#include "core/TimeAxisLayout.h"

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
        // the reading, no zone), y in dB. A run of one point is drawn as a dot. A run covers the
        // time from its first point to its last plus one step of its own.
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

// Where PaintReportChart puts things in rect: the plot's rectangle, the layout of the time axis
// and the visible axis range (the layout's with a margin either side, so that no point lies on
// the frame), and the value range.
struct ReportChartFrame
{
    QRectF plot;
    TimeAxisLayout layout;
    double axisLo = 0.0, axisHi = 1.0;
    double valueLo = 30.0, valueHi = 100.0;
    bool empty = true;

    double x(double seconds) const
    {
        return plot.left() + (layout.toAxis(seconds) - axisLo) / (axisHi - axisLo) * plot.width();
    }
    double y(double level) const
    {
        return plot.bottom() - (level - valueLo) / (valueHi - valueLo) * plot.height();
    }
};
ReportChartFrame LayOutReportChart(const QPainter &painter, const QRectF &rect, const ReportChartData &data);
