#pragma once
// The summary pages of the measurement report: a title, then sections of lines and tables,
// flowed over as many pages as they need (a table that does not fit goes on on the next page
// under its header again). Painted with a QPainter on any paged device; Qt Gui only.

#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <vector>

class ReportPager;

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

// Flows the summary onto the pager's pages, from the top of its current page, taking pages with
// newPage() (any number of sections). False when a page could not be added.
bool PaintReportSummary(ReportPager &pager, const ReportSummary &summary);
