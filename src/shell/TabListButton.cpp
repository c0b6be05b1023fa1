#include "shell/TabListButton.h"

#include <QEvent>
#include <QMenu>
#include <QTabBar>
#include <QTabWidget>

#include <algorithm>

TabListButton::TabListButton(QTabWidget *tabs) : QToolButton(tabs), FTabs(tabs)
{
    setObjectName(QStringLiteral("btnTabList"));
    setToolTip(QStringLiteral("Tab list"));
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(20, 20);
    // The arrow says it all; the menu indicator beside it would only repeat it.
    setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("mnuTabList"));
    setMenu(menu);
    connect(menu, &QMenu::aboutToShow, this, &TabListButton::fillMenu);
    tabs->installEventFilter(this);
    tabs->tabBar()->installEventFilter(this);
}

TabListButton *TabListButton::attach(QTabWidget *tabs)
{
    auto *button = tabs->findChild<TabListButton *>(QString(), Qt::FindDirectChildrenOnly);
    for (Qt::Corner corner :
         {Qt::TopLeftCorner, Qt::TopRightCorner, Qt::BottomLeftCorner, Qt::BottomRightCorner})
        if (button && tabs->cornerWidget(corner) == button)
            tabs->setCornerWidget(nullptr, corner);
    if (!button)
        button = new TabListButton(tabs);
    // The menu opens away from the edge the strip sits on.
    switch (tabs->tabPosition()) {
    case QTabWidget::North:
        tabs->setCornerWidget(button, Qt::TopRightCorner);
        button->setArrowType(Qt::DownArrow);
        break;
    case QTabWidget::South:
        tabs->setCornerWidget(button, Qt::BottomRightCorner);
        button->setArrowType(Qt::UpArrow);
        break;
    case QTabWidget::West:
        button->setArrowType(Qt::RightArrow);
        break;
    case QTabWidget::East:
        button->setArrowType(Qt::LeftArrow);
        break;
    }
    button->FInCorner = tabs->tabPosition() == QTabWidget::North || tabs->tabPosition() == QTabWidget::South;
    button->setParent(tabs); // setCornerWidget(nullptr) leaves it without a parent
    button->place();
    button->show();
    return button;
}

void TabListButton::place()
{
    if (FInCorner)
        return;
    // Right below the last tab. With more tabs than the column holds, the tab bar is shortened
    // to end above the button, so that its own scroll buttons (at its end) stay in view and
    // usable beside the menu: the tab widget lays the bar out over the whole column.
    constexpr int kGap = 4;
    QTabBar *bar = FTabs->tabBar();
    QRect column = bar->geometry();
    const int room = FTabs->height() - height() - kGap; // where the bar must end
    if (column.bottom() + 1 > room && room > column.top()) {
        column.setBottom(room - 1);
        bar->setGeometry(column);
    }
    // Below the end of the strip when it scrolls (the scroll buttons are there), else below the
    // last tab.
    int y = column.bottom() + 1 + kGap;
    if (bar->count() > 0 && bar->sizeHint().height() <= column.height())
        y = column.top() + bar->tabRect(bar->count() - 1).bottom() + 1 + kGap;
    move(column.x() + (column.width() - width()) / 2, std::min(y, FTabs->height() - height()));
    raise();
}

bool TabListButton::eventFilter(QObject *watched, QEvent *event)
{
    if (FInCorner)
        return QToolButton::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::LayoutRequest:
    case QEvent::Show:
    case QEvent::Paint: // the tabs were laid out anew (added, removed, renamed, restyled)
        // After the tab widget has laid its strip out (filters run before its own handling).
        if (!FPlacePending) {
            FPlacePending = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    FPlacePending = false;
                    place();
                },
                Qt::QueuedConnection);
        }
        break;
    default:
        break;
    }
    return QToolButton::eventFilter(watched, event);
}

void TabListButton::fillMenu()
{
    QMenu *list = menu();
    list->clear();
    for (int i = 0; i < FTabs->count(); ++i) {
        // Tab texts and menu items read "&" alike (the tab titles come with "&&" for a "&").
        QAction *item = list->addAction(FTabs->tabText(i));
        item->setCheckable(true);
        item->setChecked(i == FTabs->currentIndex());
        QWidget *page = FTabs->widget(i);
        connect(item, &QAction::triggered, this, [this, page] {
            const int index = FTabs->indexOf(page);
            if (index >= 0)
                FTabs->setCurrentIndex(index);
        });
    }
}
