#include "report/ReportSummary.h"

#include "report/ReportPager.h"
#include "report/TableReport.h"

#include <QFontMetricsF>
#include <QPagedPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Flows text lines and table rows down the pages.
class Flow
{
public:
    explicit Flow(ReportPager &pager)
        : m_pager(pager), m_painter(pager.painter()), m_area(pager.area()), m_body(ReportBodyFont()),
          m_bodyMetrics(m_body, &pager.metrics())
    {
        m_line = std::ceil(m_bodyMetrics.height() * 1.35);
        m_pad = m_bodyMetrics.averageCharWidth() * 0.6;
    }

    bool failed() const { return m_failed; }
    qreal line() const { return m_line; }
    qreal width() const { return m_area.width(); }

    // Room for height more pixels on this page, else a new page.
    bool room(qreal height)
    {
        if (m_failed)
            return false;
        if (m_y + height <= m_area.height() || m_y == 0)
            return true;
        if (!m_pager.newPage()) {
            m_failed = true;
            return false;
        }
        m_y = 0;
        return true;
    }

    void text(const QString &text, const QFont &font, qreal height, Qt::Alignment align = Qt::AlignLeft)
    {
        if (!room(height))
            return;
        if (m_painter) {
            m_painter->setFont(font);
            m_painter->setPen(Qt::black);
            m_painter->drawText(QRectF(0, m_y, width(), height),
                                align | Qt::AlignVCenter | Qt::TextSingleLine, text);
        }
        m_y += height;
    }

    void skip(qreal height) { m_y = std::min(m_y + height, m_area.height()); }

    void table(const QStringList &header, const QList<QStringList> &rows)
    {
        const int columns = int(header.size());
        if (columns == 0)
            return;
        QFont bold = m_body;
        bold.setBold(true);
        const QFontMetricsF boldMetrics(bold, &m_pager.metrics());
        // Columns as wide as their widest text, the spare width shared; a table wider than the
        // page gets narrower columns (texts then elide rather than overlap).
        std::vector<qreal> need(std::size_t(columns), 0.0);
        for (int c = 0; c < columns; ++c)
            need[std::size_t(c)] = boldMetrics.horizontalAdvance(header[c]);
        for (const QStringList &row : rows)
            for (int c = 0; c < columns && c < row.size(); ++c)
                need[std::size_t(c)] =
                    std::max(need[std::size_t(c)], m_bodyMetrics.horizontalAdvance(row[c]));
        qreal total = 0;
        for (qreal &w : need)
            total += (w += 2 * m_pad + 1);
        const qreal factor = total > width() ? width() / total : 1.0;
        const qreal spare = total < width() ? (width() - total) / columns : 0.0;
        std::vector<qreal> edges(std::size_t(columns) + 1, 0.0);
        for (int c = 0; c < columns; ++c)
            edges[std::size_t(c) + 1] = edges[std::size_t(c)] + need[std::size_t(c)] * factor + spare;

        auto drawRow = [&](const QStringList &cells, bool isHeader) {
            if (!m_painter) {
                m_y += m_line;
                return;
            }
            if (isHeader)
                m_painter->fillRect(QRectF(0, m_y, edges.back(), m_line), QColor(0xE8, 0xE8, 0xE8));
            m_painter->setFont(isHeader ? bold : m_body);
            m_painter->setPen(Qt::black);
            const QFontMetricsF &metrics = isHeader ? boldMetrics : m_bodyMetrics;
            for (int c = 0; c < columns && c < cells.size(); ++c) {
                const QRectF cell(edges[std::size_t(c)] + m_pad, m_y,
                                  edges[std::size_t(c) + 1] - edges[std::size_t(c)] - 2 * m_pad, m_line);
                const QString text = metrics.elidedText(cells[c], Qt::ElideRight, cell.width() + 1);
                m_painter->drawText(cell, (c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, text);
            }
            m_painter->setPen(QPen(QColor(0x80, 0x80, 0x80), 0));
            m_painter->drawLine(QPointF(0, m_y + m_line), QPointF(edges.back(), m_line + m_y));
            for (qreal x : edges)
                m_painter->drawLine(QPointF(x, m_y), QPointF(x, m_y + m_line));
            m_y += m_line;
        };
        if (!room(2 * m_line))
            return;
        rule(edges.back());
        drawRow(header, true);
        for (const QStringList &row : rows) {
            if (m_y + m_line > m_area.height()) {
                if (!room(m_area.height())) // forces the new page
                    return;
                rule(edges.back());
                drawRow(header, true);
            }
            drawRow(row, false);
        }
    }

    const QFont &body() const { return m_body; }

private:
    void rule(qreal right)
    {
        if (!m_painter)
            return;
        m_painter->setPen(QPen(QColor(0x80, 0x80, 0x80), 0));
        m_painter->drawLine(QPointF(0, m_y), QPointF(right, m_y));
    }

    ReportPager &m_pager;
    QPainter *m_painter; // null: counting pages
    QSizeF m_area;
    QFont m_body;
    QFontMetricsF m_bodyMetrics;
    qreal m_line = 1;
    qreal m_pad = 1;
    qreal m_y = 0;
    bool m_failed = false;
};

} // namespace

bool PaintReportSummary(ReportPager &pager, const ReportSummary &summary)
{
    Flow flow(pager);
    const QFont title = ReportTitleFont();
    const QFontMetricsF titleMetrics(title, &pager.metrics());
    flow.text(summary.title, title, titleMetrics.height() * 1.6, Qt::AlignHCenter);
    if (!summary.subtitle.isEmpty())
        flow.text(summary.subtitle, flow.body(), flow.line(), Qt::AlignHCenter);
    QFont heading = flow.body();
    heading.setBold(true);
    heading.setPointSizeF(heading.pointSizeF() * 1.25);
    const qreal headingHeight = QFontMetricsF(heading, &pager.metrics()).height() * 1.8;
    for (const ReportSection &section : summary.sections) {
        flow.skip(flow.line() * 0.5);
        // A heading is not left alone at the foot of a page.
        flow.room(headingHeight + 2 * flow.line());
        flow.text(section.heading, heading, headingHeight);
        for (const QString &line : section.lines)
            flow.text(line, flow.body(), flow.line());
        flow.table(section.header, section.rows);
    }
    return !flow.failed();
}
