// A throwaway PostgreSQL 15 cluster for a test: initdb into a temporary folder, the server on a
// Unix socket in that folder only (no TCP port to collide on), stopped and removed at the end.
// PostgreSQL refuses to run as root: as root the folder is given to the user "postgres" (the
// Debian package makes it) and every program runs as that user through runuser.
//
//   PostgresTestCluster pg;
//   ASSERT_TRUE(pg.start()) << pg.error();   // fails (not skipped) without the binaries
//   ArchiveDatabase db(pg.url("kelvara"));    // after pg.createDatabase("kelvara")
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

class PostgresTestCluster
{
public:
    static QString binDir() { return QStringLiteral("/usr/lib/postgresql/15/bin"); }

    PostgresTestCluster() = default;
    ~PostgresTestCluster() { stop(); }
    PostgresTestCluster(const PostgresTestCluster &) = delete;
    PostgresTestCluster &operator=(const PostgresTestCluster &) = delete;

    // Creates the cluster (first call) and starts the server.
    bool start()
    {
        if (m_running)
            return true;
        if (!QFile::exists(binDir() + QStringLiteral("/initdb")) ||
            !QFile::exists(binDir() + QStringLiteral("/pg_ctl"))) {
            m_error = QStringLiteral(
                          "PostgreSQL 15 is not installed: no initdb/pg_ctl in %1 (scripts/setup installs "
                          "postgresql-15)")
                          .arg(binDir());
            return false;
        }
        if (!m_dir.isValid()) {
            m_error = QStringLiteral("cannot make a temporary folder");
            return false;
        }
        if (!m_initialised) {
#ifdef Q_OS_UNIX
            if (::geteuid() == 0) {
                const passwd *pw = ::getpwnam("postgres");
                if (!pw) {
                    m_error =
                        QStringLiteral("running as root, but there is no user postgres to run the server as");
                    return false;
                }
                if (::chown(QFile::encodeName(m_dir.path()).constData(), pw->pw_uid, pw->pw_gid) != 0) {
                    m_error = QStringLiteral("cannot give %1 to the user postgres").arg(m_dir.path());
                    return false;
                }
            }
#endif
            if (!run(QStringLiteral("initdb"),
                     {QStringLiteral("-D"), dataDir(), QStringLiteral("-A"), QStringLiteral("trust"),
                      QStringLiteral("-U"), user(), QStringLiteral("--no-sync")}))
                return false;
            m_initialised = true;
        }
        if (!run(QStringLiteral("pg_ctl"),
                 {QStringLiteral("-D"), dataDir(), QStringLiteral("-o"),
                  QStringLiteral("-k %1 -h '' -c fsync=off").arg(m_dir.path()), QStringLiteral("-l"),
                  m_dir.filePath(QStringLiteral("server.log")), QStringLiteral("-w"),
                  QStringLiteral("start")}))
            return false;
        m_running = true;
        return true;
    }

    // Stops the server (fast shutdown: connections are cut, as when a server goes away).
    void stop()
    {
        if (!m_running)
            return;
        run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), dataDir(), QStringLiteral("-m"),
                                       QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")});
        m_running = false;
    }

    bool createDatabase(const QString &name)
    {
        return run(QStringLiteral("createdb"),
                   {QStringLiteral("-h"), m_dir.path(), QStringLiteral("-U"), user(), name});
    }

    // A postgresql:// target for the archive: the socket folder as ?host=.
    QString url(const QString &database) const
    {
        return QStringLiteral("postgresql://%1@/%2?host=%3").arg(user(), database, m_dir.path());
    }

    QString folder() const
    {
        return m_dir.path();
    }
    QString error() const
    {
        return m_error;
    }
    static QString user()
    {
        return QStringLiteral("kelvara");
    }

private:
    QString dataDir() const
    {
        return m_dir.filePath(QStringLiteral("data"));
    }

    bool run(const QString &program, const QStringList &args)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        QString exe = binDir() + QLatin1Char('/') + program;
        QStringList all = args;
#ifdef Q_OS_UNIX
        if (::geteuid() == 0) {
            all = QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), exe} +
                  args;
            exe = QStringLiteral("runuser");
        }
#endif
        p.setWorkingDirectory(QDir::tempPath());
        p.start(exe, all);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            m_error = QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(p.readAll()));
            return false;
        }
        return true;
    }

    QTemporaryDir m_dir;
    bool m_initialised = false;
    bool m_running = false;
    QString m_error;
};
