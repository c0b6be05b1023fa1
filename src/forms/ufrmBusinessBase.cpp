#include "forms/ufrmBusinessBase.h"

TfrmBusinessBase::TfrmBusinessBase(QWidget *AOwner, QWidget *ADockParent) : TfrmBase(AOwner, ADockParent) {}

void TfrmBusinessBase::setFormModel(TDataFormMode value)
{
    if (value == FFormModel)
        return;
    FFormModel = value;
    FormModelChanged();
}

void TfrmBusinessBase::setInitParams(const QString &value)
{
    FInitParams = value;
    InitParamsChanged();
}

void TfrmBusinessBase::FormCreate()
{
    TfrmBase::FormCreate();
    setFormModel(dfmEdit);
}
