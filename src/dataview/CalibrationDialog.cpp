#include "dataview/CalibrationDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <cstdlib>

namespace {

QDoubleSpinBox *levelBox(QWidget *parent, const char *name)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setDecimals(1);
    box->setSingleStep(0.1);
    box->setRange(0.0, 200.0);
    box->setSuffix(QStringLiteral(" dB"));
    return box;
}

} // namespace

QString TfrmCalibration::text(const char *key, const char *english) const
{
    const QString e = QString::fromUtf8(english);
    return FLookup ? FLookup(QLatin1String(key), e) : e;
}

TfrmCalibration::TfrmCalibration(const MeasurementSidecar &record, const DialogLookup &lookup,
                                 QWidget *parent)
    : QDialog(parent), FRecord(record), FLookup(lookup)
{
    setObjectName(QStringLiteral("frmCalibration"));
    setWindowTitle(text("String.CalibrationTitle", "Calibration and measurement"));
    auto *outer = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    outer->addLayout(form);

    auto line = [this](const char *name, const std::string &text) {
        auto *e = new QLineEdit(QString::fromStdString(text), this);
        e->setObjectName(QLatin1String(name));
        return e;
    };
    FedtSite = line("edtSite", record.site);
    FedtModel = line("edtModel", record.meterModel);
    FedtSerial = line("edtSerial", record.meterSerial);
    FcbxClass = new QComboBox(this);
    FcbxClass->setObjectName(QStringLiteral("cbxClass"));
    FcbxClass->addItems({QStringLiteral("1"), QStringLiteral("2")});
    FcbxClass->setCurrentIndex(record.meterClass == 1 ? 0 : 1);
    // A new record takes this computer's zone now: the readings' times are its wall clock.
    std::string zone = record.timeZone;
    if (zone.empty()) {
        const int minutes = QDateTime::currentDateTime().offsetFromUtc() / 60;
        zone = QStringLiteral("%1%2:%3")
                   .arg(minutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                   .arg(std::abs(minutes) / 60, 2, 10, QLatin1Char('0'))
                   .arg(std::abs(minutes) % 60, 2, 10, QLatin1Char('0'))
                   .toStdString();
    }
    FedtTimeZone = line("edtTimeZone", zone);
    FedtTimeZone->setPlaceholderText(QStringLiteral("+01:00"));
    form->addRow(text("String.CalibrationSite", "Site"), FedtSite);
    form->addRow(text("String.CalibrationModel", "Meter model"), FedtModel);
    form->addRow(text("String.CalibrationSerial", "Meter serial number"), FedtSerial);
    form->addRow(text("String.CalibrationClass", "Meter class"), FcbxClass);
    form->addRow(text("String.CalibrationTimeZone", "Time zone (UTC offset)"), FedtTimeZone);

    const CalibrationRecord cal = record.calibration.value_or(CalibrationRecord{});
    FedtCalibrator = line("edtCalibrator", cal.calibrator);
    FedtWhen = new QDateTimeEdit(this);
    FedtWhen->setObjectName(QStringLiteral("edtWhen"));
    FedtWhen->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    FedtWhen->setDateTime(cal.dateTime.empty()
                              ? QDateTime::currentDateTime()
                              : QDateTime::fromString(QString::fromStdString(cal.dateTime),
                                                      QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    FedtReference = levelBox(this, "edtReference");
    FedtReference->setValue(cal.referenceDb.value_or(94.0));
    FedtStart = levelBox(this, "edtStartReading");
    FedtStart->setValue(cal.meterReadingDb.value_or(cal.referenceDb.value_or(94.0)));
    FchkEnd = new QCheckBox(text("String.CalibrationEndDone", "Checked after the series"), this);
    FchkEnd->setObjectName(QStringLiteral("chkEnd"));
    FchkEnd->setChecked(bool(cal.endCheckDb));
    FedtEnd = levelBox(this, "edtEndReading");
    FedtEnd->setValue(cal.endCheckDb.value_or(FedtStart->value()));
    FedtEnd->setEnabled(FchkEnd->isChecked());
    FedtOffset = new QDoubleSpinBox(this);
    FedtOffset->setObjectName(QStringLiteral("edtOffset"));
    FedtOffset->setDecimals(1);
    FedtOffset->setSingleStep(0.1);
    FedtOffset->setRange(-kMaxOffsetTenths / 10.0, kMaxOffsetTenths / 10.0);
    FedtOffset->setSuffix(QStringLiteral(" dB"));
    FedtOffset->setValue(cal.offsetDb());
    auto *fromCalibrator =
        new QPushButton(text("String.CalibrationFromCalibrator", "From the calibrator"), this);
    fromCalibrator->setObjectName(QStringLiteral("btnFromCalibrator"));
    auto *offsetRow = new QHBoxLayout;
    offsetRow->addWidget(FedtOffset, 1);
    offsetRow->addWidget(fromCalibrator);
    auto *endRow = new QHBoxLayout;
    endRow->addWidget(FchkEnd);
    endRow->addWidget(FedtEnd, 1);
    form->addRow(text("String.CalibrationCalibrator", "Calibrator"), FedtCalibrator);
    form->addRow(text("String.CalibrationWhen", "Checked at"), FedtWhen);
    form->addRow(text("String.CalibrationReference", "Calibrator level"), FedtReference);
    form->addRow(text("String.CalibrationStart", "Meter reading before the series"), FedtStart);
    form->addRow(text("String.CalibrationEnd", "Meter reading after the series"), endRow);
    form->addRow(text("String.CalibrationOffset", "Offset added to every level"), offsetRow);
    FlblVerdict = new QLabel(this);
    FlblVerdict->setObjectName(QStringLiteral("lblVerdict"));
    FlblVerdict->setWordWrap(true);
    outer->addWidget(FlblVerdict);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    outer->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(fromCalibrator, &QPushButton::clicked, this, [this] {
        if (const auto tenths = offsetFromCalibrator(FedtReference->value(), FedtStart->value()))
            FedtOffset->setValue(*tenths / 10.0);
    });
    connect(FchkEnd, &QCheckBox::toggled, FedtEnd, &QWidget::setEnabled);
    for (QDoubleSpinBox *box : {FedtReference, FedtStart, FedtEnd})
        connect(box, &QDoubleSpinBox::valueChanged, this, [this] { updateVerdict(); });
    connect(FchkEnd, &QCheckBox::toggled, this, [this] { updateVerdict(); });
    updateVerdict();
}

MeasurementSidecar TfrmCalibration::record() const
{
    MeasurementSidecar r = FRecord;
    r.site = FedtSite->text().trimmed().toStdString();
    r.meterModel = FedtModel->text().trimmed().toStdString();
    r.meterSerial = FedtSerial->text().trimmed().toStdString();
    r.meterClass = FcbxClass->currentIndex() == 0 ? 1 : 2;
    const std::string zone = FedtTimeZone->text().trimmed().toStdString();
    r.timeZone = utcOffsetMinutes(zone) ? zone : r.timeZone;
    CalibrationRecord c;
    c.offsetTenths = int(std::lround(FedtOffset->value() * 10.0));
    c.referenceDb = FedtReference->value();
    c.meterReadingDb = FedtStart->value();
    c.calibrator = FedtCalibrator->text().trimmed().toStdString();
    c.dateTime = FedtWhen->dateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    if (FchkEnd->isChecked())
        c.endCheckDb = FedtEnd->value();
    r.calibration = c;
    return r;
}

void TfrmCalibration::updateVerdict()
{
    const MeasurementSidecar r = record();
    const CalibrationCheck check = checkCalibration(*r.calibration);
    QString message;
    switch (check.verdict) {
    case CalibrationVerdict::Valid:
        message = text("String.ReportCalibrationValid",
                       "valid: the checks before and after the series agree within 0.5 dB");
        break;
    case CalibrationVerdict::Drifted:
        message =
            text("String.ReportCalibrationInvalid",
                 "INVALID: the checks before and after the series differ by more than 0.5 dB; the series is "
                 "not to be used");
        break;
    case CalibrationVerdict::NotChecked:
        message = text("String.ReportCalibrationNotChecked",
                       "not checked: no calibrator reading before and after the series");
        break;
    }
    FlblVerdict->setText(message);
    FlblVerdict->setStyleSheet(check.verdict == CalibrationVerdict::Drifted
                                   ? QStringLiteral("color: #c00000; font-weight: bold")
                                   : QString());
}

TfrmMarker::TfrmMarker(const QString &range, const DialogLookup &lookup, QWidget *parent) : QDialog(parent)
{
    auto text = [&](const char *key, const char *english) {
        const QString e = QString::fromUtf8(english);
        return lookup ? lookup(QLatin1String(key), e) : e;
    };
    setObjectName(QStringLiteral("frmMarker"));
    setWindowTitle(text("String.MarkerTitle", "Mark readings"));
    auto *outer = new QVBoxLayout(this);
    outer->addWidget(new QLabel(range, this));
    auto *form = new QFormLayout;
    outer->addLayout(form);
    FedtLabel = new QLineEdit(this);
    FedtLabel->setObjectName(QStringLiteral("edtLabel"));
    FedtReason = new QLineEdit(this);
    FedtReason->setObjectName(QStringLiteral("edtReason"));
    FchkExclude =
        new QCheckBox(text("String.MarkerExclude", "Leave these readings out of the figures"), this);
    FchkExclude->setObjectName(QStringLiteral("chkExclude"));
    form->addRow(text("String.MarkerLabel", "Label"), FedtLabel);
    form->addRow(text("String.MarkerReason", "Reason"), FedtReason);
    form->addRow(FchkExclude);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    outer->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QString TfrmMarker::label() const
{
    return FedtLabel->text().trimmed();
}

QString TfrmMarker::reason() const
{
    return FedtReason->text().trimmed();
}

bool TfrmMarker::exclude() const
{
    return FchkExclude->isChecked();
}
