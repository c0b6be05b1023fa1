#pragma once
#include "forms/ufrmBusiness.h"

#include <QGroupBox>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class THidDeviceAccess;
class TOption;

// A titled group of radio buttons laid out in columns, one of which is selected
// (ItemIndex -1: none).
class TRadioGroup : public QGroupBox
{
    Q_OBJECT
public:
    explicit TRadioGroup(const QString &title, int columns, QWidget *parent = nullptr);
    QStringList Items() const;
    void SetItems(const QStringList &items);
    int ItemIndex() const;
    void SetItemIndex(int index);
    QRadioButton *Button(int index) const;

private:
    int FColumns;
    QList<QRadioButton *> FButtons;
};

// The modal settings dialog ("System config"): the meter's settings (measurement range,
// sample speed, weighting, MAX mode), the PC-side alarm band and sound, and the company
// name. OK saves the options and then sends the meter settings with SetMode; the dialog
// closes only when both succeeded. It tests the busy flag before sending but never takes it.
//
// GUI thread only. Create with TfrmBase::New<TfrmConfig>(owner) and show with ShowModal().
class TfrmConfig : public TfrmBusiness
{
    Q_OBJECT
public:
    // Modal results of the dialog.
    static constexpr int mrOk = 1;
    static constexpr int mrCancel = 2;

    explicit TfrmConfig(QWidget *AOwner = nullptr, QWidget *ADockParent = nullptr);
    ~TfrmConfig() override;

    // OK: validate, save, send; closes with mrOk only when all succeeded.
    void btnSaveClick();
    // Cancel: closes with mrCancel, saving and sending nothing.
    void btnCancelClick();

    bool CheckInput();
    void LoadOption();
    // Controls into the options (with the alarm rules), then writes the configuration file.
    // False (after an error box) when the file could not be written.
    bool SaveOption();
    // Sends SetMode with the mode byte of the controls; false (after an error box naming the
    // cause) when the meter is absent, not accessible, or held by another window or program.
    bool SendToDevice();
    // The mode byte the controls describe.
    int ModeByte() const;

    QTabWidget *pcOption() const { return FpcOption; }
    QComboBox *cboMeasurementRange() const { return FcboMeasurementRange; }
    TRadioGroup *rgSampleSpeed() const { return FrgSampleSpeed; }
    TRadioGroup *rgWeight() const { return FrgWeight; }
    QCheckBox *chkMAXWorkMode() const { return FchkMAXWorkMode; }
    QCheckBox *chkSyncSystemTime() const { return FchkSyncSystemTime; }
    QSpinBox *edtLowdBAlarm() const { return FedtLowdBAlarm; }
    QSpinBox *edtHighdBAlarm() const { return FedtHighdBAlarm; }
    QRadioButton *rbtnAlarmSoundOn() const { return FrbtnAlarmSoundOn; }
    QRadioButton *rbtnAlarmSoundOff() const { return FrbtnAlarmSoundOff; }
    QLineEdit *edtCompanyName() const { return FedtCompanyName; }
    QLineEdit *edtNumberDecimal() const { return FedtNumberDecimal; }
    QLineEdit *edtNumberThousand() const { return FedtNumberThousand; }
    QLabel *lblMeasurementRange() const { return FlblMeasurementRange; }
    QLabel *lblMeasurementRangeUnit() const { return FlblMeasurementRangeUnit; }
    QPushButton *btnSave() const { return FbtnSave; }
    QPushButton *btnCancel() const { return FbtnCancel; }

protected:
    void FormCreate() override;
    void LanguageApplied() override;

private:
    TOption *Option();
    THidDeviceAccess *HidDeviceAccess();
    void buildWindow();

    TOption *FOption = nullptr;
    THidDeviceAccess *FHidDeviceAccess = nullptr;

    QTabWidget *FpcOption = nullptr;
    QLabel *FlblMeasurementRange = nullptr;
    QComboBox *FcboMeasurementRange = nullptr;
    QLabel *FlblMeasurementRangeUnit = nullptr;
    TRadioGroup *FrgSampleSpeed = nullptr;
    TRadioGroup *FrgWeight = nullptr;
    QCheckBox *FchkMAXWorkMode = nullptr;
    QCheckBox *FchkSyncSystemTime = nullptr;
    QSpinBox *FedtLowdBAlarm = nullptr;
    QSpinBox *FedtHighdBAlarm = nullptr;
    QRadioButton *FrbtnAlarmSoundOn = nullptr;
    QRadioButton *FrbtnAlarmSoundOff = nullptr;
    QLineEdit *FedtCompanyName = nullptr;
    QLineEdit *FedtNumberDecimal = nullptr;
    QLineEdit *FedtNumberThousand = nullptr;
    QPushButton *FbtnSave = nullptr;
    QPushButton *FbtnCancel = nullptr;
};
