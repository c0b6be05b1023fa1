#pragma once
#include "forms/ufrmBusiness.h"

class TOption;

// The tags of the main window's status panel, which give it its colour.
namespace TStatusTag {
constexpr int Alarm = 0;     // red: no meter, a meter elsewhere offline
constexpr int Connected = 1; // green: the meter on this PC is plugged in
constexpr int Working = 2;   // green: the front module talks to its meter
constexpr int Waiting = 3;   // dark yellow: waiting for a broker or a meter elsewhere
constexpr int Idle = 4;      // grey: the front module shows a meter elsewhere and does not measure
} // namespace TStatusTag

// What a module that shows a meter elsewhere says of it for the status bar: the meter's name,
// its state in the module's language, and the panel's tag. Empty name: the module shows the
// meter on this PC (or none), and the status bar speaks of that one.
struct TMeterStatusText
{
    QString name;
    QString state;
    int tag = TStatusTag::Idle;
    bool isEmpty() const { return name.isEmpty(); }
};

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

    // The meter elsewhere this module shows, for the status bar (see TMeterStatusText); also
    // what keeps the meter's settings command from a module that does not show the meter on
    // this PC. Base: empty.
    virtual TMeterStatusText RemoteMeterStatus();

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
