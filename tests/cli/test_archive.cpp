// kelvara-cli archive and stats --db end to end: the built program between a private mosquitto
// broker and a real database (a SQLite file, a throwaway PostgreSQL 15 cluster), fed by a
// publisher in this process that sends what a monitor sends.
#include "archive/ArchiveDatabase.h"
#include "common/MqttTestBroker.h"
#include "common/PostgresTestCluster.h"
#include "remote/MqttAggregator.h"
#include "remote/MqttClient.h"
#include "remote/MqttMessages.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>

namespace {

QCoreApplication &app()
{
    static int argc = 1;
    static char name[] = "cli_archive";
    static char *argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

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

enum class Engine { SQLite, PostgreSQL };

// What a monitor of meter door-1 at site plant-a sends: readings and 10 s periods, made by the
// monitor's own aggregator from readings at chosen times.
class Publisher
{
public:
    explicit Publisher(const MqttTestBroker &broker)
    {
        MqttConnectOptions options;
        options.host = QStringLiteral("127.0.0.1");
        options.port = broker.port();
        QObject::connect(&m_client, &MqttClient::published, [this](int) { ++acknowledged; });
        m_client.start(options, true);
    }
    bool connected() const { return m_client.isConnected(); }
    // Publishes the readings of `periods` more 10 s periods and their aggregates.
    void publishPeriods(int periods)
    {
        std::vector<MqttAggregate> closed;
        for (int i = 0; i < periods * 10; ++i, ++m_second) {
            MqttReading r;
            r.level = 450 + unsigned((m_second * 53) % 400);
            r.time = QDateTime::fromMSecsSinceEpoch(1796000000000 + m_second * 1000, QTimeZone::utc());
            publish(QStringLiteral("kelvara/plant-a/door-1/state"), mqttReadingJson(r));
            m_aggregator.add(r, 1.0, closed);
            m_all.add(r.level, 1000);
        }
        m_aggregator.closeDue(
            QDateTime::fromMSecsSinceEpoch(1796000000000 + m_second * 1000, QTimeZone::utc()), closed);
        for (const MqttAggregate &a : closed) {
            m_sent.push_back(mqttAggregateJson(a));
            publish(QStringLiteral("kelvara/plant-a/door-1/aggregate"), m_sent.back());
        }
    }
    // A period sent again, as QoS 1 does after a lost acknowledgement.
    void repeat(std::size_t index)
    {
        publish(QStringLiteral("kelvara/plant-a/door-1/aggregate"), m_sent.at(index));
    }
    bool allAcknowledged() const { return acknowledged >= m_published; }
    const PeriodSums &all() const { return m_all; }
    qint64 firstMs() const { return 1796000000000; }

    int acknowledged = 0;

private:
    void publish(const QString &topic, const QByteArray &payload)
    {
        ASSERT_GT(m_client.publish(topic, payload, 1, false), 0);
        ++m_published;
    }
    MqttClient m_client;
    MqttAggregator m_aggregator{10, QTimeZone::utc()};
    std::vector<QByteArray> m_sent;
    PeriodSums m_all;
    qint64 m_second = 0;
    int m_published = 0;
};

class CliArchive : public ::testing::TestWithParam<Engine>
{
protected:
    void SetUp() override
    {
        app();
        ASSERT_TRUE(m_dir.isValid());
        if (MqttTestBroker::executable().isEmpty())
            FAIL() << "mosquitto is not installed (scripts/setup installs it)";
        // The broker keeps the archive's session and its queue across its own restart.
        m_broker.setExtraConfig("persistence true\npersistence_location " + m_dir.path().toUtf8() +
                                "/\nmax_queued_messages 0\n");
        ASSERT_TRUE(m_broker.start()) << m_broker.error().toStdString();
        if (GetParam() == Engine::SQLite) {
            m_target = m_dir.filePath(QStringLiteral("fleet.db"));
        } else {
            m_cluster = std::make_unique<PostgresTestCluster>();
            ASSERT_TRUE(m_cluster->start()) << m_cluster->error().toStdString();
            ASSERT_TRUE(m_cluster->createDatabase(QStringLiteral("fleet")))
                << m_cluster->error().toStdString();
            m_target = m_cluster->url(QStringLiteral("fleet"));
        }
    }
    void TearDown() override
    {
        if (m_cli.state() != QProcess::NotRunning) {
            m_cli.kill();
            m_cli.waitForFinished(5000);
        }
    }

    // Starts the archive and waits until it is subscribed (it says "connected").
    void startArchive(const QStringList &more = {})
    {
        m_err.clear();
        m_cli.start(QString::fromLocal8Bit(KELVARA_CLI),
                    QStringList{QStringLiteral("archive"), QStringLiteral("--mqtt"), m_broker.address(),
                                QStringLiteral("--db"), m_target, QStringLiteral("--readings")} +
                        more);
        ASSERT_TRUE(m_cli.waitForStarted(5000));
        ASSERT_TRUE(waitFor(
            [this] {
                m_err += QString::fromLocal8Bit(m_cli.readAllStandardError());
                return m_err.contains(QLatin1String("connected to")) || m_cli.state() == QProcess::NotRunning;
            },
            20000))
            << m_err.toStdString();
        ASSERT_TRUE(m_err.contains(QLatin1String("connected to"))) << m_err.toStdString();
    }
    int finishArchive(int ms = 60000)
    {
        if (!waitFor([this] { return m_cli.state() == QProcess::NotRunning; }, ms))
            return -1;
        m_err += QString::fromLocal8Bit(m_cli.readAllStandardError());
        return m_cli.exitStatus() == QProcess::NormalExit ? m_cli.exitCode() : -1;
    }
    // Polled while waiting: not more than ten times a second, each a connection of its own.
    std::size_t storedPeriods()
    {
        QThread::msleep(100);
        ArchiveDatabase db(m_target);
        std::vector<ArchivePeriod> periods;
        if (!db.open() ||
            !db.periods({QStringLiteral("plant-a"), QStringLiteral("door-1")}, 0, INT64_MAX, periods))
            return 0;
        return periods.size();
    }
    std::size_t storedReadings()
    {
        ArchiveDatabase db(m_target);
        std::vector<MqttReading> readings;
        if (!db.open() ||
            !db.readings({QStringLiteral("plant-a"), QStringLiteral("door-1")}, 0, INT64_MAX, readings))
            return 0;
        return readings.size();
    }
    // stats --db over everything stored, as JSON.
    QJsonObject stats()
    {
        QProcess p;
        p.start(QString::fromLocal8Bit(KELVARA_CLI),
                {QStringLiteral("stats"), QStringLiteral("--db"), m_target, QStringLiteral("--site"),
                 QStringLiteral("plant-a"), QStringLiteral("--meter"), QStringLiteral("door-1"),
                 QStringLiteral("--json")});
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
        return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    }

    QTemporaryDir m_dir;
    MqttTestBroker m_broker;
    std::unique_ptr<PostgresTestCluster> m_cluster;
    QString m_target;
    QProcess m_cli;
    QString m_err;
};

// The archive stops (SIGTERM, exit 0), the monitor goes on, a period is delivered twice; the
// archive comes back under the same session and finds everything waiting at the broker; the
// broker restarts under a running archive. Every period is stored once and stats --db gives
// the figures of every reading published.
TEST_P(CliArchive, NothingIsLostOrDoubledAcrossTheArchiveAndTheBrokerGoingAway)
{
    Publisher monitor(m_broker);
    ASSERT_TRUE(waitFor([&] { return monitor.connected(); }, 10000));
    startArchive();
    monitor.publishPeriods(3);
    ASSERT_TRUE(waitFor([&] { return monitor.allAcknowledged(); }, 30000)) << "the broker took them";
    // Readings and periods travel on two topics: wait for both, so that none is left for the
    // next session.
    ASSERT_TRUE(waitFor([&] { return storedPeriods() >= 3 && storedReadings() >= 30; }, 60000))
        << storedPeriods() << " periods, " << storedReadings() << " readings; " << m_err.toStdString();
    m_cli.terminate();
    ASSERT_EQ(finishArchive(), 0) << m_err.toStdString();
    EXPECT_TRUE(m_err.contains(QLatin1String("3 periods and 30 readings stored"))) << m_err.toStdString();

    // While the archive is away.
    monitor.repeat(1);
    monitor.publishPeriods(4);
    ASSERT_TRUE(waitFor([&] { return monitor.allAcknowledged(); }, 10000));
    startArchive({QStringLiteral("--count-periods"), QStringLiteral("4")});
    ASSERT_EQ(finishArchive(), 0) << m_err.toStdString();
    EXPECT_TRUE(m_err.contains(QLatin1String("4 periods and 40 readings stored"))) << m_err.toStdString();
    EXPECT_TRUE(m_err.contains(QLatin1String("1 delivered again and stored once"))) << m_err.toStdString();
    EXPECT_EQ(storedPeriods(), 7u);

    // The broker restarts under a running archive, which reconnects to its session.
    startArchive({QStringLiteral("--count-periods"), QStringLiteral("2")});
    m_broker.stop();
    ASSERT_TRUE(m_broker.start()) << m_broker.error().toStdString();
    ASSERT_TRUE(waitFor([&] { return monitor.connected(); }, 20000));
    monitor.publishPeriods(2);
    ASSERT_EQ(finishArchive(), 0) << m_err.toStdString();
    EXPECT_EQ(storedPeriods(), 9u);
    EXPECT_EQ(storedReadings(), 90u);

    const QJsonObject a = stats().value(QLatin1String("A")).toObject();
    const LevelFigures want = monitor.all().figures();
    EXPECT_EQ(a.value(QLatin1String("readings")).toInt(), 90);
    EXPECT_NEAR(a.value(QLatin1String("leq")).toDouble(), *want.leq, 1e-9);
    EXPECT_EQ(a.value(QLatin1String("l90")).toDouble(), *want.l90);
    EXPECT_EQ(a.value(QLatin1String("l10")).toDouble(), *want.l10);
}

// The database goes away under a running archive: what arrives meanwhile waits and is written
// when the database is back.
TEST_P(CliArchive, ADatabaseThatGoesAwayLosesNothing)
{
    if (GetParam() == Engine::SQLite)
        GTEST_SKIP() << "a SQLite file does not go away: this is the server's case";
    Publisher monitor(m_broker);
    ASSERT_TRUE(waitFor([&] { return monitor.connected(); }, 10000));
    startArchive({QStringLiteral("--count-periods"), QStringLiteral("5")});
    monitor.publishPeriods(2);
    ASSERT_TRUE(waitFor([&] { return storedPeriods() >= 2; }, 30000)) << m_err.toStdString();
    m_cluster->stop();
    monitor.publishPeriods(3);
    ASSERT_TRUE(waitFor(
        [&] {
            m_err += QString::fromLocal8Bit(m_cli.readAllStandardError());
            return m_err.contains(QLatin1String("messages wait until it is back"));
        },
        30000))
        << m_err.toStdString();
    ASSERT_TRUE(m_cluster->start()) << m_cluster->error().toStdString();
    ASSERT_EQ(finishArchive(), 0) << m_err.toStdString();
    EXPECT_EQ(storedPeriods(), 5u);
    EXPECT_EQ(stats().value(QLatin1String("readings")).toInt(), 50);
}

// The fleet's topology: the monitor publishes to its site's broker, bridged (QoS 1, persistent)
// to the central broker the archive reads. The central side goes away for a while; what the
// site published meanwhile arrives once it is back, stored once.
TEST_P(CliArchive, ASiteBridgedToTheCentreLosesNothingWhenTheLinkDrops)
{
    if (GetParam() == Engine::SQLite)
        GTEST_SKIP() << "the topology runs one PostgreSQL at the centre";
    MqttTestBroker site;
    site.setExtraConfig("persistence true\npersistence_location " + site.folder().toUtf8() +
                        "/\nmax_queued_messages 0\nconnection central\naddress " +
                        m_broker.address().toUtf8() +
                        "\ntopic kelvara/# out 1\ncleansession false\nlocal_clientid site-a-bridge\n"
                        "remote_clientid site-a-bridge\nrestart_timeout 1\n");
    ASSERT_TRUE(site.start()) << site.error().toStdString();
    Publisher monitor(site);
    ASSERT_TRUE(waitFor([&] { return monitor.connected(); }, 10000));
    startArchive({QStringLiteral("--count-periods"), QStringLiteral("8")});
    monitor.publishPeriods(2);
    ASSERT_TRUE(waitFor([&] { return storedPeriods() >= 2; }, 30000)) << m_err.toStdString();

    m_broker.stop(); // the centre is cut off: the site queues
    monitor.publishPeriods(4);
    ASSERT_TRUE(waitFor([&] { return monitor.allAcknowledged(); }, 10000)) << "the site broker took them";
    ASSERT_TRUE(m_broker.start()) << m_broker.error().toStdString();
    monitor.publishPeriods(2);
    ASSERT_EQ(finishArchive(90000), 0) << m_err.toStdString();
    EXPECT_EQ(storedPeriods(), 8u);
    const QJsonObject a = stats().value(QLatin1String("A")).toObject();
    EXPECT_EQ(a.value(QLatin1String("readings")).toInt(), 80);
    EXPECT_NEAR(a.value(QLatin1String("leq")).toDouble(), *monitor.all().figures().leq, 1e-9);
}

TEST_P(CliArchive, StatsFromTheArchiveRefusesWhatItCannotAnswer)
{
    {
        ArchiveDatabase db(m_target); // an archive with no meter in it yet
        ASSERT_TRUE(db.open());
    }
    struct Case
    {
        QStringList args;
        int code;
        const char *message;
    };
    const Case cases[] = {
        {{QStringLiteral("--db"), m_dir.filePath(QStringLiteral("none.db")), QStringLiteral("--meter"),
          QStringLiteral("x")},
         1,
         "no such archive"},
        {{QStringLiteral("--db"), m_target}, 2, "needs --meter"},
        {{QStringLiteral("--db"), m_target, QStringLiteral("--meter"), QStringLiteral("x"),
          QStringLiteral("--from"), QStringLiteral("yesterday")},
         2,
         "a time is"},
        {{QStringLiteral("--db"), m_target, QStringLiteral("--meter"), QStringLiteral("x")},
         1,
         "no periods of x"},
    };
    for (const Case &c : cases) {
        QProcess p;
        p.start(QString::fromLocal8Bit(KELVARA_CLI), QStringList{QStringLiteral("stats")} + c.args);
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), c.code) << c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(p.readAllStandardError().contains(c.message)) << c.message;
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, CliArchive, ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         [](const ::testing::TestParamInfo<Engine> &info) {
                             return info.param == Engine::SQLite ? std::string("SQLite")
                                                                 : std::string("PostgreSQL");
                         });

} // namespace
