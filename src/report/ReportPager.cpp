#include "report/ReportPager.h"

#include "report/TableReport.h"

#include <QFontMetricsF>
#include <QPagedPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

QString ReportFooter::pageText(int page, int pages) const
{
    QString text = pageOf;
    return text.replace(QLatin1String("%1"), QString::number(page))
        .replace(QLatin1String("%2"), QString::number(pages));
}

namespace {
qreal footerBand(const QPaintDevice &device)
{
    return std::ceil(QFontMetricsF(ReportBodyFont(), &device).height() * 2.0);
}
} // namespace

ReportPager::ReportPager(const QPaintDevice &device, QSizeF pageArea)
    : m_metrics(device), m_pageArea(pageArea), m_footerHeight(footerBand(device))
{
}

ReportPager::ReportPager(QPainter &painter, QPagedPaintDevice &device, QSizeF pageArea, ReportFooter footer,
                         int pages)
    : m_painter(&painter), m_device(&device), m_metrics(device), m_pageArea(pageArea),
      m_footer(std::move(footer)), m_pages(pages), m_footerHeight(footerBand(device))
{
    StartCleanPage(painter);
}

QSizeF ReportPager::area() const
{
    return QSizeF(m_pageArea.width(), std::max<qreal>(1.0, m_pageArea.height() - m_footerHeight));
}

void ReportPager::paintFooter()
{
    if (!m_painter)
        return;
    StartCleanPage(*m_painter);
    m_painter->setFont(ReportBodyFont());
    m_painter->setPen(Qt::black);
    const QRectF band(0, m_pageArea.height() - m_footerHeight, m_pageArea.width(), m_footerHeight);
    m_painter->drawText(band, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                        m_footer.pageText(m_page, m_pages));
    if (!m_footer.right.isEmpty())
        m_painter->drawText(band, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, m_footer.right);
}

bool ReportPager::newPage()
{
    if (m_failed || m_finished)
        return false;
    paintFooter();
    if (m_device && !m_device->newPage()) {
        m_failed = true;
        return false;
    }
    ++m_page;
    if (m_painter)
        StartCleanPage(*m_painter);
    return true;
}

int ReportPager::finish()
{
    if (m_failed)
        return -1;
    if (!m_finished) {
        paintFooter();
        m_finished = true;
    }
    return m_page;
}
