#pragma once
#include "forms/ufrmBusiness.h"

class QLabel;
class QLineEdit;
class QPushButton;
class TOption;

// The modal "Remote meter" dialog: which meter on another PC the live window shows, as
// published by `kelvara-cli monitor` there: the MQTT broker (HOST[:PORT]), the topic prefix
// and the meter's name. OK checks the three, stores them in the options and closes with mrOk.
//
// GUI thread only. Create with TfrmBase::New<TfrmRemoteMeter>(owner) and show with ShowModal().
class TfrmRemoteMeter : public TfrmBusiness
{
    Q_OBJECT
public:
    static constexpr int mrOk = 1;
    static constexpr int mrCancel = 2;

    explicit TfrmRemoteMeter(QWidget *AOwner = nullptr, QWidget *ADockParent = nullptr);
    ~TfrmRemoteMeter() override;

    // OK: a warning box names the first unusable field; otherwise saves and closes with mrOk.
    void btnOkClick();
    void btnCancelClick();
    bool CheckInput();

    QLineEdit *edtBroker() const { return FedtBroker; }
    QLineEdit *edtTopic() const { return FedtTopic; }
    QLineEdit *edtName() const { return FedtName; }
    QPushButton *btnOk() const { return FbtnOk; }
    QPushButton *btnCancel() const { return FbtnCancel; }

protected:
    void FormCreate() override;

private:
    TOption *Option();
    void buildWindow();

    TOption *FOption = nullptr;
    QLineEdit *FedtBroker = nullptr;
    QLineEdit *FedtTopic = nullptr;
    QLineEdit *FedtName = nullptr;
    QPushButton *FbtnOk = nullptr;
    QPushButton *FbtnCancel = nullptr;
};

// The live window (a TfrmRealTimeMeasure given as its module form) shows the remote meter of
// the options: asks for it with the dialog first (owner: the dialog's owner), connects, and
// starts measuring. False when cancelled or when the broker cannot be reached (an error box
// says why); the window then keeps its source.
bool WatchRemoteMeter(TfrmBusiness *liveWindow, QWidget *owner);
// True when the form is a live window whose readings come from a remote meter.
bool ShowsRemoteMeter(TfrmBusiness *form);
// Back to the meter on this PC, when the form is a live window showing a remote meter and not
// measuring.
void UseLocalMeter(TfrmBusiness *form);
