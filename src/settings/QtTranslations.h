#pragma once
// Qt's own texts (the standard buttons of message boxes, the file and print dialogs, the
// context menus of edit fields) in the language of the current language file.
//
// A language file names the locale it is written for with the key "String.Locale" of its
// section "PUBLIC" ("zh_CN"); a file without it is matched by its language name (the program's
// own files "chinese" and "taiwan"). Qt's translations "qtbase_<locale>.qm" are looked for in
// the folder "translations" of the program's files (where a build that ships them puts them)
// and then in the translations folder of the Qt installation (Debian: qt6-translations-l10n).
// Missing translations fall back to Qt's English texts silently, like a missing language file.
//
// GUI thread only; needs a QCoreApplication (without one nothing is installed).
#include <QString>
#include <QStringList>

// The locale name of a language: localeKey when not empty, else the locale belonging to a
// language name the program ships ("chinese" -> "zh_CN", "taiwan" -> "zh_TW"), else empty.
QString languageLocaleName(const QString &languageName, const QString &localeKey);

// The folders searched for Qt's translations, in order.
QStringList qtTranslationFolders();

// Installs Qt's translation for localeName (removing the one installed before) and makes the
// locale of that name Qt's default (QLocale::setDefault: how Qt's dialogs write dates, sizes and
// file types); an empty name removes the translation and makes the default English. Returns
// true when a translation was loaded.
bool InstallQtTranslations(const QString &localeName);

// The locale of the current language (languageLocaleName over CurrentLanguage and the loaded
// store), installed with InstallQtTranslations. Called whenever the current language changes.
bool ApplyQtTranslations();
