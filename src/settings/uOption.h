#pragma once
// The user's options: section "Kelvara" (and "RemoteMeter") of the configuration file
// (settings/Configuration.h, which names every key, its type and its default).
//
// TOption is a process-wide singleton with the free policy faNone: every holder takes the
// shared instance with TOption::Create() and gives it back with Free(); the object lives
// until the process ends, and every Free() saves the options to the file (not the final
// release of the singleton registry at program end: nothing is saved at the end itself).
// Setting a property does not save. Used on the GUI thread only.
//
// A configuration file that exists but cannot be read is never written over: Load() reports
// it, every Save() is refused with the reason, so the sections of other owners (language,
// tabs, the maker's details) cannot be lost. A failed save at a release, where no caller can
// report it, goes to the release-failure handler (the main window shows it), except when the
// file could not be read at Load(): that is reported once at start-up (ConfigStartupProblem).
//
// Colours are 0x00BBGGRR (red in the lowest byte). Values are not range-checked here: the
// configuration dialog applies its own rules before it stores new ones.

#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "core/uSingletonObject.h"

class TOption : public TSingleton<TOption>
{
public:
    static TFreeAction DefaultFreeAction() { return faNone; }
    static bool AcceptsFreeAction() { return false; }

    // Reads section "Kelvara" into the fields, each key's current field value serving as
    // its default. A missing file leaves every field as it is. False only when the file
    // exists but cannot be read.
    bool Load();
    // Writes the keys of section "Kelvara" in one atomic replacement of the file
    // (created when missing; other sections and lines kept). False when the file cannot be
    // written; LastError() then holds "Unable to write to <full path>".
    bool Save();
    // After a failed Save(): "Unable to write to <full path>"; empty after a successful one.
    const QString &LastError() const { return FLastError; }
    // Why the last Save() failed (English, e.g. "the file is read-only"); empty after success.
    const QString &LastReason() const { return FLastReason; }
    // LastError() and LastReason() as one text for a message box.
    QString LastErrorMessage() const;

    // Called with LastErrorMessage() when the save of a holder's release fails. One handler
    // for the process (the main window); an empty function removes it.
    static void SetReleaseSaveFailedHandler(std::function<void(const QString &)> Handler);

    QString CompanyName() const { return FCompanyName; }
    void SetCompanyName(const QString &Value) { FCompanyName = Value; }
    // 0 = 30-130 dB, 1 = 30-80, 2 = 50-100, 3 = 60-110, 4 = 80-130 (any integer is kept).
    std::int32_t MeasurementRange() const { return FMeasurementRange; }
    void SetMeasurementRange(std::int32_t Value) { FMeasurementRange = Value; }
    // Time weighting: true = Fast, false = Slow.
    bool SampleSpeed() const { return FSampleSpeed; }
    void SetSampleSpeed(bool Value) { FSampleSpeed = Value; }
    // Frequency weighting: true = A, false = C.
    bool Weight() const { return FWeight; }
    void SetWeight(bool Value) { FWeight = Value; }
    bool MAXWorkMode() const { return FMAXWorkMode; }
    void SetMAXWorkMode(bool Value) { FMAXWorkMode = Value; }
    bool SyncSystemTime() const { return FSyncSystemTime; }
    void SetSyncSystemTime(bool Value) { FSyncSystemTime = Value; }
    // Alarm thresholds in whole dB.
    std::int32_t LowdBAlarm() const { return FLowdBAlarm; }
    void SetLowdBAlarm(std::int32_t Value) { FLowdBAlarm = Value; }
    std::int32_t HighdBAlarm() const { return FHighdBAlarm; }
    void SetHighdBAlarm(std::int32_t Value) { FHighdBAlarm = Value; }
    bool AlarmSound() const { return FAlarmSound; }
    void SetAlarmSound(bool Value) { FAlarmSound = Value; }
    // Table text colours, 0x00BBGGRR.
    std::uint32_t LowdBColor() const { return FLowdBColor; }
    void SetLowdBColor(std::uint32_t Value) { FLowdBColor = Value; }
    std::uint32_t HighdBColor() const { return FHighdBColor; }
    void SetHighdBColor(std::uint32_t Value) { FHighdBColor = Value; }
    // Data view chart: bottom axis of date and time instead of the record index. Key
    // "ChartTimeAxis", written once it was set or read (files without it stay as they were).
    bool ChartTimeAxis() const { return FChartTimeAxis; }
    void SetChartTimeAxis(bool Value)
    {
        FChartTimeAxis = Value;
        FChartTimeAxisKnown = true;
    }

    // Data view analysis: the event threshold in dB and the hours at which day, evening and night
    // begin ("7,19,23"; the window checks the text). Keys "EventThreshold" and "DayPeriods",
    // written once set or read. A threshold in the file that is not a finite number reads as 85.
    double EventThreshold() const { return FEventThreshold; }
    void SetEventThreshold(double Value)
    {
        FEventThreshold = Value;
        FAnalysisKnown = true;
    }
    QString DayPeriods() const { return FDayPeriods; }
    void SetDayPeriods(const QString &Value)
    {
        FDayPeriods = Value;
        FAnalysisKnown = true;
    }

    // The remote meter last watched in the live window: the MQTT broker as "HOST[:PORT]", the
    // topic prefix and the meter's name. Kept in a section of their own, "RemoteMeter", which
    // is written only once one of them is set (a file without them stays as it was).
    QString RemoteBroker() const { return FRemoteBroker; }
    void SetRemoteBroker(const QString &Value) { FRemoteBroker = Value; }
    QString RemoteTopic() const { return FRemoteTopic; }
    void SetRemoteTopic(const QString &Value) { FRemoteTopic = Value; }
    QString RemoteName() const { return FRemoteName; }
    void SetRemoteName(const QString &Value) { FRemoteName = Value; }

protected:
    friend class ::TSingletonObject;
    TOption() = default;

    // Sets the defaults, then loads the file.
    void InitSingleton() override;
    // Every release saves (the instance itself stays).
    void Destroy() override;

private:
    QString FCompanyName;
    std::int32_t FMeasurementRange = 0;
    bool FSampleSpeed = false;
    bool FWeight = true;
    bool FMAXWorkMode = false;
    bool FSyncSystemTime = false;
    std::int32_t FLowdBAlarm = 30;
    std::int32_t FHighdBAlarm = 45;
    bool FAlarmSound = true;
    std::uint32_t FLowdBColor = 32768;
    std::uint32_t FHighdBColor = 255;
    QString FRemoteBroker;
    QString FRemoteTopic;
    QString FRemoteName;
    bool FRemoteInFile = false; // the file has the section: clearing the values must reach it
    bool FChartTimeAxis = false;
    bool FChartTimeAxisKnown = false;
    double FEventThreshold = 85.0;
    QString FDayPeriods;
    bool FAnalysisKnown = false;
    QString FLastError;
    QString FLastReason;
    QString FLoadProblem; // why the file could not be read at Load(); empty when it could
};
