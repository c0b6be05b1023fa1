#include "dataview/LEDFontNum.h"

#include <gtest/gtest.h>

#include <QPolygon>

namespace {

const QColor kBG(74, 66, 74);
const QColor kLight(247, 255, 0);
const QColor kDark(99, 99, 99);

QColor pixel(TLEDFontNum &led, int x, int y)
{
    return QColor(led.Picture().pixel(x, y));
}

// A pixel well inside polygon `index` of the character whose cell starts at (x, y).
QPoint inside(int x, int y, int index, int w = 17, int h = 29, int t = 3)
{
    const auto p = TLEDFontNum::CharPolygons(x, y, w, h, t)[size_t(index)];
    const QPolygon poly(QList<QPoint>(p.begin(), p.end()));
    return poly.boundingRect().center();
}

} // namespace

TEST(LEDFontNum, PolygonsOfFirstCharacterWithInitialValues)
{
    const auto d = TLEDFontNum::CharPolygons(4, 4, 17, 29, 3);
    using P = std::array<QPoint, 6>;
    EXPECT_EQ(d[0],
              (P{QPoint(6, 4), QPoint(8, 6), QPoint(13, 6), QPoint(15, 4), QPoint(15, 4), QPoint(15, 4)}));
    EXPECT_EQ(d[6], (P{QPoint(7, 17), QPoint(6, 18), QPoint(7, 19), QPoint(14, 19), QPoint(15, 18),
                       QPoint(14, 17)}));
    EXPECT_EQ(d[7], (P{QPoint(19, 30), QPoint(19, 33), QPoint(22, 33), QPoint(22, 30), QPoint(19, 30),
                       QPoint(19, 30)}));
    EXPECT_EQ(d[8], (P{QPoint(19, 10), QPoint(22, 10), QPoint(22, 13), QPoint(19, 13), QPoint(19, 13),
                       QPoint(19, 13)}));
    EXPECT_EQ(d[9], (P{QPoint(19, 24), QPoint(22, 24), QPoint(22, 27), QPoint(19, 27), QPoint(19, 27),
                       QPoint(19, 27)}));
    // The digit body spans X .. X+W-T-1; the points sit in the strip X+W-T+1 .. X+W+1.
    EXPECT_EQ(d[1][0], QPoint(17, 5));
    EXPECT_EQ(d[4][0], QPoint(4, 31));
    EXPECT_EQ(d[3][0], QPoint(15, 32));
}

TEST(LEDFontNum, MiddleSegmentCollapsesToALineAtThicknessOne)
{
    const auto d = TLEDFontNum::CharPolygons(0, 0, 10, 15, 1);
    // hp = 8: before the shift the vertices would be (1,8) (2,7) (1,6) (7,6) (6,7) (7,8).
    using P = std::array<QPoint, 6>;
    EXPECT_EQ(d[6], (P{QPoint(2, 7), QPoint(2, 7), QPoint(2, 7), QPoint(6, 7), QPoint(6, 7), QPoint(6, 7)}));
}

TEST(LEDFontNum, SetterRules)
{
    TLEDFontNum led;
    EXPECT_EQ(led.size(), QSize(47, 38));

    led.SetWordWidth(28);
    led.SetWordHeight(48); // even: stored odd
    EXPECT_EQ(led.WordHeight(), 49);
    led.SetThick(6); // 49 odd, 23 < 49, 12 < 28
    EXPECT_EQ(led.Thick(), 6);

    led.SetWordHeight(23); // < 4 * 6
    EXPECT_EQ(led.WordHeight(), 49);
    led.SetWordWidth(12); // not > 2 * 6
    EXPECT_EQ(led.WordWidth(), 28);

    TLEDFontNum narrow;
    narrow.SetWordWidth(16);
    narrow.SetThick(8);
    EXPECT_EQ(narrow.Thick(), 3);
    narrow.SetWordWidth(6); // Thick 3
    EXPECT_EQ(narrow.WordWidth(), 16);
    narrow.SetThick(4);
    EXPECT_EQ(narrow.Thick(), 4);
}

TEST(LEDFontNum, SplitMarksCountsPositionsInTheShrinkingCopy)
{
    struct Case
    {
        const char *text;
        const char *chars;
        QVector<int> points;
        QVector<int> colons;
    } cases[] = {
        {"65.3", "653", {2}, {}},     {"12:30", "1230", {}, {2}}, {".5", "5", {0}, {}},
        {"1.2.3", "123", {1, 2}, {}}, {"1.2:3", "123", {1}, {2}}, {"-.5", "-5", {1}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto m = TLEDFontNum::SplitMarks(QString::fromLatin1(c.text));
        EXPECT_EQ(m.Chars, QString::fromLatin1(c.chars));
        EXPECT_EQ(m.PointMarks, c.points);
        EXPECT_EQ(m.ColonMarks, c.colons);
    }
}

TEST(LEDFontNum, AutoSizeFollowsTheDrawnCharacters)
{
    TLEDFontNum led;
    led.SetText(QStringLiteral("00")); // unchanged: Wc = 46, width 47 = Wc + 1 is left alone
    EXPECT_EQ(led.size(), QSize(47, 38));

    led.SetText(QStringLiteral("65.3"));
    EXPECT_EQ(led.size(), QSize(17 * 3 + 2 * 4 + 2 * 4, 2 * 4 + 29));

    led.SetText(QString());
    EXPECT_EQ(led.width(), 2 * 4 - 4);

    led.SetAutoSize(false);
    led.SetText(QStringLiteral("12:30"));
    EXPECT_EQ(led.width(), 4);
    led.SetAutoSize(true);
    EXPECT_EQ(led.size(), QSize(17 * 4 + 3 * 4 + 8, 2 * 4 + 29));

    led.SetWordWidth(28);
    led.SetWordHeight(48);
    EXPECT_EQ(led.size(), QSize(28 * 4 + 3 * 4 + 8, 49 + 8));
}

TEST(LEDFontNum, PaintsLitSegmentsPointsAndColons)
{
    TLEDFontNum led;
    led.SetText(QStringLiteral("8.8:"));
    ASSERT_EQ(led.width(), 47); // Wc + 1 for two cells: left alone

    for (int seg = 0; seg <= 7; ++seg) {
        SCOPED_TRACE(seg);
        const QPoint a = inside(4, 4, seg);
        EXPECT_EQ(pixel(led, a.x(), a.y()), kLight);
        // The second character is 21 pixels to the right: no point there, only a colon.
        const QPoint b = inside(25, 4, seg);
        EXPECT_EQ(pixel(led, b.x(), b.y()), seg == 7 ? kBG : kLight);
    }
    for (int dot : {8, 9}) {
        const QPoint a = inside(4, 4, dot);
        EXPECT_EQ(pixel(led, a.x(), a.y()), kBG);
        const QPoint b = inside(25, 4, dot);
        EXPECT_EQ(pixel(led, b.x(), b.y()), kLight);
    }
}

TEST(LEDFontNum, MinusSpaceAndUnlitSegments)
{
    TLEDFontNum led;
    led.SetText(QStringLiteral("-. "));
    for (int seg = 0; seg <= 9; ++seg) {
        SCOPED_TRACE(seg);
        const QPoint a = inside(4, 4, seg);
        EXPECT_EQ(pixel(led, a.x(), a.y()), seg == 6 ? kLight : kBG); // no point after "-"
        const QPoint b = inside(25, 4, seg);
        EXPECT_EQ(pixel(led, b.x(), b.y()), kBG);
    }

    led.SetDrawDarkColor(true);
    for (int seg = 0; seg <= 9; ++seg) {
        SCOPED_TRACE(seg);
        const QPoint a = inside(4, 4, seg);
        EXPECT_EQ(pixel(led, a.x(), a.y()), seg == 6 ? kLight : kDark);
        const QPoint b = inside(25, 4, seg);
        EXPECT_EQ(pixel(led, b.x(), b.y()), kDark);
    }

    // With the dark colour equal to the background nothing unlit shows, whatever
    // DrawDarkColor says.
    const QColor green(0, 128, 0);
    led.SetBGColor(green);
    led.SetDarkColor(green);
    const QImage img = led.Picture();
    const QPoint mid = inside(4, 4, 6);
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QColor c(img.pixel(x, y));
            ASSERT_TRUE(c == kLight || c == green) << x << "," << y;
        }
    }
    EXPECT_EQ(QColor(img.pixel(mid)), kLight);
}

TEST(LEDFontNum, EmptyTextDrawsOnlyTheBackground)
{
    TLEDFontNum led;
    led.SetAutoSize(false);
    led.SetDrawDarkColor(true);
    led.SetText(QString());
    const QImage img = led.Picture();
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            ASSERT_EQ(QColor(img.pixel(x, y)), kBG);
        }
    }
}
