#include "settings/uOption.h"

#include "settings/Configuration.h"
#include "settings/SystemTexts.h"

#include <cmath>
#include <utility>

namespace {

std::function<void(const QString &)> &releaseSaveFailedHandler()
{
    static std::function<void(const QString &)> handler;
    return handler;
}

double thresholdFromText(const QString &text, double fallback)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? v : fallback;
}

} // namespace

void TOption::InitSingleton()
{
    TSingleton<TOption>::InitSingleton();
    FCompanyName = QString::fromUtf8(ConfigKey::CompanyName.Default);
    FMeasurementRange = ConfigKey::MeasurementRange.Default;
    FSampleSpeed = ConfigKey::SampleSpeed.Default;
    FWeight = ConfigKey::Weight.Default;
    FMAXWorkMode = ConfigKey::MAXWorkMode.Default;
    FSyncSystemTime = ConfigKey::SyncSystemTime.Default;
    FLowdBAlarm = ConfigKey::LowdBAlarm.Default;
    FHighdBAlarm = ConfigKey::HighdBAlarm.Default;
    FAlarmSound = ConfigKey::AlarmSound.Default;
    FLowdBColor = ConfigKey::LowdBColor.Default;
    FHighdBColor = ConfigKey::HighdBColor.Default;
    FRemoteBroker.clear();
    FRemoteTopic.clear();
    FRemoteName.clear();
    FRemoteInFile = false;
    FChartTimeAxis = ConfigKey::ChartTimeAxis.Default;
    FChartTimeAxisKnown = false;
    FEventThreshold = thresholdFromText(QString::fromUtf8(ConfigKey::EventThreshold.Default), 85.0);
    FDayPeriods = QString::fromUtf8(ConfigKey::DayPeriods.Default);
    FAnalysisKnown = false;
    Load();
}

void TOption::SetReleaseSaveFailedHandler(std::function<void(const QString &)> Handler)
{
    releaseSaveFailedHandler() = std::move(Handler);
}

QString TOption::LastErrorMessage() const
{
    if (FLastReason.isEmpty())
        return LocalWriteFailure(FLastError);
    return LocalWriteFailure(FLastError) + QStringLiteral("\n(") + LocalReason(FLastReason) +
           QStringLiteral(")");
}

void TOption::Destroy()
{
    // Every holder's release writes the options, except the registry's own release at
    // program end (the options were written by every holder already). A failure goes to the
    // handler: the holder being destroyed cannot show it. A file that could not be read when
    // the options were loaded was reported at start-up: its refused saves are not shown again
    // at every release.
    if (!TSingletonObjectList::ForceFree() && !Save() && FLoadProblem.isEmpty() && releaseSaveFailedHandler())
        releaseSaveFailedHandler()(LastErrorMessage());
    TSingleton<TOption>::Destroy();
}

bool TOption::Load()
{
    const TConfiguration config = TConfiguration::Read();
    FLoadProblem = config.Problem();
    if (!config.Exists())
        return true;
    if (!FLoadProblem.isEmpty())
        return false; // the defaults stand; saves are refused (see TIniFile)
    namespace K = ConfigKey;
    FCompanyName = config.Value(K::CompanyName, FCompanyName);
    FMeasurementRange = config.Value(K::MeasurementRange, FMeasurementRange);
    FSampleSpeed = config.Value(K::SampleSpeed, FSampleSpeed);
    FWeight = config.Value(K::Weight, FWeight);
    FMAXWorkMode = config.Value(K::MAXWorkMode, FMAXWorkMode);
    FSyncSystemTime = config.Value(K::SyncSystemTime, FSyncSystemTime);
    FLowdBAlarm = config.Value(K::LowdBAlarm, FLowdBAlarm);
    FHighdBAlarm = config.Value(K::HighdBAlarm, FHighdBAlarm);
    FAlarmSound = config.Value(K::AlarmSound, FAlarmSound);
    FLowdBColor = config.Value(K::LowdBColor, FLowdBColor);
    FHighdBColor = config.Value(K::HighdBColor, FHighdBColor);
    FRemoteInFile = config.HasSection(K::RemoteMeterSection);
    FRemoteBroker = config.Value(K::RemoteBroker, FRemoteBroker);
    FRemoteTopic = config.Value(K::RemoteTopic, FRemoteTopic);
    FRemoteName = config.Value(K::RemoteName, FRemoteName);
    if (config.Has(K::ChartTimeAxis)) {
        FChartTimeAxis = config.Value(K::ChartTimeAxis, FChartTimeAxis);
        FChartTimeAxisKnown = true;
    }
    if (config.Has(K::EventThreshold) || config.Has(K::DayPeriods)) {
        FEventThreshold = thresholdFromText(config.Value(K::EventThreshold), FEventThreshold);
        FDayPeriods = config.Value(K::DayPeriods, FDayPeriods);
        FAnalysisKnown = true;
    }
    return true;
}

bool TOption::Save()
{
    namespace K = ConfigKey;
    TConfigWrite write;
    write.Set(K::CompanyName, FCompanyName)
        .Set(K::MeasurementRange, FMeasurementRange)
        .Set(K::SampleSpeed, FSampleSpeed)
        .Set(K::Weight, FWeight)
        .Set(K::MAXWorkMode, FMAXWorkMode)
        .Set(K::SyncSystemTime, FSyncSystemTime)
        .Set(K::LowdBAlarm, FLowdBAlarm)
        .Set(K::HighdBAlarm, FHighdBAlarm)
        .Set(K::AlarmSound, FAlarmSound)
        .Set(K::LowdBColor, FLowdBColor)
        .Set(K::HighdBColor, FHighdBColor);
    if (FChartTimeAxisKnown)
        write.Set(K::ChartTimeAxis, FChartTimeAxis);
    if (FAnalysisKnown)
        write.Set(K::EventThreshold, QString::number(FEventThreshold, 'g', 10))
            .Set(K::DayPeriods, FDayPeriods);
    const bool remote =
        FRemoteInFile || !FRemoteBroker.isEmpty() || !FRemoteTopic.isEmpty() || !FRemoteName.isEmpty();
    if (remote)
        write.Set(K::RemoteBroker, FRemoteBroker)
            .Set(K::RemoteTopic, FRemoteTopic)
            .Set(K::RemoteName, FRemoteName);
    if (!write.Commit()) {
        FLastError = write.Error();
        FLastReason = write.Reason();
        return false;
    }
    FRemoteInFile = FRemoteInFile || remote;
    FLastError.clear();
    FLastReason.clear();
    return true;
}
