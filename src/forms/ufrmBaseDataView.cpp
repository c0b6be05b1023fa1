#include "forms/ufrmBaseDataView.h"

#include "settings/uOption.h"

TfrmBaseDataView::TfrmBaseDataView(QWidget *AOwner, QWidget *ADockParent) : TfrmBusiness(AOwner, ADockParent)
{
    setWindowTitle(QStringLiteral("Base data view"));
}

TfrmBaseDataView::~TfrmBaseDataView()
{
    if (FOption) {
        FOption->Free(); // saves the options; the shared instance stays
        FOption = nullptr;
    }
}

TOption *TfrmBaseDataView::GetOption()
{
    if (!FOption)
        FOption = TOption::Create();
    return FOption;
}

bool TfrmBaseDataView::GetConnected()
{
    return false;
}

bool TfrmBaseDataView::GetBusy()
{
    return false;
}

bool TfrmBaseDataView::GetIsEmpty()
{
    return true;
}

bool TfrmBaseDataView::CheckBusy()
{
    return Busy();
}

QString TfrmBaseDataView::SaveData()
{
    return QString();
}

QString TfrmBaseDataView::ExportData()
{
    return QString();
}

void TfrmBaseDataView::ClearData() {}

void TfrmBaseDataView::PrintChart() {}

void TfrmBaseDataView::PrintData() {}

bool TfrmBaseDataView::HasUnsavedReadings()
{
    return false;
}

bool TfrmBaseDataView::SaveOrDiscardReadings(const QString &, TDiscard)
{
    return true;
}

TMeterStatusText TfrmBaseDataView::RemoteMeterStatus()
{
    return {};
}
