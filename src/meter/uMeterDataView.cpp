#include "meter/uMeterDataView.h"

#include "dataview/RecordingJournalKeeper.h"
#include "dataview/ufrmDataView.h"

TRecordingJournalKeeper *TfrmMeterDataView::Journal()
{
    if (!FJournal)
        if (TfrmDataView *view = ExistingDataView())
            FJournal = new TRecordingJournalKeeper(view);
    return FJournal;
}

bool TfrmMeterDataView::GetIsEmpty()
{
    TfrmDataView *view = ExistingDataView();
    return view ? view->IsEmpty() : TfrmBaseDataView::GetIsEmpty();
}

QString TfrmMeterDataView::SaveData()
{
    QString result = TfrmBaseDataView::SaveData();
    if (TfrmDataView *view = ExistingDataView())
        result = view->SaveData();
    return result;
}

QString TfrmMeterDataView::ExportData()
{
    QString result = TfrmBaseDataView::ExportData();
    if (TfrmDataView *view = ExistingDataView())
        result = view->ExportData();
    return result;
}

void TfrmMeterDataView::ClearData()
{
    TfrmBaseDataView::ClearData();
    if (TfrmDataView *view = ExistingDataView())
        view->ClearData();
    DataCleared();
}

void TfrmMeterDataView::PrintData()
{
    TfrmBaseDataView::PrintData();
    if (TfrmDataView *view = ExistingDataView())
        view->PrintData();
}
