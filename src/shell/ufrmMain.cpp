#include "shell/ufrmMain.h"

#include "dataview/DataViewPrinting.h"
#include "dataview/ufrmDataView.h"
#include "forms/uPublic.h"
#include "forms/ufrmBaseDataView.h"
#include "link/uHidDeviceAccess.h"
#include "meter/RemoteMeterBanner.h"
#include "meter/ufrmRemoteMeter.h"
#include "settings/BuildFlavour.h"
#include "settings/Configuration.h"
#include "settings/uIniResource.h"
#include "settings/uOption.h"
#include "shell/MeterPresenceWatcher.h"
#include "shell/ModuleClasses.h"
#include "shell/ProductInfo.h"
#include "shell/ShellOpen.h"
#include "shell/TabListButton.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPrinter>
#include <QScreen>
#include <QStackedLayout>
#include <QStatusBar>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

static void initShellResources()
{
    Q_INIT_RESOURCE(shell);
}

namespace {
void ensureShellResources()
{
    static const bool done = [] {
        initShellResources();
        return true;
    }();
    (void)done;
}

// Class names of the module forms and dialogs the commands create.
const QString kRealTimeMeasureClass = QStringLiteral("TfrmRealTimeMeasure");
const QString kImportClass = QStringLiteral("TfrmImport");
const QString kDataViewClass = QStringLiteral("TfrmDataView");
const QString kConfigClass = QStringLiteral("TfrmConfig");
const QString kAboutClass = QStringLiteral("TfrmAbout");
const QString kHelpClass = QStringLiteral("TfrmHelp");
} // namespace

// The first status bar panel, drawn by the window: red text for tag 0, dark green otherwise,
// 5 pixels from the left edge and centred vertically.
class StatusPanel : public QWidget
{
public:
    explicit StatusPanel(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("pnlStatus"));
        setFixedWidth(250);
    }
    void setState(const StatusPanelState &state)
    {
        if (state == FState)
            return;
        FState = state;
        // A longer text (a remote meter's name and state) widens the panel.
        setFixedWidth(qMax(250, QFontMetrics(font()).horizontalAdvance(FState.text) + 10));
        update();
    }
    const StatusPanelState &state() const { return FState; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(statusPanelColour(FState.tag));
        const QFontMetrics metrics(font());
        const int top = (height() - metrics.height()) / 2;
        painter.drawText(5, top + metrics.ascent(), FState.text);
    }
    QSize sizeHint() const override { return {250, 19}; }

private:
    StatusPanelState FState{0, QString()};
};

// The client panel: white, with the background picture in its bottom-right corner, scaled
// proportionally into a 350 x 714 box that never exceeds the panel.
class ClientPanel : public QWidget
{
public:
    explicit ClientPanel(QWidget *parent)
        : QWidget(parent), FPicture(QStringLiteral(":/shell/pictures/background.svg"))
    {
        setObjectName(QStringLiteral("pnlClient"));
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::white);
        setPalette(p);
    }

    QRect pictureRect() const
    {
        const QSizeF box(350, 714);
        QSizeF size = box;
        if (size.height() > height() || size.width() > width())
            size = box.scaled(QSizeF(width(), height()), Qt::KeepAspectRatio);
        return QRect(int(width() - size.width()), int(height() - size.height()), int(size.width()),
                     int(size.height()));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!FPicture.isValid())
            return;
        QPainter painter(this);
        FPicture.render(&painter, pictureRect());
    }

private:
    QSvgRenderer FPicture;
};

QColor statusPanelColour(int tag)
{
    switch (tag) {
    case 0:
        return {255, 0, 0};
    case kStatusWaiting:
        return {176, 112, 0};
    case kStatusIdle:
        return {96, 96, 96};
    default:
        return {0, 128, 0};
    }
}

StatusPanelState remoteStatusPanelState(const RemoteMeterStatus &remote, const QString &format)
{
    using S = MqttLevelSource::RemoteState;
    QString text = format;
    text.replace(QLatin1String("%1"), remote.name).replace(QLatin1String("%2"), remote.stateText);
    switch (remote.state) {
    case S::Online:
        return {2, text};
    case S::WaitingForMeter:
    case S::WaitingForBroker:
        return {kStatusWaiting, text};
    case S::MeterOffline:
        return {0, text};
    case S::Stopped:
        break;
    }
    return {kStatusIdle, text};
}

StatusPanelState statusPanelState(bool hasPresenceWatcher, TMeterPresence presence, bool hasActiveModule,
                                  const QString &activeTitle, bool activeConnected,
                                  const StatusPanelTexts &texts)
{
    const bool moduleConnected = hasActiveModule && activeConnected;
    const QString &connectedText = texts.connected;
    if (!hasPresenceWatcher) {
        if (moduleConnected)
            return {2, activeTitle + QLatin1Char(' ') + connectedText};
        return {0, texts.disconnected};
    }
    if (presence == TMeterPresence::NoAccess)
        return {0, texts.noAccess};
    if (presence != TMeterPresence::Connected)
        return {0, texts.disconnected};
    if (moduleConnected)
        return {2, activeTitle + QLatin1Char(' ') + connectedText};
    return {1, connectedText};
}

const QMap<QString, QString> &languageDisplayNames()
{
    static const QMap<QString, QString> names{
        {QStringLiteral("chinese"), QStringLiteral("简体中文 Simplified Chinese")},
        {QStringLiteral("taiwan"), QStringLiteral("繁體中文 Traditional Chinese")},
    };
    return names;
}

QString languageDisplayName(const QString &languageName)
{
    return languageDisplayNames().value(languageName, languageName);
}

QString languageNameFromCaption(const QString &caption)
{
    const auto &names = languageDisplayNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        if (it.value().compare(caption, Qt::CaseInsensitive) == 0)
            return it.key();
    return caption;
}

TfrmMain::TfrmMain(QWidget *AOwner, QWidget *ADockParent) : TfrmBusiness(AOwner, ADockParent)
{
    ensureShellResources();
    registerProgramWindows();
    setObjectName(QStringLiteral("frmMain"));
    setWindowIcon(QIcon(QStringLiteral(":/shell/pictures/appicon.svg")));
    resize(735, 465 + 30 + 19 + 24);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    createActions();
    createMenus();
    layout->setMenuBar(FMenuBar);
    createToolBar();
    layout->addWidget(FToolBar);
    createClientArea();
    layout->addWidget(FClientPanel, 1);
    createStatusBar();
    layout->addWidget(FStatusBar);

    // The idle refresh: whenever the event loop is about to wait, the commands and the
    // status panel are brought up to date. The refresh only changes what differs, so it
    // posts no events of its own once everything is current and the loop can sleep.
    if (auto *dispatcher = QAbstractEventDispatcher::instance(thread()))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &TfrmMain::UpdateActions);

    // A failed options save when a module or dialog lets go of the options cannot be shown by
    // the window being destroyed: it is shown from here, once the event loop gets back.
    TOption::SetReleaseSaveFailedHandler([this](const QString &message) {
        FPendingOptionErrors.append(message);
        if (FPendingOptionErrors.size() == 1)
            QTimer::singleShot(0, this, [this] { ShowPendingOptionErrors(); });
    });

    if (buildFlavour().presenceWatcher) {
        FLink = THidDeviceAccess::Create();
        FPresenceWatcher = new MeterPresenceWatcher(FLink, this);
        connect(FPresenceWatcher, &MeterPresenceWatcher::presenceChanged, this,
                [this](TMeterPresence presence) {
                    FMeterPresence = presence;
                    FHasDevice = presence == TMeterPresence::Connected;
                });
    }
}

TfrmMain::~TfrmMain()
{
    // Modules go first, while the window and the objects they refer to still exist. A program
    // ended without closing this window (QApplication::exit) closes them here: their failed
    // option saves are still shown.
    CloseModulesAtExit();
    TOption::SetReleaseSaveFailedHandler({});
    delete FWorkspace;
    FWorkspace = nullptr;
    if (FPresenceWatcher) {
        delete FPresenceWatcher;
        FPresenceWatcher = nullptr;
        FLink->Free();
        FLink = nullptr;
    }
}

void TfrmMain::FormCreate()
{
    TfrmBusiness::FormCreate();
    FAutoSaveLanguage = true;
    FTitle = GetLanguages(QStringLiteral("String.Title"), productTitle());
    FWorkspace->SetRequiredModuleTab(true);
    FWorkspace->pcModules()->hide();
    // Opaque, so the background picture does not show beside the tabs.
    FWorkspace->pcModules()->setAutoFillBackground(true);
    BuildLanguageMenu();
    setWindowTitle(FTitle);
    ReadStartupConfig();
    TabListButton::attach(FWorkspace->pcModules()); // again: the settings may have moved the tabs
    FStatusPanel->setState(
        {0, GetLanguages(QStringLiteral("String.Disconnected"), QStringLiteral("Disconnected"))});
    // Maximized; the size of the screen's work area also stands where no window manager
    // carries out the maximizing.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        resize(screen->availableGeometry().size());
    setWindowState(windowState() | Qt::WindowMaximized);
}

void TfrmMain::LanguageApplied()
{
    // The title follows a language chosen while the program runs, also on the caption when no
    // module is open (with a module open the module's own caption stays until it closes).
    const bool showingTitle = windowTitle() == FTitle;
    FTitle = GetLanguages(QStringLiteral("String.Title"), productTitle());
    if (showingTitle)
        setWindowTitle(FTitle);
}

void TfrmMain::showEvent(QShowEvent *event)
{
    TfrmBusiness::showEvent(event);
    setWindowState(windowState() | Qt::WindowMaximized);
}

QAction *TfrmMain::Action(const QString &name) const
{
    return FActions.value(name);
}

void TfrmMain::createActions()
{
    struct Def
    {
        const char *name;
        const char *caption;
        const char *category;
        const char *icon; // nullptr: no image
        void (TfrmMain::*execute)();
    };
    static const Def defs[] = {
        {"actRealTimeMeasure", "&Real Time Measure", "File", "realtime",
         &TfrmMain::actRealTimeMeasureExecute},
        {"actRemoteMeter", "Re&mote Meter...", "File", nullptr, &TfrmMain::actRemoteMeterExecute},
        {"actImport", "&Import", "File", "import", &TfrmMain::actImportExecute},
        {"actOpen", "&Open", "File", "open", &TfrmMain::actOpenExecute},
        {"actSave", "&Save", "File", "save", &TfrmMain::actSaveExecute},
        {"actExport", "&Export", "File", "export", &TfrmMain::actExportExecute},
        {"actPrint", "&Print", "File", "print", &TfrmMain::actPrintExecute},
        {"actPrintSetup", "Prin&t setup", "File", "printsetup", &TfrmMain::actPrintSetupExecute},
        {"actConfig", "&Config", "Option", "config", &TfrmMain::actConfigExecute},
        {"actClose", "&Close", "File", "close", &TfrmMain::actCloseExecute},
        {"actCloseAll", "Close &all", "File", nullptr, &TfrmMain::actCloseAllExecute},
        {"actExit", "E&xit", "File", "exit", nullptr},
        {"actHelp", "&Help", "Help", nullptr, &TfrmMain::actHelpExecute},
        {"actAbout", "&About", "Help", nullptr, &TfrmMain::actAboutExecute},
        {"actWebSite", "&Web site", "Help", nullptr, &TfrmMain::actWebSiteExecute},
    };
    for (const Def &def : defs) {
        auto *action = new QAction(QString::fromUtf8(def.caption), this);
        action->setObjectName(QString::fromLatin1(def.name));
        action->setProperty("Category", QString::fromLatin1(def.category));
        if (def.icon)
            action->setIcon(QIcon(QStringLiteral(":/shell/icons/%1.svg").arg(QLatin1String(def.icon))));
        if (def.execute)
            connect(action, &QAction::triggered, this, def.execute);
        FActions.insert(action->objectName(), action);
    }
    connect(FActions.value(QStringLiteral("actExit")), &QAction::triggered, this, &QWidget::close);
    // The usual keys of a desktop program, the same in every build and on every system.
    const std::pair<const char *, QKeySequence> keys[] = {
        {"actOpen", QKeySequence(Qt::CTRL | Qt::Key_O)},
        {"actSave", QKeySequence(Qt::CTRL | Qt::Key_S)},
        {"actPrint", QKeySequence(Qt::CTRL | Qt::Key_P)},
        {"actExit", QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {"actHelp", QKeySequence(Qt::Key_F1)},
    };
    for (const auto &[name, key] : keys)
        FActions.value(QString::fromLatin1(name))->setShortcut(key);

    auto *defaultLanguage = new QAction(QStringLiteral("英文/English（缺省/default）"), this);
    defaultLanguage->setObjectName(QStringLiteral("actDefaultLanguage"));
    defaultLanguage->setProperty("Category", QStringLiteral("Option"));
    defaultLanguage->setCheckable(true);
    defaultLanguage->setChecked(true);
    connect(defaultLanguage, &QAction::triggered, this, &TfrmMain::DefaultLanguageExecute);
    FActions.insert(defaultLanguage->objectName(), defaultLanguage);
    FLanguageGroup = new QActionGroup(this);
    FLanguageGroup->setExclusive(true);
    FLanguageGroup->addAction(defaultLanguage);
}

void TfrmMain::createMenus()
{
    FMenuBar = new QMenuBar(this);
    FMenuBar->setObjectName(QStringLiteral("mnuMain"));
    auto a = [this](const char *name) { return FActions.value(QString::fromLatin1(name)); };

    QMenu *file = FMenuBar->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("mniFile"));
    file->addAction(a("actRealTimeMeasure"));
    file->addAction(a("actRemoteMeter"));
    file->addAction(a("actOpen"));
    file->addAction(a("actSave"));
    file->addSeparator();
    file->addAction(a("actImport"));
    file->addAction(a("actExport"));
    file->addSeparator();
    file->addAction(a("actPrint"));
    file->addAction(a("actPrintSetup"));
    file->addSeparator();
    file->addAction(a("actClose"));
    file->addAction(a("actCloseAll"));
    file->addSeparator();
    file->addAction(a("actExit"));

    QMenu *option = FMenuBar->addMenu(QStringLiteral("&Option"));
    option->setObjectName(QStringLiteral("mniOption"));
    option->addAction(a("actConfig"));
    FLanguageMenu = option->addMenu(QStringLiteral("Language"));
    FLanguageMenu->setObjectName(QStringLiteral("mniLanguage"));
    FLanguageMenu->addAction(a("actDefaultLanguage"));

    QMenu *help = FMenuBar->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("mniHelp"));
    help->addAction(a("actHelp"));
    help->addAction(a("actAbout"));
}

void TfrmMain::createToolBar()
{
    FToolBar = new QToolBar(this);
    FToolBar->setObjectName(QStringLiteral("tbMain"));
    FToolBar->setIconSize(QSize(24, 24));
    FToolBar->setMovable(false);
    FToolBar->setFixedHeight(30);
    FToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    FToolBar->setStyleSheet(QStringLiteral(
        "QToolBar { border: none; border-bottom: 1px solid #b8c6d4;"
        " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #e3eaf2); }"));
    struct Button
    {
        const char *action; // nullptr: separator
        bool showCaption;
    };
    static const Button buttons[] = {
        {"actRealTimeMeasure", true}, {"actImport", true}, {nullptr, false},   {"actOpen", false},
        {"actSave", false},           {"actExport", true}, {nullptr, false},   {"actPrint", false},
        {"actConfig", true},          {nullptr, false},    {"actClose", true}, {"actExit", false},
    };
    for (const Button &button : buttons) {
        if (!button.action) {
            FToolBar->addSeparator();
            continue;
        }
        QAction *action = FActions.value(QString::fromLatin1(button.action));
        FToolBar->addAction(action);
        if (auto *tool = qobject_cast<QToolButton *>(FToolBar->widgetForAction(action))) {
            tool->setObjectName(QStringLiteral("btn") + action->objectName().mid(3));
            tool->setToolButtonStyle(button.showCaption ? Qt::ToolButtonTextBesideIcon
                                                        : Qt::ToolButtonIconOnly);
            tool->setFixedHeight(30);
        }
    }
}

void TfrmMain::createClientArea()
{
    auto *panel = new ClientPanel(this);
    FClientPanel = panel;
    // Everything in the panel fills it and lies one over the other: the page control, and
    // (without tabs) the module forms docked straight into the panel, the active one in front.
    auto *layout = new QStackedLayout(panel);
    layout->setStackingMode(QStackedLayout::StackAll);
    layout->setContentsMargins(0, 0, 0, 0);
    FWorkspace = new TModuleWorkspace(this, panel);
    layout->addWidget(FWorkspace->pcModules());
    FWorkspace->pcModules()->hide();
    TabListButton::attach(FWorkspace->pcModules()); // before the language is applied to the window
    FWorkspace->onCloseRequested = [this](TModule *module) { CloseModuleAsked(module); };
    connect(FWorkspace, &TModuleWorkspace::lastModuleClosed, this, [this] { setWindowTitle(FTitle); });
}

void TfrmMain::createStatusBar()
{
    FStatusBar = new QStatusBar(this);
    FStatusBar->setObjectName(QStringLiteral("stbMain"));
    FStatusBar->setFixedHeight(19 + 4);
    FStatusBar->setSizeGripEnabled(false);
    FStatusPanel = new StatusPanel(FStatusBar);
    FStatusBar->addWidget(FStatusPanel);
    auto *second = new QWidget(FStatusBar);
    second->setFixedWidth(150);
    FStatusBar->addWidget(second);
    auto *third = new QWidget(FStatusBar);
    third->setFixedWidth(300);
    FStatusBar->addWidget(third);
}

bool TfrmMain::RequiredModuleTab() const
{
    return FWorkspace && FWorkspace->RequiredModuleTab();
}

void TfrmMain::BuildLanguageMenu()
{
    QAction *defaultLanguage = FActions.value(QStringLiteral("actDefaultLanguage"));
    defaultLanguage->setEnabled(false);
    const auto items = FLanguageMenu->actions();
    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        if (*it == defaultLanguage)
            continue;
        FLanguageMenu->removeAction(*it);
        if ((*it)->parent() == FLanguageMenu || (*it)->parent() == this)
            delete *it;
    }
    const QMap<QString, QString> &files = LanguageFiles();
    if (files.isEmpty())
        return;
    FLanguageMenu->addSeparator();
    int i = 0;
    for (auto it = files.cbegin(); it != files.cend(); ++it, ++i) {
        auto *item = new QAction(languageDisplayName(it.key()), FLanguageMenu);
        item->setObjectName(QStringLiteral("__mni_language_%1").arg(i));
        item->setCheckable(true);
        item->setChecked(false);
        FLanguageGroup->addAction(item);
        connect(item, &QAction::triggered, this, [this, item] { LanguageItemClick(item); });
        FLanguageMenu->addAction(item);
        if (it.key().compare(CurrentLanguage(), Qt::CaseInsensitive) == 0)
            item->setChecked(true); // the exclusive group unchecks the default item
    }
    defaultLanguage->setEnabled(true);
}

void TfrmMain::ReadStartupConfig()
{
    bool chooseLanguage = true;
    const TConfiguration config = TConfiguration::Read();
    if (config.Exists()) {
        if (!config.Value(ConfigKey::Language).isEmpty())
            chooseLanguage = false;
        if (FWorkspace->ModuleCount() == 0) {
            FWorkspace->SetRequiredModuleTab(config.Value(ConfigKey::ShowTabSheet));
            FWorkspace->SetTabSheetPos(config.Value(ConfigKey::TabSheetPos));
        }
    }
    if (chooseLanguage)
        ChooseStartupLanguage();
}

void TfrmMain::ChooseStartupLanguage()
{
    QString name;
    switch (TPublicHelper::CheckSystemLanguage()) {
    case 1:
        name = QStringLiteral("chinese");
        break;
    case 2:
        name = QStringLiteral("taiwan");
        break;
    default:
        return;
    }
    const QString display = languageDisplayNames().value(name);
    const auto items = FLanguageMenu->actions();
    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        QAction *item = *it;
        if (item->isSeparator())
            continue;
        const QString caption = item->text();
        if (caption.compare(name, Qt::CaseInsensitive) == 0 || (!display.isEmpty() && caption == display)) {
            FAutoSaveLanguage = false;
            struct Restore
            {
                bool &flag;
                ~Restore() { flag = true; }
            } restore{FAutoSaveLanguage};
            item->trigger();
            return;
        }
    }
}

void TfrmMain::LanguageItemClick(QAction *item)
{
    const QString name = languageNameFromCaption(item->text());
    if (name == CurrentLanguage())
        return;
    SelectLanguage(name);
    if (CurrentLanguage() != name)
        return;
    // The language applies to every open window whether or not it can be stored: a failed
    // store is reported, but leaves no window half translated.
    const Outcome<LanguageChoiceStatus, QString> stored =
        FAutoSaveLanguage ? WriteLanguageChoice() : Outcome<LanguageChoiceStatus, QString>::success();
    LoadLanguage();
    if (FWorkspace)
        for (TModule *module : FWorkspace->ModuleList())
            if (TfrmBusiness *form = module->Module())
                form->LoadLanguage();
    if (!stored)
        TPublicHelper::MessageBox(stored.reason, MB_ICONERROR);
}

void TfrmMain::DefaultLanguageExecute()
{
    SelectLanguage(QString());
    const Outcome<LanguageChoiceStatus, QString> stored = WriteLanguageChoice();
    if (!stored) {
        TPublicHelper::MessageBox(stored.reason, MB_ICONERROR);
        return;
    }
    TPublicHelper::MessageBox(
        GetLanguages(
            QStringLiteral("Message.ChangeDefaultLanguage"),
            QStringLiteral("Please exit system, and then login again for the application of the default "
                           "language(english).\r\n请重新启动程序应用系统缺省语言（英语）。")),
        MB_OK);
}

TModule *TfrmMain::OpenModule(const QString &name, const QString &formClass, const QString &initParams,
                              int imageIndex)
{
    return FWorkspace->OpenModule(name, formClass, initParams, imageIndex);
}

void TfrmMain::ActivateModule(TModule *module)
{
    FWorkspace->ActivateModule(module);
}

TModule *TfrmMain::GetActiveModule() const
{
    return FWorkspace ? FWorkspace->GetActiveModule() : nullptr;
}

void TfrmMain::CloseModule(TModule *module)
{
    FWorkspace->CloseModule(module);
}

TModule *TfrmMain::GetModule(const QString &AModuleName) const
{
    return FWorkspace->GetModule(AModuleName);
}

TModule *TfrmMain::GetModuleByClassName(const QString &AClassName, const QString &AInitParams) const
{
    return FWorkspace->GetModuleByClassName(AClassName, AInitParams);
}

TfrmBaseDataView *TfrmMain::ActiveDataView() const
{
    TModule *active = GetActiveModule();
    return active ? qobject_cast<TfrmBaseDataView *>(active->Module()) : nullptr;
}

bool TfrmMain::ActiveDataViewReady() const
{
    TfrmBaseDataView *view = ActiveDataView();
    return view && !view->Busy() && !view->IsEmpty();
}

StatusPanelState TfrmMain::StatusState() const
{
    return FStatusPanel->state();
}

void TfrmMain::UpdateActions()
{
    if (FUpdating || !FWorkspace)
        return;
    FUpdating = true;
    TModule *active = GetActiveModule();
    const int count = FWorkspace->ModuleCount();
    const QString closeText = GetLanguages(QStringLiteral("String.Close"), QStringLiteral("Close"));
    const QString closeAllText = GetLanguages(QStringLiteral("String.CloseAll"), QStringLiteral("Close all"));

    QAction *close = FActions.value(QStringLiteral("actClose"));
    QAction *closeAll = FActions.value(QStringLiteral("actCloseAll"));
    close->setEnabled(count > 0);
    closeAll->setEnabled(count > 0);
    // A title is plain text: its "&" must not turn into a mnemonic in the menu and tool bar.
    QString title = active ? active->Title() : QString();
    title.replace(QLatin1Char('&'), QStringLiteral("&&"));
    close->setText(active ? closeText + QStringLiteral(" - ") + title : closeText);
    closeAll->setText(active ? QStringLiteral("%1(%2)").arg(closeAllText).arg(count) : closeAllText);

    const bool ready = ActiveDataViewReady();
    for (const char *name : {"actSave", "actExport", "actPrint"})
        FActions.value(QString::fromLatin1(name))->setEnabled(ready);

    // Commands whose window class the program does not have are present but disabled.
    FActions.value(QStringLiteral("actRealTimeMeasure"))
        ->setEnabled(isModuleClassRegistered(kRealTimeMeasureClass));
    FActions.value(QStringLiteral("actImport"))->setEnabled(isModuleClassRegistered(kImportClass));
    FActions.value(QStringLiteral("actOpen"))->setEnabled(isModuleClassRegistered(kDataViewClass));
    FActions.value(QStringLiteral("actRemoteMeter"))
        ->setEnabled(isModuleClassRegistered(kRealTimeMeasureClass));
    // The meter's settings are sent to the meter on this PC only: not while the live window
    // shows a meter elsewhere.
    FActions.value(QStringLiteral("actConfig"))
        ->setEnabled(isDialogClassRegistered(kConfigClass) &&
                     !(active && ShowsRemoteMeter(active->Module())));

    auto *view = active ? qobject_cast<TfrmBaseDataView *>(active->Module()) : nullptr;
    // The panel speaks of the meter the front window shows: a remote one, or the one on this PC.
    RemoteMeterStatus remote;
    if (active && RemoteMeterStatusOf(active->Module(), remote))
        FStatusPanel->setState(
            remoteStatusPanelState(remote, GetLanguages(QStringLiteral("String.RemoteMeterStatus"),
                                                        QStringLiteral("Remote meter \"%1\": %2"))));
    else
        FStatusPanel->setState(statusPanelState(
            FPresenceWatcher != nullptr, FMeterPresence, active != nullptr,
            active ? active->Title() : QString(), view && view->Connected(),
            {GetLanguages(QStringLiteral("String.Connected"), QStringLiteral("Connected")),
             GetLanguages(QStringLiteral("String.Disconnected"), QStringLiteral("Disconnected")),
             GetLanguages(QStringLiteral("String.MeterNoAccess"),
                          QStringLiteral("No access to the meter"))}));
    FUpdating = false;
}

void TfrmMain::actRealTimeMeasureExecute()
{
    TModule *module = OpenModule(QStringLiteral("actRealTimeMeasure"), kRealTimeMeasureClass, QString(), 0);
    // The live window goes back to the meter on this PC (not while it measures a remote one).
    if (module)
        UseLocalMeter(module->Module());
}

void TfrmMain::actRemoteMeterExecute()
{
    TModule *module = OpenModule(QStringLiteral("actRealTimeMeasure"), kRealTimeMeasureClass, QString(), 0);
    if (module)
        WatchRemoteMeter(module->Module(), this);
}

void TfrmMain::actImportExecute()
{
    OpenModule(QStringLiteral("actImport"), kImportClass, QString(), 1);
}

void TfrmMain::actOpenExecute()
{
    TModule *module = OpenModule(QStringLiteral("actOpen"), kDataViewClass, QString(), 2);
    if (!module)
        return;
    QPointer<TfrmBusiness> form = module->Module();
    QCoreApplication::processEvents();
    auto *view = qobject_cast<TfrmDataView *>(form.data());
    if (view && !view->Busy())
        view->OpenData();
}

void TfrmMain::actSaveExecute()
{
    if (ActiveDataViewReady())
        ActiveDataView()->SaveData();
}

void TfrmMain::actExportExecute()
{
    if (ActiveDataViewReady())
        ActiveDataView()->ExportData();
}

void TfrmMain::actPrintExecute()
{
    if (ActiveDataViewReady())
        ActiveDataView()->PrintData();
}

QPrinter *TfrmMain::Printer()
{
    return &DataViewPrinter::printer();
}

void TfrmMain::actPrintSetupExecute()
{
    DataViewPrinter::setup(this,
                           FActions.value(QStringLiteral("actPrintSetup"))->text().remove(QLatin1Char('&')));
}

bool TfrmMain::MayCloseModule(TModule *module)
{
    // Every module window answers for its own readings through the data-view contract (the
    // live and import windows for the view they record into).
    auto *form = module ? qobject_cast<TfrmBaseDataView *>(module->Module()) : nullptr;
    if (!form || !form->HasUnsavedReadings())
        return true;
    ActivateModule(module); // the question is about the module in front
    QString text = GetLanguages(QStringLiteral("Message.CloseUnsavedReadings"),
                                QStringLiteral("\"%s\" holds readings that have not been saved.\r\n"
                                               "Save them before it closes?\r\nYes: save them, No: close "
                                               "without saving, Cancel: keep it open."));
    text.replace(QStringLiteral("%s"), module->Title());
    return form->SaveOrDiscardReadings(text, TfrmBaseDataView::TDiscard::WithTheWindow);
}

bool TfrmMain::MayCloseAllModules()
{
    if (!FWorkspace)
        return true;
    // Most recently activated first; a Cancel (or a save that did not happen) stops it all.
    const QList<TModule *> modules = FWorkspace->ModuleList();
    for (auto it = modules.crbegin(); it != modules.crend(); ++it)
        if (FWorkspace->ModuleList().contains(*it) && !MayCloseModule(*it))
            return false;
    return true;
}

void TfrmMain::CloseModuleAsked(TModule *module)
{
    if (module && MayCloseModule(module) && FWorkspace->ModuleList().contains(module))
        CloseModule(module);
}

void TfrmMain::closeEvent(QCloseEvent *event)
{
    // Exit and the window's own close button: unsaved readings are asked about first.
    if (!MayCloseAllModules()) {
        event->ignore();
        return;
    }
    // Closing this window ends the program.
    CloseModulesAtExit();
    TfrmBusiness::closeEvent(event);
}

void TfrmMain::CloseModulesAtExit()
{
    if (!FWorkspace || FWorkspace->ModuleCount() == 0)
        return;
    FWorkspace->CloseAll(); // each data view lets go of the options, which saves them
    ShowPendingOptionErrors();
}

void TfrmMain::ShowPendingOptionErrors()
{
    if (FPendingOptionErrors.isEmpty())
        return;
    const QStringList messages = std::exchange(FPendingOptionErrors, {});
    QStringList shown;
    for (const QString &m : messages)
        if (!shown.contains(m))
            shown.append(m);
    TPublicHelper::MessageBox(shown.join(QStringLiteral("\n")), MB_ICONERROR);
}

void TfrmMain::actCloseExecute()
{
    CloseModuleAsked(GetActiveModule());
}

void TfrmMain::actCloseAllExecute()
{
    if (MayCloseAllModules())
        FWorkspace->CloseAll();
}

int TfrmMain::ShowDialog(const QString &className)
{
    const DialogFactory factory = dialogClassFactory(className);
    if (!factory)
        return 0;
    TfrmBusiness *dialog = factory(this);
    if (!dialog)
        return 0;
    std::unique_ptr<TfrmBusiness> owner(dialog);
    dialog->setInitParams(QString());
    return dialog->ShowModal();
}

void TfrmMain::actConfigExecute()
{
    // The reference is held while the dialog is open; its release writes the options file,
    // also when the dialog was cancelled.
    // A failed save of this release is shown by the release-failure handler.
    TOption *option = TOption::Create();
    ShowDialog(kConfigClass);
    option->Free();
}

void TfrmMain::actHelpExecute()
{
    ShowDialog(kHelpClass);
}

void TfrmMain::actAboutExecute()
{
    ShowDialog(kAboutClass);
}

void TfrmMain::actWebSiteExecute()
{
    // A language file names the address: only a web address is opened.
    const QUrl site = webSiteUrl(GetLanguages(QStringLiteral("String.WebSiteAddress"), makerWebSite()));
    if (site.isValid())
        openWithDefaultHandler(site);
}
