#pragma once
// The summary pages of the measurement report: a title, then sections of lines and tables,
// flowed over as many pages as they need (a table that does not fit goes on on the next page
// under its header again). Painted with a QPainter on any paged device; Qt Gui only.

#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <vector>

class QPagedPaintDevice;
class QPainter;

struct ReportSection
{
    QString heading;
    QStringList lines; // text lines below the heading
    // A table below the lines: column titles and rows of cell texts (no header: no table).
    QStringList header;
    QList<QStringList> rows;
};

struct ReportSummary
{
    QString title;
    QString subtitle; // a line below the title (what the report covers)
    std::vector<ReportSection> sections;
};

// Paints the summary starting on the device's current page, adding pages with newPage(); area
// is a page's drawable size in device pixels. Returns the number of pages painted, -1 when a
// page could not be added.
int PaintReportSummary(QPainter &painter, QPagedPaintDevice &device, QSizeF area, const ReportSummary &summary);
