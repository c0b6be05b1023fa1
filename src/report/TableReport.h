#pragma once
// The table report: a title above a table of a model's rows and columns (DisplayRole texts,
// horizontal header texts), one header row on every page, page numbers and the report's date in
// the footer. Painted with a QPainter on any paged device (a printer, a PDF writer); Qt Gui only.
// GUI thread (or the thread that owns the QGuiApplication).

#include <QDate>
#include <QFont>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QAbstractItemModel;
class ReportPager;
class QPagedPaintDevice;
class QPaintDevice;
class QPainter;

// Texts of the table report, read once when the data view is created.
struct ReportTexts
{
    QString title = QStringLiteral("Kelvara Report");
    // Left footer "%s&[Page]%s  %s&[Pages]%s": page1, the page number, page2, two spaces, page3,
    // the page count, page4.
    QString page1;
    QString page2;
    QString page3 = QStringLiteral("/  ");
    QString page4;
    QString dateCaption = QStringLiteral("Date");
    // The day the window was created; the report prints it even when printed on a later day.
    QDate creationDate = QDate::currentDate();

    // Texts from the keys "String.PrintTitle", "String.PrintPage1" to "String.PrintPage4" and
    // "String.PrintDate" through lookup(key, englishDefault), e.g. a window's GetLanguages.
    static ReportTexts fromLanguage(const std::function<QString(const QString &, const QString &)> &lookup,
                                    const QDate &creationDate = QDate::currentDate());

    // Footer lines of page `page` (1-based) of `pages`.
    QString footerLeft(int page, int pages) const;
    // dateCaption, the full-width colon U+FF1A and the creation date as "yyyy-MM-dd".
    QString footerRight() const;
};

// Puts the painter into a clean default state and makes it send that whole state to the paint
// engine with the next drawing. A printer's PDF engine lives as long as the printer and keeps the
// graphics state of its last document (transform, clip, pen), while a painter only passes on what
// it changes from its own defaults: a report printed after the chart inherited the chart's offset,
// scale and clip, shifted and cut off. Every page of every print starts here.
void StartCleanPage(QPainter &painter);

// The report's fonts: the body (table rows, footer; 11 pixels at 96 per inch) and the title.
QFont ReportBodyFont();
QFont ReportTitleFont();

// How many pages `rows` table rows need on pages of `area` (device pixels) of device. The first
// page holds the title above the header row, so it carries fewer rows than the rest. This is the
// count for a page large enough for the report at its font sizes (a smaller page gets the report
// scaled down, and then holds more rows).
int TableReportPageCount(const QPaintDevice &device, QSizeF area, int rows);

// Paints the table report of model with painter, which is active on device, starting on the
// device's current page and adding pages with device.newPage(). area is the drawable size of a
// page in device pixels, with (0, 0) at the painter's origin. columnWidths gives the relative
// widths of the columns (e.g. the grid's widths in pixels); the columns are scaled to fill the
// page width, each at least as wide as its widest text; empty or wrong-sized gives equal widths.
// A page too narrow for the columns, the title or the footer lines, or too short for the title,
// a row and the footer, gets the whole report scaled down to fit: no text is cut off or overlaps
// another. Returns the number of pages painted, 0 when model is null or has no rows (nothing
// painted), -1 when a page could not be added.
int PaintTableReport(QPainter &painter, QPagedPaintDevice &device, QSizeF area,
                     const QAbstractItemModel *model, const ReportTexts &texts,
                     const QList<int> &columnWidths = {});

// The table of every reading as a part of a report printed as one document (report/ReportPager):
// the model's rows under its header row, repeated on every page, with no title or footer of its
// own. The columns are measured once, here, so that counting the pages and painting them agree
// and a million rows are measured once. Scaled down like PaintTableReport where the page is too
// narrow. The model must not change between construction and paint().
class ReportTablePart
{
public:
    // area: the pager's area() on device.
    ReportTablePart(const QPaintDevice &device, QSizeF area, const QAbstractItemModel *model,
                    const QList<int> &columnWidths = {});
    // 0 when the model is null or has no rows.
    int pageCount() const { return m_pages; }
    // Paints (or, on a counting pager, counts) the table from the top of the pager's current page,
    // taking pageCount() - 1 more pages. False when a page could not be added.
    bool paint(ReportPager &pager) const;

private:
    const QAbstractItemModel *m_model = nullptr;
    QSizeF m_area;
    QStringList m_headers;
    std::vector<Qt::Alignment> m_align;
    std::vector<qreal> m_needed;
    std::vector<qreal> m_edges;
    qreal m_pad = 1;
    qreal m_scale = 1.0;
    int m_rows = 0;
    int m_pages = 0;
};
