#pragma once
// One open work area ("module") of the main window and the workspace that holds them.
//
// A module is a docked TfrmBusiness form (in practice always a TfrmBaseDataView) shown on a
// tab of its own, or docked straight into the main window's client panel when tabs are
// switched off. TModule describes one open module and owns its form; TModuleWorkspace is the
// registry of open modules (by name, and in activation order) together with the tab widget.
// TfrmMain owns one workspace and exposes its operations under their system names.
//
// Everything here lives on the GUI thread.
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTabWidget>

#include <functional>

class TfrmBusiness;
class QWidget;

class TModule
{
public:
    TModule();
    ~TModule(); // sets Module to none, destroying the form when AutoFreeModule is true
    TModule(const TModule &) = delete;
    TModule &operator=(const TModule &) = delete;

    QString Name() const { return FName; }
    void SetName(const QString &value) { FName = value; }

    // Setting a form destroys the one held before when AutoFreeModule is true.
    TfrmBusiness *Module() const;
    void SetModule(TfrmBusiness *value);

    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int value) { FImageIndex = value; }
    // The registered title (what parameter strings and the module list rely on); it does not
    // follow the language.
    QString Title() const { return FTitle; }
    void SetTitle(const QString &value) { FTitle = value; }
    // What the user sees as the module's name (tab, Close command, questions): the form's own
    // caption, which its language file sets, else Title().
    QString Caption() const;
    QString Desc() const { return FDesc; }
    void SetDesc(const QString &value) { FDesc = value; }
    QString Remark() const { return FRemark; }
    void SetRemark(const QString &value) { FRemark = value; }
    bool AutoFreeModule() const { return FAutoFreeModule; }
    void SetAutoFreeModule(bool value) { FAutoFreeModule = value; }
    int ZOrder() const { return FZOrder; }
    void SetZOrder(int value) { FZOrder = value; }
    QString Category() const { return FCategory; }
    QString CategoryClass() const { return FCategoryClass; }

    // Stores the parameter string and applies the keys "ModuleCategory", "ModuleCategoryClass",
    // "ModuleTitle", "ModuleDesc" and "ImageIndex" (matched ignoring case; a non-integer
    // "ImageIndex" leaves ImageIndex unchanged). Other keys stay in the string for the form.
    QString InitParams() const { return FInitParams; }
    void SetInitParams(const QString &value);

    // Shows the form, if any, and raises it within its parent.
    void Show();

private:
    QString FName;
    QPointer<TfrmBusiness> FModule;
    int FImageIndex = -1;
    QString FTitle;
    QString FDesc;
    QString FInitParams;
    QString FRemark;
    bool FAutoFreeModule = true;
    int FZOrder = 0;
    QString FCategory;
    QString FCategoryClass;
};

// Where the module tabs sit, from the workspace setting "TabSheetPos":
// 0 top, 1 left, 2 right, anything else bottom.
QTabWidget::TabPosition tabPositionFromSetting(int tabSheetPos);

// The registry of open modules and the page control that shows them.
// host: the main window (owner of tab sheets and, without tabs, of the forms);
// clientPanel: the panel the page control fills and, without tabs, the forms' dock parent.
class TModuleWorkspace : public QObject
{
    Q_OBJECT
public:
    TModuleWorkspace(QWidget *host, QWidget *clientPanel);
    ~TModuleWorkspace() override; // destroys every descriptor and module form

    QTabWidget *pcModules() const { return FPageControl; }

    // Workspace settings; set them while no module is open.
    bool RequiredModuleTab() const { return FRequiredModuleTab; }
    void SetRequiredModuleTab(bool value) { FRequiredModuleTab = value; }
    void SetTabSheetPos(int tabSheetPos);

    // Opens the module registered under name (creating its form of class formClass through the
    // module class registry, see ModuleClasses.h) or activates the one already open.
    // Returns the now active descriptor, or nullptr when no form class of that name is registered.
    TModule *OpenModule(const QString &name, const QString &formClass, const QString &initParams,
                        int imageIndex);
    void ActivateModule(TModule *module);
    TModule *GetActiveModule() const;
    void CloseModule(TModule *module);
    void CloseAll();
    TModule *GetModule(const QString &moduleName) const;
    TModule *GetModuleByClassName(const QString &className, const QString &initParams) const;

    // Sets every tab's text to its module's Caption() (after a change of language).
    void RefreshCaptions();

    // The module shown on tab page index, or nullptr.
    TModule *ModuleOnPage(int index) const;

    // Number of open modules and the descriptors in activation order (most recent last).
    int ModuleCount() const { return FModuleList.size(); }
    const QList<TModule *> &ModuleList() const { return FModuleList; }

    // Installed as every module form's FreeMainFormRef: closes the module of that form. The
    // close is carried out from the event loop, not inside the form's own close handler, so
    // the form is never destroyed while one of its handlers is still running.
    void OnModuleFormClosed(QObject *sender);

signals:
    // Emitted when the last module has closed (by Close or Close all): the main window puts
    // its caption back to its title.
    void lastModuleClosed();
    // Emitted whenever a module opens or closes.
    void modulesChanged();

private:
    void setTabCaption(QWidget *sheet, const TModule *module);
    void onCurrentChanged(int index);
    void onTabCloseRequested(int index);
    void destroyAllPages();

    QWidget *FHost;
    QWidget *FClientPanel;
    QTabWidget *FPageControl;
    bool FRequiredModuleTab = true;
    // FModules owns its descriptors; FModuleList is the activation order, not owning.
    QMap<QString, TModule *> FModules;
    QList<TModule *> FModuleList;

public:
    // Set by the main window: executed with the module of the tab whose close button was
    // clicked (the main window closes it as its Close command would). Unset: closed at once.
    std::function<void(TModule *)> onCloseRequested;
};
