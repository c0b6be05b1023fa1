#pragma once
// Shared set-up of the shell tests: a private program folder (configuration file, language
// folder, help.pdf) and a main window built the way the program builds it.
#include "core/FileUtils.h"
#include "forms/uPublic.h"
#include "forms/ufrmBaseDataView.h"
#include "settings/BuildFlavour.h"
#include "settings/Configuration.h"
#include "settings/uIniResource.h"
#include "settings/uOption.h"
#include "shell/ModuleClasses.h"
#include "shell/ufrmMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Readable QStrings in test failures.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// Points the program folder, the configuration file and the language folder at a fresh
// temporary folder for the lifetime of the object, and puts everything back afterwards.
class ProgramFolder
{
public:
    ProgramFolder()
    {
        EXPECT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkpath(QStringLiteral("language"));
        SetModulePathOverride(m_dir.path().toStdString());
        TConfiguration::SetFileOverride(configPath());
        setLanguageFolder(languageFolder());
        SelectLanguage(QString());
    }
    ~ProgramFolder()
    {
        SelectLanguage(QString());
        setLanguageFolder(QString());
        TConfiguration::SetFileOverride(QString());
        SetModulePathOverride(std::string());
        TPublicHelper::InitPublic(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    QString path() const { return m_dir.path(); }
    QString configPath() const { return m_dir.filePath(buildFlavour().configFileName); }
    QString languageFolder() const { return m_dir.filePath(QStringLiteral("language")); }

    void writeConfig(const QByteArray &text) const
    {
        QFile file(configPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    QByteArray readConfig() const
    {
        QFile file(configPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Copies a language file of the program (resources/language/<name>.ini) under fileName.
    void addLanguage(const QString &name, const QString &fileName) const
    {
        const QString source =
            QStringLiteral(KELVARA_SOURCE_DIR "/resources/language/") + name + QStringLiteral(".ini");
        ASSERT_TRUE(QFile::copy(source, QDir(languageFolder()).filePath(fileName))) << source.toStdString();
        setLanguageFolder(languageFolder()); // forget the cached list
    }

private:
    QTemporaryDir m_dir;
};

// A module form that answers the data-view contract from plain fields and records the
// contract calls the shell makes. (No Q_OBJECT: its class name is its base's; tests that need
// classes of their own derive with Q_OBJECT in their .cpp.)
class FakeModule : public TfrmBaseDataView
{
public:
    FakeModule(QWidget *owner, QWidget *dockParent) : TfrmBaseDataView(owner, dockParent)
    {
        setWindowTitle(QStringLiteral("Fake module"));
        ++alive;
    }
    ~FakeModule() override { --alive; }

    bool GetConnected() override { return connected; }
    bool GetBusy() override { return busy; }
    bool GetIsEmpty() override { return empty; }
    QString SaveData() override
    {
        calls << QStringLiteral("SaveData");
        return {};
    }
    QString ExportData() override
    {
        calls << QStringLiteral("ExportData");
        return {};
    }
    void PrintData() override { calls << QStringLiteral("PrintData"); }

    bool connected = false;
    bool busy = false;
    bool empty = true;
    QStringList calls;
    static inline int alive = 0;
};

inline std::unique_ptr<TfrmMain> newMainWindow()
{
    return std::unique_ptr<TfrmMain>(TfrmBase::New<TfrmMain>());
}
