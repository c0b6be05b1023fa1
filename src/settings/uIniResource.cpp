#include "settings/uIniResource.h"

#include "core/DataFiles.h"
#include "core/FileUtils.h"
#include "core/IniFile.h"
#include "core/TextEncoding.h"
#include "settings/QtTranslations.h"
#include "settings/uOption.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>
#include <string>

namespace {

// Longest value a language file can carry (the profile reader's buffer is 2048 characters
// with the terminator).
constexpr qsizetype kMaxValueLength = 2047;
// Language files are a few kilobytes; anything beyond this is not a language file and is
// not read further (what fits is still parsed).
constexpr qint64 kMaxFileBytes = 32 * 1024 * 1024;

QString decode(const QByteArray &data)
{
    const std::string text = decodeTextCopy(std::string_view(data.constData(), std::size_t(data.size())));
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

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

void parseLine(QStringView line, TResourceSection *&current, QMap<QString, TResourceSection> &sections)
{
    line = line.trimmed();
    if (line.isEmpty() || line.front() == u';')
        return;
    if (line.front() == u'[') {
        const qsizetype close = line.lastIndexOf(u']');
        if (close > 0)
            current = &sections[line.sliced(1, close - 1).trimmed().toString()];
        // A head without "]" is no head; the lines after it stay in the previous section.
        return;
    }
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0 || !current)
        return;
    const QString key = line.first(eq).trimmed().toString();
    if (current->contains(key))
        return; // the first occurrence counts
    current->insert(key, limitLength(unquote(line.sliced(eq + 1).trimmed().toString())));
}

struct LanguageState
{
    std::optional<QMap<QString, QString>> files;
    QString current;
    QString folderOverride;
    QString configOverride;
};

LanguageState &state()
{
    static LanguageState s;
    return s;
}

} // namespace

QMap<QString, TResourceSection> parseLanguageFile(const QByteArray &data)
{
    QMap<QString, TResourceSection> sections;
    const QString text = decode(data);
    TResourceSection *current = nullptr;
    const QStringView view(text);
    qsizetype start = 0;
    const qsizetype n = view.size();
    while (start <= n) {
        qsizetype end = start;
        while (end < n && view[end] != u'\n' && view[end] != u'\r')
            ++end;
        parseLine(view.sliced(start, end - start), current, sections);
        if (end >= n)
            break;
        start = end + ((view[end] == u'\r' && end + 1 < n && view[end + 1] == u'\n') ? 2 : 1);
    }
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
    QFile file(FileName());
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
        return; // missing or unreadable: the store stays empty
    loadFromData(file.read(kMaxFileBytes));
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
    const TIniFile ini(languageConfigFile().toStdString());
    const QString name = QString::fromStdString(ini.ReadString("Config", "language", ""));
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

bool WriteLanguageChoice(QString *errorMessage)
{
    const QString &current = state().current;
    TIniFile ini(languageConfigFile().toStdString());
    const std::string value = current.isEmpty() ? std::string("<English>") : current.toStdString();
    if (ini.WriteString("Config", "language", value))
        return true;
    if (errorMessage) {
        *errorMessage = QString::fromStdString(ini.LastError());
        if (!ini.LastReason().empty())
            *errorMessage +=
                QStringLiteral("\n(") + QString::fromStdString(ini.LastReason()) + QStringLiteral(")");
    }
    return false;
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

void setLanguageConfigFile(const QString &path)
{
    state().configOverride = path;
}

QString languageConfigFile()
{
    const QString &o = state().configOverride;
    return o.isEmpty() ? TOption::ConfigFileName() : o;
}
