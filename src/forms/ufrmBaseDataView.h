#pragma once
#include "forms/ufrmBusiness.h"

class TOption;

// The data-view contract the main window's actions call on a module. The base answers:
// not connected, not busy, empty; the operations do nothing and return empty texts.
class TfrmBaseDataView : public TfrmBusiness
{
    Q_OBJECT
public:
    explicit TfrmBaseDataView(QWidget *AOwner = nullptr, QWidget *ADockParent = nullptr);
    ~TfrmBaseDataView() override; // releases the options reference (which saves the options)

    bool Connected() { return GetConnected(); }
    bool Busy() { return GetBusy(); }
    bool IsEmpty() { return GetIsEmpty(); }

    // Talking to the meter now (measuring or importing).
    virtual bool GetConnected();
    // An operation runs (measuring, importing, loading, saving, exporting).
    virtual bool GetBusy();
    // The module holds no records.
    virtual bool GetIsEmpty();
    // Returns Busy; modules also tell the user which operation runs. Not used by the shell.
    virtual bool CheckBusy();
    // Ask for a file name and save / export the records; return the file name or empty.
    virtual QString SaveData();
    virtual QString ExportData();
    virtual void ClearData();
    virtual void PrintChart();
    virtual void PrintData();

    // Readings that exist only in memory (appended live, downloaded, recovered from a crash
    // journal) and that no save has written yet. Base: none.
    virtual bool HasUnsavedReadings();
    // When the journal of readings the user chose to throw away goes.
    enum class TDiscard {
        Now,          // at once (Clear)
        WithTheWindow // when the window is destroyed (closing, which may still be refused)
    };
    // Before unsaved readings may go (closing the window, Clear, Exit): asks Text as a
    // Yes / No / Cancel question and acts on the answer. Yes saves (the module's own Save:
    // file dialog, replace question); No discards; Cancel, Esc or the box's close button keep
    // everything. A save writes the readings present when it starts: when more arrived while
    // it ran, they are still unsaved and the question is asked again. Returns true when the
    // readings may go (none unsaved, all saved, or discarded), false when they stay
    // (cancelled, save cancelled or failed, window destroyed meanwhile). Base: true, unasked.
    virtual bool SaveOrDiscardReadings(const QString &Text, TDiscard When);

protected:
    // The shared options object, referenced on first use and released on destroy.
    TOption *GetOption();

private:
    TOption *FOption = nullptr;
};
