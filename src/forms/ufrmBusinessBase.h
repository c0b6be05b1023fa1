#pragma once
#include "forms/ufrmBase.h"

// The form mode; every window is put into dfmEdit when it is created.
enum TDataFormMode { dfmDefault = 0, dfmEdit = 1, dfmSelect = 2, dfmView = 3 };

// Adds a form mode and a parameter string to TfrmBase.
class TfrmBusinessBase : public TfrmBase
{
    Q_OBJECT
public:
    explicit TfrmBusinessBase(QWidget *AOwner = nullptr, QWidget *ADockParent = nullptr);

    TDataFormMode FormModel() const { return FFormModel; }
    // Stores a different value and calls FormModelChanged; the same value does nothing.
    void setFormModel(TDataFormMode value);

    const QString &InitParams() const { return FInitParams; }
    // Stores the value and calls InitParamsChanged, whatever the value.
    void setInitParams(const QString &value);

protected:
    void FormCreate() override; // base chain, then FormModel = dfmEdit
    virtual void FormModelChanged() {}
    virtual void InitParamsChanged() {}

private:
    TDataFormMode FFormModel = dfmDefault;
    QString FInitParams;
};
