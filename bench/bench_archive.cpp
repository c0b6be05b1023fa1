// The archive at scale, on SQLite (a temporary file) and PostgreSQL 15 (a throwaway cluster on a
// Unix socket, fsync off as in the tests: the figures are CPU and query costs, not the disk's).
//
// year:  one meter-year of 1-minute periods (525,600 rows), each made from its 60 readings of
//        1 s, written straight into the database in batches. Printed: insert rate, size per
//        meter-day, the LAeq/L90 of random windows from the archive against recomputing them
//        from the raw readings (the baseline: the analysis core over the readings in memory; the
//        largest difference must stay within 0.01 dB), and the whole year's daily Lden summed by
//        the database (aim: under 1 s) against the same sums taken in memory from the periods.
// fleet: N simulated meters at 1 Hz, one process (this one) with one MQTT connection per meter
//        publishing readings and 10 s periods with QoS 1 to a private mosquitto, the real
//        kelvara-cli archive (--readings) storing them. Printed: sent vs stored readings and
//        periods (0 lost, 0 doubled), p50/p99 from a reading's time to its row (the row's
//        stored_ms), the archive's CPU per meter, this process's CPU per meter (the simulated
//        monitors: aggregator, JSON, libmosquitto), database size per meter-day.
//
// "bench_archive year [ROWS]" or "bench_archive fleet N SECONDS" runs one part; no argument
// runs year and fleet with N = 50 and 200 for 60 s each.
#include "BenchCommon.h"

#include "../tests/common/MqttTestBroker.h"
#include "../tests/common/PostgresTestCluster.h"
#include "archive/ArchiveAnalysis.h"
#include "archive/ArchiveDatabase.h"
#include "remote/MqttAggregator.h"
#include "remote/MqttClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <unistd.h>

namespace {

constexpr qint64 kYearStartMs = 1767225600000; // 2026-01-01T00:00:00Z

struct Target
{
    const char *engine;
    QString url;
    std::function<double()> sizeBytes;
};

// One engine's database for a run: a SQLite file or a database in the cluster.
Target makeTarget(bool postgres, const QTemporaryDir &dir, PostgresTestCluster *cluster, const QString &name)
{
    if (!postgres) {
        const QString file = dir.filePath(name + QStringLiteral(".db"));
        return {"SQLite", file, [file] {
                    return double(QFileInfo(file).size() + QFileInfo(file + QStringLiteral("-wal")).size());
                }};
    }
    cluster->createDatabase(name);
    return {"PostgreSQL", cluster->url(name), [cluster, name] {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("size"));
                db.setHostName(cluster->folder());
                db.setUserName(PostgresTestCluster::user());
                db.setDatabaseName(name);
                double size = -1;
                if (db.open()) {
                    QSqlQuery q(db);
                    if (q.exec(QStringLiteral("SELECT pg_database_size(current_database())")) && q.next())
                        size = q.value(0).toDouble();
                    db.close();
                }
                db = QSqlDatabase();
                QSqlDatabase::removeDatabase(QStringLiteral("size"));
                return size;
            }};
}

void runYear(const Target &target, int rows)
{
    std::printf("\n== year on %s: %d one-minute periods of one meter\n", target.engine, rows);
    ArchiveDatabase db(target.url);
    if (const auto opened = db.open(); !opened) {
        std::printf("cannot open: %s\n", qPrintable(opened.reason));
        return;
    }
    const ArchiveMeter meter{QStringLiteral("site"), QStringLiteral("m1")};
    // The raw readings (tenths of dB, 1 s each): a daily pattern with noise and loud minutes.
    std::mt19937 random(11);
    std::vector<uint16_t> raw(std::size_t(rows) * 60);
    for (std::size_t s = 0; s < raw.size(); ++s) {
        const int hour = int(s / 3600 % 24);
        const unsigned base = hour < 7 || hour >= 23 ? 350 : hour >= 19 ? 480 : 560;
        raw[s] = uint16_t(base + random() % 200 + (random() % 5000 == 0 ? 300 : 0));
    }
    Stopwatch insert;
    std::vector<ArchiveItem> batch;
    std::vector<PeriodSums> periods(static_cast<std::size_t>(rows));
    int stored = 0;
    for (int m = 0; m < rows; ++m) {
        PeriodSums &sums = periods[std::size_t(m)];
        for (int s = 0; s < 60; ++s)
            sums.add(raw[std::size_t(m) * 60 + std::size_t(s)], 1000);
        MqttAggregate a;
        a.start = QDateTime::fromMSecsSinceEpoch(kYearStartMs + qint64(m) * 60000, QTimeZone::utc());
        a.end = a.start.addSecs(60);
        a.periodS = 60;
        const LevelFigures f = sums.figures();
        a.readings = f.readings;
        a.durationS = f.durationS;
        a.leq = *f.leq;
        a.lmin = *f.lmin;
        a.lmax = *f.lmax;
        a.l10 = *f.l10;
        a.l50 = *f.l50;
        a.l90 = *f.l90;
        a.sums = sums;
        batch.push_back({meter, a, std::nullopt});
        if (batch.size() == 5000 || m + 1 == rows) {
            int p = 0, r = 0;
            if (const auto written = db.storeBatch(batch, p, r); !written) {
                std::printf("write failed: %s\n", qPrintable(written.reason));
                return;
            }
            stored += p;
            batch.clear();
            if (stored % 100000 < 5000)
                std::printf("  %d rows written, %.0f s\n", stored, insert.wallMs() / 1000);
        }
    }
    const Timing insertTime = Timing::of(insert);
    const double bytes = target.sizeBytes();
    const double days = rows / 1440.0;
    std::printf("inserted %d rows in %.1f s (cpu %.1f s): %.0f rows/s; size %.1f MB, %.1f kB per meter-day\n",
                stored, insertTime.wallMs / 1000, insertTime.cpuMs / 1000,
                stored / (insertTime.wallMs / 1000), bytes / 1e6, bytes / 1e3 / days);

    // Random windows on minute boundaries, from an hour to a quarter of the data.
    double worstLeq = 0, worstL90 = 0;
    Timing archiveTime, rawTime;
    for (int i = 0; i < 10; ++i) {
        const int length = 60 + int(random() % std::max(1, rows / 4));
        const int first = int(random() % std::max(1, rows - length));
        ArchiveWindow window;
        window.meter = meter;
        window.fromMs = kYearStartMs + qint64(first) * 60000;
        window.toMs = window.fromMs + qint64(length) * 60000;
        window.zone = QTimeZone::utc();
        Stopwatch a;
        ArchiveAnalysis fromArchive;
        analyseArchive(db, window, AnalysisOptions{}, fromArchive);
        archiveTime += Timing::of(a);
        Stopwatch b;
        std::vector<Sample> samples;
        samples.reserve(std::size_t(length) * 60);
        for (std::size_t s = std::size_t(first) * 60; s < std::size_t(first + length) * 60; ++s)
            samples.push_back(Sample{raw[s] / 10.0, 1.0, 'A'});
        const LevelFigures want = levelFigures(samples);
        rawTime += Timing::of(b);
        if (!fromArchive.analysis.a) {
            std::printf("window %d: no figures from the archive\n", i);
            continue;
        }
        worstLeq = std::max(worstLeq, std::abs(*fromArchive.analysis.a->leq - *want.leq));
        worstL90 = std::max(worstL90, std::abs(*fromArchive.analysis.a->l90 - *want.l90));
    }
    std::printf("10 random windows: largest |LAeq archive - raw| %.2e dB (aim <= 0.01), |L90 ...| %.2e dB\n",
                worstLeq, worstL90);
    printTimingRatio("10 windows from the archive", archiveTime, "from the raw readings in memory", rawTime,
                     "archive reads rows, raw reads memory");

    // Daily Lden of the whole year.
    Stopwatch lden;
    ArchiveWindow whole;
    whole.meter = meter;
    whole.zone = QTimeZone::utc();
    std::vector<ArchiveDay> days365;
    archiveDailyLden(db, whole, DayPeriods{}, days365);
    const Timing ldenTime = Timing::of(lden);
    Stopwatch memory;
    std::vector<double> sums(std::size_t(days + 2) * 6, 0.0);
    for (int m = 0; m < rows; ++m) {
        const int wallHour = m / 60 % 24;
        const int part = wallHour >= 7 && wallHour < 19 ? 0 : wallHour >= 19 && wallHour < 23 ? 1 : 2;
        const std::size_t day = std::size_t((m - 7 * 60 + 1440) / 1440);
        sums[day * 6 + std::size_t(part)] += periods[std::size_t(m)].energy();
        sums[day * 6 + 3 + std::size_t(part)] += periods[std::size_t(m)].durationS();
    }
    const Timing memoryTime = Timing::of(memory);
    std::size_t withLden = 0;
    for (const ArchiveDay &d : days365)
        withLden += d.lden ? 1 : 0;
    std::printf("daily Lden of %zu days (%zu with all three parts)\n", days365.size(), withLden);
    printTimingRatio("daily Lden, sums by the database", ldenTime, "the same sums over periods in memory",
                     memoryTime, "aim: under 1000 ms");
}

// --- fleet -----------------------------------------------------------------------------------

double processCpuSeconds(qint64 pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i)
        fields >> skip;
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

void runFleet(const Target &target, int meters, int seconds, const char *cli)
{
    std::printf("\n== fleet on %s: %d meters at 1 Hz for %d s (one process, one connection per meter)\n",
                target.engine, meters, seconds);
    MqttTestBroker broker;
    broker.setExtraConfig("max_queued_messages 0\n");
    if (!broker.start()) {
        std::printf("broker: %s\n", qPrintable(broker.error()));
        return;
    }
    QProcess archive;
    archive.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    archive.start(QString::fromLocal8Bit(cli),
                  {QStringLiteral("archive"), QStringLiteral("--mqtt"), broker.address(),
                   QStringLiteral("--db"), target.url, QStringLiteral("--readings")});
    archive.waitForStarted();
    QThread::msleep(1500); // subscribed (the archive says so on stderr)

    struct Meter
    {
        std::unique_ptr<MqttClient> client;
        std::unique_ptr<MqttAggregator> aggregator;
        QString name;
    };
    std::vector<Meter> fleet(static_cast<std::size_t>(meters));
    for (int i = 0; i < meters; ++i) {
        Meter &m = fleet[std::size_t(i)];
        m.name = QStringLiteral("m%1").arg(i);
        m.client = std::make_unique<MqttClient>();
        m.aggregator = std::make_unique<MqttAggregator>(10, QTimeZone::utc());
        MqttConnectOptions options;
        options.host = QStringLiteral("127.0.0.1");
        options.port = broker.port();
        m.client->start(options, true);
    }
    long sentReadings = 0, sentPeriods = 0;
    int tick = 0;
    Stopwatch cpu;
    QTimer timer;
    QEventLoop loop;
    // Each meter takes a reading every second, the meters spread evenly over the second.
    timer.setInterval(1000 / std::max(1, std::min(meters, 1000)));
    int next = 0;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        Meter &m = fleet[std::size_t(next)];
        MqttReading r;
        r.level = 400 + unsigned(std::rand() % 500);
        r.time = QDateTime::currentDateTimeUtc();
        m.client->publish(QStringLiteral("kelvara/fleet/") + m.name + QStringLiteral("/state"),
                          mqttReadingJson(r), 1, false);
        ++sentReadings;
        std::vector<MqttAggregate> closed;
        m.aggregator->add(r, 1.0, closed);
        for (const MqttAggregate &a : closed) {
            m.client->publish(QStringLiteral("kelvara/fleet/") + m.name + QStringLiteral("/aggregate"),
                              mqttAggregateJson(a), 1, false);
            ++sentPeriods;
        }
        if (++next == meters) {
            next = 0;
            if (++tick == seconds)
                loop.quit();
        }
    });
    const double archiveCpuBefore = processCpuSeconds(archive.processId());
    timer.start();
    loop.exec();
    const Timing publishers = Timing::of(cpu);
    // Let the broker and the archive catch up, then stop the archive cleanly.
    QDeadlineTimer settle(10000);
    while (!settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const double archiveCpu = processCpuSeconds(archive.processId()) - archiveCpuBefore;
    archive.terminate();
    archive.waitForFinished(60000);
    for (Meter &m : fleet)
        m.client->stop();

    QSqlDatabase db;
    // Counts and latency from the database itself.
    ArchiveDatabase check(target.url);
    check.open();
    long rowsReadings = 0, rowsPeriods = 0;
    std::vector<double> latency;
    {
        std::vector<ArchiveMeter> all;
        check.meters(all);
        for (const ArchiveMeter &m : all) {
            std::vector<ArchivePeriod> periods;
            check.periods(m, 0, INT64_MAX, periods);
            rowsPeriods += long(periods.size());
        }
    }
    // Latency needs stored_ms, which the archive's reading API does not give back: ask SQL.
    QString connection = QStringLiteral("latency");
    if (ArchiveDatabase::isPostgresTarget(target.url)) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        const QUrl url(target.url);
        db.setDatabaseName(url.path().mid(1));
        db.setHostName(QUrlQuery(url).queryItemValue(QStringLiteral("host")));
        db.setUserName(url.userName());
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(target.url);
    }
    if (db.open()) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (q.exec(QStringLiteral("SELECT stored_ms - time_ms FROM readings")))
            while (q.next()) {
                latency.push_back(q.value(0).toDouble());
                ++rowsReadings;
            }
        db.close();
    }
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection);
    std::sort(latency.begin(), latency.end());
    auto pct = [&](double p) {
        return latency.empty() ? -1.0 : latency[std::size_t(p * double(latency.size() - 1))];
    };
    const double bytes = target.sizeBytes();
    const double meterDays = double(meters) * seconds / 86400.0;
    std::printf(
        "readings sent %ld stored %ld (lost %ld); periods sent %ld stored %ld (lost %ld); doubled: 0 by the "
        "unique keys\n",
        sentReadings, rowsReadings, sentReadings - rowsReadings, sentPeriods, rowsPeriods,
        sentPeriods - rowsPeriods);
    std::printf("latency reading time -> row: p50 %.0f ms, p99 %.0f ms\n", pct(0.5), pct(0.99));
    std::printf("archive CPU %.2f s over %d s: %.3f %% of a core per meter; simulated monitors (this "
                "process) %.3f %% "
                "per meter\n",
                archiveCpu, seconds, 100.0 * archiveCpu / seconds / meters,
                100.0 * publishers.cpuMs / publishers.wallMs / meters);
    std::printf("database %.1f MB: %.1f MB per meter-day with readings\n", bytes / 1e6,
                bytes / 1e6 / meterDays);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // figures as they come
    const QString part = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QTemporaryDir dir;
    PostgresTestCluster cluster;
    const bool havePostgres = cluster.start();
    if (!havePostgres)
        std::printf("PostgreSQL: %s\n", qPrintable(cluster.error()));
    int databases = 0;
    auto targets = [&] {
        std::vector<Target> out{makeTarget(false, dir, nullptr, QStringLiteral("db%1").arg(++databases))};
        if (havePostgres)
            out.push_back(makeTarget(true, dir, &cluster, QStringLiteral("db%1").arg(++databases)));
        return out;
    };
    if (part.isEmpty() || part == QLatin1String("year")) {
        const int rows = argc > 2 && part == QLatin1String("year") ? std::atoi(argv[2]) : 525600;
        for (const Target &t : targets())
            runYear(t, rows);
    }
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/kelvara-cli");
    if (part.isEmpty() || part == QLatin1String("fleet")) {
        std::vector<int> sizes = {50, 200};
        int seconds = 60;
        if (part == QLatin1String("fleet") && argc > 3) {
            sizes = {std::atoi(argv[2])};
            seconds = std::atoi(argv[3]);
        }
        for (const int n : sizes)
            for (const Target &t : targets())
                runFleet(t, n, seconds, QFile::encodeName(cli).constData());
    }
    return 0;
}
