#include "cli/CliMonitor.h"

#include "cli/CliArguments.h"
#include "meter/link/MeterLevelPoller.h"

#include "remote/MqttMonitor.h"
#include "remote/MqttPublisher.h"
#include "meter/link/uHidDeviceAccess.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstring>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct MonitorArgs
{
    QString broker;        // HOST[:PORT]
    QString prefix;        // empty: "kelvara"
    int intervalMs = 1000; // 0: as fast as the meter answers
    int count = 0;         // readings to publish; 0: until stopped
    QString id;            // meter name in the topics; empty: from the meter's path
    QString user;
    QString passwordFile;
    QString caFile;
    bool wait = false; // keep trying an unreachable broker instead of exit 1
    int queueLimit = 100000;
};
// How long the first connection may take before an unreachable broker is reported.
constexpr int kConnectTimeoutMs = 10000;
// How long a finishing monitor waits for the broker to acknowledge what is still queued.
constexpr int kFinishTimeoutMs = 10000;

void say(const QString &message)
{
    std::fprintf(stderr, "kelvara-cli: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
}

#ifdef Q_OS_UNIX
// SIGINT and SIGTERM end the monitor cleanly ("offline", queue flushed) from the event loop.
int g_signalPipe[2] = {-1, -1};
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}
#endif

// The password is the file's first line, without its line end. Never echoed.
bool readPasswordFile(const QString &fileName, QString &password)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        say(QStringLiteral("cannot read the password file %1: %2").arg(fileName, file.errorString()));
        return false;
    }
    QByteArray line = file.readLine(4096);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    password = QString::fromUtf8(line);
    return true;
}

} // namespace

QString checkMqttBroker(const QString &value)
{
    QString host;
    int port = 0;
    if (parseMqttBrokerAddress(value, Mqtt::DefaultPort, host, port))
        return {};
    return QStringLiteral("--mqtt needs HOST or HOST:PORT (port 1 to 65535), not \"%1\"").arg(value);
}

QString checkMqttTopic(const QString &value)
{
    if (isMqttTopicPrefix(value))
        return {};
    return QStringLiteral("--topic \"%1\" is no usable topic prefix (no '+', '#' or empty level)").arg(value);
}

QString checkMqttId(const QString &value)
{
    if (isMqttTopicSafeName(value))
        return {};
    return QStringLiteral("--id \"%1\" may hold only letters, digits, '-' and '_' (try \"%2\")")
        .arg(value, mqttTopicSafeName(value));
}

int runMonitor(const CliArgs &cli, THidDeviceAccess *link)
{
    MonitorArgs args;
    args.broker = cli.text(QStringLiteral("mqtt"));
    args.prefix = cli.text(QStringLiteral("topic"));
    args.intervalMs = cli.number(QStringLiteral("interval"));
    args.count = cli.number(QStringLiteral("count"));
    args.id = cli.text(QStringLiteral("id"));
    args.user = cli.text(QStringLiteral("user"));
    args.passwordFile = cli.text(QStringLiteral("password-file"));
    args.caFile = cli.text(QStringLiteral("cafile"));
    args.wait = cli.flag(QStringLiteral("wait"));
    args.queueLimit = cli.number(QStringLiteral("queue"));
    if (!args.passwordFile.isEmpty() && args.user.isEmpty()) {
        say(QStringLiteral("--password-file needs --user"));
        return kExitUsage;
    }

    MqttPublisherOptions options;
    if (!parseMqttBrokerAddress(args.broker, args.caFile.isEmpty() ? Mqtt::DefaultPort : Mqtt::DefaultTlsPort,
                                options.broker.host, options.broker.port)) {
        say(QStringLiteral("bad broker address \"%1\"").arg(args.broker));
        return kExitFailure;
    }
    if (!args.prefix.isEmpty())
        options.prefix = args.prefix;
    options.name = args.id.isEmpty() ? MqttMonitor::defaultName(link) : args.id;
    options.queueLimit = args.queueLimit;
    options.broker.user = args.user;
    options.broker.caFile = args.caFile;
    if (!args.passwordFile.isEmpty() && !readPasswordFile(args.passwordFile, options.broker.password))
        return kExitFailure;
    options.broker.clientId =
        QStringLiteral("kelvara-%1-%2").arg(options.name).arg(QCoreApplication::applicationPid());
    const QString where = QStringLiteral("%1:%2").arg(options.broker.host).arg(options.broker.port);

    MqttPublisher publisher(options);
    QEventLoop loop;
    bool everConnected = false;
    std::uint64_t droppedReported = 0;

    QObject::connect(&publisher, &MqttPublisher::connectionChanged, &loop, [&](bool connected) {
        if (connected && !everConnected) {
            everConnected = true;
            say(QStringLiteral("connected to %1; publishing on %2")
                    .arg(where, mqttStateTopic(options.prefix, options.name)));
        } else if (connected) {
            QString text = QStringLiteral("broker %1 is back; sending the queued readings").arg(where);
            if (publisher.droppedCount() > droppedReported) {
                text += QStringLiteral(" (%1 dropped: the queue holds %2)")
                            .arg(publisher.droppedCount() - droppedReported)
                            .arg(options.queueLimit);
                droppedReported = publisher.droppedCount();
            }
            say(text);
        } else {
            say(QStringLiteral("lost the broker %1 (%2); queueing readings and reconnecting")
                    .arg(where, publisher.lastError()));
        }
    });
    QObject::connect(&publisher, &MqttPublisher::connectFailed, &loop, [&](const QString &reason) {
        say(QStringLiteral("the MQTT broker at %1 refused the connection: %2").arg(where, reason));
        loop.exit(kExitFailure);
    });

    const MqttStartStatus status = publisher.start(args.wait);
    switch (status) {
    case MqttStartStatus::Started:
        break;
    case MqttStartStatus::Unreachable:
        if (!args.wait) {
            say(QStringLiteral("cannot reach the MQTT broker at %1: %2 (--wait keeps trying)")
                    .arg(where, publisher.lastError()));
            return kExitFailure;
        }
        say(QStringLiteral("cannot reach the MQTT broker at %1: %2; trying again")
                .arg(where, publisher.lastError()));
        break;
    case MqttStartStatus::BadOptions:
    case MqttStartStatus::LibraryFailed:
        say(QStringLiteral("cannot connect to the MQTT broker at %1: %2").arg(where, publisher.lastError()));
        return kExitFailure;
    }

    // Readings are taken from the start; until the first connection they wait in the queue.
    // Without --wait a broker that never answers ends the monitor.
    QTimer connectTimeout;
    connectTimeout.setSingleShot(true);
    QObject::connect(&connectTimeout, &QTimer::timeout, &loop, [&] {
        if (everConnected)
            return;
        say(QStringLiteral("no answer from the MQTT broker at %1 (--wait keeps trying)").arg(where));
        loop.exit(kExitFailure);
    });
    if (!args.wait)
        connectTimeout.start(kConnectTimeoutMs);

    MeterLevelPoller poller;
    poller.setInterval(args.intervalMs);
    MqttMonitor monitor(&poller, &publisher, args.count);
    QObject::connect(&monitor, &MqttMonitor::meterPresenceChanged, &loop, [&](bool present) {
        say(present ? QStringLiteral("the meter is back")
                    : QStringLiteral("the meter was unplugged; waiting for it"));
    });
    QObject::connect(&monitor, &MqttMonitor::finished, &loop, [&] { loop.exit(kExitOk); });

#ifdef Q_OS_UNIX
    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &loop, [&] {
            char c;
            while (::read(g_signalPipe[0], &c, 1) > 0) {
            }
            loop.exit(kExitOk);
        });
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
#endif

    const MeterAccess access = monitor.start();
    if (access != MeterAccess::Ok) {
        say(QString::fromUtf8(meterAccessText(access)));
        return kExitFailure;
    }
    int code = loop.exec();
    monitor.stop();

#ifdef Q_OS_UNIX
    if (signalNotifier) {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        signalNotifier.reset();
        ::close(g_signalPipe[0]);
        ::close(g_signalPipe[1]);
        g_signalPipe[0] = g_signalPipe[1] = -1;
    }
#endif

    if (code != kExitOk)
        return code;
    const bool delivered = publisher.finish(kFinishTimeoutMs);
    const std::size_t lost = publisher.pendingCount();
    if (publisher.droppedCount() > 0)
        say(QStringLiteral("%1 readings were dropped while the broker was away (queue of %2)")
                .arg(publisher.droppedCount())
                .arg(options.queueLimit));
    if (!delivered && lost > 0) {
        say(QStringLiteral("%1 readings could not be delivered to the broker %2").arg(lost).arg(where));
        return kExitFailure;
    }
    say(QStringLiteral("%1 readings published").arg(publisher.acknowledgedCount()));
    return publisher.droppedCount() > 0 ? kExitFailure : kExitOk;
}
