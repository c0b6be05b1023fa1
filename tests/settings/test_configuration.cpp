// The configuration file from any copy of the program, and when it cannot be read.
//
// Each case runs in a child process: the options object lives once per process, and the
// per-user cases run as an unprivileged user, for whom the program's folder is not writable.
#include "settings/Configuration.h"
#include "settings/UserConfig.h"
#include "settings/uIniResource.h"
#include "settings/uOption.h"

#include "core/FileUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Runs Body in a child process (as the user nobody when AsNobody) and returns what it
// found wrong; empty when all went as expected.
std::string runInChild(bool AsNobody, const std::function<std::string()> &Body)
{
    const passwd *nobody = ::getpwnam("nobody");
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string verdict;
        if (AsNobody && (!nobody || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0))
            verdict = "cannot become nobody";
        if (verdict.empty())
            verdict = Body();
        const ssize_t n = ::write(fds[1], verdict.data(), verdict.size());
        ::_exit(n == ssize_t(verdict.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string verdict;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        verdict.append(buffer, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        verdict += " (the child did not end normally)";
    return verdict;
}

void giveToNobody(const QString &path)
{
    const passwd *nobody = ::getpwnam("nobody");
    ASSERT_TRUE(nobody);
    ASSERT_EQ(::chown(path.toLocal8Bit().constData(), nobody->pw_uid, nobody->pw_gid), 0);
}

// A copy run from a folder it cannot write, with no per-user folder yet: the folder is created,
// seeded from the shipped file when there is one and from the defaults otherwise, and every
// setting saves there. The program's folder stays as it was.
TEST(Configuration, PerUserSettingsWorkFromAnUnwritableProgramFolder)
{
    if (::getuid() != 0 || !::getpwnam("nobody"))
        GTEST_SKIP() << "needs root to run a child as an unprivileged user";
    const struct
    {
        const char *name;
        QByteArray shipped; // Config.ini beside the program; empty: none
        int highAlarm;      // what the options read first
    } cases[] = {
        {"shipped Config.ini", "[Company]\r\nCompanyName=Maker\r\n[Kelvara]\r\nHighdBAlarm=77\r\n", 77},
        {"no shipped file", QByteArray(), 45},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir program; // root's, not writable for nobody
        QTemporaryDir home;
        ASSERT_TRUE(program.isValid() && home.isValid());
        ::chmod(program.path().toLocal8Bit().constData(), 0755);
        giveToNobody(home.path());
        const QString shipped = program.filePath("Config.ini");
        if (!c.shipped.isEmpty())
            writeAll(shipped, c.shipped);
        const QString userFile = home.filePath("config/kelvara/Config.ini");

        const std::string verdict = runInChild(true, [&]() -> std::string {
            qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
            SetModulePathOverride(program.path().toStdString());
            TConfiguration::SetFileOverride(QString());
            ResetConfigLocation();
            if (TConfiguration::FilePath() != userFile)
                return "the file is " + TConfiguration::FilePath().toStdString();
            QStringList shown;
            TOption::SetReleaseSaveFailedHandler([&](const QString &m) { shown << m; });
            TOption *option = TOption::Create();
            if (option->HighdBAlarm() != c.highAlarm)
                return "read HighdBAlarm " + std::to_string(option->HighdBAlarm());
            option->SetHighdBAlarm(80);
            if (!option->Save())
                return "Save failed: " + option->LastErrorMessage().toStdString();
            option->Free();
            const Outcome<LanguageChoiceStatus, QString> language = WriteLanguageChoice();
            if (!language)
                return "the language choice failed: " + language.reason.toStdString();
            if (!shown.isEmpty() || !ConfigStartupProblem().isEmpty())
                return "a failure was reported";
            return std::string();
        });
        EXPECT_EQ(verdict, "");
        const QByteArray saved = readAll(userFile);
        EXPECT_TRUE(saved.contains("HighdBAlarm=80")) << saved.toStdString();
        EXPECT_TRUE(saved.contains("language=<English>")) << saved.toStdString();
        if (!c.shipped.isEmpty())
            EXPECT_TRUE(saved.contains("CompanyName=Maker")) << saved.toStdString();
        else
            EXPECT_TRUE(saved.contains("LowdBAlarm=30")) << saved.toStdString(); // seeded defaults
        EXPECT_EQ(readAll(shipped), c.shipped);
        EXPECT_EQ(QDir(program.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  c.shipped.isEmpty() ? QStringList() : QStringList{"Config.ini"});
    }
}

TEST(Configuration, SystemProgramFoldersAreNeverPortableByThemselves)
{
    const struct
    {
        const char *folder;
        bool system;
    } cases[] = {
        {"/usr/bin", true},           {"/usr/local/bin/", true},
        {"/opt/kelvara/bin", true},   {"/bin", true},
        {"/usr/lib/kelvara", true},   {"/snap/kelvara/12/bin", true},
        {"/home/ann/kelvara", false}, {"/tmp/build/bin", false},
        {"/usr2/bin", false},         {"/optional/bin", false},
        {"/usr/../home/ann", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsSystemProgramFolder(QString::fromLatin1(c.folder)), c.system) << c.folder;
}

// Run as root, a copy in a system folder could write there; it still keeps its settings in the
// user's folder unless a marker beside it makes it portable.
TEST(Configuration, CopyInASystemFolderIsPortableOnlyWithItsMarker)
{
    if (::geteuid() != 0 || !QFileInfo(QStringLiteral("/opt")).isDir())
        GTEST_SKIP() << "needs root to make a program folder under /opt";
    QByteArray pattern("/opt/kelvara-test-XXXXXX");
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    const QString root = QString::fromLocal8Bit(pattern);
    const QString bin = root + QStringLiteral("/bin/");
    QTemporaryDir home;
    ASSERT_TRUE(QDir().mkpath(bin) && home.isValid());

    const std::string verdict = runInChild(false, [&]() -> std::string {
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
        SetModulePathOverride(bin.toStdString());
        ResetConfigLocation();
        if (ResolveConfigFile(QStringLiteral("Config.ini")) != home.filePath("config/kelvara/Config.ini"))
            return "without the marker: " + ResolveConfigFile(QStringLiteral("Config.ini")).toStdString();
        writeAll(bin + QLatin1String(kPortableMarker), QByteArray());
        ResetConfigLocation();
        if (ResolveConfigFile(QStringLiteral("Config.ini")) != bin + QStringLiteral("Config.ini"))
            return "with the marker: " + ResolveConfigFile(QStringLiteral("Config.ini")).toStdString();
        return std::string();
    });
    EXPECT_EQ(verdict, "");
    EXPECT_FALSE(QFileInfo::exists(bin + QStringLiteral("Config.ini")));
    QDir(root).removeRecursively();
}

// Something that is no readable settings file where Config.ini should be: the program starts on
// the defaults, says so once with the path and the reason, never writes over it and never
// waits on it.
TEST(Configuration, AConfigFileThatCannotBeReadIsReportedOnceAndLeftAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString config = dir.filePath("Config.ini");
    const struct
    {
        const char *name;
        std::function<void()> make;
        const char *reason;
    } cases[] = {
        {"a folder", [&] { QDir().mkpath(config); }, "it is a folder"},
        {"a FIFO nobody writes to", [&] { ::mkfifo(config.toLocal8Bit().constData(), 0600); },
         "not a regular file"},
        {"a sparse 40 GiB file",
         [&] {
             QFile f(config);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             ASSERT_TRUE(f.resize(40ll * 1024 * 1024 * 1024));
         },
         "larger than 1 MiB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const std::string verdict = runInChild(false, [&]() -> std::string {
            TConfiguration::SetFileOverride(config);
            const QString report = ConfigStartupProblem();
            if (!report.contains(config) || !report.contains(c.reason))
                return "start-up report: " + report.toStdString();
            // In the user's language: the path, then the reason, each where its "%s" stands.
            const QString translated = ConfigStartupProblem(QStringLiteral("无法读取 %s（%s）。"));
            if (!translated.startsWith(QStringLiteral("无法读取 ") + QFileInfo(config).absoluteFilePath() +
                                       QStringLiteral("（")) ||
                !translated.contains(c.reason) || !translated.endsWith(QStringLiteral("）。")))
                return "translated start-up report: " + translated.toStdString();
            QStringList shown;
            TOption::SetReleaseSaveFailedHandler([&](const QString &m) { shown << m; });
            TOption *option = TOption::Create();
            if (option->HighdBAlarm() != 45 || option->LowdBAlarm() != 30)
                return "not the defaults";
            option->SetHighdBAlarm(80);
            if (option->Save())
                return "Save reported success";
            option->Free();
            if (!shown.isEmpty())
                return "the release's failed save was shown again";
            if (WriteLanguageChoice())
                return "the language choice was written";
            return std::string();
        });
        EXPECT_EQ(verdict, "");
        const QFileInfo info(config);
        EXPECT_TRUE(info.exists());
        EXPECT_FALSE(info.isFile() && info.size() != 40ll * 1024 * 1024 * 1024);
        EXPECT_EQ(
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{"Config.ini"});
        QFile::remove(config);
        QDir().rmdir(config);
    }
}

} // namespace
