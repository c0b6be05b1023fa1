#pragma once
#include <QBoxLayout>
#include <QColor>
#include <QLabel>

// The look the bands across the top of a live window share (the remote meter's, the local
// meter's state): a bold, wrapped line of plain text on a background coloured by what it says.
class TMeterBanner : public QLabel
{
    Q_OBJECT
public:
    TMeterBanner(const char *objectName, QWidget *window);

protected:
    // Puts text on the band in the given colours (the text is set only when it changed).
    void ShowText(const QString &text, const QColor &background, const QColor &foreground);
};

// The window's band of type Banner (found by its object name) for source: a band left for
// another source is removed, a missing one is made and put on top of the window's layout.
// Null, with any band removed, when source is null.
template <class Banner, class Window, class Source>
Banner *PlaceMeterBanner(Window *window, Source *source, const char *objectName)
{
    auto *banner =
        window->template findChild<Banner *>(QLatin1String(objectName), Qt::FindDirectChildrenOnly);
    if (banner && (!source || banner->Source() != source)) {
        delete banner;
        banner = nullptr;
    }
    if (!source)
        return nullptr;
    if (!banner) {
        banner = new Banner(source, window);
        if (auto *box = qobject_cast<QBoxLayout *>(window->layout()))
            box->insertWidget(0, banner);
    }
    return banner;
}
