#pragma once
// The configuration file ("Config.ini", "general.ini" in the earlier build): where it is, every
// section and key it holds with its type and default, and the one way to read and write them.
// Nothing else names a section or key of the file.
//
// Sections and their owners:
// - "Kelvara": the user's options (TOption, settings/uOption.h), read when the options object
//   is created and written on every save.
// - "RemoteMeter": the remote meter last watched in the live window (also TOption); written
//   only once one of its values was set.
// - "Config": the user-interface language (written when the user picks one; "<English>" for
//   an explicit choice of the built-in English, missing when the user never chose) and the
//   module tabs (set by editing the file; the program never writes them).
// - "Company": the maker's details shipped with the installation; only ever read.
//
// Where it is (TConfiguration::FilePath): beside the program when the program may write there,
// otherwise in the user's own configuration folder (settings/UserConfig.h), which is created
// and seeded on first use. Tests point every reader and writer at another file with the one
// override, SetFileOverride.
//
// The file format is core/IniFile.h: names are matched without regard to case, integers are
// decimal or hexadecimal after "0x" or "$", Booleans are integers written "1"/"0", colours are
// integers 0x00BBGGRR. A missing file, section or key, or a value that is not a number where
// one is expected, gives the default.
//
// A file that exists but cannot be read (no permission, a folder or FIFO where the file should
// be, larger than the size rule of INI files) gives every default, is never written over, and
// is reported once at start-up (StartupProblem). GUI thread only.

#include "core/IniFile.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

struct TConfigString
{
    const char *Section;
    const char *Name;
    const char *Default;
};
struct TConfigInteger
{
    const char *Section;
    const char *Name;
    int Default;
};
struct TConfigBool
{
    const char *Section;
    const char *Name;
    bool Default;
};
struct TConfigColour // 0x00BBGGRR, red in the lowest byte
{
    const char *Section;
    const char *Name;
    std::uint32_t Default;
};

// Every key of the configuration file.
namespace ConfigKey {
// Section "Kelvara": the options. The first eleven are written on every save, in this order.
inline constexpr TConfigString CompanyName{"Kelvara", "CompanyName", ""};
// 0 = 30-130 dB, 1 = 30-80, 2 = 50-100, 3 = 60-110, 4 = 80-130 (any integer is kept).
inline constexpr TConfigInteger MeasurementRange{"Kelvara", "MeasurementRange", 0};
inline constexpr TConfigBool SampleSpeed{"Kelvara", "SampleSpeed", false}; // true: Fast
inline constexpr TConfigBool Weight{"Kelvara", "Weight", true};            // true: A weighting
inline constexpr TConfigBool MAXWorkMode{"Kelvara", "MAXWorkMode", false};
inline constexpr TConfigBool SyncSystemTime{"Kelvara", "SyncSystemTime", false};
inline constexpr TConfigInteger LowdBAlarm{"Kelvara", "LowdBAlarm", 30};   // whole dB
inline constexpr TConfigInteger HighdBAlarm{"Kelvara", "HighdBAlarm", 45}; // whole dB
inline constexpr TConfigBool AlarmSound{"Kelvara", "AlarmSound", true};
inline constexpr TConfigColour LowdBColor{"Kelvara", "LowdBColor", 32768}; // green
inline constexpr TConfigColour HighdBColor{"Kelvara", "HighdBColor", 255}; // red
// Data view chart: a date and time axis instead of the record index. Written once set or read.
inline constexpr TConfigBool ChartTimeAxis{"Kelvara", "ChartTimeAxis", false};
// Data view analysis: the level (dB, a decimal number with '.') at or above which readings make an
// event, and the hours at which day, evening and night begin ("7,19,23"). Written once set or read.
inline constexpr TConfigString EventThreshold{"Kelvara", "EventThreshold", "85"};
inline constexpr TConfigString DayPeriods{"Kelvara", "DayPeriods", "7,19,23"};

// Section "RemoteMeter": the MQTT broker as "HOST[:PORT]", the topic prefix, the meter's name.
inline constexpr const char *RemoteMeterSection = "RemoteMeter";
inline constexpr TConfigString RemoteBroker{"RemoteMeter", "Broker", ""};
inline constexpr TConfigString RemoteTopic{"RemoteMeter", "Topic", ""};
inline constexpr TConfigString RemoteName{"RemoteMeter", "Name", ""};

// Section "Config": the language's name (a language file without ".ini"), and the module tabs:
// shown or not, and where (0 top, 1 left, 2 right, anything else bottom).
inline constexpr TConfigString Language{"Config", "language", ""};
inline constexpr TConfigBool ShowTabSheet{"Config", "ShowTabSheet", true};
inline constexpr TConfigInteger TabSheetPos{"Config", "TabSheetPos", 3};

// Section "Company": the maker's details, never written by the program.
inline constexpr TConfigString MakerCompanyName{"Company", "CompanyName", ""};
inline constexpr TConfigString MakerWebSite{"Company", "WebSite", ""};
inline constexpr TConfigString MakerEMail{"Company", "EMail", ""};
} // namespace ConfigKey

// The configuration file as read at one moment. Reading is cheap to repeat: each Read() takes
// the file's current text, so other programs' and other windows' writes are seen.
class TConfiguration
{
public:
    // Full path of the configuration file of this run (see above).
    static QString FilePath();
    // For tests and tools only: every later read and write goes to Path; empty restores the
    // real file. Objects that already read the file keep what they read.
    static void SetFileOverride(const QString &Path);

    static TConfiguration Read();

    // A file stands at the path (readable or not).
    bool Exists() const { return FExists; }
    // Why the file cannot be read ("it is a folder", "Permission denied"); empty when it can be
    // read or does not exist. Every value then reads as its default.
    const QString &Problem() const { return FProblem; }
    const QString &Path() const { return FPath; }

    // The value, or the key's default (or Fallback) when the key is missing or unusable.
    QString Value(const TConfigString &Key) const;
    QString Value(const TConfigString &Key, const QString &Fallback) const;
    int Value(const TConfigInteger &Key) const { return Value(Key, Key.Default); }
    int Value(const TConfigInteger &Key, int Fallback) const;
    bool Value(const TConfigBool &Key) const { return Value(Key, Key.Default); }
    bool Value(const TConfigBool &Key, bool Fallback) const;
    std::uint32_t Value(const TConfigColour &Key) const { return Value(Key, Key.Default); }
    std::uint32_t Value(const TConfigColour &Key, std::uint32_t Fallback) const;

    // The key is in the file (even with an empty value).
    template <typename Key> bool Has(const Key &K) const { return has(K.Section, K.Name); }
    bool HasSection(const char *Section) const;

private:
    TConfiguration() = default;
    bool has(const char *Section, const char *Name) const { return FDocument.Find(Section, Name) != nullptr; }

    QString FPath;
    QString FProblem;
    bool FExists = false;
    IniDocument FDocument;
};

// Values written together in one atomic replacement of the file: all of them or none. A file
// that cannot be read is never written over (the write fails with the reason).
class TConfigWrite
{
public:
    TConfigWrite &Set(const TConfigString &Key, const QString &Value);
    TConfigWrite &Set(const TConfigInteger &Key, int Value);
    TConfigWrite &Set(const TConfigBool &Key, bool Value);
    TConfigWrite &Set(const TConfigColour &Key, std::uint32_t Value);

    // Writes the values to the configuration file; false on failure, Error() and Reason()
    // then say why.
    bool Commit();
    // The same, to another file (the seed of a new configuration file).
    bool CommitTo(const QString &Path);
    // "Unable to write to <full path>" after a failed Commit().
    const QString &Error() const { return FError; }
    // Why (English, "the file is read-only"); empty after success.
    const QString &Reason() const { return FReason; }
    // Error() and, on a second line, the reason in brackets: the text of a message box.
    QString Message() const;

private:
    struct Item
    {
        std::string Section, Name, Text;
    };
    std::vector<Item> FItems;
    QString FError;
    QString FReason;
};

// Creates the file Path holding the options' defaults (section "Kelvara"): the seed of a new
// per-user configuration file when no shipped one exists. False when it cannot be written.
bool WriteDefaultConfiguration(const QString &Path);

// Start-up: the message to show once when the configuration file cannot be read ("The settings
// file <path> cannot be read (<reason>). ..."); empty when it can be read or does not exist.
// `format` is the message in the user's language with "%s" for the path and then the reason
// (the windows take it from the language file); empty: the English default below.
inline constexpr const char *ConfigStartupProblemDefault =
    "The settings file %s cannot be read (%s).\n"
    "The program runs on its default settings and does not write over that file.";
QString ConfigStartupProblem(const QString &format = QString());
