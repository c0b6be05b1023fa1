#pragma once
#include <QPointer>
#include <QWidget>

class QEventLoop;

// What closing a form does (set by FormClose handlers).
enum TCloseAction { caNone, caHide, caFree, caMinimize };

// Base of every window of the program.
//
// Creation protocol. Qt has no "creation event after the constructor", so a window is
// finished in two steps:
//   1. its constructor chain builds the widgets (each constructor passes AOwner and
//      ADockParent on to its base and names its components with setObjectName, e.g.
//      "btnSave", "actStart": language files and CallObjectMethod find them by that name);
//   2. AfterConstruction() docks the form into ADockParent (when one was given) and then
//      runs the FormCreate() chain of the most derived class.
// Create windows with TfrmBase::New<T>(args...), which does both steps, or call
// AfterConstruction() yourself right after `new T(...)`. AfterConstruction() runs once;
// later calls do nothing. FormCreate() overrides must call their base's FormCreate() first.
// Every window class declares Q_OBJECT: its class name is its language section.
//
// Ownership: a docked form is a child widget of its dock parent and is destroyed with it.
// An undocked form with an owner is a separate window (Qt::Window) owned by the owner; an
// undocked form without owner is a top-level window owned by whoever created it.
class TfrmBase : public QWidget
{
    Q_OBJECT
public:
    // The docking constructor: with ADockParent the form is placed at 0,0 and docked to
    // fill ADockParent by AfterConstruction(); without it the form appears centred on the
    // screen when first shown.
    explicit TfrmBase(QWidget *AOwner = nullptr, QWidget *ADockParent = nullptr);
    ~TfrmBase() override;

    template <class T, class... Args> static T *New(Args &&...args)
    {
        T *form = new T(std::forward<Args>(args)...);
        form->AfterConstruction();
        return form;
    }

    // Second creation step (see above). Safe to call more than once.
    void AfterConstruction();

    // Docks into AParent, filling it, and takes AParent's background colour. Returns true.
    virtual bool ManualDockForm(QWidget *AParent);
    // Makes the form a floating window again, centred on the screen, shown again when it
    // was visible. Never fails.
    virtual void ManualFloatForm();
    // Runs the component of that name (case-insensitive): an action is triggered, a button
    // runs its action or is clicked. False when there is no such component or it is of
    // another kind.
    virtual bool CallObjectMethod(const QString &AObjectName);

    // True while the form is shown by ShowModal.
    bool IsShowModal() const { return FShowingModal; }
    // True when the form has a parent widget (docked).
    bool IsDock() const;

    // When true, closing the form destroys it (deleteLater). Default false: closing hides.
    bool AutoFree() const { return FAutoFree; }
    void setAutoFree(bool value) { FAutoFree = value; }

    // Shows the form application-modal and returns its modal result once it is hidden or
    // closed (0 when closed without a result). Message boxes and file dialogs have their
    // own test seams; a test that opens a window through ShowModal answers it from a
    // QTimer::singleShot that calls setModalResult().
    int ShowModal();
    int ModalResult() const { return FModalResult; }
    // A non-zero result ends ShowModal (the form is closed through the normal close path).
    void setModalResult(int value);

protected:
    // Creation handler chain; see the creation protocol above. Sets AutoFree to false.
    virtual void FormCreate();
    // Close handler: Action starts as caHide; caFree destroys the form (deleteLater),
    // caNone keeps it open. Overrides call the base first.
    virtual void FormClose(TCloseAction &Action);

    virtual void BeforeDockForm();
    // Takes the parent's background colour when docked.
    virtual void AfterDockForm();

    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QPointer<QWidget> FOwner;
    QPointer<QWidget> FDockParent;
    bool FAutoFree = false;
    bool FConstructed = false;
    bool FShowingModal = false;
    bool FCentredOnce = false;
    int FModalResult = 0;
    QEventLoop *FModalLoop = nullptr;
};
