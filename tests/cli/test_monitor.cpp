// kelvara-cli monitor end to end: the built program against a private mosquitto broker on
// 127.0.0.1 and the simulated meter, watched by a subscriber in this process.
#include "common/MqttTestBroker.h"
#include "remote/MqttClient.h"
#include "remote/MqttMessages.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>

namespace {

QCoreApplication &app()
{
    static int argc = 1;
    static char name[] = "cli_monitor";
    static char *argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Runs the event loop until done() or the time is up (bounded: no test waits for ever).
bool waitFor(const std::function<bool()> &done, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

struct Received
{
    QString topic;
    QByteArray payload;
    bool retained;
};

class Subscriber : public QObject
{
public:
    Subscriber(const MqttTestBroker &broker, const QString &filter, const QString &caFile = QString())
    {
        MqttConnectOptions options;
        options.host = QStringLiteral("127.0.0.1");
        options.port = broker.port();
        options.caFile = caFile;
        connect(&m_client, &MqttClient::messageReceived, this,
                [this](const QString &topic, const QByteArray &payload, bool retained) {
                    messages.append({topic, payload, retained});
                });
        connect(&m_client, &MqttClient::subscribed, this, [this] { subscribed = true; });
        m_client.subscribe(filter, 1);
        m_client.start(options, true);
    }
    QList<Received> on(const QString &topic) const
    {
        QList<Received> out;
        for (const Received &m : messages)
            if (m.topic == topic)
                out.append(m);
        return out;
    }
    QByteArray last(const QString &topic) const
    {
        const auto m = on(topic);
        return m.isEmpty() ? QByteArray() : m.last().payload;
    }
    QList<Received> messages;
    bool subscribed = false;

private:
    MqttClient m_client;
};

class CliMonitor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app();
        if (MqttTestBroker::executable().isEmpty())
            GTEST_SKIP() << "mosquitto is not installed (scripts/setup installs it)";
        ASSERT_TRUE(m_dir.isValid());
    }
    void TearDown() override
    {
        if (m_cli.state() != QProcess::NotRunning) {
            m_cli.kill();
            m_cli.waitForFinished(5000);
        }
    }

    void startCli(const QStringList &args)
    {
        m_cli.start(QString::fromLocal8Bit(KELVARA_CLI), QStringList{QStringLiteral("--simulate")} + args);
        ASSERT_TRUE(m_cli.waitForStarted(5000));
    }
    // Exit code, or -1 when it did not end in time.
    int finishCli(int ms = 30000)
    {
        if (!waitFor([this] { return m_cli.state() == QProcess::NotRunning; }, ms))
            return -1;
        m_err = QString::fromLocal8Bit(m_cli.readAllStandardError());
        m_out = QString::fromLocal8Bit(m_cli.readAllStandardOutput());
        return m_cli.exitStatus() == QProcess::NormalExit ? m_cli.exitCode() : -1;
    }

    MqttTestBroker m_broker;
    QTemporaryDir m_dir;
    QProcess m_cli;
    QString m_err;
    QString m_out;
};

TEST_F(CliMonitor, PublishesEveryReadingInOrderThenGoesOffline)
{
    ASSERT_TRUE(m_broker.start()) << m_broker.error().toStdString();
    Subscriber sub(m_broker, QStringLiteral("#"));
    ASSERT_TRUE(waitFor([&] { return sub.subscribed; }, 10000));

    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    startCli({"monitor", "--mqtt", m_broker.address(), "--interval", "0", "--count", "25", "--id", "door-1",
              "--topic", "site"});
    ASSERT_EQ(finishCli(), 0) << m_err.toStdString();
    const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);

    const QString state = QStringLiteral("site/door-1/state");
    const QString availability = QStringLiteral("site/door-1/availability");
    const QString discovery = QStringLiteral("homeassistant/sensor/kelvara_door-1/config");
    ASSERT_TRUE(
        waitFor([&] { return sub.on(state).size() >= 25 && sub.last(availability) == "offline"; }, 10000));
    const auto states = sub.on(state);
    ASSERT_EQ(states.size(), 25);
    QDateTime previous = before;
    for (const Received &m : states) {
        MqttReading r;
        ASSERT_TRUE(parseMqttReadingJson(m.payload, r)) << m.payload.toStdString();
        // The simulated meter: 30-130, FAST, A, no MAX, a level around 65 dB.
        EXPECT_EQ(r.mode, decodeModeByte(0x40));
        EXPECT_GT(r.level, 300u);
        EXPECT_LT(r.level, 1000u);
        EXPECT_GE(r.time, previous);
        EXPECT_LE(r.time, after);
        previous = r.time;
        EXPECT_FALSE(m.retained);
    }
    EXPECT_EQ(sub.on(availability).first().payload, "online");
    ASSERT_EQ(sub.on(discovery).size(), 1);
    EXPECT_TRUE(sub.on(discovery).first().payload.contains("\"device_class\":\"sound_pressure\""));
    EXPECT_TRUE(m_err.contains(QStringLiteral("25 readings published"))) << m_err.toStdString();

    // Both stay retained for whoever comes later.
    Subscriber late(m_broker, QStringLiteral("#"));
    ASSERT_TRUE(
        waitFor([&] { return !late.on(discovery).isEmpty() && !late.on(availability).isEmpty(); }, 10000));
    EXPECT_TRUE(late.on(discovery).first().retained);
    EXPECT_EQ(late.last(availability), "offline");
    EXPECT_TRUE(late.on(state).isEmpty());
}

TEST_F(CliMonitor, LastWillSaysOfflineWhenTheMonitorIsKilled)
{
    ASSERT_TRUE(m_broker.start()) << m_broker.error().toStdString();
    Subscriber sub(m_broker, QStringLiteral("kelvara/#"));
    ASSERT_TRUE(waitFor([&] { return sub.subscribed; }, 10000));
    startCli({"monitor", "--mqtt", m_broker.address(), "--interval", "20"});

    // No --id: the name comes from the meter's device path.
    const QString name = QStringLiteral("sim_dev_hidraw1");
    const QString state = QStringLiteral("kelvara/%1/state").arg(name);
    const QString availability = QStringLiteral("kelvara/%1/availability").arg(name);
    ASSERT_TRUE(
        waitFor([&] { return sub.on(state).size() >= 3 && sub.last(availability) == "online"; }, 10000))
        << QString::fromLocal8Bit(m_cli.readAllStandardError()).toStdString();
    m_cli.kill(); // SIGKILL: no chance to say goodbye
    m_cli.waitForFinished(5000);
    ASSERT_TRUE(waitFor([&] { return sub.last(availability) == "offline"; }, 10000));
    EXPECT_TRUE(sub.on(availability).last().retained || sub.on(availability).size() >= 2);
}

TEST_F(CliMonitor, BrokerThatCannotBeReachedIsAClearErrorUnlessWaitIsGiven)
{
    const int closedPort = MqttTestBroker::freePort();
    struct Case
    {
        QStringList args;
        int exitCode;
        QString message;
    } cases[] = {
        {{"--mqtt", QStringLiteral("127.0.0.1:%1").arg(closedPort)},
         1,
         QStringLiteral("cannot reach the MQTT broker at 127.0.0.1:%1: connection refused").arg(closedPort)},
        {{"--mqtt", "no-such-host.invalid"},
         1,
         QStringLiteral("cannot reach the MQTT broker at no-such-host.invalid:1883: no such host")},
        {{"--mqtt", "127.0.0.1:0"}, 2, QStringLiteral("--mqtt needs HOST or HOST:PORT")},
        {{"--mqtt", "127.0.0.1", "--id", "a/b"}, 2, QStringLiteral("--id \"a/b\" may hold only")},
        {{"--mqtt", "127.0.0.1", "--topic", "a/#"}, 2, QStringLiteral("holds '+' or '#'")},
        {{"--mqtt", "127.0.0.1", "--password-file", "x"}, 2, QStringLiteral("--password-file needs --user")},
        {{}, 2, QStringLiteral("monitor needs --mqtt")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        startCli(QStringList{QStringLiteral("monitor"), QStringLiteral("--count"), QStringLiteral("3")} +
                 c.args);
        EXPECT_EQ(finishCli(), c.exitCode);
        EXPECT_TRUE(m_err.contains(c.message)) << m_err.toStdString();
        EXPECT_TRUE(m_out.isEmpty());
    }

    // --wait: the broker comes up later (on a port known to be free now) and gets the readings.
    ASSERT_TRUE(m_broker.start()) << m_broker.error().toStdString();
    m_broker.stop();
    startCli(
        {"monitor", "--mqtt", m_broker.address(), "--count", "3", "--interval", "50", "--wait", "--id", "w"});
    ASSERT_TRUE(waitFor([&] { return m_cli.readAllStandardError().contains("trying again"); }, 10000));
    ASSERT_TRUE(m_broker.start()) << m_broker.error().toStdString();
    EXPECT_EQ(finishCli(), 0) << m_err.toStdString();
}

// Each message of a failure says what happened and what to do, in the user's words rather
// than the MQTT library's ("out of memory", "malformed utf-8").
TEST_F(CliMonitor, MessagesSayWhatHappenedAndWhatToDo)
{
    ASSERT_TRUE(m_broker.start()) << m_broker.error().toStdString();
    struct Case
    {
        QStringList args;
        int exitCode;
        QStringList says;
        QStringList saysNot;
    } cases[] = {
        // As fast as the meter answers into a queue of one: the broker never went away. Enough
        // readings that the connection is made long before the last (the simulated meter gives
        // about 30,000 a second; on a loaded machine connecting may take a good part of one).
        {{"--interval", "0", "--count", "20000", "--queue", "1", "--aggregate", "0"},
         1,
         {"readings were dropped: the meter gave readings faster than the broker", "--interval MS",
          "--queue N"},
         {"was away"}},
        {{"--id", QString(70000, QLatin1Char('x'))},
         2,
         {"--id is 70000 characters long; a name in the topics may have at most 100"},
         {"memory"}},
        {{"--topic", "a\tb"},
         2,
         {"--topic \"a\\tb\" holds a control character", "give the prefix without it"},
         {"utf-8"}},
        {{"--topic", "$SYS"}, 2, {"--topic \"$SYS\" starts with '$'", "does not start with '$'"}, {}},
        {{"--site", "plant a"}, 2, {"--site \"plant a\" may hold only letters", "try \"plant_a\""}, {}},
        {{"--aggregate", "2m"},
         2,
         {"--aggregate is 10s, 1m, 5m, 15m or 1h (0: no interval levels), not \"2m\""},
         {}},
        {{"--count", "3", "--interval", "10", "--site", "plant-a"},
         0,
         {QStringLiteral("3 readings published (acknowledged by the broker 127.0.0.1:%1)")
              .arg(m_broker.port()),
          "period levels: 1 messages on kelvara/plant-a/m/aggregate",
          "publishing on kelvara/plant-a/m/state"},
         {"dropped"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).left(80).toStdString());
        startCli(QStringList{QStringLiteral("monitor"), QStringLiteral("--mqtt"), m_broker.address(),
                             QStringLiteral("--id"), QStringLiteral("m")} +
                 c.args);
        EXPECT_EQ(finishCli(60000), c.exitCode) << m_err.toStdString();
        for (const QString &text : c.says)
            EXPECT_TRUE(m_err.contains(text)) << text.toStdString() << "\n" << m_err.left(2000).toStdString();
        for (const QString &text : c.saysNot)
            EXPECT_FALSE(m_err.contains(text, Qt::CaseInsensitive)) << m_err.left(2000).toStdString();
    }
}

TEST_F(CliMonitor, PasswordFromAFileIsUsedAndNeverShown)
{
    const QString passwd = QStandardPaths::findExecutable(QStringLiteral("mosquitto_passwd"));
    if (passwd.isEmpty())
        GTEST_SKIP() << "mosquitto_passwd is not installed";
    const QString secret = QStringLiteral("s3cret-Pa55");
    const QString users = m_dir.filePath(QStringLiteral("users"));
    // The password goes to mosquitto_passwd on its input (asked twice), not in its arguments.
    QProcess makeUsers;
    makeUsers.start(passwd, {"-c", users, "meter"});
    ASSERT_TRUE(makeUsers.waitForStarted(5000));
    makeUsers.write((secret + "\n" + secret + "\n").toUtf8());
    makeUsers.closeWriteChannel();
    ASSERT_TRUE(makeUsers.waitForFinished(10000));
    ASSERT_EQ(makeUsers.exitCode(), 0) << makeUsers.readAll().toStdString();
    m_broker.setExtraConfig("allow_anonymous false\npassword_file " + QFile::encodeName(users) + "\n");
    ASSERT_TRUE(m_broker.start()) << m_broker.error().toStdString();

    struct Case
    {
        QString password;
        int exitCode;
        QString message;
    } cases[] = {
        {secret, 0, QStringLiteral("2 readings published")},
        {QStringLiteral("wrong-") + secret, 1, QStringLiteral("refused the connection: not authorised")},
    };
    for (const Case &c : cases) {
        const QString file = m_dir.filePath(QStringLiteral("password"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.password.toUtf8() + "\n");
        f.close();
        startCli({"monitor", "--mqtt", m_broker.address(), "--count", "2", "--interval", "10", "--user",
                  "meter", "--password-file", file});
        EXPECT_EQ(finishCli(), c.exitCode) << m_err.toStdString();
        EXPECT_TRUE(m_err.contains(c.message)) << m_err.toStdString();
        EXPECT_FALSE(m_err.contains(secret));
        EXPECT_FALSE(m_out.contains(secret));
    }
}

// A broker with a TLS listener whose certificate is signed by a CA made for this test (keys made
// here with the openssl program, in the test's temporary folder): the monitor given that CA
// delivers its readings; given another CA, or a CA file that is not there, it says why and
// ends with exit 1.
TEST_F(CliMonitor, TlsWithTheBrokersCaDeliversAndAWrongCaIsAClearError)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        GTEST_SKIP() << "openssl is not installed";
    const QDir dir(m_dir.path());
    auto run = [&](const QStringList &args) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(openssl, args);
        const bool ok =
            p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        EXPECT_TRUE(ok) << args.join(' ').toStdString() << ": " << p.readAll().toStdString();
        return ok;
    };
    const QStringList ecKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    auto makeCa = [&](const QString &name, const QString &subject) {
        return run(
            QStringList{"req", "-x509"} + ecKey +
            QStringList{"-keyout", name + ".key", "-out", name + ".crt", "-days", "2", "-subj", subject});
    };
    ASSERT_TRUE(makeCa("ca", "/CN=Kelvara test CA"));
    ASSERT_TRUE(makeCa("other", "/CN=Some other CA"));
    ASSERT_TRUE(run(QStringList{"req"} + ecKey +
                    QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"}));
    {
        QFile ext(dir.filePath(QStringLiteral("server.ext")));
        ASSERT_TRUE(ext.open(QIODevice::WriteOnly));
        ext.write("subjectAltName=IP:127.0.0.1\n");
    }
    ASSERT_TRUE(run({"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                     "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "server.ext"}));
    auto path = [&](const char *name) { return QFile::encodeName(dir.filePath(QString::fromLatin1(name))); };
    m_broker.setExtraConfig("cafile " + path("ca.crt") + "\ncertfile " + path("server.crt") + "\nkeyfile " +
                            path("server.key") + "\n");
    ASSERT_TRUE(m_broker.start()) << m_broker.error().toStdString();

    const QString ca = dir.filePath(QStringLiteral("ca.crt"));
    Subscriber sub(m_broker, QStringLiteral("kelvara/tls/#"), ca);
    ASSERT_TRUE(waitFor([&] { return sub.subscribed; }, 10000)) << "the subscriber, over TLS";
    startCli({"monitor", "--mqtt", m_broker.address(), "--cafile", ca, "--count", "3", "--interval", "10",
              "--id", "tls"});
    ASSERT_EQ(finishCli(), 0) << m_err.toStdString();
    EXPECT_TRUE(m_err.contains(QStringLiteral("3 readings published"))) << m_err.toStdString();
    ASSERT_TRUE(waitFor([&] { return sub.on(QStringLiteral("kelvara/tls/state")).size() >= 3; }, 10000));
    for (const Received &m : sub.on(QStringLiteral("kelvara/tls/state"))) {
        MqttReading r;
        EXPECT_TRUE(parseMqttReadingJson(m.payload, r)) << m.payload.toStdString();
    }

    // --wait does not help: the certificate will not change by trying again.
    struct Case
    {
        QString caFile;
        QStringList extra;
        QString message;
    } cases[] = {
        {dir.filePath(QStringLiteral("other.crt")), {}, QStringLiteral("TLS handshake failed")},
        {dir.filePath(QStringLiteral("other.crt")), {"--wait"}, QStringLiteral("TLS handshake failed")},
        {dir.filePath(QStringLiteral("missing.crt")), {}, QStringLiteral("cannot read the CA file")},
    };
    for (const Case &c : cases) {
        startCli(QStringList{"monitor", "--mqtt", m_broker.address(), "--cafile", c.caFile, "--count", "3",
                             "--id", "tls"} +
                 c.extra);
        EXPECT_EQ(finishCli(), 1) << m_err.toStdString();
        EXPECT_TRUE(m_err.contains(c.message)) << m_err.toStdString();
    }
    EXPECT_EQ(sub.on(QStringLiteral("kelvara/tls/state")).size(), 3) << "nothing came through a wrong CA";
}

} // namespace
