#pragma once
#include "forms/ufrmBaseDataView.h"

#include <QPointer>
#include <QString>

class QAction;
class QPushButton;
class QTimer;
class DataViewFeed;
class TfrmDataView;
class TRecordingJournalKeeper;

// Base of the module windows that talk to the meter and record into an embedded data view
// (live measurement, import): the contract's record operations are the embedded view's.
//
// What both windows share lives here: the frame (the client panel that docks the data view,
// filling the window, and the button row "pnlBottom" below it), the Save and Clear commands
// (the view's own, Clear asking about unsaved readings first), buttons that follow their
// actions, the refresh of the commands every 200 ms, and the busy rules: the window is busy
// while its meter operation runs (MeterBusy) or its view runs one of its own; CheckBusy names
// the meter operation (MeterBusyMessage) or lets the view name its own.
//
// The windows feed their readings into the view through Feed() (dataview/DataViewFeed.h); the
// contract's operations pass to the view's contract; DataView() gives the window type for the
// layout and language of the embedded view. The view is created on first use (DataView() or
// Feed()); until then the base answers hold. GUI thread only.
class TfrmMeterDataView : public TfrmBaseDataView
{
    Q_OBJECT
public:
    using TfrmBaseDataView::TfrmBaseDataView;

    // The embedded data view, created on first use: its layout and language are the window's.
    TfrmDataView *DataView();

    bool GetBusy() override;
    bool CheckBusy() override;
    bool GetIsEmpty() override;
    QString SaveData() override;
    QString ExportData() override;
    void ClearData() override;
    void PrintData() override;
    bool HasUnsavedReadings() override;
    bool SaveOrDiscardReadings(const QString &Text, TDiscard When) override;

    // Enables and shows the commands from the window's state (also run every 200 ms). The
    // base enables Save and Clear when there are records and nothing runs; windows add theirs.
    virtual void ActionList1Update();

    QAction *actSave() const { return FactSave; }
    QAction *actClear() const { return FactClear; }
    QWidget *pnlBottom() const { return FpnlBottom; }

protected:
    // The journal band (meter/JournalBanner) follows the language too.
    void LanguageApplied() override;
    // Builds the shared frame into the window's (empty) layout: the Save and Clear actions,
    // the client panel, then `between` when given (the live window's full-screen panel), then
    // the button row, and starts the command refresh.
    void BuildMeterFrame(QWidget *between = nullptr);
    // A button on the button row at x (y 7, height 25) that runs action and follows its text,
    // tool tip, enabled state and visibility.
    QPushButton *AddButton(const char *name, QAction *action, int x, int width);
    // The data view's footer is shown (set before the view is created).
    void SetDataViewFooterVisible(bool value) { FDataViewFooter = value; }

    // The window's own meter operation runs (measuring, importing or parsing a download).
    virtual bool MeterBusy() const = 0;
    // The warning CheckBusy shows while it runs, in the window's language.
    virtual QString MeterBusyMessage() = 0;

public:
    // The journal band's text while it runs (Save is disabled then), in the window's language:
    // "%s" stands for the reason, and the advice is what the user can do at that moment.
    virtual QString JournalFailedWhileBusyText() = 0;

protected:
    // The embedded data view as the sink of this window's readings, created on first use.
    DataViewFeed *Feed();
    // The embedded data view if it exists; never creates it.
    TfrmDataView *ExistingDataView() const;
    // Runs after ClearData: the commands follow.
    virtual void DataCleared() { ActionList1Update(); }
    // The crash journal of the embedded view's readings; null while the view does not exist.
    TRecordingJournalKeeper *Journal();

    QWidget *FpnlClient = nullptr; // dock parent of the data view
    QWidget *FpnlBottom = nullptr;
    QAction *FactSave = nullptr;
    QAction *FactClear = nullptr;

private:
    QPointer<TfrmDataView> FDataView;
    QPointer<TRecordingJournalKeeper> FJournal;
    QTimer *FUpdateTimer = nullptr;
    bool FDataViewFooter = true;
};
