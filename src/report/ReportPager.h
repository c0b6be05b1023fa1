#pragma once
// The pages of a report printed as one document: every part (summary, chart, table, and any
// part added later) flows onto the pages through one pager, which numbers them "Page N of M"
// over the whole document and draws the footer band of every page.
//
// M must be known before page 1 is finished, while a paged device cannot go back to a page: a
// report is therefore laid out twice, first with a counting pager (nothing painted, no page
// added; the parts measure their texts on the same device), then with a painting pager given
// that count. A part must take the same page breaks in both runs, so it decides them from
// area() and font metrics of the device only. Qt Gui only; the thread of the QGuiApplication.

#include <QSizeF>
#include <QString>

class QPagedPaintDevice;
class QPaintDevice;
class QPainter;

struct ReportFooter
{
    // The page number line: %1 the page, %2 the page count.
    QString pageOf = QStringLiteral("Page %1 of %2");
    // Right-aligned beside it (the report's date); may be empty.
    QString right;

    QString pageText(int page, int pages) const;
};

class ReportPager
{
public:
    // Counts pages: paints nothing and adds no page.
    ReportPager(const QPaintDevice &device, QSizeF pageArea);
    // Paints with painter (active on device, on the page the report starts on); pages is the
    // count a counting run gave. pageArea: a page's drawable size in device pixels.
    ReportPager(QPainter &painter, QPagedPaintDevice &device, QSizeF pageArea, ReportFooter footer,
                int pages);

    bool counting() const { return m_painter == nullptr; }
    // Null when counting.
    QPainter *painter() const { return m_painter; }
    // The device whose metrics every part lays out with.
    const QPaintDevice &metrics() const { return m_metrics; }
    // What a part may paint in on each page: the page above the footer band, (0, 0) top left.
    QSizeF area() const;
    // The current page, from 1.
    int page() const { return m_page; }

    // Finishes the current page (its footer) and starts the next one with a clean painter.
    // False when the device could not add a page (every later call then fails too).
    bool newPage();
    // Finishes the last page. Returns the number of pages, -1 after a failed newPage().
    int finish();

private:
    void paintFooter();

    QPainter *m_painter = nullptr;
    QPagedPaintDevice *m_device = nullptr;
    const QPaintDevice &m_metrics;
    QSizeF m_pageArea;
    ReportFooter m_footer;
    int m_pages = 0;
    int m_page = 1;
    qreal m_footerHeight = 0;
    bool m_failed = false;
    bool m_finished = false;
};
