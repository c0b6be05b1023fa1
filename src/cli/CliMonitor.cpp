#include "cli/CliMonitor.h"

#include "cli/CliArguments.h"
#include "cli/CliCommands.h"
#include "cli/CliSignals.h"
#include "sources/MeterLevelPoller.h"

#include "link/uHidDeviceAccess.h"
#include "remote/MqttPublisher.h"
#include "sources/MqttMonitor.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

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
    QString site;          // empty, or a level between prefix and name
    int aggregateS = 60;   // period of the interval levels; 0: none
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

} // namespace

// The password is the file's first line, without its line end. Never echoed.
bool readMqttPasswordFile(const QString &fileName, QString &password)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        cliMessage(QStringLiteral("cannot read the password file %1: %2").arg(fileName, file.errorString()));
        return false;
    }
    QByteArray line = file.readLine(4096);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    password = QString::fromUtf8(line);
    return true;
}

QString checkMqttBroker(const QString &value)
{
    QString host;
    int port = 0;
    if (parseMqttBrokerAddress(value, Mqtt::DefaultPort, host, port))
        return {};
    return QStringLiteral("--mqtt needs HOST or HOST:PORT (port 1 to 65535), not \"%1\"").arg(value);
}

namespace {

// The value as the user typed it, with control characters shown as escapes ("a\tb").
QString shown(const QString &value)
{
    QString out;
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u == '\t')
            out += QStringLiteral("\\t");
        else if (u == '\n')
            out += QStringLiteral("\\n");
        else if (u == '\r')
            out += QStringLiteral("\\r");
        else if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            out += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString checkName(const char *option, const QString &value)
{
    if (value.size() > kMqttNameMaxLength)
        return QStringLiteral("%1 is %2 characters long; a name in the topics may have at most %3 "
                              "(letters, digits, '-' and '_')")
            .arg(QLatin1String(option))
            .arg(value.size())
            .arg(kMqttNameMaxLength);
    if (isMqttTopicSafeName(value))
        return {};
    return QStringLiteral("%1 \"%2\" may hold only letters, digits, '-' and '_' (try \"%3\")")
        .arg(QLatin1String(option), shown(value), mqttTopicSafeName(value));
}

} // namespace

QString checkMqttTopic(const QString &value)
{
    const QString v = shown(value);
    switch (mqttPrefixFault(value)) {
    case MqttPrefixFault::Usable:
        return {};
    case MqttPrefixFault::Empty:
        return QStringLiteral("--topic is empty; give a prefix such as \"kelvara\" or leave --topic out");
    case MqttPrefixFault::TooLong:
        return QStringLiteral("--topic is %1 characters long; a topic prefix may have at most %2")
            .arg(value.size())
            .arg(kMqttPrefixMaxLength);
    case MqttPrefixFault::ControlChar:
        return QStringLiteral("--topic \"%1\" holds a control character (a tab, line end or the like), which "
                              "brokers refuse; give the prefix without it")
            .arg(v);
    case MqttPrefixFault::Wildcard:
        return QStringLiteral("--topic \"%1\" holds '+' or '#', which are wildcards for subscribers; give a "
                              "prefix without them")
            .arg(v);
    case MqttPrefixFault::EmptyLevel:
        return QStringLiteral(
                   "--topic \"%1\" has an empty level (a leading, trailing or doubled '/'); give it "
                   "like \"kelvara\" or \"plant/kelvara\"")
            .arg(v);
    case MqttPrefixFault::ReservedDollar:
        return QStringLiteral("--topic \"%1\" starts with '$': brokers keep such topics for themselves and "
                              "take no readings there; give a prefix that does not start with '$'")
            .arg(v);
    }
    return {};
}

QString checkMqttId(const QString &value)
{
    return checkName("--id", value);
}

QString checkMqttSite(const QString &value)
{
    return checkName("--site", value);
}

int mqttAggregateSeconds(const QString &value)
{
    static const struct
    {
        const char *text;
        int seconds;
    } periods[] = {{"0", 0}, {"10s", 10}, {"1m", 60}, {"5m", 300}, {"15m", 900}, {"1h", 3600}};
    for (const auto &p : periods)
        if (value == QLatin1String(p.text))
            return p.seconds;
    return -1;
}

QString checkMqttAggregate(const QString &value)
{
    if (mqttAggregateSeconds(value) >= 0)
        return {};
    return QStringLiteral("--aggregate is 10s, 1m, 5m, 15m or 1h (0: no interval levels), not \"%1\"")
        .arg(shown(value));
}

struct CliMqtt::State
{
    MonitorArgs args;
    MqttPublisherOptions options;
    QString where;
    std::unique_ptr<MqttPublisher> publisher;
    bool everConnected = false;
    std::uint64_t droppedReported = 0;
    QTimer connectTimeout;
};

CliMqtt::CliMqtt() : m(std::make_unique<State>()) {}
CliMqtt::~CliMqtt() = default;

MqttPublisher &CliMqtt::publisher()
{
    return *m->publisher;
}

int CliMqtt::aggregateSeconds() const
{
    return m->args.aggregateS;
}

int CliMqtt::setUp(const CliArgs &cli, THidDeviceAccess *link, const QString &defaultName)
{
    MonitorArgs &args = m->args;
    args.broker = cli.text(QStringLiteral("mqtt"));
    args.prefix = cli.text(QStringLiteral("topic"));
    args.id = cli.text(QStringLiteral("id"));
    args.site = cli.text(QStringLiteral("site"));
    if (cli.flag(QStringLiteral("aggregate")))
        args.aggregateS = mqttAggregateSeconds(cli.text(QStringLiteral("aggregate")));
    args.user = cli.text(QStringLiteral("user"));
    args.passwordFile = cli.text(QStringLiteral("password-file"));
    args.caFile = cli.text(QStringLiteral("cafile"));
    args.wait = cli.flag(QStringLiteral("wait"));
    args.queueLimit = cli.number(QStringLiteral("queue"));
    if (!args.passwordFile.isEmpty() && args.user.isEmpty()) {
        cliMessage(QStringLiteral("--password-file needs --user"));
        return kExitUsage;
    }

    MqttPublisherOptions &options = m->options;
    if (!parseMqttBrokerAddress(args.broker, args.caFile.isEmpty() ? Mqtt::DefaultPort : Mqtt::DefaultTlsPort,
                                options.broker.host, options.broker.port)) {
        cliMessage(QStringLiteral("bad broker address \"%1\"").arg(args.broker));
        return kExitFailure;
    }
    if (!args.prefix.isEmpty())
        options.prefix = args.prefix;
    options.name = args.id.isEmpty() ? defaultName : args.id;
    options.site = args.site;
    options.announceAggregates = args.aggregateS > 0;
    if (HidBackendDevice *device = link ? link->HidDevice() : nullptr) {
        options.model = device->info().product;
        options.manufacturer = device->info().manufacturer;
    }
    options.queueLimit = args.queueLimit;
    options.broker.user = args.user;
    options.broker.caFile = args.caFile;
    if (!args.passwordFile.isEmpty() && !readMqttPasswordFile(args.passwordFile, options.broker.password))
        return kExitFailure;
    options.broker.clientId =
        QStringLiteral("kelvara-%1-%2").arg(options.name).arg(QCoreApplication::applicationPid());
    m->where = QStringLiteral("%1:%2").arg(options.broker.host).arg(options.broker.port);
    m->publisher = std::make_unique<MqttPublisher>(options);
    return kExitOk;
}

int CliMqtt::start(QEventLoop &loop)
{
    MqttPublisher &publisher = *m->publisher;
    const MonitorArgs &args = m->args;
    const MqttPublisherOptions &options = m->options;
    const QString &where = m->where;
    QObject::connect(
        &publisher, &MqttPublisher::connectionChanged, &loop,
        [this, &publisher](bool connected, const QString &reason) {
            const QString &where = m->where;
            if (connected && !m->everConnected) {
                m->everConnected = true;
                cliMessage(
                    QStringLiteral("connected to %1; publishing on %2")
                        .arg(where, mqttStateTopic(m->options.prefix, m->options.name, m->options.site)));
            } else if (connected) {
                QString text = QStringLiteral("broker %1 is back; sending the queued readings").arg(where);
                if (publisher.droppedCount() > m->droppedReported) {
                    text += QStringLiteral(
                                " (%1 older ones were dropped: the queue holds %2; --queue N holds more)")
                                .arg(publisher.droppedCount() - m->droppedReported)
                                .arg(m->options.queueLimit);
                    m->droppedReported = publisher.droppedCount();
                }
                cliMessage(text);
            } else {
                cliMessage(QStringLiteral("lost the broker %1 (%2); queueing readings and reconnecting")
                               .arg(where, reason));
            }
        });
    QObject::connect(&publisher, &MqttPublisher::connectFailed, &loop, [this, &loop](const QString &reason) {
        cliMessage(QStringLiteral("the MQTT broker at %1 refused the connection: %2").arg(m->where, reason));
        loop.exit(kExitFailure);
    });

    const Outcome<MqttStartStatus, QString> started = publisher.start(args.wait);
    switch (started.status) {
    case MqttStartStatus::Started:
        break;
    case MqttStartStatus::Unreachable:
        if (!args.wait) {
            cliMessage(QStringLiteral("cannot reach the MQTT broker at %1: %2 (--wait keeps trying)")
                           .arg(where, started.reason));
            return kExitFailure;
        }
        cliMessage(QStringLiteral("cannot reach the MQTT broker at %1: %2; trying again")
                       .arg(where, started.reason));
        break;
    case MqttStartStatus::BadOptions:
    case MqttStartStatus::LibraryFailed:
        cliMessage(QStringLiteral("cannot connect to the MQTT broker at %1: %2").arg(where, started.reason));
        return kExitFailure;
    }
    (void)options;

    // Readings are taken from the start; until the first connection they wait in the queue.
    // Without --wait a broker that never answers ends the command.
    m->connectTimeout.setSingleShot(true);
    QObject::connect(&m->connectTimeout, &QTimer::timeout, &loop, [this, &loop] {
        if (m->everConnected)
            return;
        cliMessage(
            QStringLiteral("no answer from the MQTT broker at %1 (--wait keeps trying)").arg(m->where));
        loop.exit(kExitFailure);
    });
    if (!args.wait)
        m->connectTimeout.start(kConnectTimeoutMs);
    return kExitOk;
}

int CliMqtt::finish(int readingsTaken)
{
    MqttPublisher &publisher = *m->publisher;
    const MqttPublisherOptions &options = m->options;
    const QString &where = m->where;
    const bool delivered = publisher.finish(kFinishTimeoutMs);
    const std::size_t lost = publisher.pendingCount();
    bool failed = false;
    const std::uint64_t droppedAway = publisher.droppedCount() - publisher.droppedWhileConnectedCount() -
                                      publisher.droppedBeforeConnectedCount();
    if (publisher.droppedBeforeConnectedCount() > 0) {
        cliMessage(QStringLiteral(
                       "%1 readings were dropped while connecting to the broker %2: the queue of %3 was full "
                       "before the connection was made; let it hold more (--queue N)")
                       .arg(publisher.droppedBeforeConnectedCount())
                       .arg(where)
                       .arg(options.queueLimit));
        failed = true;
    }
    if (publisher.droppedWhileConnectedCount() > 0) {
        cliMessage(QStringLiteral(
                       "%1 readings were dropped: the meter gave readings faster than the broker %2 took "
                       "them and the queue of %3 was full; poll less often (--interval MS) or let the queue "
                       "hold more (--queue N)")
                       .arg(publisher.droppedWhileConnectedCount())
                       .arg(where)
                       .arg(options.queueLimit));
        failed = true;
    }
    if (droppedAway > 0) {
        cliMessage(
            QStringLiteral("%1 readings were dropped while the broker %2 was away: the queue of %3 was full; "
                           "let it hold more (--queue N) to bridge a longer outage")
                .arg(droppedAway)
                .arg(where)
                .arg(options.queueLimit));
        failed = true;
    }
    if (!delivered && lost > 0) {
        cliMessage(QStringLiteral(
                       "%1 readings and levels could not be delivered to the broker %2 before the monitor "
                       "ended; see the messages above for why, and the broker's log if it dropped the "
                       "connection")
                       .arg(lost)
                       .arg(where));
        return kExitFailure;
    }
    if (readingsTaken > 0 && publisher.acknowledgedCount() == 0) {
        cliMessage(
            QStringLiteral("the broker %1 acknowledged none of the %2 readings taken: nothing was published; "
                           "check that this user may publish on %3")
                .arg(where)
                .arg(readingsTaken)
                .arg(mqttStateTopic(options.prefix, options.name, options.site)));
        return kExitFailure;
    }
    QString published = QStringLiteral("%1 readings published (acknowledged by the broker %2)")
                            .arg(publisher.acknowledgedCount())
                            .arg(where);
    if (m->args.aggregateS > 0)
        published += QStringLiteral("; period levels: %1 messages on %2")
                         .arg(publisher.acknowledgedAggregateCount())
                         .arg(mqttAggregateTopic(options.prefix, options.name, options.site));
    cliMessage(published);
    return failed ? kExitFailure : kExitOk;
}

int runMonitor(const CliArgs &cli, THidDeviceAccess *link)
{
    const int intervalMs = cli.number(QStringLiteral("interval"));
    const int count = cli.number(QStringLiteral("count"));
    CliMqtt mqtt;
    if (const int code = mqtt.setUp(cli, link, MqttMonitor::defaultName(link)); code != kExitOk)
        return code;
    QEventLoop loop;
    if (const int code = mqtt.start(loop); code != kExitOk)
        return code;

    MeterLevelPoller poller;
    poller.setInterval(intervalMs);
    MqttMonitor monitor(&poller, &mqtt.publisher(), count);
    monitor.setAggregatePeriod(mqtt.aggregateSeconds());
    QObject::connect(&monitor, &MqttMonitor::meterPresenceChanged, &loop, [&](bool present) {
        cliMessage(present ? QStringLiteral("the meter is back")
                           : QStringLiteral("the meter was unplugged; waiting for it"));
    });
    QObject::connect(&monitor, &MqttMonitor::finished, &loop, [&] { loop.exit(kExitOk); });

    CliStopSignals stopSignals([&] { loop.exit(kExitOk); });

    const LevelSourceStart monitoring = monitor.start();
    if (!monitoring) {
        cliMessage(QString::fromUtf8(levelSourceReasonText(monitoring.status)));
        return kExitFailure;
    }
    int code = loop.exec();
    monitor.stop();
    monitor.flushAggregates(); // the period so far, so that no reading is left out of them
    if (code != kExitOk)
        return code;
    return mqtt.finish(monitor.readingCount());
}
