#include "report/TableReport.h"

#include <QAbstractItemModel>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPagedPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QRawFont>

#include "report/ReportPager.h"

#include <algorithm>
#include <cmath>
#include <vector>

void StartCleanPage(QPainter &painter)
{
    painter.setClipRect(QRectF(0, 0, 1, 1)); // on first, so that switching it off is a change
    painter.setClipping(false);
    painter.setTransform(QTransform::fromTranslate(1, 1));
    painter.setTransform(QTransform());
    painter.setOpacity(0.5);
    painter.setOpacity(1.0);
    painter.setPen(Qt::NoPen);
    painter.setPen(QPen(Qt::black));
    painter.setBrush(Qt::black);
    painter.setBrush(Qt::NoBrush);
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

ReportTexts ReportTexts::fromLanguage(const std::function<QString(const QString &, const QString &)> &lookup,
                                      const QDate &creationDate)
{
    ReportTexts t;
    t.creationDate = creationDate;
    if (!lookup)
        return t;
    t.title = lookup(QStringLiteral("String.PrintTitle"), t.title);
    t.page1 = lookup(QStringLiteral("String.PrintPage1"), t.page1);
    t.page2 = lookup(QStringLiteral("String.PrintPage2"), t.page2);
    t.page3 = lookup(QStringLiteral("String.PrintPage3"), t.page3);
    t.page4 = lookup(QStringLiteral("String.PrintPage4"), t.page4);
    t.dateCaption = lookup(QStringLiteral("String.PrintDate"), t.dateCaption);
    return t;
}

QString ReportTexts::footerLeft(int page, int pages) const
{
    return page1 + QString::number(page) + page2 + QStringLiteral("  ") + page3 + QString::number(pages) +
           page4;
}

QString ReportTexts::footerRight() const
{
    return dateCaption + QChar(0xFF1A) + creationDate.toString(QStringLiteral("yyyy-MM-dd"));
}

namespace {

// Fonts of the report. The footer font is 11 pixels at 96 pixels per inch; the grid rows use
// the same size, the title 18 points bold.
QFont footerFont()
{
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSizeF(11.0 * 72.0 / 96.0);
    return f;
}

QFont titleFont()
{
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSizeF(18);
    f.setBold(true);
    return f;
}

QFont headerFont()
{
    QFont f = footerFont();
    f.setBold(true);
    return f;
}

// Vertical layout of the report pages in device pixels; computed the same way for counting
// the pages and for printing them, so the count in the footer is the number printed. A page
// too small for the report at its font sizes is printed scaled down by scale: the layout then
// works on the page's size divided by it.
struct ReportLayout
{
    QSizeF area;
    qreal titleHeight = 0;
    qreal headerHeight = 0;
    qreal rowHeight = 0;
    qreal footerHeight = 0;
    int rowsFirst = 1; // rows on page 1 (below the title)
    int rowsOther = 1; // rows on every later page

    // framed: the report's own title on page 1 and footer on every page; else the pages of a
    // larger document, which carries both.
    ReportLayout(const QPaintDevice &device, QSizeF pageArea, qreal scale = 1.0, bool framed = true)
    {
        area = pageArea / scale;
        const QFontMetricsF body(footerFont(), &device);
        const QFontMetricsF title(titleFont(), &device);
        titleHeight = framed ? title.height() * 1.6 : 0.0;
        rowHeight = std::ceil(body.height() * 1.35);
        headerHeight = rowHeight;
        footerHeight = framed ? body.height() * 2.0 : 0.0;
        const qreal free = area.height() - headerHeight - footerHeight;
        rowsOther = std::max(1, int(std::floor(free / rowHeight)));
        rowsFirst = std::max(1, int(std::floor((free - titleHeight) / rowHeight)));
    }

    int pageCount(int rows) const
    {
        if (rows <= rowsFirst)
            return 1;
        return 1 + (rows - rowsFirst + rowsOther - 1) / rowsOther;
    }
};

// Column edges filling the page width in proportion to widths, every column at least as wide
// as needed (its widest text) where the page allows: columns that would come out narrower get
// what they need and the others share the rest.
std::vector<qreal> columnEdges(int columns, const QList<int> &widths, qreal pageWidth,
                               const std::vector<qreal> &needed)
{
    std::vector<qreal> weight(columns, 1.0);
    if (widths.size() == columns) {
        qreal sum = 0;
        for (int w : widths)
            sum += std::max(0, w);
        if (sum > 0)
            for (int c = 0; c < columns; ++c)
                weight[c] = std::max(0, widths[c]);
    }
    std::vector<qreal> width(columns, 0.0);
    std::vector<bool> fixed(columns, false);
    for (int round = 0; round <= columns; ++round) {
        qreal free = pageWidth;
        qreal sum = 0;
        for (int c = 0; c < columns; ++c) {
            if (fixed[c])
                free -= needed[c];
            else
                sum += weight[c];
        }
        bool changed = false;
        for (int c = 0; c < columns; ++c) {
            width[c] = fixed[c] ? needed[c] : (sum > 0 ? free * weight[c] / sum : 0);
            if (!fixed[c] && width[c] < needed[c] && free > 0) {
                fixed[c] = true;
                changed = true;
            }
        }
        if (!changed)
            break;
    }
    std::vector<qreal> edges(columns + 1, 0.0);
    for (int c = 0; c < columns; ++c)
        edges[c + 1] = edges[c] + std::max<qreal>(0, width[c]);
    return edges;
}

Qt::Alignment horizontalAlignment(const QAbstractItemModel *model, int column)
{
    const QVariant v = model->index(0, column).data(Qt::TextAlignmentRole);
    if (!v.isValid())
        return Qt::AlignLeft;
    const auto a = Qt::Alignment(v.toInt()) & Qt::AlignHorizontal_Mask;
    return a ? a : Qt::AlignLeft;
}

// The cell texts of one page drawn as one glyph run. Laying out each cell through drawText
// costs the text engine's shaping per call, which made a report of a million records take
// minutes; the grid's texts are digits, separators and the weight letters, whose glyphs and
// advances are looked up once. Texts with any other character are left to drawText.
class PageGlyphs
{
public:
    PageGlyphs(const QFont &font, const QPaintDevice *device)
    {
        m_raw = QRawFont::fromFont(font);
        if (!m_raw.isValid())
            return;
        m_raw.setPixelSize(font.pointSizeF() * device->logicalDpiY() / 72.0);
        for (char16_t ch = 0x20; ch < 0x7F; ++ch) {
            const QList<quint32> glyphs = m_raw.glyphIndexesForString(QString(QChar(ch)));
            if (glyphs.size() != 1 || glyphs[0] == 0)
                continue;
            const QList<QPointF> advances = m_raw.advancesForGlyphIndexes(glyphs);
            m_glyph[ch] = glyphs[0];
            m_advance[ch] = advances.isEmpty() ? 0 : advances[0].x();
        }
    }

    // Width of text, or -1 when a character of it is not in the table.
    qreal width(const QString &text) const
    {
        qreal w = 0;
        for (QChar ch : text) {
            const char16_t u = ch.unicode();
            if (u >= 0x80 || m_glyph[u] == 0)
                return -1;
            w += m_advance[u];
        }
        return w;
    }

    // Adds text with its origin at (x, baseline); the caller has checked width(text) >= 0.
    void add(const QString &text, qreal x, qreal baseline)
    {
        for (QChar ch : text) {
            const char16_t u = ch.unicode();
            m_glyphs.append(m_glyph[u]);
            m_positions.append(QPointF(x, baseline));
            x += m_advance[u];
        }
    }

    void flush(QPainter &painter)
    {
        if (m_glyphs.isEmpty())
            return;
        QGlyphRun run;
        run.setRawFont(m_raw);
        run.setGlyphIndexes(m_glyphs);
        run.setPositions(m_positions);
        painter.drawGlyphRun(QPointF(0, 0), run);
        m_glyphs.clear();
        m_positions.clear();
    }

private:
    QRawFont m_raw;
    quint32 m_glyph[0x80] = {};
    qreal m_advance[0x80] = {};
    QList<quint32> m_glyphs;
    QList<QPointF> m_positions;
};

} // namespace

QFont ReportBodyFont()
{
    return footerFont();
}

QFont ReportTitleFont()
{
    return titleFont();
}

int TableReportPageCount(const QPaintDevice &device, QSizeF area, int rows)
{
    return ReportLayout(device, area).pageCount(std::max(0, rows));
}

int PaintTableReport(QPainter &painter, QPagedPaintDevice &device, QSizeF area,
                     const QAbstractItemModel *model, const ReportTexts &texts,
                     const QList<int> &columnWidths)
{
    if (!model)
        return 0;
    const int rows = model->rowCount();
    const int columns = model->columnCount();
    if (rows <= 0 || columns <= 0)
        return 0;
    QPaintDevice &printer = device; // font metrics in the device's resolution
    const QFont bodyFont = footerFont();
    const QFontMetricsF body(bodyFont, &printer);
    const qreal pad = body.averageCharWidth() * 0.6;
    PageGlyphs glyphs(bodyFont, &printer);

    QStringList headers;
    std::vector<Qt::Alignment> align(columns);
    for (int c = 0; c < columns; ++c) {
        headers << model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        align[c] = horizontalAlignment(model, c);
    }
    const QString right = texts.footerRight();

    // The width every column needs: its widest text, header included. A page narrower than the
    // columns, the title or the footer lines need (or too short for the title, one row and the
    // footer) gets the report scaled down to fit, so that no text is cut off or overlaps.
    std::vector<qreal> needed(columns, 0.0);
    {
        const QFontMetricsF header(headerFont(), &printer);
        for (int c = 0; c < columns; ++c)
            needed[c] = header.horizontalAdvance(headers[c]);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                const QString text = model->index(r, c).data(Qt::DisplayRole).toString();
                qreal w = glyphs.width(text);
                if (w < 0)
                    w = body.horizontalAdvance(text);
                needed[c] = std::max(needed[c], w);
            }
        for (qreal &w : needed)
            w = std::ceil(w + 2 * pad + 1);
    }
    qreal scale = 1.0;
    {
        const ReportLayout natural(printer, area);
        qreal tableWidth = 0;
        for (qreal w : needed)
            tableWidth += w;
        const QFontMetricsF title(titleFont(), &printer);
        const qreal footerWidth =
            body.horizontalAdvance(texts.footerLeft(rows, rows)) + body.horizontalAdvance(right) + 4 * pad;
        const qreal widest =
            std::max({tableWidth, footerWidth, title.horizontalAdvance(texts.title) + 2 * pad});
        const qreal tallest =
            natural.titleHeight + natural.headerHeight + natural.rowHeight + natural.footerHeight;
        if (widest > natural.area.width())
            scale = natural.area.width() / widest;
        if (tallest * scale > natural.area.height())
            scale = natural.area.height() / tallest;
    }
    const ReportLayout layout(printer, area, scale);
    const int pages = layout.pageCount(rows);
    const qreal width = layout.area.width();
    const std::vector<qreal> edges = columnEdges(columns, columnWidths, width, needed);
    // Baseline offset of a row's text from the top of the row.
    const qreal baseline = (layout.rowHeight - body.height()) / 2 + body.ascent();
    const QPen linePen(QColor(0x80, 0x80, 0x80), 0);
    // Only the PDF writer (PDF files and the printing system's PDF-based jobs) takes glyph runs
    // cheaply; the print preview records every run with its font's data, which made a preview
    // of 100,000 records take gigabytes. Elsewhere each cell goes through drawText.
    const bool glyphRuns = painter.paintEngine() && painter.paintEngine()->type() == QPaintEngine::Pdf;

    int row = 0;
    QVector<QLineF> lines;
    for (int page = 1; page <= pages; ++page) {
        if (page > 1 && !device.newPage())
            return -1;
        StartCleanPage(painter);
        if (scale != 1.0)
            painter.scale(scale, scale);
        qreal y = 0;
        if (page == 1) {
            painter.setFont(titleFont());
            painter.setPen(Qt::black);
            painter.drawText(QRectF(0, 0, width, layout.titleHeight), Qt::AlignCenter, texts.title);
            y = layout.titleHeight;
        }
        const int pageRows = std::min(rows - row, page == 1 ? layout.rowsFirst : layout.rowsOther);
        const qreal tableTop = y;

        // Header row.
        painter.fillRect(QRectF(0, y, width, layout.headerHeight), QColor(0xE8, 0xE8, 0xE8));
        painter.setFont(headerFont());
        painter.setPen(Qt::black);
        for (int c = 0; c < columns; ++c) {
            painter.drawText(
                QRectF(edges[c] + pad, y, edges[c + 1] - edges[c] - 2 * pad, layout.headerHeight),
                Qt::AlignVCenter | Qt::AlignHCenter | Qt::TextSingleLine, headers[c]);
        }
        y += layout.headerHeight;

        // Rows.
        painter.setFont(bodyFont);
        for (int i = 0; i < pageRows; ++i, ++row) {
            const qreal base = y + baseline;
            for (int c = 0; c < columns; ++c) {
                const QString text = model->index(row, c).data(Qt::DisplayRole).toString();
                if (text.isEmpty())
                    continue;
                qreal w = glyphRuns ? glyphs.width(text) : -1;
                const bool fast = w >= 0;
                if (!fast)
                    w = body.horizontalAdvance(text);
                qreal x = edges[c] + pad;
                if (align[c] & Qt::AlignRight)
                    x = edges[c + 1] - pad - w;
                else if (align[c] & Qt::AlignHCenter)
                    x = (edges[c] + edges[c + 1] - w) / 2;
                if (fast)
                    glyphs.add(text, x, base);
                else
                    painter.drawText(QPointF(x, base), text);
            }
            y += layout.rowHeight;
        }
        painter.setPen(Qt::black);
        glyphs.flush(painter);

        // Grid lines of the page in one call.
        lines.clear();
        lines.append(QLineF(0, tableTop, width, tableTop));
        for (int i = 0; i <= pageRows; ++i) {
            const qreal ly = tableTop + layout.headerHeight + i * layout.rowHeight;
            lines.append(QLineF(0, ly, width, ly));
        }
        for (int c = 0; c <= columns; ++c)
            lines.append(QLineF(edges[c], tableTop, edges[c], y));
        painter.setPen(linePen);
        painter.drawLines(lines);

        // Footer.
        painter.setFont(footerFont());
        painter.setPen(Qt::black);
        const QRectF footer(0, layout.area.height() - layout.footerHeight, width, layout.footerHeight);
        painter.drawText(footer, Qt::AlignLeft | Qt::AlignVCenter, texts.footerLeft(page, pages));
        painter.drawText(footer, Qt::AlignRight | Qt::AlignVCenter, right);
    }
    return pages;
}

// ---------------------------------------------------------------------------------------------

ReportTablePart::ReportTablePart(const QPaintDevice &device, QSizeF area, const QAbstractItemModel *model,
                                 const QList<int> &columnWidths)
    : m_model(model), m_area(area)
{
    if (!model || model->rowCount() <= 0 || model->columnCount() <= 0)
        return;
    m_rows = model->rowCount();
    const int columns = model->columnCount();
    const QFontMetricsF body(footerFont(), &device);
    const QFontMetricsF header(headerFont(), &device);
    m_pad = body.averageCharWidth() * 0.6;
    PageGlyphs glyphs(footerFont(), &device);
    m_needed.assign(std::size_t(columns), 0.0);
    for (int c = 0; c < columns; ++c) {
        m_headers << model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        m_align.push_back(horizontalAlignment(model, c));
        m_needed[std::size_t(c)] = header.horizontalAdvance(m_headers[c]);
    }
    for (int r = 0; r < m_rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const QString text = model->index(r, c).data(Qt::DisplayRole).toString();
            qreal w = glyphs.width(text);
            if (w < 0)
                w = body.horizontalAdvance(text);
            m_needed[std::size_t(c)] = std::max(m_needed[std::size_t(c)], w);
        }
    qreal tableWidth = 0;
    for (qreal &w : m_needed)
        tableWidth += (w = std::ceil(w + 2 * m_pad + 1));
    const ReportLayout natural(device, area, 1.0, false);
    if (tableWidth > natural.area.width())
        m_scale = natural.area.width() / tableWidth;
    const qreal tallest = natural.headerHeight + natural.rowHeight;
    if (tallest * m_scale > natural.area.height())
        m_scale = natural.area.height() / tallest;
    const ReportLayout layout(device, area, m_scale, false);
    m_pages = layout.pageCount(m_rows);
    m_edges = columnEdges(columns, columnWidths, layout.area.width(), m_needed);
}

bool ReportTablePart::paint(ReportPager &pager) const
{
    QPainter *painter = pager.painter();
    if (m_pages == 0)
        return true;
    if (!painter) {
        for (int page = 2; page <= m_pages; ++page)
            if (!pager.newPage())
                return false;
        return true;
    }
    const QPaintDevice &device = pager.metrics();
    const ReportLayout layout(device, m_area, m_scale, false);
    const QFont bodyFont = footerFont();
    const QFontMetricsF body(bodyFont, &device);
    PageGlyphs glyphs(bodyFont, &device);
    const int columns = int(m_headers.size());
    const qreal width = layout.area.width();
    const qreal baseline = (layout.rowHeight - body.height()) / 2 + body.ascent();
    const QPen linePen(QColor(0x80, 0x80, 0x80), 0);
    const bool glyphRuns = painter->paintEngine() && painter->paintEngine()->type() == QPaintEngine::Pdf;
    int row = 0;
    QVector<QLineF> lines;
    for (int page = 1; page <= m_pages; ++page) {
        if (page > 1) {
            if (!pager.newPage())
                return false;
        } else {
            StartCleanPage(*painter);
        }
        if (m_scale != 1.0)
            painter->scale(m_scale, m_scale);
        const int pageRows = std::min(m_rows - row, layout.rowsOther);
        qreal y = 0;
        painter->fillRect(QRectF(0, y, width, layout.headerHeight), QColor(0xE8, 0xE8, 0xE8));
        painter->setFont(headerFont());
        painter->setPen(Qt::black);
        for (int c = 0; c < columns; ++c)
            painter->drawText(QRectF(m_edges[std::size_t(c)] + m_pad, y,
                                     m_edges[std::size_t(c) + 1] - m_edges[std::size_t(c)] - 2 * m_pad,
                                     layout.headerHeight),
                              Qt::AlignVCenter | Qt::AlignHCenter | Qt::TextSingleLine, m_headers[c]);
        y += layout.headerHeight;
        painter->setFont(bodyFont);
        for (int i = 0; i < pageRows; ++i, ++row) {
            const qreal base = y + baseline;
            for (int c = 0; c < columns; ++c) {
                const QString text = m_model->index(row, c).data(Qt::DisplayRole).toString();
                if (text.isEmpty())
                    continue;
                qreal w = glyphRuns ? glyphs.width(text) : -1;
                const bool fast = w >= 0;
                if (!fast)
                    w = body.horizontalAdvance(text);
                const qreal left = m_edges[std::size_t(c)], right = m_edges[std::size_t(c) + 1];
                qreal x = left + m_pad;
                if (m_align[std::size_t(c)] & Qt::AlignRight)
                    x = right - m_pad - w;
                else if (m_align[std::size_t(c)] & Qt::AlignHCenter)
                    x = (left + right - w) / 2;
                if (fast)
                    glyphs.add(text, x, base);
                else
                    painter->drawText(QPointF(x, base), text);
            }
            y += layout.rowHeight;
        }
        painter->setPen(Qt::black);
        glyphs.flush(*painter);
        lines.clear();
        lines.append(QLineF(0, 0, width, 0));
        for (int i = 0; i <= pageRows; ++i) {
            const qreal ly = layout.headerHeight + i * layout.rowHeight;
            lines.append(QLineF(0, ly, width, ly));
        }
        for (qreal x : m_edges)
            lines.append(QLineF(x, 0, x, y));
        painter->setPen(linePen);
        painter->drawLines(lines);
    }
    return true;
}
