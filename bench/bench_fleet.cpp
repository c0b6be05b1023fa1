// A fleet of meters through one real broker: N publishers (what kelvara-cli monitor runs per
// meter) each handing over one reading a second at a phase of its own, with the levels of each
// 10 s period after the period's last reading, and one subscriber on "+/state" and
// "+/aggregate" with QoS 1 (what the remote level source subscribes with), all in this process,
// through a private mosquitto on 127.0.0.1.
//
// Latency: from the reading handed to its publisher to its arrival at the subscriber (both on
// this process's event loop, as a remote monitor on the same machine sees it). Printed per
// configuration: p50, p99, max, and the seconds of the run in which some reading arrived more
// than 20 ms late (stalls show as rows of late readings in the same second).
//
// Configurations, in one run and against the same broker:
//   Nagle     the clients with Nagle's algorithm on (libmosquitto's default, the program's
//             behaviour before)
//   no delay  the clients with TCP_NODELAY (the program's behaviour now)
// Aim: p99 at most 10 ms with 100 meters.
//
// Given the path of a kelvara-cli, the fleet is also run as N processes of it (kelvara-cli
// --simulate monitor, one reading a second, 10 s periods), as meters on their own computers
// would run it; latency is then taken from each reading's own time (milliseconds, the same
// clock) to its arrival.
//
// Usage: bench_fleet [METERS [SECONDS [KELVARA-CLI...]]]   (default 100 meters, 40 s per run)
#include "BenchCommon.h"
#include "MqttBenchBroker.h"
#include "remote/MqttClient.h"
#include "remote/MqttMessages.h"
#include "remote/MqttPublisher.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kPeriodS = 10;
constexpr qint64 kLateNs = 20'000'000;

bool waitFor(const std::function<bool()> &pred, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QTimer tick; // wakes the blocked loop now and then to see the deadline
    tick.start(50);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

struct Result
{
    std::vector<qint64> latencyNs;
    std::map<int, int> lateBySecond; // second of the run -> readings arriving > 20 ms late
    std::size_t sent = 0;
    std::size_t lost = 0;
    Timing time;
};

Result runFleet(int port, int meters, int seconds, bool noDelay, int round)
{
    Result result;
    QElapsedTimer clock;
    clock.start();
    const QString prefix = QStringLiteral("fleet%1").arg(round);

    // The subscriber: readings per meter arrive in the order they were handed over (QoS 1
    // from one publisher), so each meter's hand-over times wait in a queue of their own.
    auto handedOver = std::vector<std::deque<qint64>>(std::size_t(meters));
    MqttClient subscriber;
    MqttConnectOptions so;
    so.host = QStringLiteral("127.0.0.1");
    so.port = port;
    so.tcpNoDelay = noDelay;
    subscriber.subscribe(prefix + QStringLiteral("/+/state"), 1);
    subscriber.subscribe(prefix + QStringLiteral("/+/aggregate"), 1);
    int subscriptions = 0;
    QObject::connect(&subscriber, &MqttClient::subscribed, [&] { ++subscriptions; });
    QObject::connect(&subscriber, &MqttClient::messageReceived,
                     [&](const QString &topic, const QByteArray &, bool) {
                         if (!topic.endsWith(QLatin1String("/state")))
                             return;
                         const int meter = topic.section(QLatin1Char('/'), 1, 1).mid(1).toInt();
                         auto &queue = handedOver[std::size_t(meter)];
                         if (queue.empty())
                             return;
                         const qint64 now = clock.nsecsElapsed();
                         const qint64 latency = now - queue.front();
                         queue.pop_front();
                         result.latencyNs.push_back(latency);
                         if (latency > kLateNs)
                             ++result.lateBySecond[int(now / 1'000'000'000)];
                     });
    if (!subscriber.start(so, false) || !waitFor([&] { return subscriptions >= 2; }, 10000)) {
        std::fprintf(stderr, "bench_fleet: the subscriber cannot reach the broker\n");
        return result;
    }

    std::vector<std::unique_ptr<MqttPublisher>> publishers;
    for (int m = 0; m < meters; ++m) {
        MqttPublisherOptions o;
        o.broker.host = QStringLiteral("127.0.0.1");
        o.broker.port = port;
        o.broker.tcpNoDelay = noDelay;
        o.prefix = prefix;
        o.name = QStringLiteral("m%1").arg(m);
        publishers.push_back(std::make_unique<MqttPublisher>(o));
        if (!publishers.back()->start(false)) {
            std::fprintf(stderr, "bench_fleet: meter %d cannot reach the broker\n", m);
            return result;
        }
    }
    if (!waitFor(
            [&] {
                return std::all_of(publishers.begin(), publishers.end(),
                                   [](const auto &p) { return p->isConnected(); });
            },
            20000)) {
        std::fprintf(stderr, "bench_fleet: not every meter connected\n");
        return result;
    }

    // Each meter reads once a second from its own phase; a period's levels go out after the
    // period's last reading, as the monitor's aggregator hands them over.
    std::mt19937 rng(unsigned(7 + round));
    std::vector<std::unique_ptr<QTimer>> timers;
    std::vector<int> readingsOf(std::size_t(meters), 0);
    const qint64 endNs = qint64(seconds) * 1'000'000'000 + 1'000'000'000;
    const Stopwatch watch;
    clock.restart();
    for (int m = 0; m < meters; ++m) {
        auto timer = std::make_unique<QTimer>();
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(1000);
        MqttPublisher *publisher = publishers[std::size_t(m)].get();
        QObject::connect(timer.get(), &QTimer::timeout, [&, m, publisher] {
            if (clock.nsecsElapsed() >= endNs)
                return;
            MqttReading r;
            r.level = 600 + unsigned(rng() % 300);
            r.time = QDateTime::currentDateTimeUtc();
            handedOver[std::size_t(m)].push_back(clock.nsecsElapsed());
            publisher->publishReading(r);
            ++result.sent;
            if (++readingsOf[std::size_t(m)] % kPeriodS == 0) {
                MqttAggregate a;
                a.end = r.time;
                a.start = r.time.addSecs(-kPeriodS);
                a.periodS = kPeriodS;
                a.readings = kPeriodS;
                a.durationS = kPeriodS;
                a.leq = a.lmin = a.lmax = a.l10 = a.l50 = a.l90 = r.level / 10.0;
                publisher->publishAggregate(a);
            }
        });
        QTimer::singleShot(int(rng() % 1000), timer.get(), [t = timer.get()] { t->start(); });
        timers.push_back(std::move(timer));
    }
    waitFor([&] { return clock.nsecsElapsed() >= endNs + 2'000'000'000; }, seconds * 1000 + 10000);
    result.time = Timing::of(watch);
    for (const auto &queue : handedOver)
        result.lost += queue.size();
    timers.clear();
    for (auto &p : publishers)
        p->finish(2000);
    subscriber.stop();
    return result;
}

// The fleet as processes of a kelvara-cli, each with a simulated meter.
Result runProcesses(int port, const QString &cli, int meters, int seconds, int round)
{
    Result result;
    const QString prefix = QStringLiteral("fleetp%1").arg(round);
    MqttClient subscriber;
    MqttConnectOptions so;
    so.host = QStringLiteral("127.0.0.1");
    so.port = port;
    subscriber.subscribe(prefix + QStringLiteral("/+/state"), 1);
    subscriber.subscribe(prefix + QStringLiteral("/+/aggregate"), 1);
    int subscriptions = 0;
    QObject::connect(&subscriber, &MqttClient::subscribed, [&] { ++subscriptions; });
    QElapsedTimer clock;
    clock.start();
    const qint64 warmNs = 5'000'000'000; // the processes start and connect
    const qint64 endNs = warmNs + qint64(seconds) * 1'000'000'000;
    QObject::connect(&subscriber, &MqttClient::messageReceived,
                     [&](const QString &topic, const QByteArray &payload, bool) {
                         const qint64 now = clock.nsecsElapsed();
                         MqttReading r;
                         if (now < warmNs || now >= endNs || !topic.endsWith(QLatin1String("/state")) ||
                             !parseMqttReadingJson(payload, r))
                             return;
                         const qint64 latency =
                             (QDateTime::currentMSecsSinceEpoch() - r.time.toMSecsSinceEpoch()) * 1'000'000;
                         result.latencyNs.push_back(latency);
                         ++result.sent;
                         if (latency > kLateNs)
                             ++result.lateBySecond[int((now - warmNs) / 1'000'000'000)];
                     });
    if (!subscriber.start(so, false) || !waitFor([&] { return subscriptions >= 2; }, 10000)) {
        std::fprintf(stderr, "bench_fleet: the subscriber cannot reach the broker\n");
        return result;
    }
    const Stopwatch watch;
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int m = 0; m < meters; ++m) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->setStandardOutputFile(QProcess::nullDevice());
        p->start(cli, {QStringLiteral("--simulate"), QStringLiteral("monitor"), QStringLiteral("--mqtt"),
                       QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--topic"), prefix,
                       QStringLiteral("--id"), QStringLiteral("m%1").arg(m), QStringLiteral("--interval"),
                       QStringLiteral("1000"), QStringLiteral("--aggregate"), QStringLiteral("10s")});
        processes.push_back(std::move(p));
    }
    waitFor([&] { return clock.nsecsElapsed() >= endNs; }, seconds * 1000 + 20000);
    result.time = Timing::of(watch);
    for (auto &p : processes)
        p->terminate();
    for (auto &p : processes)
        if (!p->waitForFinished(5000))
            p->kill();
    subscriber.stop();
    return result;
}

double percentileMs(std::vector<qint64> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return double(v[std::min(v.size() - 1, std::size_t(p * double(v.size())))]) / 1e6;
}

void print(const char *what, const Result &r, int meters)
{
    auto pct = [&](double p) { return percentileMs(r.latencyNs, p); };
    std::printf(
        "%-9s %3d meters: %6zu readings, %zu lost | latency p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms | "
        "wall %.1f s, cpu %.1f s (this process)\n",
        what, meters, r.sent, r.lost, pct(0.50), pct(0.99), pct(1.0), r.time.wallMs / 1e3,
        r.time.cpuMs / 1e3);
    std::printf("          seconds with readings > 20 ms late (second: count):");
    int shown = 0;
    for (const auto &[second, count] : r.lateBySecond) {
        if (shown++ == 24) {
            std::printf(" ...");
            break;
        }
        std::printf(" %d:%d", second, count);
    }
    std::printf("%s\n", r.lateBySecond.empty() ? " none" : "");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int meters = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int seconds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 40;
    BrokerThread broker;
    if (!broker.start()) {
        std::fprintf(stderr, "bench_fleet: %s\n", broker.error().toLocal8Bit().constData());
        return 0;
    }
    std::printf("bench_fleet: %d meters at 1 reading/s (QoS 1, levels every %d s), one subscriber, %d s per "
                "configuration, broker 127.0.0.1:%d, one process\n",
                meters, kPeriodS, seconds, broker.port());
    const Result nagle = runFleet(broker.port(), meters, seconds, false, 0);
    print("Nagle", nagle, meters);
    const Result noDelay = runFleet(broker.port(), meters, seconds, true, 1);
    print("no delay", noDelay, meters);
    for (int i = 3; i < argc; ++i) {
        const QString cli = QString::fromLocal8Bit(argv[i]);
        const Result r = runProcesses(broker.port(), cli, meters, seconds, i);
        std::printf("processes of %s (latency from the reading's own time, in whole ms):\n", argv[i]);
        print("processes", r, meters);
    }
    std::printf("fleet: p99 %.2f ms with TCP_NODELAY, %.2f ms with Nagle, %d meters (aim: at most 10 ms)\n",
                percentileMs(noDelay.latencyNs, 0.99), percentileMs(nagle.latencyNs, 0.99), meters);
    return 0;
}
