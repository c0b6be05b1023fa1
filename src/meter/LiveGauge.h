#pragma once
#include <QImage>
#include <QWidget>

// The gauge canvas of the live window: an arc of 50 ticks, the first n lit. Transparent
// wherever no tick is drawn, so the green LED panel shows through.
class TLiveGauge : public QWidget
{
    Q_OBJECT
public:
    static constexpr int TickCount = 50;

    using QWidget::QWidget;
    // Redraws the arc with n lit ticks (none when n <= 0, at most TickCount).
    void DrawGauge(int n);
    int LitTicks() const { return FLitTicks; }
    // The canvas as last drawn, at the widget's size.
    const QImage &Canvas() const { return FCanvas; }
    // Keeps the arc below y = ArcTop pixels from the top (captions above it stay clear): the
    // outer radius is height - max(15, ArcTop). Redraws when it changes.
    void SetArcTop(int ArcTop);
    int ArcTop() const { return FArcTop; }
    int OuterRadius() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void redraw();

    int FLitTicks = 0;
    int FArcTop = 15;
    QImage FCanvas;
};
