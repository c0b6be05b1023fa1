#pragma once
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QVector>
#include <QWidget>

#include <array>

// Seven-segment LED text display. Each character of Text is drawn in a cell of
// WordWidth x WordHeight pixels from filled polygons (segments 0..6, decimal point 7,
// colon dots 8 and 9); a "." or ":" in the text lights the point or colon of the
// character before it and takes no cell of its own.
//
// The control paints through one off-screen picture that is rebuilt only after a
// property changed, so it never shows a half-drawn state. All coordinates are pixels.
class TLEDFontNum : public QWidget
{
    Q_OBJECT
public:
    // One character's ten polygons of six vertices each.
    using TCharPolygons = std::array<std::array<QPoint, 6>, 10>;

    // The text split into drawn characters and marks. A mark names the 1-based
    // position of the character that stood before the removed "." or ":" (0 when the
    // sign was the first character, which lights nothing).
    struct TTextMarks
    {
        QString Chars;
        QVector<int> PointMarks;
        QVector<int> ColonMarks;
    };

    explicit TLEDFontNum(QWidget *AOwner = nullptr);
    ~TLEDFontNum() override;

    // The polygons of the character whose cell starts at (X, Y), for cell width W,
    // height H and segment thickness T.
    static TCharPolygons CharPolygons(int X, int Y, int W, int H, int T);
    static TTextMarks SplitMarks(const QString &AText);
    // Segment table: the polygon numbers drawn for entry 0..12 (digits 0..9, minus,
    // decimal point, colon), in drawing order.
    static QString LEDEntry(int AIndex);

    int OffSetX() const { return FOffsetX; }
    int OffSetY() const { return FOffsetY; }
    int WordWidth() const { return FWordWidth; }
    int WordHeight() const { return FWordHeight; }
    int Thick() const { return FThick; }
    int Space() const { return FSpace; }
    QString Text() const { return FText; }
    QColor BGColor() const { return FBGColor; }
    QColor LightColor() const { return FLightColor; }
    QColor DarkColor() const { return FDarkColor; }
    bool AutoSize() const { return FAutoSize; }
    bool DrawDarkColor() const { return FDrawDarkColor; }

    // Setters ignore an unchanged value and silently refuse a value their rule rejects.
    void SetOffSetX(int AValue);
    void SetOffSetY(int AValue);
    void SetWordWidth(int AValue);  // accepted when > 2 * Thick
    void SetWordHeight(int AValue); // accepted when >= 4 * Thick; an even value is made odd (+1)
    void SetThick(int AValue);      // accepted when 2T < WordWidth, 4T - 1 < WordHeight, WordHeight odd
    void SetSpace(int AValue);
    void SetText(const QString &AValue);
    void SetBGColor(const QColor &AValue);
    void SetLightColor(const QColor &AValue);
    void SetDarkColor(const QColor &AValue);
    void SetAutoSize(bool AValue);
    void SetDrawDarkColor(bool AValue);

    // The picture the control shows, rendered at its current size (rebuilt on demand).
    QImage Picture();

signals:
    void OnClick();
    void OnDblClick();
    void OnMouseDown(Qt::MouseButton Button, QPoint Pos);
    void OnMouseUp(Qt::MouseButton Button, QPoint Pos);

protected:
    void paintEvent(QPaintEvent *AEvent) override;
    void resizeEvent(QResizeEvent *AEvent) override;
    void mousePressEvent(QMouseEvent *AEvent) override;
    void mouseReleaseEvent(QMouseEvent *AEvent) override;
    void mouseDoubleClickEvent(QMouseEvent *AEvent) override;

private:
    void RepaintLater();
    void PaintAtOnce();
    void FitToText();
    int TextCellsWidth(int ACount) const;
    QImage RenderPicture() const;

    bool FAutoSize = true;
    int FOffsetX = 4;
    int FWordWidth = 17;
    int FOffsetY = 4;
    int FSpace = 4;
    int FWordHeight = 29;
    int FThick = 3;
    QString FText = QStringLiteral("00");
    QColor FLightColor = QColor(247, 255, 0);
    QColor FBGColor = QColor(74, 66, 74);
    QColor FDarkColor = QColor(99, 99, 99);
    bool FDrawDarkColor = false;

    QImage FPicture; // cached picture; null when a property changed since it was made
};
