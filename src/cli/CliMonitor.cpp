#include "cli/CliMonitor.h"

#include "meter/link/MqttMonitor.h"
#include "meter/link/MqttPublisher.h"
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

bool parseInt(const char *text, int minimum, int &out)
{
    bool ok = false;
    const int value = QString::fromLocal8Bit(text).toInt(&ok, 10);
    if (!ok || value < minimum)
        return false;
    out = value;
    return true;
}

} // namespace

const char *const kMonitorUsage =
    "  monitor --mqtt HOST[:PORT] [--topic PREFIX] [--interval MS] [--count N] [--id NAME]\n"
    "          [--user U --password-file F] [--cafile F] [--wait]\n"
    "                                 publish every reading as JSON on PREFIX/NAME/state over\n"
    "                                 MQTT (default prefix kelvara, NAME from the meter's path),\n"
    "                                 with PREFIX/NAME/availability and a retained discovery\n"
    "                                 configuration; --interval 0 polls as fast as the meter\n"
    "                                 answers; --wait keeps trying an unreachable broker\n";

bool parseMonitorArguments(int argc, char **argv, int first, MonitorArgs &args, QString &error)
{
    args = MonitorArgs();
    for (int i = first; i < argc; ++i) {
        const char *arg = argv[i];
        auto value = [&](QString &out) {
            if (i + 1 >= argc) {
                error = QStringLiteral("option %1 needs a value").arg(QString::fromLocal8Bit(arg));
                return false;
            }
            out = QString::fromLocal8Bit(argv[++i]);
            return true;
        };
        auto number = [&](int minimum, int &out) {
            QString text;
            if (!value(text))
                return false;
            if (!parseInt(text.toLocal8Bit().constData(), minimum, out)) {
                error = QStringLiteral("option %1 needs a whole number of at least %2, not \"%3\"")
                            .arg(QString::fromLocal8Bit(arg))
                            .arg(minimum)
                            .arg(text);
                return false;
            }
            return true;
        };
        bool ok = true;
        if (!std::strcmp(arg, "--mqtt"))
            ok = value(args.broker);
        else if (!std::strcmp(arg, "--topic"))
            ok = value(args.prefix);
        else if (!std::strcmp(arg, "--interval"))
            ok = number(0, args.intervalMs);
        else if (!std::strcmp(arg, "--count"))
            ok = number(1, args.count);
        else if (!std::strcmp(arg, "--id"))
            ok = value(args.id);
        else if (!std::strcmp(arg, "--user"))
            ok = value(args.user);
        else if (!std::strcmp(arg, "--password-file"))
            ok = value(args.passwordFile);
        else if (!std::strcmp(arg, "--cafile"))
            ok = value(args.caFile);
        else if (!std::strcmp(arg, "--queue"))
            ok = number(1, args.queueLimit);
        else if (!std::strcmp(arg, "--wait"))
            args.wait = true;
        else {
            error = arg[0] == '-'
                        ? QStringLiteral("unknown option \"%1\"").arg(QString::fromLocal8Bit(arg))
                        : QStringLiteral("unexpected argument \"%1\"").arg(QString::fromLocal8Bit(arg));
            return false;
        }
        if (!ok)
            return false;
    }
    QString host;
    int port = 0;
    if (args.broker.isEmpty()) {
        error = QStringLiteral("monitor needs --mqtt HOST[:PORT]");
        return false;
    }
    if (!parseMqttBrokerAddress(args.broker, Mqtt::DefaultPort, host, port)) {
        error =
            QStringLiteral("--mqtt needs HOST or HOST:PORT (port 1 to 65535), not \"%1\"").arg(args.broker);
        return false;
    }
    if (!args.prefix.isEmpty() && !isMqttTopicPrefix(args.prefix)) {
        error = QStringLiteral("--topic \"%1\" is no usable topic prefix (no '+', '#' or empty level)")
                    .arg(args.prefix);
        return false;
    }
    if (!args.id.isEmpty() && !isMqttTopicSafeName(args.id)) {
        error = QStringLiteral("--id \"%1\" may hold only letters, digits, '-' and '_' (try \"%2\")")
                    .arg(args.id, mqttTopicSafeName(args.id));
        return false;
    }
    if (!args.passwordFile.isEmpty() && args.user.isEmpty()) {
        error = QStringLiteral("--password-file needs --user");
        return false;
    }
    return true;
}

int runMonitorCommand(const MonitorArgs &args, THidDeviceAccess *link)
{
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

    MqttMonitor monitor(link, &publisher, args.intervalMs, args.count);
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

    monitor.start();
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
