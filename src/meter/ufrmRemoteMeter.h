#pragma once
#include "forms/ufrmBusiness.h"

#include <memory>

class TfrmRealTimeMeasure;

class MqttMeterFinder;
struct MqttFoundMeter;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class TOption;

// The modal "Remote meter" dialog: which meter on another PC the live window shows, as
// published by `kelvara-cli monitor` there: the MQTT broker (HOST[:PORT]), the topic prefix
// and the meter: its name, or SITE/NAME for a monitor given --site. OK checks the three,
// stores them in the options and closes with mrOk.
//
// Find lists the meters the broker knows under the prefix (with or without a site, online or
// offline) as they come in; choosing one puts it in the meter field.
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
    // Looks for meters on the broker of the broker field under the prefix of the topic field.
    void btnFindClick();
    bool CheckInput();

    QLineEdit *edtBroker() const { return FedtBroker; }
    QLineEdit *edtTopic() const { return FedtTopic; }
    QLineEdit *edtName() const { return FedtName; }
    QPushButton *btnFind() const { return FbtnFind; }
    QListWidget *lstMeters() const { return FlstMeters; }
    QLabel *lblFindState() const { return FlblFindState; }
    QPushButton *btnOk() const { return FbtnOk; }
    QPushButton *btnCancel() const { return FbtnCancel; }

protected:
    void FormCreate() override;

private:
    TOption *Option();
    void buildWindow();
    void ShowFoundMeter(const MqttFoundMeter &meter);
    void lstMetersClick();

    TOption *FOption = nullptr;
    QLineEdit *FedtBroker = nullptr;
    QLineEdit *FedtTopic = nullptr;
    QLineEdit *FedtName = nullptr;
    QPushButton *FbtnFind = nullptr;
    QListWidget *FlstMeters = nullptr;
    QLabel *FlblFindState = nullptr;
    std::unique_ptr<MqttMeterFinder> FFinder;
    QPushButton *FbtnOk = nullptr;
    QPushButton *FbtnCancel = nullptr;
};

// Splits the dialog's meter text "NAME" or "SITE/NAME"; false when it is neither (each part a
// usable name, see isMqttUsableName).
bool SplitRemoteMeterPath(const QString &path, QString &site, QString &name);

// The live window shows the remote meter of the options: asks for it with the dialog first
// (owner: the dialog's owner), connects, and starts measuring. False when cancelled or when the
// broker cannot be reached (an error box says why); the window then keeps its source.
bool WatchRemoteMeter(TfrmRealTimeMeasure *live, QWidget *owner);
// True when the live window's readings come from a meter elsewhere.
bool ShowsRemoteMeter(TfrmRealTimeMeasure *live);
// Back to the meter on this PC, when the live window shows a meter elsewhere and does not measure.
void UseLocalMeter(TfrmRealTimeMeasure *live);
