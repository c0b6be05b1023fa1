// MQTT publishing figures: the monitor (level poller over the simulated meter at interval 0,
// publisher with its queue, QoS 1) against a bare libmosquitto publisher that sends the very
// same payloads with the same QoS and the same number of unacknowledged messages in flight,
// both to one private mosquitto broker on 127.0.0.1 started for this run, both clients with the
// same socket option (TCP_NODELAY as the program's client; "nagle" as third argument: both
// with Nagle's algorithm, as before).
//
// Printed per round and as medians: readings per second (first reading taken to last one
// acknowledged), publish latency p50/p99 from the message handed to libmosquitto to its
// PUBACK (both sides; for the monitor also from the reading being taken, which includes its
// time in the queue: at interval 0 the simulated meter outruns any broker), wall and CPU time
// of this process (the broker is another process). The last line is the throughput ratio
// monitor/bare (aim >= 0.8). The monitor runs in this process, as kelvara-cli runs it, with its
// interval levels on (10 s periods, the open one flushed at the end, inside the timed run); the
// bare publisher sends the same aggregate payloads on the aggregate topic at the same places.
#include "MqttBenchBroker.h"
#include "link/SimulatedMeter.h"
#include "link/uHidDeviceAccess.h"
#include "remote/MqttPublisher.h"
#include "sources/MeterLevelPoller.h"
#include "sources/MqttMonitor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <sys/resource.h>

namespace {

// Readings per run and rounds; "bench_mqtt READINGS ROUNDS" overrides them (a short run under
// callgrind, for instance).
int kReadings = 20000;
int kRounds = 5;
// "bench_mqtt READINGS ROUNDS nagle": the monitor's client with Nagle's algorithm, as before.
bool kNoDelay = true;
constexpr int kInflight = 100; // the publisher's default window
constexpr int kAggregateS = 10;

// What the monitor handed to its publisher, in order: a reading or a period's levels.
struct Sent
{
    bool aggregate = false;
    MqttReading reading;
    MqttAggregate levels;
};
int lastAggregates = 0;

double cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct Figures
{
    double perSecond = 0;
    double p50Us = 0;
    double p99Us = 0;
    double wallMs = 0;
    double cpuMs = 0;
};

Figures summarise(std::vector<qint64> latenciesNs, double wallMs, double cpu, int count)
{
    Figures f;
    std::sort(latenciesNs.begin(), latenciesNs.end());
    auto pct = [&](double p) {
        if (latenciesNs.empty())
            return 0.0;
        return latenciesNs[std::min(latenciesNs.size() - 1, std::size_t(p * double(latenciesNs.size())))] /
               1e3;
    };
    f.perSecond = wallMs > 0 ? count / (wallMs / 1e3) : 0;
    f.p50Us = pct(0.50);
    f.p99Us = pct(0.99);
    f.wallMs = wallMs;
    f.cpuMs = cpu;
    return f;
}

void print(const char *what, const Figures &f)
{
    std::printf("%-8s %9.0f readings/s  latency p50 %8.1f us  p99 %8.1f us  wall %8.1f ms  cpu %8.1f ms\n",
                what, f.perSecond, f.p50Us, f.p99Us, f.wallMs, f.cpuMs);
}

// Runs the event loop until pred() holds, as kelvara-cli's loop runs: blocked while no event
// comes (processEvents with a time limit returns at once when nothing is pending, and such a
// loop would spin and take a core from the network thread and the broker).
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

// Latency of the last monitor run from the reading being taken (queue time included).
double takenP50Us = 0, takenP99Us = 0;

Figures runMonitor(int port, int round, std::vector<std::pair<bool, QByteArray>> &payloads)
{
    MqttPublisherOptions o;
    o.broker.host = QStringLiteral("127.0.0.1");
    o.broker.port = port;
    o.name = QStringLiteral("bench%1").arg(round);
    o.inflightLimit = kInflight;
    o.broker.tcpNoDelay = kNoDelay;
    MqttPublisher publisher(o);
    if (!publisher.start(false) || !waitFor([&] { return publisher.isConnected(); }, 10000)) {
        std::fprintf(stderr, "bench_mqtt: the monitor cannot reach the broker\n");
        return {};
    }
    std::vector<qint64> latencies, sinceTaken;
    latencies.reserve(kReadings);
    sinceTaken.reserve(kReadings);
    QObject::connect(&publisher, &MqttPublisher::readingAcknowledged,
                     [&](qint64 queuedNs, qint64 inFlightNs) {
                         latencies.push_back(inFlightNs);
                         sinceTaken.push_back(queuedNs);
                     });
    MeterLevelPoller poller;
    poller.setInterval(0);
    MqttMonitor monitor(&poller, &publisher, kReadings);
    monitor.setAggregatePeriod(kAggregateS);
    // The bare run's payloads: kept as readings here and written out after the clock stops,
    // so that the benchmark's own bookkeeping is not charged to the monitor.
    std::vector<Sent> taken;
    taken.reserve(kReadings + 64);
    QObject::connect(&monitor, &MqttMonitor::readingTaken, [&](const MqttReading &r) {
        taken.push_back(Sent{false, r, {}});
    });
    QObject::connect(&monitor, &MqttMonitor::aggregateMade, [&](const MqttAggregate &a) {
        taken.push_back(Sent{true, {}, a});
    });

    const double cpu0 = cpuMs();
    QElapsedTimer wall;
    wall.start();
    if (monitor.start() != MeterAccess::Ok) {
        std::fprintf(stderr, "bench_mqtt: no simulated meter\n");
        return {};
    }
    waitFor([&] { return monitor.readingCount() >= kReadings; }, 600000);
    monitor.flushAggregates();
    waitFor([&] { return publisher.pendingCount() == 0; }, 600000);
    const double wallMs = wall.nsecsElapsed() / 1e6;
    const double cpu = cpuMs() - cpu0;
    publisher.finish(5000);
    payloads.clear();
    payloads.reserve(taken.size());
    for (const Sent &t : taken)
        payloads.emplace_back(t.aggregate,
                              t.aggregate ? mqttAggregateJson(t.levels) : mqttReadingJson(t.reading));
    lastAggregates = monitor.aggregateCount();
    const Figures queued = summarise(sinceTaken, wallMs, cpu, 0);
    takenP50Us = queued.p50Us;
    takenP99Us = queued.p99Us;
    return summarise(std::move(latencies), wallMs, cpu,
                     int(publisher.acknowledgedCount() + publisher.acknowledgedAggregateCount()));
}

// The same payloads through libmosquitto alone: a loop that keeps kInflight messages
// unacknowledged, woken by the PUBACK callback.
struct Bare
{
    std::mutex lock;
    std::condition_variable wake;
    int inflight = 0;
    int acked = 0;
    bool connected = false;
    std::unordered_map<int, std::chrono::steady_clock::time_point> sent;
    std::unordered_map<int, std::chrono::steady_clock::time_point> ackedFirst; // PUBACK before sent was noted
    std::vector<qint64> latencies;
};

Figures runBare(int port, int round, const std::vector<std::pair<bool, QByteArray>> &payloads)
{
    Bare b;
    b.latencies.reserve(payloads.size());
    mosquitto *m = mosquitto_new(nullptr, true, &b);
    // The same socket as the monitor's client: packets written at once, or Nagle's algorithm.
    mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, kNoDelay ? 1 : 0);
    mosquitto_connect_callback_set(m, [](mosquitto *, void *self, int rc) {
        auto *s = static_cast<Bare *>(self);
        std::lock_guard g(s->lock);
        s->connected = rc == 0;
        s->wake.notify_all();
    });
    mosquitto_publish_callback_set(m, [](mosquitto *, void *self, int mid) {
        auto *s = static_cast<Bare *>(self);
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard g(s->lock);
        const auto it = s->sent.find(mid);
        if (it != s->sent.end()) {
            s->latencies.push_back(
                std::chrono::duration_cast<std::chrono::nanoseconds>(now - it->second).count());
            s->sent.erase(it);
        } else {
            s->ackedFirst.emplace(mid, now);
        }
        --s->inflight;
        ++s->acked;
        s->wake.notify_all();
    });
    mosquitto_connect_async(m, "127.0.0.1", port, 30);
    mosquitto_loop_start(m);
    {
        std::unique_lock g(b.lock);
        b.wake.wait_for(g, std::chrono::seconds(10), [&] { return b.connected; });
    }
    const QByteArray topic = QStringLiteral("kelvara/bare%1/state").arg(round).toUtf8();
    const QByteArray aggregateTopic = QStringLiteral("kelvara/bare%1/aggregate").arg(round).toUtf8();
    const double cpu0 = cpuMs();
    QElapsedTimer wall;
    wall.start();
    for (const auto &[aggregate, p] : payloads) {
        std::unique_lock g(b.lock);
        b.wake.wait(g, [&] { return b.inflight < kInflight; });
        ++b.inflight;
        int mid = 0;
        const auto t = std::chrono::steady_clock::now();
        // The PUBACK callback takes the lock: publish outside it, record the time under it.
        g.unlock();
        mosquitto_publish(m, &mid, (aggregate ? aggregateTopic : topic).constData(), int(p.size()),
                          p.constData(), 1, false);
        g.lock();
        if (const auto it = b.ackedFirst.find(mid); it != b.ackedFirst.end()) {
            b.latencies.push_back(
                std::chrono::duration_cast<std::chrono::nanoseconds>(it->second - t).count());
            b.ackedFirst.erase(it);
        } else {
            b.sent.emplace(mid, t);
        }
    }
    {
        std::unique_lock g(b.lock);
        b.wake.wait_for(g, std::chrono::seconds(60), [&] { return b.acked >= int(payloads.size()); });
    }
    const double wallMs = wall.nsecsElapsed() / 1e6;
    const double cpu = cpuMs() - cpu0;
    mosquitto_disconnect(m);
    mosquitto_loop_stop(m, false);
    mosquitto_destroy(m);
    return summarise(std::move(b.latencies), wallMs, cpu, b.acked);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1)
        kReadings = std::max(1, std::atoi(argv[1]));
    if (argc > 2)
        kRounds = std::max(1, std::atoi(argv[2]));
    if (argc > 3)
        kNoDelay = QByteArray(argv[3]) != "nagle";
    mosquitto_lib_init();
    BrokerThread broker;
    if (!broker.start()) {
        std::fprintf(stderr, "bench_mqtt: %s\n", broker.error().toLocal8Bit().constData());
        return 0;
    }
    UseSimulatedMeterBackend();
    THidDeviceAccess *link = THidDeviceAccess::Create();

    std::printf("bench_mqtt: %d readings per run, QoS 1, %d in flight, broker 127.0.0.1:%d\n", kReadings,
                kInflight, broker.port());
    std::vector<double> ratios;
    std::vector<Figures> monitors, bares;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::pair<bool, QByteArray>> payloads;
        const Figures mon = runMonitor(broker.port(), round, payloads);
        const Figures bare = runBare(broker.port(), round, payloads);
        std::printf("round %d (monitor with interval levels on: %d aggregates of %d s periods)\n", round + 1,
                    lastAggregates, kAggregateS);
        print("monitor", mon);
        print("bare", bare);
        std::printf("         (monitor from reading taken to PUBACK: p50 %.1f us  p99 %.1f us)\n", takenP50Us,
                    takenP99Us);
        monitors.push_back(mon);
        bares.push_back(bare);
        ratios.push_back(bare.perSecond > 0 ? mon.perSecond / bare.perSecond : 0);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    auto medianOf = [&](const std::vector<Figures> &runs) {
        Figures f;
        std::vector<double> a, b, c, d, e;
        for (const Figures &r : runs) {
            a.push_back(r.perSecond);
            b.push_back(r.p50Us);
            c.push_back(r.p99Us);
            d.push_back(r.wallMs);
            e.push_back(r.cpuMs);
        }
        f.perSecond = median(a);
        f.p50Us = median(b);
        f.p99Us = median(c);
        f.wallMs = median(d);
        f.cpuMs = median(e);
        return f;
    };
    std::printf("median of %d rounds\n", kRounds);
    print("monitor", medianOf(monitors));
    print("bare", medianOf(bares));
    std::printf("mqtt: monitor/bare throughput ratio %.2f with interval levels on (aim >= 0.8)\n",
                median(ratios));
    link->Free();
    THidDeviceAccess::ReleaseInstance();
    return 0;
}
