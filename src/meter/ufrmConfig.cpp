#include "meter/ufrmConfig.h"

#include "core/MeterProtocol.h"
#include "forms/uPublic.h"
#include "link/uHidDeviceAccess.h"
#include "meter/MeterAvailability.h"
#include "settings/uOption.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTabWidget>

#include <cmath>
#include <span>

namespace {

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, int x, int y)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->adjustSize();
    l->move(x, y);
    return l;
}

QSpinBox *makeSpin(QWidget *parent, const char *name, int x, int y)
{
    auto *e = new QSpinBox(parent);
    e->setObjectName(QLatin1String(name));
    e->setRange(0, 200);
    e->setGeometry(x, y, 80, 22);
    return e;
}

QLineEdit *makeEdit(QWidget *parent, const char *name, int x, int y, int w)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setGeometry(x, y, w, 22);
    return e;
}

// A spin edit's value taken to the nearest whole number, halves to the even neighbour.
int wholeValue(double v)
{
    return int(std::nearbyint(v));
}

} // namespace

// ---------------------------------------------------------------------------------------

TRadioGroup::TRadioGroup(const QString &title, int columns, QWidget *parent)
    : QGroupBox(title, parent), FColumns(qMax(1, columns))
{
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(8, 4, 8, 4);
}

QStringList TRadioGroup::Items() const
{
    QStringList items;
    for (const QRadioButton *b : FButtons)
        items << b->text();
    return items;
}

void TRadioGroup::SetItems(const QStringList &items)
{
    qDeleteAll(FButtons);
    FButtons.clear();
    auto *grid = static_cast<QGridLayout *>(layout());
    for (int i = 0; i < items.size(); ++i) {
        auto *b = new QRadioButton(items[i], this);
        b->setObjectName(objectName() + QStringLiteral("Item%1").arg(i));
        grid->addWidget(b, i / FColumns, i % FColumns);
        FButtons << b;
    }
}

int TRadioGroup::ItemIndex() const
{
    for (int i = 0; i < FButtons.size(); ++i)
        if (FButtons[i]->isChecked())
            return i;
    return -1;
}

void TRadioGroup::SetItemIndex(int index)
{
    for (int i = 0; i < FButtons.size(); ++i) {
        // Auto-exclusive buttons cannot all be unchecked directly.
        FButtons[i]->setAutoExclusive(false);
        FButtons[i]->setChecked(i == index);
        FButtons[i]->setAutoExclusive(true);
    }
}

QRadioButton *TRadioGroup::Button(int index) const
{
    return index >= 0 && index < FButtons.size() ? FButtons[index] : nullptr;
}

// ---------------------------------------------------------------------------------------

TfrmConfig::TfrmConfig(QWidget *AOwner, QWidget *ADockParent) : TfrmBusiness(AOwner, ADockParent)
{
    buildWindow();
}

TfrmConfig::~TfrmConfig()
{
    if (FHidDeviceAccess) {
        THidDeviceAccess *link = FHidDeviceAccess;
        FHidDeviceAccess = nullptr;
        link->Free();
    }
    if (FOption) {
        TOption *option = FOption;
        FOption = nullptr;
        option->Free();
    }
}

void TfrmConfig::buildWindow()
{
    setObjectName(QStringLiteral("frmConfig"));
    setWindowTitle(QStringLiteral("System config"));
    setFixedSize(477, 277);

    FpcOption = new QTabWidget(this);
    FpcOption->setObjectName(QStringLiteral("pcOption"));
    FpcOption->setGeometry(8, 8, 461, 226);

    // SPL Unit Setting
    auto *tabSPL = new QWidget;
    tabSPL->setObjectName(QStringLiteral("tabSPL"));
    FpcOption->addTab(tabSPL, QStringLiteral("SPL Unit Setting"));
    FlblMeasurementRange =
        makeLabel(tabSPL, "lblMeasurementRange", QStringLiteral("Measurement Range"), 16, 18);
    FlblMeasurementRange->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    FcboMeasurementRange = new QComboBox(tabSPL);
    FcboMeasurementRange->setObjectName(QStringLiteral("cboMeasurementRange"));
    for (const MeasureRange &r : MeasureRanges)
        FcboMeasurementRange->addItem(QString::fromLatin1(r.label));
    FcboMeasurementRange->setGeometry(140, 14, 120, 22);
    FlblMeasurementRangeUnit = makeLabel(tabSPL, "lblMeasurementRangeUnit", QStringLiteral("dB"), 267, 18);
    FrgSampleSpeed = new TRadioGroup(QStringLiteral("Sample Speed"), 2, tabSPL);
    FrgSampleSpeed->setObjectName(QStringLiteral("rgSampleSpeed"));
    FrgSampleSpeed->setGeometry(16, 44, 420, 50);
    FrgWeight = new TRadioGroup(QStringLiteral("Weight"), 2, tabSPL);
    FrgWeight->setObjectName(QStringLiteral("rgWeight"));
    FrgWeight->setGeometry(16, 100, 420, 50);
    FrgWeight->SetItems({QStringLiteral("A"), QStringLiteral("C")});
    FchkMAXWorkMode = new QCheckBox(QStringLiteral("MAX Work Mode"), tabSPL);
    FchkMAXWorkMode->setObjectName(QStringLiteral("chkMAXWorkMode"));
    FchkMAXWorkMode->setGeometry(16, 160, 200, 22);
    FchkSyncSystemTime = new QCheckBox(QStringLiteral("Setup System Time With PC Current Time"), tabSPL);
    FchkSyncSystemTime->setObjectName(QStringLiteral("chkSyncSystemTime"));
    FchkSyncSystemTime->setGeometry(220, 160, 230, 22);
    FchkSyncSystemTime->setVisible(false);

    // PC Software Setting
    auto *tabSoftware = new QWidget;
    tabSoftware->setObjectName(QStringLiteral("tabSoftware"));
    FpcOption->addTab(tabSoftware, QStringLiteral("PC Software Setting"));
    makeLabel(tabSoftware, "lblLowdBAlarm", QStringLiteral("Low dB Alarm"), 16, 24);
    FedtLowdBAlarm = makeSpin(tabSoftware, "edtLowdBAlarm", 140, 20);
    makeLabel(tabSoftware, "lblLowdBAlarmUnit", QStringLiteral("dB"), 228, 24);
    makeLabel(tabSoftware, "lblHighdBAlarm", QStringLiteral("High dB Alarm"), 16, 60);
    FedtHighdBAlarm = makeSpin(tabSoftware, "edtHighdBAlarm", 140, 56);
    makeLabel(tabSoftware, "lblHighdBAlarmUnit", QStringLiteral("dB"), 228, 60);
    makeLabel(tabSoftware, "lblAlarmSound", QStringLiteral("Alarm Sound"), 16, 98);
    FrbtnAlarmSoundOn = new QRadioButton(QStringLiteral("On"), tabSoftware);
    FrbtnAlarmSoundOn->setObjectName(QStringLiteral("rbtnAlarmSoundOn"));
    FrbtnAlarmSoundOn->setGeometry(140, 94, 70, 22);
    FrbtnAlarmSoundOff = new QRadioButton(QStringLiteral("Off"), tabSoftware);
    FrbtnAlarmSoundOff->setObjectName(QStringLiteral("rbtnAlarmSoundOff"));
    FrbtnAlarmSoundOff->setGeometry(220, 94, 70, 22);

    // Miscellaneous Option
    auto *tabOther = new QWidget;
    tabOther->setObjectName(QStringLiteral("tabOther"));
    FpcOption->addTab(tabOther, QStringLiteral("Miscellaneous Option"));
    makeLabel(tabOther, "lblCompanyName", QStringLiteral("Company's Name"), 16, 24);
    FedtCompanyName = makeEdit(tabOther, "edtCompanyName", 140, 20, 290);
    makeLabel(tabOther, "lblNumberDecimal", QStringLiteral("Number decimal"), 16, 60);
    FedtNumberDecimal = makeEdit(tabOther, "edtNumberDecimal", 140, 56, 60);
    FedtNumberDecimal->setEnabled(false);
    makeLabel(tabOther, "lblNumberThousand", QStringLiteral("Number thousand"), 16, 96);
    FedtNumberThousand = makeEdit(tabOther, "edtNumberThousand", 140, 92, 60);
    FedtNumberThousand->setEnabled(false);

    FbtnSave = new QPushButton(QStringLiteral("&Ok"), this);
    FbtnSave->setObjectName(QStringLiteral("btnSave"));
    FbtnSave->setGeometry(302, 244, 75, 25);
    FbtnSave->setDefault(true);
    FbtnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    FbtnCancel->setObjectName(QStringLiteral("btnCancel"));
    FbtnCancel->setGeometry(388, 244, 75, 25);
    connect(FbtnSave, &QPushButton::clicked, this, &TfrmConfig::btnSaveClick);
    connect(FbtnCancel, &QPushButton::clicked, this, &TfrmConfig::btnCancelClick);
    // Default and cancel buttons of the dialog.
    for (QKeySequence key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)})
        connect(new QShortcut(key, this), &QShortcut::activated, FbtnSave, &QPushButton::click);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, FbtnCancel,
            &QPushButton::click);
}

void TfrmConfig::FormCreate()
{
    TfrmBusiness::FormCreate();
    FcboMeasurementRange->setEditable(false);
    FedtNumberDecimal->setText(TPublicHelper::LocalDecimalSeparator());
    FedtNumberThousand->setText(TPublicHelper::LocalThousandSeparator());
    FrgSampleSpeed->SetItems(
        {GetLanguages(QStringLiteral("String.SampleSpeedFast"), QStringLiteral("Fast")),
         GetLanguages(QStringLiteral("String.SampleSpeedSlow"), QStringLiteral("Slow"))});
    LoadOption();
    FpcOption->setCurrentIndex(0);
}

void TfrmConfig::LanguageApplied()
{
    // A translated caption may change the label's width: keep the row in one line.
    FlblMeasurementRange->adjustSize();
    FlblMeasurementRange->move(FrgSampleSpeed->x(), FlblMeasurementRange->y());
    FcboMeasurementRange->move(FlblMeasurementRange->x() + FlblMeasurementRange->width() + 10,
                               FcboMeasurementRange->y());
    FcboMeasurementRange->resize(FlblMeasurementRangeUnit->x() - FcboMeasurementRange->x() - 7,
                                 FcboMeasurementRange->height());
}

TOption *TfrmConfig::Option()
{
    if (!FOption)
        FOption = TOption::Create();
    return FOption;
}

THidDeviceAccess *TfrmConfig::HidDeviceAccess()
{
    if (!FHidDeviceAccess)
        FHidDeviceAccess = THidDeviceAccess::Create();
    return FHidDeviceAccess;
}

bool TfrmConfig::CheckInput()
{
    return true;
}

void TfrmConfig::LoadOption()
{
    TOption *option = Option();
    // A stored range without a table entry shows (and is saved and sent as) the first range.
    const int range = option->MeasurementRange();
    FcboMeasurementRange->setCurrentIndex(measureRange(range) ? range : 0);
    FrgSampleSpeed->SetItemIndex(option->SampleSpeed() ? 0 : 1);
    FrgWeight->SetItemIndex(option->Weight() ? 0 : 1);
    FchkMAXWorkMode->setChecked(option->MAXWorkMode());
    FchkSyncSystemTime->setChecked(option->SyncSystemTime());
    FedtLowdBAlarm->setValue(option->LowdBAlarm());
    FedtHighdBAlarm->setValue(option->HighdBAlarm());
    FrbtnAlarmSoundOn->setChecked(option->AlarmSound());
    FrbtnAlarmSoundOff->setChecked(!option->AlarmSound());
    FedtCompanyName->setText(option->CompanyName());
}

bool TfrmConfig::SaveOption()
{
    TOption *option = Option();
    option->SetMeasurementRange(qMax(0, FcboMeasurementRange->currentIndex()));
    option->SetSampleSpeed(FrgSampleSpeed->ItemIndex() == 0);
    option->SetWeight(FrgWeight->ItemIndex() == 0);
    option->SetMAXWorkMode(FchkMAXWorkMode->isChecked());
    option->SetSyncSystemTime(FchkSyncSystemTime->isChecked());

    // A low alarm of 0 and a high alarm below the (new) low alarm are not taken over.
    const int low = wholeValue(FedtLowdBAlarm->value());
    if (low > 0)
        option->SetLowdBAlarm(low);
    const int high = wholeValue(FedtHighdBAlarm->value());
    if (high >= option->LowdBAlarm())
        option->SetHighdBAlarm(high);

    option->SetAlarmSound(FrbtnAlarmSoundOn->isChecked());
    option->SetCompanyName(FedtCompanyName->text());

    if (!option->Save()) {
        TPublicHelper::MessageBox(option->LastError(), MB_ICONERROR);
        return false;
    }
    return true;
}

int TfrmConfig::ModeByte() const
{
    return composeModeByte(qMax(0, FcboMeasurementRange->currentIndex()), FrgSampleSpeed->ItemIndex() == 0,
                           FrgWeight->ItemIndex() == 1, FchkMAXWorkMode->isChecked());
}

bool TfrmConfig::SendToDevice()
{
    // The meter is held only for the one write: across programs too, so a download that
    // another program runs is not disturbed. No reply is awaited and the result of the write
    // is not examined.
    MeterLease lease;
    if (!ReportMeterAccess(*this, lease.acquire()))
        return false;
    lease.send(MeterCommand::SetMode, std::uint8_t(ModeByte()));
    return true;
}

void TfrmConfig::btnSaveClick()
{
    if (!CheckInput())
        return;
    if (!SaveOption())
        return;
    if (SendToDevice())
        setModalResult(mrOk);
}

void TfrmConfig::btnCancelClick()
{
    setModalResult(mrCancel);
}
