#include "cli/CliArchive.h"

#include "cli/CliArguments.h"
#include "cli/CliCommands.h"
#include "cli/CliMonitor.h"
#include "cli/CliStats.h"

#include "archive/ArchiveAnalysis.h"
#include "archive/ArchiveDatabase.h"
#include "archive/ArchiveWriter.h"
#include "remote/MqttClient.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <memory>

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
// How long the first connection to the broker may take.
constexpr int kConnectTimeoutMs = 10000;
// How long a finishing archive keeps trying to write what it received.
constexpr int kFinishTimeoutMs = 30000;

#ifdef Q_OS_UNIX
int g_signalPipe[2] = {-1, -1};
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}
#endif

// The commands that need no meter run without an application object; Qt SQL's drivers are
// plugins and need one.
std::unique_ptr<QCoreApplication> ensureApplication()
{
    if (QCoreApplication::instance())
        return nullptr;
    static int argc = 1;
    static char name[] = "kelvara-cli";
    static char *argv[] = {name, nullptr};
    return std::make_unique<QCoreApplication>(argc, argv);
}

// UTC milliseconds of "YYYY-MM-DDTHH:MM:SS[.zzz]Z" or of a local "YYYY-MM-DD HH:MM:SS".
std::optional<qint64> parseTime(const QString &text)
{
    if (text.endsWith(QLatin1Char('Z'))) {
        const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (t.isValid())
            return t.toMSecsSinceEpoch();
        return std::nullopt;
    }
    const QDateTime local = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!local.isValid())
        return std::nullopt;
    return local.toMSecsSinceEpoch();
}

} // namespace

QString checkArchiveTime(const QString &value)
{
    if (parseTime(value))
        return {};
    return QStringLiteral(
               "a time is \"2026-12-14T09:00:00Z\" (UTC) or \"2026-12-14 10:00:00\" (local), not \"%1\"")
        .arg(value);
}

int runArchive(const CliArgs &args, THidDeviceAccess *)
{
    const auto application = ensureApplication();
    const QString prefix = args.flag(QStringLiteral("topic")) ? args.text(QStringLiteral("topic"))
                                                              : QString::fromLatin1(Mqtt::DefaultPrefix);
    const int countPeriods =
        args.flag(QStringLiteral("count-periods")) ? args.number(QStringLiteral("count-periods")) : 0;
    ArchiveWriterOptions writerOptions;
    writerOptions.prefix = prefix;
    writerOptions.readings = args.flag(QStringLiteral("readings"));
    writerOptions.keepReadingsDays =
        args.flag(QStringLiteral("keep-readings")) ? args.number(QStringLiteral("keep-readings")) : 0;
    if (writerOptions.keepReadingsDays > 0 && !writerOptions.readings)
        return cliMessage(QStringLiteral("--keep-readings goes with --readings"), kExitUsage);

    MqttConnectOptions broker;
    parseMqttBrokerAddress(args.text(QStringLiteral("mqtt")),
                           args.flag(QStringLiteral("cafile")) ? Mqtt::DefaultTlsPort : Mqtt::DefaultPort,
                           broker.host, broker.port);
    broker.user = args.text(QStringLiteral("user"));
    broker.caFile = args.text(QStringLiteral("cafile"));
    if (args.flag(QStringLiteral("password-file")) &&
        !readMqttPasswordFile(args.text(QStringLiteral("password-file")), broker.password))
        return kExitFailure;

    ArchiveDatabase db(args.text(QStringLiteral("db")));
    if (const auto opened = db.open(); !opened)
        return cliMessage(opened.reason);

    // A persistent session under a name that stays the same for this database and prefix: the
    // broker keeps the subscription and queues QoS 1 messages while the archive is away.
    broker.cleanSession = false;
    broker.clientId = QStringLiteral("kelvara-archive-") +
                      QString::fromLatin1(
                          QCryptographicHash::hash((db.displayTarget() + QLatin1Char('\n') + prefix).toUtf8(),
                                                   QCryptographicHash::Sha1)
                              .toHex()
                              .left(7));
    MqttClient client;
    ArchiveWriter writer(&db, writerOptions);
    QEventLoop loop;
    bool everConnected = false;
    int code = kExitOk;
    QObject::connect(
        &client, &MqttClient::messageReceived, &writer,
        [&writer](const QString &topic, const QByteArray &payload, bool) { writer.add(topic, payload); });
    QObject::connect(&client, &MqttClient::connected, &loop, [&] { everConnected = true; });
    // Said once the broker confirmed the subscription (again after each reconnect): from then on
    // nothing published under the prefix escapes the session.
    QObject::connect(&client, &MqttClient::subscribed, &loop, [&] {
        cliMessage(QStringLiteral("connected to %1:%2; archiving %3/# into %4")
                       .arg(broker.host)
                       .arg(broker.port)
                       .arg(prefix, db.displayTarget()),
                   kExitOk);
    });
    QObject::connect(&client, &MqttClient::connectFailed, &loop, [&](const QString &reason) {
        cliMessage(QStringLiteral("the broker %1:%2 refused the connection: %3")
                       .arg(broker.host)
                       .arg(broker.port)
                       .arg(reason));
        if (!everConnected) {
            code = kExitFailure;
            loop.quit();
        }
    });
    QObject::connect(&client, &MqttClient::disconnected, &loop, [&](const QString &reason) {
        cliMessage(QStringLiteral("lost the broker (%1); reconnecting").arg(reason), kExitOk);
    });
    QObject::connect(&writer, &ArchiveWriter::notice, &loop,
                     [](const QString &text) { cliMessage(text, kExitOk); });
    QObject::connect(&writer, &ArchiveWriter::stored, &loop, [&](quint64 periods, quint64) {
        if (countPeriods > 0 && periods >= quint64(countPeriods))
            loop.quit();
    });
    client.subscribe(prefix + QStringLiteral("/#"), 1);
    const auto started = client.start(broker, false);
    if (!started)
        return cliMessage(QStringLiteral("cannot reach the broker %1:%2: %3")
                              .arg(broker.host)
                              .arg(broker.port)
                              .arg(started.reason));
    QTimer connectTimeout;
    connectTimeout.setSingleShot(true);
    QObject::connect(&connectTimeout, &QTimer::timeout, &loop, [&] {
        if (!everConnected) {
            cliMessage(QStringLiteral("the broker %1:%2 did not answer within %3 s")
                           .arg(broker.host)
                           .arg(broker.port)
                           .arg(kConnectTimeoutMs / 1000));
            code = kExitFailure;
            loop.quit();
        }
    });
    connectTimeout.start(kConnectTimeoutMs);

#ifdef Q_OS_UNIX
    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &loop, [&] {
            char c;
            while (::read(g_signalPipe[0], &c, 1) > 0) {
            }
            loop.quit();
        });
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
#endif
    loop.exec();

    // Stop taking messages, then write every one received: the broker has them acknowledged.
    client.stop();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const QDeadlineTimer deadline(kFinishTimeoutMs);
    while (!writer.flush() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 200);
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
    if (writer.pendingCount() > 0) {
        cliMessage(QStringLiteral("%1 received messages could not be written to %2 before the end")
                       .arg(writer.pendingCount())
                       .arg(db.displayTarget()));
        code = kExitFailure;
    }
    cliMessage(
        QStringLiteral("%1 periods and %2 readings stored in %3 (%4 delivered again and stored once, %5 "
                       "refused)")
            .arg(writer.storedPeriods())
            .arg(writer.storedReadings())
            .arg(db.displayTarget())
            .arg(writer.duplicates())
            .arg(writer.refused() + writer.droppedByDatabase()),
        kExitOk);
    return code;
}

int runStatsFromArchive(const CliArgs &args)
{
    const auto application = ensureApplication();
    if (!args.positionals().isEmpty())
        return cliMessage(QStringLiteral("stats reads either files or --db, not both"), kExitUsage);
    if (!args.flag(QStringLiteral("meter")))
        return cliMessage(QStringLiteral("stats --db needs --meter NAME"), kExitUsage);
    // The options of stats on files, read the same way.
    AnalysisOptions options;
    if (args.flag(QStringLiteral("interval")))
        options.intervalS =
            intervalWidthFromText(args.text(QStringLiteral("interval")).toStdString()).value_or(0);
    if (args.flag(QStringLiteral("threshold")))
        options.threshold = args.text(QStringLiteral("threshold")).toDouble();
    if (args.flag(QStringLiteral("periods")))
        options.periods =
            dayPeriodsFromText(args.text(QStringLiteral("periods")).toStdString()).value_or(DayPeriods{});
    const bool json = args.flag(QStringLiteral("json"));
    const bool csv = args.flag(QStringLiteral("csv"));
    if (csv && (options.intervalS == 0 || json))
        return cliMessage(json ? QStringLiteral("--csv and --json do not go together")
                               : QStringLiteral("--csv prints the interval table: it needs --interval"),
                          kExitUsage);

    ArchiveWindow window;
    window.meter = {args.text(QStringLiteral("site")), args.text(QStringLiteral("meter"))};
    if (args.flag(QStringLiteral("from")))
        window.fromMs = *parseTime(args.text(QStringLiteral("from")));
    if (args.flag(QStringLiteral("to")))
        window.toMs = *parseTime(args.text(QStringLiteral("to")));
    if (window.toMs <= window.fromMs)
        return cliMessage(QStringLiteral("--to must come after --from"), kExitUsage);

    ArchiveDatabase db(args.text(QStringLiteral("db")));
    if (!ArchiveDatabase::isPostgresTarget(args.text(QStringLiteral("db"))) &&
        !QFile::exists(args.text(QStringLiteral("db"))))
        return cliMessage(QStringLiteral("%1: no such archive").arg(args.text(QStringLiteral("db"))));
    if (const auto opened = db.open(); !opened)
        return cliMessage(opened.reason);
    ArchiveAnalysis result;
    if (const auto analysed = analyseArchive(db, window, options, result); !analysed)
        return cliMessage(analysed.reason, analysed.status == ArchiveAnalysisStatus::IntervalTooShort
                                               ? kExitUsage
                                               : kExitFailure);
    if (result.periods == 0)
        return cliMessage(QStringLiteral("no periods of %1 in %2 in that time")
                              .arg(window.meter.site.isEmpty()
                                       ? window.meter.name
                                       : window.meter.site + QLatin1Char('/') + window.meter.name,
                                   db.displayTarget()));
    std::vector<StatsDay> days;
    for (const ArchiveDay &d : result.days)
        days.push_back({d.date, d.lday, d.levening, d.lnight, d.lden});
    return writeStandardOutput(statsText(result.analysis, json, csv, days, -1)) ? kExitOk : kExitFailure;
}
