#include "settings/QtTranslations.h"

#include "core/DataFiles.h"
#include "settings/uIniResource.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

namespace {
std::unique_ptr<QTranslator> &installed()
{
    static std::unique_ptr<QTranslator> translator;
    return translator;
}
} // namespace

QString languageLocaleName(const QString &languageName, const QString &localeKey)
{
    if (!localeKey.trimmed().isEmpty())
        return localeKey.trimmed();
    if (languageName.compare(QLatin1String("chinese"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("zh_CN");
    if (languageName.compare(QLatin1String("taiwan"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("zh_TW");
    return {};
}

QStringList qtTranslationFolders()
{
    QStringList folders;
    const QString shipped = QString::fromStdString(DataFilePath("translations"));
    if (QDir(shipped).exists())
        folders << shipped;
    const QString qt = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!qt.isEmpty() && !folders.contains(qt))
        folders << qt;
    return folders;
}

bool InstallQtTranslations(const QString &localeName)
{
    // Qt's own dates, sizes, file types and day names (the file dialog's columns) follow the
    // chosen language; without one, English with the system's region.
    QLocale::setDefault(localeName.isEmpty() ? QLocale(QLocale::English, QLocale::system().territory())
                                             : QLocale(localeName));
    if (!QCoreApplication::instance())
        return false;
    if (installed()) {
        QCoreApplication::removeTranslator(installed().get());
        installed().reset();
    }
    if (localeName.isEmpty())
        return false;
    auto translator = std::make_unique<QTranslator>();
    const QLocale locale(localeName);
    for (const QString &folder : qtTranslationFolders()) {
        // "qtbase" holds the texts of the widgets and dialogs; QTranslator tries
        // qtbase_zh_CN, then qtbase_zh.
        if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator.get());
            installed() = std::move(translator);
            return true;
        }
    }
    return false;
}

bool ApplyQtTranslations()
{
    const QString &language = CurrentLanguage();
    if (language.isEmpty())
        return InstallQtTranslations(QString());
    const QString key =
        LanguageResource()->GetValue(QStringLiteral("PUBLIC"), QStringLiteral("String.Locale"), QString());
    return InstallQtTranslations(languageLocaleName(language, key));
}
