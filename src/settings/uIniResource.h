#pragma once
#include "core/Outcome.h"
#include "settings/uAbstractResource.h"

#include <QByteArray>
#include <QMap>

// A language store read from an INI language file.
//
// Format: the program's one INI dialect (core/IniFile.h: "[Section]" heads, "key=value"
// lines with the key before the first "=" and blanks around key and value removed; empty
// lines, ";" and "#" comments, lines without "=" or with an empty key carry no text), read
// with the store's own rules on top: names are kept exactly as written (another letter case
// is another section or key), lines before the first head carry no text, a value enclosed in
// a pair of '...' or "..." loses them, values are cut to 2047 characters. The first
// occurrence of a key in a section counts; a section head repeated later adds only the keys
// the section does not have yet. Files over the size rule of INI files (core/InputLimits.h)
// and anything but a regular file are not read.
// Encoding (core/TextEncoding.h): UTF-16 LE/BE or UTF-8 with byte-order mark; without one,
// valid UTF-8 is UTF-8 and anything else Latin-1. Malformed files load what they can.
class TIniResource : public TAbstractResource
{
public:
    // Parses language-file bytes into the store (replacing nothing: call on an empty store).
    void loadFromData(const QByteArray &data);

protected:
    void DoLoad() override;
};

// Parses language-file bytes into sections (the same rules as TIniResource).
QMap<QString, TResourceSection> parseLanguageFile(const QByteArray &data);

// The one store every window and TPublicHelper read their texts from; created on first use,
// lives to the end of the process.
TIniResource *LanguageResource();

// Language name (file name without ".ini", exact case) -> full path of the file, from the
// folder "language" beside the program, in sorted order. Built on first use; files added
// during the run are not seen.
const QMap<QString, QString> &LanguageFiles();

// The current language's name; empty for the built-in English.
const QString &CurrentLanguage();

// Makes Name current when it differs from CurrentLanguage (exactly) and is empty or a key
// of LanguageFiles, and loads its file into LanguageResource (empty: empties the store).
// Returns true when the language changed.
bool SelectLanguage(const QString &Name);

// Start-up, before any window exists: reads "language" of section "Config" from the
// configuration file and selects it when a file of that name exists.
void ReadLanguageChoice();

// Writes CurrentLanguage (or "<English>" when empty) to "language" of section "Config".
// NotWritten comes with the text of a message box: "Unable to write to <full path>" and, on a
// second line, the reason in brackets.
enum class LanguageChoiceStatus { Ok, NotWritten };
Outcome<LanguageChoiceStatus, QString> WriteLanguageChoice();

// Program end: forgets LanguageFiles and clears CurrentLanguage.
void FinalizeLanguage();

// For tests and tools: the folder searched by LanguageFiles (empty: the program's
// "language" folder). Setting it forgets the cached LanguageFiles.
void setLanguageFolder(const QString &folder);
