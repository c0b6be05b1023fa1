#pragma once
#include <QBoxLayout>
#include <QColor>
#include <QLabel>

// The look the bands across the top of a live window share (the level source's, the crash
// journal's): a bold, wrapped line of plain text on a background coloured by what it says.
class TMeterBanner : public QLabel
{
    Q_OBJECT
public:
    TMeterBanner(const char *objectName, QWidget *window);

protected:
    // Puts text on the band in the given colours (the text is set only when it changed).
    void ShowText(const QString &text, const QColor &background, const QColor &foreground);
};
