#pragma once
#include "forms/ufrmBusinessBase.h"

#include <functional>
#include <memory>

class TLanguageHelper;

// Adds language support and the notification to the main window when the form closes.
class TfrmBusiness : public TfrmBusinessBase
{
    Q_OBJECT
public:
    explicit TfrmBusiness(QWidget *AOwner = nullptr, QWidget *ADockParent = nullptr);
    ~TfrmBusiness() override;

    // Called with the closing form as sender from FormClose. The callee must not delete the
    // sender synchronously (use deleteLater): it runs inside the form's close event.
    using TNotifyEvent = std::function<void(QObject *Sender)>;
    const TNotifyEvent &FreeMainFormRef() const { return FFreeMainFormRef; }
    void setFreeMainFormRef(TNotifyEvent value) { FFreeMainFormRef = std::move(value); }

    // Applies the current language to the form and its components; when that succeeds
    // (a non-empty section named after the class exists), calls LanguageApplied.
    void LoadLanguage();
    // The text of Key in this form's section of the current language, or Default when the
    // key is empty or missing or no language is loaded. Keys start with "Message." or
    // "String.".
    QString GetLanguages(const QString &Key, const QString &Default);

    // The form's language helper, created on first use over the shared LanguageResource
    // with this form as component.
    TLanguageHelper *LanguageHelper();

protected:
    void FormCreate() override; // base chain, FormModel = dfmEdit, then LoadLanguage
    void FormClose(TCloseAction &Action) override;
    // Hook after the current language has been applied; re-arrange controls here.
    virtual void LanguageApplied() {}

private:
    TNotifyEvent FFreeMainFormRef;
    std::unique_ptr<TLanguageHelper> FLanguageHelper;
};
