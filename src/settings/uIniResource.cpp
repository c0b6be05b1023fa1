#include "settings/uIniResource.h"

#include "core/DataFiles.h"
#include "core/FileUtils.h"
#include "core/IniFile.h"
#include "core/InputLimits.h"
#include "core/TextEncoding.h"
#include "settings/Configuration.h"
#include "settings/QtTranslations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>
#include <string>

namespace {

// Longest value a language file can carry (the profile reader's buffer is 2048 characters
// with the terminator).
constexpr qsizetype kMaxValueLength = 2047;

QString unquote(const QString &value)
{
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == u'"' || first == u'\'') && value.back() == first)
            return value.mid(1, value.size() - 2);
    }
    return value;
}

QString limitLength(QString value)
{
    if (value.size() > kMaxValueLength) {
        qsizetype cut = kMaxValueLength;
        // Never leave half of a surrogate pair behind.
        if (value.at(cut - 1).isHighSurrogate())
            --cut;
        value.truncate(cut);
    }
    return value;
}

struct LanguageState
{
    std::optional<QMap<QString, QString>> files;
    QString current;
    QString folderOverride;
};

LanguageState &state()
{
    static LanguageState s;
    return s;
}

} // namespace

QMap<QString, TResourceSection> parseLanguageFile(const QByteArray &data)
{
    // The one INI reader of the program (core/IniFile.h) finds the heads and key lines; the
    // store keeps names exactly as written, the first occurrence of a key in a section,
    // values without a pair of enclosing quotes and cut to their longest length.
    QMap<QString, TResourceSection> sections;
    const IniDocument document(decodeTextCopy(std::string_view(data.constData(), std::size_t(data.size()))));
    document.ForEachKey([&](std::string_view section, std::string_view key, std::string_view value) {
        TResourceSection &target = sections[QString::fromUtf8(section.data(), qsizetype(section.size()))];
        const QString name = QString::fromUtf8(key.data(), qsizetype(key.size()));
        if (!target.contains(name))
            target.insert(name,
                          limitLength(unquote(QString::fromUtf8(value.data(), qsizetype(value.size())))));
    });
    // A head with no key lines is still a section of the store.
    for (const std::string &name : document.SectionHeads())
        sections[QString::fromStdString(name)];
    return sections;
}

void TIniResource::loadFromData(const QByteArray &data)
{
    QMap<QString, TResourceSection> sections = parseLanguageFile(data);
    for (auto it = sections.begin(); it != sections.end(); ++it)
        sectionForLoad(it.key()) = std::move(it.value());
}

void TIniResource::DoLoad()
{
    TAbstractResource::DoLoad();
    if (FileName().isEmpty())
        return;
    // Missing, unreadable, not a regular file or over the size rule of INI files
    // (core/InputLimits.h): the store stays empty and the windows keep their English texts.
    std::string bytes;
    if (!readInput(FileName().toUtf8().toStdString(), InputKind::IniFile, InputSource::RegularFileOnly,
                   bytes))
        return;
    loadFromData(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())));
}

TIniResource *LanguageResource()
{
    static TIniResource resource;
    return &resource;
}

const QMap<QString, QString> &LanguageFiles()
{
    LanguageState &s = state();
    if (!s.files) {
        s.files.emplace();
        QString folder = s.folderOverride;
        if (folder.isEmpty())
            folder = QString::fromStdString(DataFilePath("language/"));
        // Every file matching "*.ini" in any letter case, no subfolders. (Listing through a
        // case-insensitive path list would drop "chinese.ini" beside "Chinese.ini", which are
        // two files here.)
        const QDir dir(folder);
        const QFileInfoList entries =
            dir.entryInfoList({QStringLiteral("*.ini")}, QDir::Files | QDir::Readable, QDir::Name);
        for (const QFileInfo &info : entries) {
            QString name = info.fileName();
            name.chop(4);
            s.files->insert(name, folder + info.fileName());
        }
    }
    return *s.files;
}

const QString &CurrentLanguage()
{
    return state().current;
}

bool SelectLanguage(const QString &Name)
{
    LanguageState &s = state();
    if (Name == s.current)
        return false;
    const QMap<QString, QString> &files = LanguageFiles();
    if (!Name.isEmpty() && !files.contains(Name))
        return false;
    s.current = Name;
    LanguageResource()->setFileName(Name.isEmpty() ? QString() : files.value(Name));
    ApplyQtTranslations();
    return true;
}

void ReadLanguageChoice()
{
    LanguageState &s = state();
    s.current.clear();
    const QString name = TConfiguration::Read().Value(ConfigKey::Language);
    const QMap<QString, QString> &files = LanguageFiles();
    const auto it = name.isEmpty() ? files.constEnd() : files.constFind(name);
    if (it == files.constEnd()) {
        // Never chose, "<English>", or a language whose file is gone: built-in English.
        LanguageResource()->setFileName(QString());
        ApplyQtTranslations();
        return;
    }
    s.current = name;
    LanguageResource()->setFileName(it.value());
    ApplyQtTranslations();
}

Outcome<LanguageChoiceStatus, QString> WriteLanguageChoice()
{
    const QString &current = state().current;
    TConfigWrite write;
    write.Set(ConfigKey::Language, current.isEmpty() ? QStringLiteral("<English>") : current);
    if (write.Commit())
        return {};
    return {LanguageChoiceStatus::NotWritten, write.Message()};
}

void FinalizeLanguage()
{
    LanguageState &s = state();
    s.files.reset();
    s.current.clear();
    InstallQtTranslations(QString());
}

void setLanguageFolder(const QString &folder)
{
    LanguageState &s = state();
    s.folderOverride = folder;
    if (!s.folderOverride.isEmpty() && !s.folderOverride.endsWith(u'/'))
        s.folderOverride += u'/';
    s.files.reset();
}
