#pragma once
#include "settings/ufrmBaseDataView.h"

#include <QPointer>

class TfrmDataView;
class TRecordingJournalKeeper;

// Base of the module windows that talk to the meter and record into an embedded data view
// (live measurement, import): the contract's record operations are the embedded view's.
// The view is created by the window on first use; until then the base answers hold.
class TfrmMeterDataView : public TfrmBaseDataView
{
    Q_OBJECT
public:
    using TfrmBaseDataView::TfrmBaseDataView;

    bool GetIsEmpty() override;
    QString SaveData() override;
    QString ExportData() override;
    void ClearData() override;
    void PrintData() override;

protected:
    // The embedded data view if it exists; never creates it.
    virtual TfrmDataView *ExistingDataView() const = 0;
    // Runs after ClearData, so the window can refresh its commands.
    virtual void DataCleared() {}
    // The crash journal of the embedded view's readings; null while the view does not exist.
    TRecordingJournalKeeper *Journal();

private:
    QPointer<TRecordingJournalKeeper> FJournal;
};
