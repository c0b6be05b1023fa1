#pragma once
// The main window: tool bar, menus, the module workspace, the status panel and the
// Language menu. It knows nothing of the meter protocol or the record store. It asks a
// module's data view (the module's own form, or the one embedded in the live or import
// window, found by findChild) the questions of the data-view contract.
//
// Creation: TfrmBase::New<TfrmMain>() (or AfterConstruction() after new), like every window.
// Closing it ends the program without asking the open modules; destroying it destroys every
// module form first. GUI thread only.
#include "forms/ufrmBusiness.h"
#include "link/uHidDeviceAccess.h"
#include "shell/uModule.h"

#include <QColor>
#include <QMap>
#include <QPointer>
#include <QStringList>

#include <memory>

class QAction;
class QActionGroup;
class QMenu;
class QMenuBar;
class QPrinter;
class QStatusBar;
class QToolBar;
class TfrmBaseDataView;
class TfrmDataView;
class MeterPresenceWatcher;
class StatusPanel;
class THidDeviceAccess;

// What the status panel shows: tag 0 is drawn red, kStatusWaiting dark yellow, kStatusIdle
// grey, any other tag dark green.
struct StatusPanelState
{
    int tag = 0;
    QString text;
    bool operator==(const StatusPanelState &) const = default;
};

constexpr int kStatusWaiting = 3;
constexpr int kStatusIdle = 4;
QColor statusPanelColour(int tag);

struct RemoteMeterStatus;
// The status panel for a front window that shows a remote meter: format's %1 is the meter's
// name, %2 its state; red while the meter is offline, dark yellow while waiting for the broker
// or the meter, grey while not measuring, green while connected.
StatusPanelState remoteStatusPanelState(const RemoteMeterStatus &remote, const QString &format);

// The status panel's texts in the window's language.
struct StatusPanelTexts
{
    QString connected;
    QString disconnected;
    QString noAccess; // a meter is plugged in but this user may not open it
};

// The status panel rules. hasPresenceWatcher: the build watches the meter's plug and unplug
// (presence is what it found: a meter present now, present but not accessible, or none);
// without a watcher only the active module's Connected counts. activeTitle/activeConnected
// describe the active module (activeConnected false when none).
StatusPanelState statusPanelState(bool hasPresenceWatcher, TMeterPresence presence, bool hasActiveModule,
                                  const QString &activeTitle, bool activeConnected,
                                  const StatusPanelTexts &texts);

// The language-name table: language name -> display name.
const QMap<QString, QString> &languageDisplayNames();
// Display name of a language name (the name itself when the table has none).
QString languageDisplayName(const QString &languageName);
// Back from a menu caption to a language name: the first table entry whose display name
// equals the caption ignoring case, else the caption itself.
QString languageNameFromCaption(const QString &caption);

class TfrmMain : public TfrmBusiness
{
    Q_OBJECT
public:
    explicit TfrmMain(QWidget *AOwner = nullptr, QWidget *ADockParent = nullptr);
    ~TfrmMain() override; // closes every module first, then releases the meter link

    // Registry operations (see TModuleWorkspace).
    TModule *OpenModule(const QString &name, const QString &formClass, const QString &initParams,
                        int imageIndex);
    void ActivateModule(TModule *module);
    TModule *GetActiveModule() const;
    void CloseModule(TModule *module);
    // Closes module as the Close command and a tab's close button do: a module holding
    // readings not saved since they arrived asks first (Save / Discard / Cancel).
    void CloseModuleAsked(TModule *module);
    // The question above for one module, and for every open module (Close all, Exit);
    // true when the modules may close.
    bool MayCloseModule(TModule *module);
    bool MayCloseAllModules();
    TModule *GetModule(const QString &AModuleName) const;
    TModule *GetModuleByClassName(const QString &AClassName, const QString &AInitParams) const;
    TModuleWorkspace *Workspace() const { return FWorkspace; }

    // The actions by their names ("actOpen", "actClose", ..., "actDefaultLanguage").
    QAction *Action(const QString &name) const;
    QMenu *LanguageMenu() const { return FLanguageMenu; }
    QToolBar *ToolBar() const { return FToolBar; }
    QStatusBar *StatusBar() const { return FStatusBar; }

    // Recomputes the commands' enabled states and captions and the status panel. Runs
    // whenever the GUI goes idle; callers may run it at any time.
    void UpdateActions();
    StatusPanelState StatusState() const;

    // The meter-presence flag (kept by the presence watcher in the later build).
    bool HasDevice() const { return FHasDevice; }
    void SetHasDevice(bool value)
    {
        FHasDevice = value;
        FMeterPresence = value ? TMeterPresence::Connected : TMeterPresence::Absent;
    }
    TMeterPresence MeterPresence() const { return FMeterPresence; }
    MeterPresenceWatcher *PresenceWatcher() const { return FPresenceWatcher; }

    bool AutoSaveLanguage() const { return FAutoSaveLanguage; }
    bool RequiredModuleTab() const;
    QString Title() const { return FTitle; }

    // The printer chosen with Print setup, which the data views print on (DataViewPrinter).
    QPrinter *Printer();

protected:
    void FormCreate() override;
    void LanguageApplied() override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // Shows the failed option saves collected so far in one box (duplicates merged) and
    // forgets them; nothing when there are none.
    void ShowPendingOptionErrors();
    // Program end: every module is closed while this window still shows, so the option saves
    // of their releases happen now and a failure is shown through the message-box seam (the
    // event loop that shows them otherwise is ending).
    void CloseModulesAtExit();
    void createActions();
    void createMenus();
    void createToolBar();
    void createClientArea();
    void createStatusBar();
    void BuildLanguageMenu();
    void ReadStartupConfig();
    void ChooseStartupLanguage();
    void LanguageItemClick(QAction *item);
    void StoreLanguageSetting();
    void DefaultLanguageExecute();
    TfrmBaseDataView *ActiveDataView() const;
    bool ActiveDataViewReady() const;
    int ShowDialog(const QString &className);

    void actRealTimeMeasureExecute();
    // Asks for a meter on another PC (MQTT) and shows it in the live window.
    void actRemoteMeterExecute();
    void actOpenExecute();
    void actSaveExecute();
    void actImportExecute();
    void actExportExecute();
    void actPrintExecute();
    void actPrintSetupExecute();
    void actCloseExecute();
    void actCloseAllExecute();
    void actConfigExecute();
    void actHelpExecute();
    void actAboutExecute();
    void actWebSiteExecute();

    QString FTitle;
    bool FAutoSaveLanguage = true;
    bool FHasDevice = false;
    TMeterPresence FMeterPresence = TMeterPresence::Absent;
    bool FUpdating = false;
    TModuleWorkspace *FWorkspace = nullptr;
    QMap<QString, QAction *> FActions;
    QActionGroup *FLanguageGroup = nullptr;
    QMenuBar *FMenuBar = nullptr;
    QMenu *FLanguageMenu = nullptr;
    QToolBar *FToolBar = nullptr;
    QWidget *FClientPanel = nullptr;
    QStatusBar *FStatusBar = nullptr;
    StatusPanel *FStatusPanel = nullptr;
    MeterPresenceWatcher *FPresenceWatcher = nullptr;
    THidDeviceAccess *FLink = nullptr; // the reference the presence watcher holds
    QStringList FPendingOptionErrors;  // failed option saves not shown yet
};
