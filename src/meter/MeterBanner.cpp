#include "meter/MeterBanner.h"

#include <QPalette>

TMeterBanner::TMeterBanner(const char *objectName, QWidget *window) : QLabel(window)
{
    setObjectName(QLatin1String(objectName));
    setAutoFillBackground(true);
    setMargin(4);
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    QFont f = font();
    f.setBold(true);
    setFont(f);
}

void TMeterBanner::ShowText(const QString &text, const QColor &background, const QColor &foreground)
{
    if (text != this->text())
        setText(text);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, background);
    pal.setColor(QPalette::WindowText, foreground);
    setPalette(pal);
}
