#pragma once
// The tab-list menu button at the end of the module tab strip: its menu lists the open tabs
// (the current one checked) and choosing one selects that tab, so a tab pushed out of sight by
// many others is still one click away.
#include <QToolButton>

class QTabWidget;

class TabListButton : public QToolButton
{
    Q_OBJECT
public:
    // Creates the button (object name "btnTabList", tool tip "Tab list") at the end of the tab
    // strip of tabs, which owns it: the corner right of a strip at the top or bottom, below the
    // last tab of a strip at the left or right (where Qt shows no corner widgets; with more
    // tabs than the column holds, the strip is shortened to end above the button, so that its
    // scroll buttons stay usable). Call it again after the tab position changed.
    static TabListButton *attach(QTabWidget *tabs);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit TabListButton(QTabWidget *tabs);
    void fillMenu();
    void place(); // the strip at the left or right: the bottom end of its column

    QTabWidget *FTabs;
    bool FInCorner = false;
    bool FPlacePending = false;
};
