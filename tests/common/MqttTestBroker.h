// A private MQTT broker for a test: Debian's mosquitto on 127.0.0.1 on a free port, with a
// config file of its own in a temporary folder, stopped by its PID. Header-only; the test
// links libmosquitto through kelvara_remote.
//
//   MqttTestBroker broker;
//   ASSERT_TRUE(broker.start()) << broker.error();  // GTEST_SKIP when mosquitto is missing
//   ... 127.0.0.1:broker.port() ...
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <mosquitto.h>

#ifdef Q_OS_UNIX
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

class MqttTestBroker
{
public:
    MqttTestBroker() = default;
    ~MqttTestBroker() { stop(); }
    MqttTestBroker(const MqttTestBroker &) = delete;
    MqttTestBroker &operator=(const MqttTestBroker &) = delete;

    static QString executable()
    {
        return QStandardPaths::findExecutable(
            QStringLiteral("mosquitto"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
    }

    // Lines appended to the two-line config (persistence, password_file...).
    void setExtraConfig(const QByteArray &lines) { m_extra = lines; }
    QString folder() const { return m_dir.path(); }

    // Starts the broker (on the same port when restarted) and waits until it accepts a client.
    bool start()
    {
        if (m_process.state() != QProcess::NotRunning)
            return true;
        const QString exe = executable();
        if (exe.isEmpty()) {
            m_error = QStringLiteral("mosquitto is not installed (scripts/setup installs it)");
            return false;
        }
        if (m_port == 0)
            m_port = freePort();
        const QString conf = m_dir.filePath(QStringLiteral("mosquitto.conf"));
        QFile file(conf);
        if (!file.open(QIODevice::WriteOnly)) {
            m_error = QStringLiteral("cannot write ") + conf;
            return false;
        }
        file.write("listener " + QByteArray::number(m_port) + " 127.0.0.1\nallow_anonymous true\n" + runAs() +
                   m_extra);
        file.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(exe, {QStringLiteral("-c"), conf});
        if (!m_process.waitForStarted(5000)) {
            m_error = QStringLiteral("mosquitto did not start");
            return false;
        }
        // Bounded: the broker is up within a few hundred ms on these machines.
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            if (accepts())
                return true;
            // Also notices an early exit (bad config, port taken) without an event loop.
            if (m_process.waitForFinished(20) || m_process.state() == QProcess::NotRunning) {
                m_error = QStringLiteral("mosquitto exited: ") + QString::fromLocal8Bit(m_process.readAll());
                return false;
            }
        }
        m_error = QStringLiteral("mosquitto does not accept connections on port %1: %2")
                      .arg(m_port)
                      .arg(QString::fromLocal8Bit(m_process.readAll()));
        return false;
    }

    // SIGTERM by PID (the broker saves its persistence file), then waits for it.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool running() const { return m_process.state() != QProcess::NotRunning; }
    int port() const { return m_port; }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    QString error() const { return m_error; }

    // A port nobody listens on now (bound and released at once).
    static int freePort()
    {
#ifdef Q_OS_UNIX
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof addr;
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            port = ntohs(addr.sin_port);
        ::close(fd);
        return port;
#else
        return 18830 + int(QCoreApplication::applicationPid() % 1000);
#endif
    }

private:
    // Started as root, mosquitto switches to the user "mosquitto", who may not read this
    // test's private folder (password file, persistence): keep the user who runs the test.
    static QByteArray runAs()
    {
#ifdef Q_OS_UNIX
        if (::geteuid() == 0)
            return "user root\n";
#endif
        return QByteArray();
    }

    bool accepts() const
    {
        mosquitto_lib_init();
        mosquitto *probe = mosquitto_new(nullptr, true, nullptr);
        const bool ok = probe && mosquitto_connect(probe, "127.0.0.1", m_port, 10) == MOSQ_ERR_SUCCESS;
        if (ok)
            mosquitto_disconnect(probe);
        if (probe)
            mosquitto_destroy(probe);
        return ok;
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_extra;
    int m_port = 0;
    QString m_error;
};
