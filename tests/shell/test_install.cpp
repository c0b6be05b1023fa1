// The installed layout: `cmake --install` into a temporary DESTDIR, then the installed later
// build started from there with its whole tree read-only (as an unprivileged user when the
// tests run as root, since root writes anywhere). It must find its shipped files in the share
// folder and keep its settings in the user's configuration folder, seeded once from the
// shipped default.
#include "core/KelvaraVersion.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

QString buildDir()
{
    return QFileInfo(QStringLiteral(KELVARA_BIN_DIR "/..")).canonicalFilePath();
}

void setWritable(const QString &root, bool writable)
{
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    QStringList paths{root};
    while (it.hasNext())
        paths << it.next();
    for (const QString &p : paths) {
        QFile::Permissions perms = QFile::permissions(p);
        if (writable)
            perms |= QFile::WriteOwner | QFile::WriteUser;
        else
            perms &= ~(QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup | QFile::WriteOther);
        QFile::setPermissions(p, perms);
    }
}

struct ProgramRun
{
    int exitCode = -1;
    QString out;
};

class Installed : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() == 0 && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            GTEST_SKIP() << "running as root without setpriv: cannot start the program unprivileged";
        ASSERT_TRUE(m_tmp.isValid());
        // Both the installed tree and the home must be reachable by the unprivileged user.
        QFile::setPermissions(m_tmp.path(), QFile::Permissions(0x7777));
        m_dest = m_tmp.filePath(QStringLiteral("dest"));
        m_home = m_tmp.filePath(QStringLiteral("home"));
        QDir().mkpath(m_home);
        QFile::setPermissions(m_home, QFile::Permissions(0x7777));

        QProcess install;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DESTDIR"), m_dest);
        install.setProcessEnvironment(env);
        install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), buildDir(),
                                                QStringLiteral("--prefix"), QStringLiteral("/usr")});
        ASSERT_TRUE(install.waitForFinished(120000));
        ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
        setWritable(m_dest, false);
        m_prefix = m_dest + QStringLiteral("/usr");
    }

    void TearDown() override
    {
        if (!m_dest.isEmpty())
            setWritable(m_dest, true); // so that the temporary folder can be removed
    }

    ProgramRun start(const QString &program, const QStringList &args)
    {
        QStringList command;
        if (::geteuid() == 0) {
            command << QStandardPaths::findExecutable(QStringLiteral("setpriv"))
                    << QStringLiteral("--reuid=65534") << QStringLiteral("--regid=65534")
                    << QStringLiteral("--clear-groups");
        }
        command << m_prefix + QStringLiteral("/bin/") + program << args;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), m_home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(command.takeFirst(), command);
        if (!p.waitForFinished(60000))
            p.kill();
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
    }

    QTemporaryDir m_tmp;
    QString m_dest, m_home, m_prefix;
};

TEST_F(Installed, ReadOnlyProgramFindsItsFilesAndKeepsSettingsPerUser)
{
    const QString share = m_prefix + QStringLiteral("/share/kelvara/");
    const QString userConfig = m_home + QStringLiteral("/config/kelvara/Config.ini");

    ProgramRun first = start(QStringLiteral("KelvaraVR2207"), {QStringLiteral("--check-install")});
    ASSERT_EQ(first.exitCode, 0) << first.out.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("help: ") + share + QStringLiteral("help.pdf\n")))
        << first.out.toStdString();
    EXPECT_TRUE(
        first.out.contains(QStringLiteral("high alarm sound: ") + share + QStringLiteral("highalarm.wav\n")));
    EXPECT_TRUE(
        first.out.contains(QStringLiteral("low alarm sound: ") + share + QStringLiteral("lowalarm.wav\n")));
    EXPECT_TRUE(first.out.contains(QStringLiteral("language files: ") + share +
                                   QStringLiteral("language/ [chinese, taiwan]\n")));
    EXPECT_TRUE(first.out.contains(QStringLiteral("configuration: ") + userConfig + QStringLiteral("\n")));
    EXPECT_TRUE(first.out.contains(QStringLiteral("settings saved: yes\n")));

    // Seeded from the shipped default (its Company section), then the options and the
    // language choice written into it.
    QFile config(userConfig);
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(config.readAll());
    config.close();
    EXPECT_TRUE(text.contains(QStringLiteral("EMail=support@kelvara.example.org")));
    EXPECT_TRUE(text.contains(QStringLiteral("LowdBAlarm=30")));
    EXPECT_TRUE(text.contains(QStringLiteral("language=<English>")));
    EXPECT_FALSE(QFileInfo::exists(m_prefix + QStringLiteral("/bin/Config.ini")));

    // Seeded once: the user's own values survive the next start.
    text.replace(QStringLiteral("LowdBAlarm=30"), QStringLiteral("LowdBAlarm=33"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write(text.toUtf8());
    config.close();
    ProgramRun second = start(QStringLiteral("KelvaraVR2207"), {QStringLiteral("--check-install")});
    ASSERT_EQ(second.exitCode, 0) << second.out.toStdString();
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(config.readAll()).contains(QStringLiteral("LowdBAlarm=33")));
    config.close();

    // The earlier build keeps its own file in the same folder.
    ProgramRun earlier = start(QStringLiteral("Kelvara"), {QStringLiteral("--check-install")});
    ASSERT_EQ(earlier.exitCode, 0) << earlier.out.toStdString();
    EXPECT_TRUE(earlier.out.contains(QStringLiteral("configuration: ") + m_home +
                                     QStringLiteral("/config/kelvara/general.ini\n")));
}

TEST_F(Installed, DesktopEntriesAndMetainfoValidate)
{
    const QString desktopValidate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    const QString appstream = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    if (desktopValidate.isEmpty() || appstream.isEmpty())
        GTEST_SKIP() << "desktop-file-utils or appstream not installed (scripts/setup installs them)";
    for (const char *id : {"org.kelvara.KelvaraVR2207", "org.kelvara.Kelvara"}) {
        const QString desktop =
            m_prefix + QStringLiteral("/share/applications/") + id + QStringLiteral(".desktop");
        const QString meta =
            m_prefix + QStringLiteral("/share/metainfo/") + id + QStringLiteral(".metainfo.xml");
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(desktopValidate, {desktop});
        ASSERT_TRUE(p.waitForFinished(30000));
        const QByteArray complaints = p.readAll();
        EXPECT_EQ(p.exitCode(), 0) << complaints.toStdString();
        EXPECT_FALSE(complaints.contains("error")) << complaints.toStdString();
        p.start(appstream, {QStringLiteral("validate"), QStringLiteral("--no-net"), meta});
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(
        m_prefix + QStringLiteral("/share/icons/hicolor/scalable/apps/org.kelvara.Kelvara.svg")));
}

// The package's documents: only the seat rule is active, the group rule is an example; the
// copyright, changelog and one manual page per program are there; every program tells its
// version, which is the project version.
TEST_F(Installed, RulesDocumentsManualPagesAndVersions)
{
    QStringList rules = QDir(m_prefix + QStringLiteral("/lib/udev/rules.d")).entryList(QDir::Files);
    EXPECT_EQ(rules, QStringList{QStringLiteral("70-kelvara-meter.rules")});
    const QString doc = m_prefix + QStringLiteral("/share/doc/kelvara/");
    for (const char *file : {"copyright", "changelog.gz", "examples/70-kelvara-meter-group.rules"})
        EXPECT_TRUE(QFileInfo::exists(doc + QString::fromLatin1(file))) << file;
    for (const char *program : {"KelvaraVR2207", "Kelvara", "kelvara-cli"}) {
        SCOPED_TRACE(program);
        const QString name = QString::fromLatin1(program);
        EXPECT_TRUE(QFileInfo::exists(m_prefix + QStringLiteral("/share/man/man1/") + name +
                                      QStringLiteral(".1.gz")));
        const ProgramRun run = start(name, {QStringLiteral("--version")});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out,
                  name + QLatin1Char(' ') + QLatin1String(kelvara::kVersionText) + QLatin1Char('\n'));
    }
    // No rule tells the reader to copy files out of the source tree.
    for (const QString &rule : {m_prefix + QStringLiteral("/lib/udev/rules.d/70-kelvara-meter.rules"),
                                doc + QStringLiteral("examples/70-kelvara-meter-group.rules")}) {
        QFile file(rule);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << rule.toStdString();
        EXPECT_FALSE(file.readAll().contains("packaging/")) << rule.toStdString();
    }
}

} // namespace
