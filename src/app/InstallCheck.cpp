#include "app/InstallCheck.h"

#include "core/DataFiles.h"
#include "settings/Configuration.h"
#include "settings/uIniResource.h"
#include "settings/uOption.h"

#include <QFileInfo>
#include <QStringList>

namespace {
bool report(std::FILE *Out, const char *What, const QString &Path, bool Good)
{
    std::fprintf(Out, "%s: %s%s\n", What, Path.toUtf8().constData(), Good ? "" : " (missing)");
    return Good;
}

bool reportFile(std::FILE *Out, const char *What, const char *Name)
{
    const QString path = QString::fromStdString(DataFilePath(Name));
    return report(Out, What, path, QFileInfo(path).isFile());
}
} // namespace

int RunInstallCheck(std::FILE *Out)
{
    bool good = reportFile(Out, "help", "help.pdf");
    good = reportFile(Out, "high alarm sound", "highalarm.wav") && good;
    good = reportFile(Out, "low alarm sound", "lowalarm.wav") && good;

    const QMap<QString, QString> &languages = LanguageFiles();
    const QString folder = QString::fromStdString(DataFilePath("language/"));
    std::fprintf(Out, "language files: %s [%s]\n", folder.toUtf8().constData(),
                 QStringList(languages.keys()).join(QStringLiteral(", ")).toUtf8().constData());
    good = !languages.isEmpty() && good;

    std::fprintf(Out, "configuration: %s\n", TConfiguration::FilePath().toUtf8().constData());
    const QString settingsProblem = ConfigStartupProblem();
    if (!settingsProblem.isEmpty())
        std::fprintf(Out, "%s\n", settingsProblem.toUtf8().constData());
    TOption *option = TOption::Create();
    const bool optionsSaved = option->Save();
    if (!optionsSaved)
        std::fprintf(Out, "options not saved: %s\n", option->LastErrorMessage().toUtf8().constData());
    option->Free();
    const Outcome<LanguageChoiceStatus, QString> language = WriteLanguageChoice();
    const bool languageSaved = language.ok();
    if (!languageSaved)
        std::fprintf(Out, "language choice not saved: %s\n", language.reason.toUtf8().constData());
    std::fprintf(Out, "settings saved: %s\n", optionsSaved && languageSaved ? "yes" : "no");
    std::fflush(Out);
    return good && optionsSaved && languageSaved ? 0 : 1;
}
