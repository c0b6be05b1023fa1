#include "forms/ufrmBusiness.h"

#include "settings/uIniResource.h"
#include "settings/uLanguageHelper.h"

TfrmBusiness::TfrmBusiness(QWidget *AOwner, QWidget *ADockParent) : TfrmBusinessBase(AOwner, ADockParent) {}

TfrmBusiness::~TfrmBusiness() = default;

TLanguageHelper *TfrmBusiness::LanguageHelper()
{
    if (!FLanguageHelper) {
        FLanguageHelper = std::make_unique<TLanguageHelper>();
        FLanguageHelper->setResource(LanguageResource());
        FLanguageHelper->setComponent(this);
    }
    return FLanguageHelper.get();
}

void TfrmBusiness::LoadLanguage()
{
    if (LanguageHelper()->Apply())
        LanguageApplied();
}

QString TfrmBusiness::GetLanguages(const QString &Key, const QString &Default)
{
    return LanguageHelper()->GetLanguages(Key, Default);
}

void TfrmBusiness::FormCreate()
{
    TfrmBusinessBase::FormCreate();
    setFormModel(dfmEdit);
    LoadLanguage();
}

void TfrmBusiness::FormClose(TCloseAction &Action)
{
    TfrmBusinessBase::FormClose(Action);
    // A copy: the callee may replace the callback while it runs.
    if (const TNotifyEvent notify = FFreeMainFormRef)
        notify(this);
}
