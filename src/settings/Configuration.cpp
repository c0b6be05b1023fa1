#include "settings/Configuration.h"

#include "settings/BuildFlavour.h"
#include "settings/SystemTexts.h"
#include "settings/UserConfig.h"

#include <QFileInfo>

namespace {

QString &fileOverride()
{
    static QString path;
    return path;
}

std::string utf8(const QString &s)
{
    return s.toUtf8().toStdString();
}

} // namespace

QString TConfiguration::FilePath()
{
    if (!fileOverride().isEmpty())
        return fileOverride();
    // Beside the program when it may write there, else the user's own copy (UserConfig.h).
    return ResolveConfigFile(buildFlavour().configFileName);
}

void TConfiguration::SetFileOverride(const QString &Path)
{
    fileOverride() = Path;
}

TConfiguration TConfiguration::Read()
{
    TConfiguration config;
    config.FPath = FilePath();
    const Outcome<InputReadStatus> read = TIniFile(utf8(config.FPath)).Document(config.FDocument);
    const bool unreadable = !read && read.status != InputReadStatus::NotFound;
    config.FProblem = unreadable ? QString::fromStdString(read.reason) : QString();
    config.FExists = unreadable || QFileInfo::exists(config.FPath);
    return config;
}

QString TConfiguration::Value(const TConfigString &Key) const
{
    return Value(Key, QString::fromUtf8(Key.Default));
}

QString TConfiguration::Value(const TConfigString &Key, const QString &Fallback) const
{
    const std::string *value = FDocument.Find(Key.Section, Key.Name);
    return value ? QString::fromStdString(*value) : Fallback;
}

int TConfiguration::Value(const TConfigInteger &Key, int Fallback) const
{
    const std::string *value = FDocument.Find(Key.Section, Key.Name);
    int result = Fallback;
    if (value && TIniFile::ParseInteger(*value, result))
        return result;
    return Fallback;
}

bool TConfiguration::Value(const TConfigBool &Key, bool Fallback) const
{
    return Value(TConfigInteger{Key.Section, Key.Name, Fallback ? 1 : 0}) != 0;
}

std::uint32_t TConfiguration::Value(const TConfigColour &Key, std::uint32_t Fallback) const
{
    // Colours travel as 32-bit integers; "$FFFFFFFF" and -1 are the same colour value.
    return static_cast<std::uint32_t>(
        Value(TConfigInteger{Key.Section, Key.Name, static_cast<int>(Fallback)}));
}

bool TConfiguration::HasSection(const char *Section) const
{
    return FDocument.SectionExists(Section);
}

TConfigWrite &TConfigWrite::Set(const TConfigString &Key, const QString &Value)
{
    FItems.push_back({Key.Section, Key.Name, utf8(Value)});
    return *this;
}

TConfigWrite &TConfigWrite::Set(const TConfigInteger &Key, int Value)
{
    FItems.push_back({Key.Section, Key.Name, std::to_string(Value)});
    return *this;
}

TConfigWrite &TConfigWrite::Set(const TConfigBool &Key, bool Value)
{
    FItems.push_back({Key.Section, Key.Name, Value ? "1" : "0"});
    return *this;
}

TConfigWrite &TConfigWrite::Set(const TConfigColour &Key, std::uint32_t Value)
{
    // Written as the signed 32-bit number the reader takes back unchanged.
    FItems.push_back({Key.Section, Key.Name, std::to_string(static_cast<std::int32_t>(Value))});
    return *this;
}

bool TConfigWrite::Commit()
{
    return CommitTo(TConfiguration::FilePath());
}

bool TConfigWrite::CommitTo(const QString &Path)
{
    std::vector<TIniFile::Value> values;
    values.reserve(FItems.size());
    for (const Item &item : FItems)
        values.push_back({item.Section, item.Name, item.Text});
    TIniFile ini(utf8(Path));
    if (ini.WriteValues(values)) {
        FError.clear();
        FReason.clear();
        return true;
    }
    FError = QString::fromStdString(ini.LastError());
    FReason = QString::fromStdString(ini.LastReason());
    return false;
}

QString TConfigWrite::Message() const
{
    if (FReason.isEmpty())
        return LocalWriteFailure(FError);
    return LocalWriteFailure(FError) + QStringLiteral("\n(") + LocalReason(FReason) + QStringLiteral(")");
}

bool WriteDefaultConfiguration(const QString &Path)
{
    namespace K = ConfigKey;
    TConfigWrite write;
    write.Set(K::CompanyName, QString::fromUtf8(K::CompanyName.Default))
        .Set(K::MeasurementRange, K::MeasurementRange.Default)
        .Set(K::SampleSpeed, K::SampleSpeed.Default)
        .Set(K::Weight, K::Weight.Default)
        .Set(K::MAXWorkMode, K::MAXWorkMode.Default)
        .Set(K::SyncSystemTime, K::SyncSystemTime.Default)
        .Set(K::LowdBAlarm, K::LowdBAlarm.Default)
        .Set(K::HighdBAlarm, K::HighdBAlarm.Default)
        .Set(K::AlarmSound, K::AlarmSound.Default)
        .Set(K::LowdBColor, K::LowdBColor.Default)
        .Set(K::HighdBColor, K::HighdBColor.Default);
    return write.CommitTo(Path);
}

QString ConfigStartupProblem(const QString &format)
{
    const TConfiguration config = TConfiguration::Read();
    if (config.Problem().isEmpty())
        return QString();
    QString text = format.isEmpty() ? QString::fromUtf8(ConfigStartupProblemDefault) : format;
    // Filled in one pass, so that a path or reason holding "%s" is not taken for a placeholder.
    const QString values[] = {QFileInfo(config.Path()).absoluteFilePath(), config.Problem()};
    QString out;
    qsizetype from = 0;
    for (const QString &value : values) {
        const qsizetype at = text.indexOf(QLatin1String("%s"), from);
        if (at < 0)
            break;
        out += QStringView(text).mid(from, at - from);
        out += value;
        from = at + 2;
    }
    out += QStringView(text).mid(from);
    return out;
}
