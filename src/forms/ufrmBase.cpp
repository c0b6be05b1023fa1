#include "forms/ufrmBase.h"

#include <QAbstractButton>
#include <QAction>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Client area, background and font every window has unless it sets its own.
constexpr int kDefaultWidth = 686;
constexpr int kDefaultHeight = 445;

QFont defaultFormFont()
{
    QFont font;
    // The designed face first; the CJK faces the platform has stand in for it.
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("Noto Sans CJK")});
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

Qt::WindowFlags initialFlags(QWidget *owner, QWidget *dockParent)
{
    return !dockParent && owner ? Qt::Window : Qt::Widget;
}

// The first object below `from` named `name` (case-insensitive): the direct children first,
// then depth first. A window embedded in this one owns its components itself, so its
// subtree is not searched (the embedded window itself can be found).
QObject *findOwnedComponent(QObject *from, const QString &name)
{
    for (QObject *child : from->children()) {
        if (child->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return child;
    }
    for (QObject *child : from->children()) {
        if (qobject_cast<TfrmBase *>(child))
            continue;
        if (QObject *found = findOwnedComponent(child, name))
            return found;
    }
    return nullptr;
}

} // namespace

TfrmBase::TfrmBase(QWidget *AOwner, QWidget *ADockParent)
    : QWidget(ADockParent ? ADockParent : AOwner, initialFlags(AOwner, ADockParent)), FOwner(AOwner),
      FDockParent(ADockParent)
{
    resize(kDefaultWidth, kDefaultHeight);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    pal.setColor(QPalette::WindowText, pal.color(QPalette::WindowText));
    setPalette(pal);
    setAutoFillBackground(true);
    setFont(defaultFormFont());
    if (ADockParent)
        move(0, 0); // the designed position instead of the screen centre
}

TfrmBase::~TfrmBase()
{
    if (FModalLoop)
        FModalLoop->quit();
}

void TfrmBase::AfterConstruction()
{
    if (FConstructed)
        return;
    FConstructed = true;
    if (FDockParent)
        ManualDockForm(FDockParent);
    FormCreate();
}

bool TfrmBase::ManualDockForm(QWidget *AParent)
{
    if (!AParent)
        return false;
    BeforeDockForm();
    setParent(AParent, Qt::Widget);
    move(0, 0);
    QLayout *layout = AParent->layout();
    if (!layout) {
        layout = new QVBoxLayout(AParent);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    layout->addWidget(this);
    show(); // part of the host from now on: visible whenever the host is
    AfterDockForm();
    return true;
}

void TfrmBase::ManualFloatForm()
{
    const bool wasVisible = !isHidden();
    hide();
    if (QWidget *parent = parentWidget(); parent && !isWindow() && parent->layout())
        parent->layout()->removeWidget(this);
    const int width = this->width();
    const int height = this->height();
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, width, height);
    const int left = area.left() + (area.width() - width) / 2;
    const int top = area.top() + (area.height() - height) / 2;
    // A floating form stays owned by its owner (or by nobody when it has none).
    setParent(FOwner.data(), Qt::Window);
    setGeometry(left, top, width, height);
    if (wasVisible)
        show();
}

bool TfrmBase::CallObjectMethod(const QString &AObjectName)
{
    QObject *target = AObjectName.isEmpty() ? nullptr : findOwnedComponent(this, AObjectName);
    if (!target)
        return false;
    if (auto *action = qobject_cast<QAction *>(target)) {
        // Menu items are actions too.
        action->trigger();
        return true;
    }
    if (auto *button = qobject_cast<QAbstractButton *>(target)) {
        auto *tool = qobject_cast<QToolButton *>(button);
        if (tool && tool->defaultAction())
            tool->defaultAction()->trigger();
        else
            button->click();
        return true;
    }
    return false;
}

bool TfrmBase::IsDock() const
{
    return parentWidget() && !isWindow();
}

int TfrmBase::ShowModal()
{
    if (FShowingModal || !isWindow())
        return 0; // already modal, or docked into another window
    FModalResult = 0;
    setWindowModality(Qt::ApplicationModal);
    show();
    QEventLoop loop;
    FModalLoop = &loop;
    FShowingModal = true;
    QPointer<TfrmBase> self(this);
    if (isVisible())
        loop.exec(QEventLoop::DialogExec);
    if (!self)
        return 0; // destroyed while shown (AutoFree)
    FModalLoop = nullptr;
    FShowingModal = false;
    setWindowModality(Qt::NonModal);
    return FModalResult;
}

void TfrmBase::setModalResult(int value)
{
    FModalResult = value;
    if (value != 0 && FShowingModal)
        close();
}

void TfrmBase::FormCreate()
{
    FAutoFree = false;
}

void TfrmBase::FormClose(TCloseAction &Action)
{
    if (FAutoFree)
        Action = caFree;
}

void TfrmBase::BeforeDockForm() {}

void TfrmBase::AfterDockForm()
{
    if (QWidget *parent = parentWidget(); parent && !isWindow()) {
        QPalette pal = palette();
        pal.setColor(QPalette::Window, parent->palette().color(parent->backgroundRole()));
        setPalette(pal);
    }
}

void TfrmBase::closeEvent(QCloseEvent *event)
{
    TCloseAction action = caHide;
    QPointer<TfrmBase> self(this);
    FormClose(action);
    if (!self)
        return;
    switch (action) {
    case caNone:
        event->ignore();
        break;
    case caMinimize:
        event->ignore();
        showMinimized();
        break;
    case caFree:
        event->accept();
        deleteLater();
        break;
    case caHide:
        event->accept();
        break;
    }
}

void TfrmBase::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (isWindow() && !FCentredOnce && !testAttribute(Qt::WA_Moved)) {
        FCentredOnce = true;
        if (QScreen *screen = this->screen()) {
            const QRect area = screen->availableGeometry();
            move(area.left() + (area.width() - frameGeometry().width()) / 2,
                 area.top() + (area.height() - frameGeometry().height()) / 2);
        }
    }
}

void TfrmBase::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (FModalLoop && !event->spontaneous())
        FModalLoop->quit();
}
