#include "meter/LiveGauge.h"

#include <QPainter>
#include <QtMath>

#include <cmath>

namespace {

const QColor clGreen(0, 128, 0);
const QColor clYellow(255, 255, 0);

} // namespace

void TLiveGauge::DrawGauge(int n)
{
    n = qBound(0, n, TickCount);
    // Readings mostly repeat the tick count: keep the canvas when nothing would change.
    if (n == FLitTicks && !FCanvas.isNull() && FCanvas.size() == size())
        return;
    FLitTicks = n;
    redraw();
}

void TLiveGauge::SetArcTop(int ArcTop)
{
    if (ArcTop == FArcTop)
        return;
    FArcTop = ArcTop;
    redraw();
}

int TLiveGauge::OuterRadius() const
{
    return qMax(0, height() - qMax(15, FArcTop));
}

void TLiveGauge::redraw()
{
    FCanvas = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    if (FCanvas.isNull())
        return;
    FCanvas.fill(Qt::transparent);

    const int cx = qRound(width() / 2.0);
    const int cy = height();
    const int outer = OuterRadius();
    const int inner = qMax(0, outer - 20);
    QPainter p(&FCanvas);
    auto tick = [&](int k) {
        const double a = qDegreesToRadians(140.0 - 2.0 * k);
        p.drawLine(cx + qRound(std::cos(a) * outer), cy - qRound(std::sin(a) * outer),
                   cx + qRound(std::cos(a) * inner), cy - qRound(std::sin(a) * inner));
    };
    p.setPen(QPen(clGreen, 1));
    for (int k = 0; k < TickCount; ++k)
        tick(k);
    p.setPen(QPen(clYellow, 1));
    for (int k = 0; k < FLitTicks; ++k)
        tick(k);
    p.end();
    update();
}

void TLiveGauge::paintEvent(QPaintEvent *)
{
    if (FCanvas.size() != size())
        DrawGauge(FLitTicks);
    QPainter p(this);
    p.drawImage(0, 0, FCanvas);
}

void TLiveGauge::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    DrawGauge(FLitTicks);
}
