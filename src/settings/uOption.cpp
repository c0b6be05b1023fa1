#include "settings/uOption.h"

#include "core/FileUtils.h"
#include "core/IniFile.h"
#include "settings/BuildFlavour.h"
#include "settings/UserConfig.h"

#include <QFileInfo>

#include <string>
#include <utility>
#include <vector>

namespace {

const std::string kSection = "Kelvara";
const std::string kRemoteSection = "RemoteMeter";

QString &configFileOverride()
{
    static QString path;
    return path;
}

std::function<void(const QString &)> &releaseSaveFailedHandler()
{
    static std::function<void(const QString &)> handler;
    return handler;
}

std::string toUtf8(const QString &s)
{
    return s.toUtf8().toStdString();
}

} // namespace

QString TOption::ConfigFileName()
{
    if (!configFileOverride().isEmpty())
        return configFileOverride();
    // Beside the program when it may write there, else the user's own copy (UserConfig.h).
    return ResolveConfigFile(buildFlavour().configFileName);
}

void TOption::SetConfigFileName(const QString &Path)
{
    configFileOverride() = Path;
}

void TOption::InitSingleton()
{
    TSingleton<TOption>::InitSingleton();
    FCompanyName.clear();
    FMeasurementRange = 0;
    FSampleSpeed = false;
    FWeight = true;
    FMAXWorkMode = false;
    FSyncSystemTime = false;
    FLowdBAlarm = 30;
    FHighdBAlarm = 45;
    FAlarmSound = true;
    FLowdBColor = 32768;
    FHighdBColor = 255;
    FRemoteBroker.clear();
    FRemoteTopic.clear();
    FRemoteName.clear();
    FRemoteInFile = false;
    FChartTimeAxis = false;
    FChartTimeAxisKnown = false;
    Load();
}

void TOption::SetReleaseSaveFailedHandler(std::function<void(const QString &)> Handler)
{
    releaseSaveFailedHandler() = std::move(Handler);
}

QString TOption::LastErrorMessage() const
{
    if (FLastReason.isEmpty())
        return FLastError;
    return FLastError + QStringLiteral("\n(") + FLastReason + QStringLiteral(")");
}

void TOption::Destroy()
{
    // Every holder's release writes the options, except the registry's own release at
    // program end (the options were written by every holder already). A failure goes to the
    // handler: the holder being destroyed cannot show it.
    if (!TSingletonObjectList::ForceFree() && !Save() && releaseSaveFailedHandler())
        releaseSaveFailedHandler()(LastErrorMessage());
    TSingleton<TOption>::Destroy();
}

bool TOption::Load()
{
    const QString path = ConfigFileName();
    const QFileInfo info(path);
    if (!info.exists())
        return true;
    const TIniFile ini(toUtf8(path));
    if (ini.Unreadable())
        return false; // the defaults stand; saves are refused (see TIniFile)
    FCompanyName = QString::fromStdString(ini.ReadString(kSection, "CompanyName", toUtf8(FCompanyName)));
    FMeasurementRange = ini.ReadInteger(kSection, "MeasurementRange", FMeasurementRange);
    FSampleSpeed = ini.ReadBool(kSection, "SampleSpeed", FSampleSpeed);
    FWeight = ini.ReadBool(kSection, "Weight", FWeight);
    FMAXWorkMode = ini.ReadBool(kSection, "MAXWorkMode", FMAXWorkMode);
    FSyncSystemTime = ini.ReadBool(kSection, "SyncSystemTime", FSyncSystemTime);
    FLowdBAlarm = ini.ReadInteger(kSection, "LowdBAlarm", FLowdBAlarm);
    FHighdBAlarm = ini.ReadInteger(kSection, "HighdBAlarm", FHighdBAlarm);
    FAlarmSound = ini.ReadBool(kSection, "AlarmSound", FAlarmSound);
    // Colours travel as 32-bit integers; "$FFFFFFFF" and -1 are the same colour value.
    FLowdBColor =
        static_cast<std::uint32_t>(ini.ReadInteger(kSection, "LowdBColor", static_cast<int>(FLowdBColor)));
    FHighdBColor =
        static_cast<std::uint32_t>(ini.ReadInteger(kSection, "HighdBColor", static_cast<int>(FHighdBColor)));
    FRemoteInFile = ini.SectionExists(kRemoteSection);
    FRemoteBroker = QString::fromStdString(ini.ReadString(kRemoteSection, "Broker", toUtf8(FRemoteBroker)));
    FRemoteTopic = QString::fromStdString(ini.ReadString(kRemoteSection, "Topic", toUtf8(FRemoteTopic)));
    FRemoteName = QString::fromStdString(ini.ReadString(kRemoteSection, "Name", toUtf8(FRemoteName)));
    if (ini.ValueExists(kSection, "ChartTimeAxis")) {
        FChartTimeAxis = ini.ReadBool(kSection, "ChartTimeAxis", FChartTimeAxis);
        FChartTimeAxisKnown = true;
    }
    return true;
}

bool TOption::Save()
{
    auto number = [](std::int64_t v) { return std::to_string(v); };
    auto flag = [](bool v) { return std::string(v ? "1" : "0"); };
    std::vector<std::pair<std::string, std::string>> values = {
        {"CompanyName", toUtf8(FCompanyName)},
        {"MeasurementRange", number(FMeasurementRange)},
        {"SampleSpeed", flag(FSampleSpeed)},
        {"Weight", flag(FWeight)},
        {"MAXWorkMode", flag(FMAXWorkMode)},
        {"SyncSystemTime", flag(FSyncSystemTime)},
        {"LowdBAlarm", number(FLowdBAlarm)},
        {"HighdBAlarm", number(FHighdBAlarm)},
        {"AlarmSound", flag(FAlarmSound)},
        {"LowdBColor", number(static_cast<std::int32_t>(FLowdBColor))},
        {"HighdBColor", number(static_cast<std::int32_t>(FHighdBColor))},
    };
    if (FChartTimeAxisKnown)
        values.emplace_back("ChartTimeAxis", flag(FChartTimeAxis));
    TIniFile ini(toUtf8(ConfigFileName()));
    if (!ini.WriteStrings(kSection, values)) {
        FLastError = QString::fromStdString(ini.LastError());
        FLastReason = QString::fromStdString(ini.LastReason());
        return false;
    }
    if (FRemoteInFile || !FRemoteBroker.isEmpty() || !FRemoteTopic.isEmpty() || !FRemoteName.isEmpty()) {
        const std::vector<std::pair<std::string, std::string>> remote = {
            {"Broker", toUtf8(FRemoteBroker)},
            {"Topic", toUtf8(FRemoteTopic)},
            {"Name", toUtf8(FRemoteName)},
        };
        if (!ini.WriteStrings(kRemoteSection, remote)) {
            FLastError = QString::fromStdString(ini.LastError());
            return false;
        }
        FRemoteInFile = true;
    }
    FLastError.clear();
    FLastReason.clear();
    return true;
}
