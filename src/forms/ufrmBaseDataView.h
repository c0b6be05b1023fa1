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

protected:
    // The shared options object, referenced on first use and released on destroy.
    TOption *GetOption();

private:
    TOption *FOption = nullptr;
};
