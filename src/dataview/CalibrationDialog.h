#pragma once
// The calibration dialog of a measurement: where and with what it was measured (site, meter,
// class, time zone), the calibrator check before the series that sets the offset, and the check
// after it that decides whether the series is valid (core/Calibration.h). The live window and
// the data view open it for their readings. GUI thread.

#include "core/MeasurementSidecar.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;

// Texts through lookup(key, English) (the window's language).
using DialogLookup = std::function<QString(const QString &key, const QString &englishDefault)>;

class TfrmCalibration : public QDialog
{
    Q_OBJECT
public:
    TfrmCalibration(const MeasurementSidecar &record, const DialogLookup &lookup, QWidget *parent = nullptr);

    // The record as edited: the fields of the dialog over the record it was opened with
    // (markers and the exposure plan stay as they were).
    MeasurementSidecar record() const;

    // The widgets, for tests that fill the dialog as a user would.
    QLineEdit *site() const { return FedtSite; }
    QDoubleSpinBox *offset() const { return FedtOffset; }
    QDoubleSpinBox *reference() const { return FedtReference; }
    QDoubleSpinBox *startReading() const { return FedtStart; }
    QDoubleSpinBox *endReading() const { return FedtEnd; }
    QCheckBox *endChecked() const { return FchkEnd; }
    QLabel *verdict() const { return FlblVerdict; }

private:
    void updateVerdict();
    QString text(const char *key, const char *english) const;

    MeasurementSidecar FRecord;
    DialogLookup FLookup;
    QLineEdit *FedtSite = nullptr;
    QLineEdit *FedtModel = nullptr;
    QLineEdit *FedtSerial = nullptr;
    QComboBox *FcbxClass = nullptr;
    QLineEdit *FedtTimeZone = nullptr;
    QLineEdit *FedtCalibrator = nullptr;
    QDateTimeEdit *FedtWhen = nullptr;
    QDoubleSpinBox *FedtReference = nullptr;
    QDoubleSpinBox *FedtStart = nullptr;
    QCheckBox *FchkEnd = nullptr;
    QDoubleSpinBox *FedtEnd = nullptr;
    QDoubleSpinBox *FedtOffset = nullptr;
    QLabel *FlblVerdict = nullptr;
};

// A marker over a stretch of readings: label, reason and whether it excludes them.
class TfrmMarker : public QDialog
{
    Q_OBJECT
public:
    TfrmMarker(const QString &range, const DialogLookup &lookup, QWidget *parent = nullptr);
    QString label() const;
    QString reason() const;
    bool exclude() const;

    QLineEdit *labelEdit() const { return FedtLabel; }
    QLineEdit *reasonEdit() const { return FedtReason; }
    QCheckBox *excludeBox() const { return FchkExclude; }

private:
    QLineEdit *FedtLabel = nullptr;
    QLineEdit *FedtReason = nullptr;
    QCheckBox *FchkExclude = nullptr;
};
