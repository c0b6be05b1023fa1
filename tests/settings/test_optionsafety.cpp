// A configuration file that exists but cannot be read is never written over: the options,
// the language choice and the sections of other owners would all be lost. Run as a user who
// may not read the file (a child process that gives up root), the saves are refused, the
// start-up report says so once, and the file stays byte for byte.
#include "settings/Configuration.h"
#include "settings/uIniResource.h"
#include "settings/uOption.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(OptionSafety, UnreadableConfigIsNeverWrittenOver)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString config = dir.filePath("Config.ini");
    const QByteArray text = "[Config]\r\nlanguage=chinese\r\n[Company]\r\nCompanyName=Maker\r\n"
                            "[Kelvara]\r\nHighdBAlarm=80\r\n";
    {
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no unprivileged user on this machine";
    // The folder is the unprivileged user's to write: only the file's own permission stops it.
    ASSERT_EQ(::chmod(config.toLocal8Bit().constData(), 0600), 0);
    ASSERT_EQ(::chown(dir.path().toLocal8Bit().constData(), nobody->pw_uid, nobody->pw_gid), 0);

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string verdict;
        if (::getuid() == 0 && (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0))
            verdict = "cannot give up root";
        QStringList shown;
        TOption::SetReleaseSaveFailedHandler([&](const QString &m) { shown << m; });
        TConfiguration::SetFileOverride(config);
        TOption *option = TOption::Create(); // the file cannot be read: defaults
        if (verdict.empty() && option->HighdBAlarm() != 45)
            verdict = "the unreadable file was read";
        option->SetCompanyName("Someone");
        if (verdict.empty() && option->Save())
            verdict = "Save reported success";
        if (verdict.empty() && !option->LastErrorMessage().contains("cannot be read"))
            verdict = "no reason: " + option->LastErrorMessage().toStdString();
        // Said once at start-up, with the path and the reason; the release's save fails too but
        // is not shown again at every release.
        const QString report = ConfigStartupProblem();
        if (verdict.empty() && (!report.contains(config) || !report.contains("Permission denied")))
            verdict = "no start-up report with path and reason: " + report.toStdString();
        option->Free();
        if (verdict.empty() && !shown.isEmpty())
            verdict = "the failed release save was shown again: " + shown.join(" | ").toStdString();
        if (verdict.empty() && WriteLanguageChoice())
            verdict = "the language choice was written";
        const ssize_t n = ::write(pipeFds[1], verdict.data(), verdict.size());
        ::_exit(n == ssize_t(verdict.size()) ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string verdict;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        verdict.append(buffer, std::size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(verdict, "");
    EXPECT_EQ(readAll(config), text);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"Config.ini"});
}

} // namespace
