#include "dataview/LEDFontNum.h"

#include <QMouseEvent>
#include <QPainter>

#include <string_view>

namespace {

// Polygon numbers of each segment-table entry, in drawing order.
const char *const kLED[13] = {
    "012345",  // 0
    "12",      // 1
    "01643",   // 2
    "01623",   // 3
    "5612",    // 4
    "05623",   // 5
    "054326",  // 6
    "012",     // 7
    "0123456", // 8, also every unlit segment
    "650123",  // 9
    "6",       // minus sign
    "7",       // decimal point
    "89",      // colon
};
constexpr int kAllSegments = 8;
constexpr int kMinus = 10;

bool sameColor(const QColor &a, const QColor &b)
{
    return a.rgba() == b.rgba();
}

} // namespace

TLEDFontNum::TLEDFontNum(QWidget *AOwner) : QWidget(AOwner)
{
    resize(47, 38);
}

TLEDFontNum::~TLEDFontNum() = default;

TLEDFontNum::TCharPolygons TLEDFontNum::CharPolygons(int X, int Y, int W, int H, int T)
{
    // Integer division truncates toward zero, as the vertex table assumes.
    const int hm = (H - 1) / 2;
    const int hp = (H + 1) / 2;
    const int q = (H + 1) / 4;
    const int tm = (T - 1) / 2;

    auto quad = [](QPoint a, QPoint b, QPoint c, QPoint d) {
        return std::array<QPoint, 6>{a, b, c, d, d, d};
    };

    TCharPolygons p;
    p[0] = quad({X + 2, Y}, {X + T + 1, Y + T - 1}, {X + W - 2 * T - 2, Y + T - 1}, {X + W - T - 3, Y});
    p[1] = quad({X + W - T - 1, Y + 1}, {X + W - 2 * T, Y + T}, {X + W - 2 * T, Y + hm - T},
                {X + W - T - 1, Y + hm - 1});
    p[2] = quad({X + W - T - 1, Y + hm + 1}, {X + W - 2 * T, Y + hm + T}, {X + W - 2 * T, Y + H - T - 1},
                {X + W - T - 1, Y + H - 2});
    p[3] = quad({X + W - T - 3, Y + H - 1}, {X + W - 2 * T - 2, Y + H - T}, {X + T + 1, Y + H - T},
                {X + 2, Y + H - 1});
    p[4] = quad({X, Y + H - 2}, {X + T - 1, Y + H - T - 1}, {X + T - 1, Y + hm + T}, {X, Y + hm + 1});
    p[5] = quad({X, Y + hm - 1}, {X + T - 1, Y + hm - T}, {X + T - 1, Y + T}, {X, Y + 1});
    p[6] = {QPoint(X + T, Y + hp - T + 1),     QPoint(X + 2, Y + hp - 1),
            QPoint(X + T, Y + hp + T - 3),     QPoint(X + W - 2 * T - 1, Y + hp + T - 3),
            QPoint(X + W - T - 3, Y + hp - 1), QPoint(X + W - 2 * T - 1, Y + hp - T + 1)};
    if (T == 1) {
        // A one-pixel middle segment collapses to a line.
        p[6][0] += QPoint(1, -1);
        p[6][2] += QPoint(1, 1);
        p[6][3] += QPoint(-1, 1);
        p[6][5] += QPoint(-1, -1);
    }
    const QPoint dp0(X + W - T + 1, Y + H - T);
    p[7] = {dp0, QPoint(X + W - T + 1, Y + H), QPoint(X + W + 1, Y + H), QPoint(X + W + 1, Y + H - T), dp0,
            dp0};
    p[8] = quad({X + W - T + 1, Y + q - 1}, {X + W + 1, Y + q - 1}, {X + W + 1, Y + q + T - 1},
                {X + W - T + 1, Y + q + T - 1});
    const int top = Y + hp + tm + q - T;
    const int bottom = Y + hp + tm + q;
    p[9] = quad({X + W - T + 1, top}, {X + W + 1, top}, {X + W + 1, bottom}, {X + W - T + 1, bottom});
    return p;
}

TLEDFontNum::TTextMarks TLEDFontNum::SplitMarks(const QString &AText)
{
    TTextMarks m;
    m.Chars = AText;
    // Points first, then colons in the copy already free of points; each mark is the
    // 1-based position of the sign minus one, counted in the copy as it is then.
    for (qsizetype i = m.Chars.indexOf(QLatin1Char('.')); i >= 0; i = m.Chars.indexOf(QLatin1Char('.'))) {
        m.PointMarks.append(int(i));
        m.Chars.remove(i, 1);
    }
    for (qsizetype i = m.Chars.indexOf(QLatin1Char(':')); i >= 0; i = m.Chars.indexOf(QLatin1Char(':'))) {
        m.ColonMarks.append(int(i));
        m.Chars.remove(i, 1);
    }
    return m;
}

QString TLEDFontNum::LEDEntry(int AIndex)
{
    if (AIndex < 0 || AIndex > 12)
        return QString();
    return QString::fromLatin1(kLED[AIndex]);
}

void TLEDFontNum::SetOffSetX(int AValue)
{
    if (AValue == FOffsetX)
        return;
    FOffsetX = AValue;
    RepaintLater();
}

void TLEDFontNum::SetOffSetY(int AValue)
{
    if (AValue == FOffsetY)
        return;
    FOffsetY = AValue;
    RepaintLater();
}

void TLEDFontNum::SetWordWidth(int AValue)
{
    if (AValue == FWordWidth || AValue <= 2 * FThick)
        return;
    FWordWidth = AValue;
    RepaintLater();
}

void TLEDFontNum::SetWordHeight(int AValue)
{
    if (AValue == FWordHeight || AValue < 4 * FThick)
        return;
    if (AValue % 2 == 0)
        ++AValue;
    if (AValue == FWordHeight)
        return;
    FWordHeight = AValue;
    RepaintLater();
}

void TLEDFontNum::SetThick(int AValue)
{
    if (AValue == FThick)
        return;
    if (!(2 * AValue < FWordWidth && 4 * AValue - 1 < FWordHeight && FWordHeight % 2 != 0))
        return;
    FThick = AValue;
    RepaintLater();
}

void TLEDFontNum::SetSpace(int AValue)
{
    if (AValue == FSpace)
        return;
    FSpace = AValue;
    RepaintLater();
}

void TLEDFontNum::SetText(const QString &AValue)
{
    if (AValue == FText)
        return;
    FText = AValue;
    PaintAtOnce();
}

void TLEDFontNum::SetBGColor(const QColor &AValue)
{
    if (sameColor(AValue, FBGColor))
        return;
    FBGColor = AValue;
    RepaintLater();
}

void TLEDFontNum::SetLightColor(const QColor &AValue)
{
    if (sameColor(AValue, FLightColor))
        return;
    FLightColor = AValue;
    RepaintLater();
}

void TLEDFontNum::SetDarkColor(const QColor &AValue)
{
    if (sameColor(AValue, FDarkColor))
        return;
    FDarkColor = AValue;
    RepaintLater();
}

void TLEDFontNum::SetAutoSize(bool AValue)
{
    if (AValue == FAutoSize)
        return;
    FAutoSize = AValue;
    if (!FAutoSize)
        return;
    const int wc = TextCellsWidth(int(SplitMarks(FText).Chars.size()));
    if (wc != width())
        resize(wc, 2 * FOffsetY + FWordHeight);
}

void TLEDFontNum::SetDrawDarkColor(bool AValue)
{
    if (AValue == FDrawDarkColor)
        return;
    FDrawDarkColor = AValue;
    PaintAtOnce();
}

int TLEDFontNum::TextCellsWidth(int ACount) const
{
    return FWordWidth * ACount + (ACount - 1) * FSpace + 2 * FOffsetX;
}

// The size rule of the paint routine. It runs whenever the picture is invalidated, so
// a hidden control (which is never painted) still takes the size of its text. A width
// of exactly Wc + 1 is left alone, which keeps a new control showing "00" at 47 x 38.
void TLEDFontNum::FitToText()
{
    if (!FAutoSize)
        return;
    const int wc = TextCellsWidth(int(SplitMarks(FText).Chars.size()));
    if (width() != wc + 1 && (width() != wc || height() != 2 * FOffsetY + FWordHeight))
        resize(wc, 2 * FOffsetY + FWordHeight);
}

void TLEDFontNum::RepaintLater()
{
    FPicture = QImage();
    FitToText();
    update();
}

void TLEDFontNum::PaintAtOnce()
{
    FPicture = QImage();
    FitToText();
    if (isVisible())
        repaint();
}

QImage TLEDFontNum::Picture()
{
    if (FPicture.isNull() || FPicture.size() != size())
        FPicture = RenderPicture();
    return FPicture;
}

QImage TLEDFontNum::RenderPicture() const
{
    if (width() <= 0 || height() <= 0)
        return QImage();
    QImage img(size(), QImage::Format_RGB32);
    img.fill(FBGColor);

    const TTextMarks marks = SplitMarks(FText);
    QPainter painter(&img);
    painter.setRenderHint(QPainter::Antialiasing, false);

    TCharPolygons d;
    auto drawPolygon = [&](int index) { painter.drawPolygon(d[size_t(index)].data(), 6); };
    auto drawEntry = [&](int entry) {
        for (const char c : std::string_view(kLED[entry]))
            drawPolygon(c - '0');
    };
    auto useColor = [&](const QColor &c) {
        painter.setPen(QPen(c, 1));
        painter.setBrush(c);
    };

    int originX = 0;
    int originY = 0;
    for (int p = 1; p <= marks.Chars.size(); ++p) {
        if (p == 1) {
            originX += FOffsetX;
            originY += FOffsetY;
        } else {
            originX += FWordWidth + FSpace;
        }
        d = CharPolygons(originX, originY, FWordWidth, FWordHeight, FThick);

        if (!sameColor(FDarkColor, FBGColor)) {
            useColor(FDarkColor);
            if (FDrawDarkColor) {
                drawEntry(kAllSegments);
                drawPolygon(7);
                drawPolygon(8);
                drawPolygon(9);
            }
        }

        const QChar ch = marks.Chars.at(p - 1);
        if (ch == QLatin1Char(' ') || sameColor(FLightColor, FBGColor))
            continue;
        useColor(FLightColor);
        if (ch == QLatin1Char('-')) {
            drawEntry(kMinus);
        } else if (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) {
            drawEntry(ch.unicode() - '0');
            for (int mark : marks.PointMarks)
                if (mark == p)
                    drawPolygon(7);
            for (int mark : marks.ColonMarks)
                if (mark == p) {
                    drawPolygon(8);
                    drawPolygon(9);
                }
        }
    }
    return img;
}

void TLEDFontNum::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawImage(0, 0, Picture());
}

void TLEDFontNum::resizeEvent(QResizeEvent *AEvent)
{
    FPicture = QImage();
    QWidget::resizeEvent(AEvent);
}

void TLEDFontNum::mousePressEvent(QMouseEvent *AEvent)
{
    emit OnMouseDown(AEvent->button(), AEvent->position().toPoint());
    QWidget::mousePressEvent(AEvent);
}

void TLEDFontNum::mouseReleaseEvent(QMouseEvent *AEvent)
{
    emit OnMouseUp(AEvent->button(), AEvent->position().toPoint());
    if (AEvent->button() == Qt::LeftButton && rect().contains(AEvent->position().toPoint()))
        emit OnClick();
    QWidget::mouseReleaseEvent(AEvent);
}

void TLEDFontNum::mouseDoubleClickEvent(QMouseEvent *AEvent)
{
    if (AEvent->button() == Qt::LeftButton)
        emit OnDblClick();
    QWidget::mouseDoubleClickEvent(AEvent);
}
