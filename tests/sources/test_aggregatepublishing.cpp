// Interval levels published by the monitor through a private mosquitto broker next to the
// readings: recomputed from the readings the broker delivered, across a broker outage, with
// the discovery configurations of the period figures and a site level in the topics.
#include "common/MqttTestBroker.h"
#include "core/Analysis.h"
#include "remote/MqttAggregator.h"
#include "remote/MqttClient.h"
#include "remote/MqttMessages.h"
#include "remote/MqttPublisher.h"
#include "sources/LevelSource.h"
#include "sources/MqttLevelSource.h"
#include "sources/MqttMonitor.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

#include <map>
#include <set>

namespace {

QDateTime utc(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toUTC();
}

// The figures of the analysis core over readings of one weighting and how long each lasts.
MqttAggregate expected(const std::vector<MqttReading> &readings, const std::vector<double> &durations)
{
    std::vector<Sample> samples;
    for (std::size_t i = 0; i < readings.size(); ++i)
        samples.push_back(Sample{levelValue(readings[i].level), durations[i], 'A'});
    const LevelFigures f = levelFigures(samples);
    MqttAggregate a;
    a.readings = f.readings;
    a.durationS = f.durationS;
    a.leq = *f.leq;
    a.lmin = *f.lmin;
    a.lmax = *f.lmax;
    a.l10 = *f.l10;
    a.l50 = *f.l50;
    a.l90 = *f.l90;
    return a;
}

MqttAggregate expected(const std::vector<MqttReading> &readings, double durationS)
{
    return expected(readings, std::vector<double>(readings.size(), durationS));
}

// The figures as they travel: leq to 0.01 dB, the other levels to 0.1 dB.
void expectSameFigures(const MqttAggregate &got, const MqttAggregate &want)
{
    EXPECT_EQ(got.readings, want.readings);
    EXPECT_NEAR(got.durationS, want.durationS, 0.0005);
    EXPECT_NEAR(got.leq, want.leq, 0.005);
    EXPECT_NEAR(got.lmin, want.lmin, 0.05);
    EXPECT_NEAR(got.lmax, want.lmax, 0.05);
    EXPECT_NEAR(got.l10, want.l10, 0.05);
    EXPECT_NEAR(got.l50, want.l50, 0.05);
    EXPECT_NEAR(got.l90, want.l90, 0.05);
}

// ---------------------------------------------------------------------------------------
// Against a broker

// A level source whose readings the test hands over with the times it chooses.
class ScriptedSource : public LevelSource
{
public:
    MeterAccess start() override
    {
        m_running = true;
        return MeterAccess::Ok;
    }
    void stop() override { m_running = false; }
    bool isRunning() const override { return m_running; }
    int interval() const override { return 1000; }

    void give(unsigned level, bool c, const QDateTime &time)
    {
        LevelReply reply;
        reply.level = level;
        reply.mode.cWeighting = c;
        reply.modeByte = composeModeByte(reply.mode);
        emit reading(reply, time);
    }

private:
    bool m_running = false;
};

// Everything a lasting-session subscriber received, in order.
class Collector : public QObject
{
public:
    Collector(const MqttTestBroker &broker, const QString &filter, const QString &clientId)
    {
        MqttConnectOptions o;
        o.host = QStringLiteral("127.0.0.1");
        o.port = broker.port();
        o.reconnectDelayS = 1;
        o.reconnectDelayMaxS = 1;
        o.clientId = clientId;
        o.cleanSession = false;
        connect(&m_client, &MqttClient::messageReceived, this,
                [this](const QString &topic, const QByteArray &payload, bool retained) {
                    messages.push_back({topic, payload, retained});
                });
        connect(&m_client, &MqttClient::subscribed, this, [this] { ++subscriptions; });
        m_client.subscribe(filter, 1);
        m_client.start(o, true);
    }
    struct Message
    {
        QString topic;
        QByteArray payload;
        bool retained;
    };
    std::vector<Message> on(const QString &topic) const
    {
        std::vector<Message> out;
        for (const Message &m : messages)
            if (m.topic == topic)
                out.push_back(m);
        return out;
    }
    std::vector<Message> messages;
    int subscriptions = 0;

private:
    MqttClient m_client;
};

class MqttAggregatePublishing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (MqttTestBroker::executable().isEmpty())
            GTEST_SKIP() << "mosquitto is not installed (scripts/setup installs it)";
        m_broker.setExtraConfig("persistence true\npersistence_location " +
                                QFile::encodeName(m_broker.folder()) + "/\n");
        ASSERT_TRUE(m_broker.start()) << m_broker.error().toStdString();
    }
    MqttPublisherOptions options() const
    {
        MqttPublisherOptions o;
        o.broker.host = QStringLiteral("127.0.0.1");
        o.broker.port = m_broker.port();
        o.broker.reconnectDelayS = 1;
        o.broker.reconnectDelayMaxS = 1;
        o.name = QStringLiteral("door-1");
        o.site = QStringLiteral("plant-a");
        o.model = QStringLiteral("Sound Level Meter");
        o.announceAggregates = true;
        return o;
    }
    MqttTestBroker m_broker;
};

// The meter's readings with A and C weighting over several 10 s periods; the broker stops
// while two period boundaries pass. Every aggregate arrives (a repeat only as the same
// message), late ones with their own times, and equals the analysis of the readings the broker
// delivered for its period.
TEST_F(MqttAggregatePublishing, AggregatesEqualTheAnalysisOfThePublishedReadingsAcrossAnOutage)
{
    const QString base = QStringLiteral("kelvara/plant-a/door-1");
    Collector sub(m_broker, base + QStringLiteral("/#"), QStringLiteral("aggregate-sub"));
    Collector hub(m_broker, QStringLiteral("homeassistant/#"), QStringLiteral("aggregate-hub"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sub.subscriptions > 0 && hub.subscriptions > 0; }, 10000));

    MqttPublisher publisher(options());
    ASSERT_EQ(publisher.start(false).status, MqttStartStatus::Started);
    ASSERT_TRUE(QTest::qWaitFor([&] { return publisher.isConnected(); }, 10000));
    ScriptedSource source;
    MqttMonitor monitor(&source, &publisher, 0);
    monitor.setAggregatePeriod(10);
    QDateTime now = utc("2026-12-14T09:00:00.000Z");
    monitor.setClock([&now] { return now; });
    ASSERT_EQ(monitor.start(), MeterAccess::Ok);

    // Reading i at 09:00:00.5 + i s; the weighting switches to C for a while.
    int i = 0;
    auto give = [&](int count) {
        for (int k = 0; k < count; ++k, ++i) {
            now = utc("2026-12-14T09:00:00.500Z").addSecs(i);
            source.give(550 + unsigned((i * 37) % 200), i >= 12 && i < 22, now);
        }
    };
    give(25); // periods 0 and 1 end, period 2 is open
    ASSERT_TRUE(QTest::qWaitFor([&] { return publisher.pendingCount() == 0; }, 10000));

    m_broker.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !publisher.isConnected(); }, 10000));
    give(20); // periods 2 and 3 end while the broker is away
    EXPECT_GT(publisher.pendingCount(), 0u);
    ASSERT_TRUE(m_broker.start()) << m_broker.error().toStdString();
    give(3);
    monitor.stop();
    monitor.flushAggregates(); // period 4, partial
    ASSERT_TRUE(publisher.finish(20000));
    EXPECT_EQ(publisher.droppedCount(), 0u);
    EXPECT_EQ(monitor.aggregateCount(), 7); // A: periods 0-4, C: periods 1 and 2
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return int(sub.on(base + QStringLiteral("/aggregate")).size()) >= monitor.aggregateCount() &&
                   int(sub.on(base + QStringLiteral("/state")).size()) >= i;
        },
        20000));

    // The readings as the broker delivered them, by period and weighting. A reading in flight
    // when the broker went away may arrive twice (at-least-once delivery): it counts once.
    std::map<std::pair<QDateTime, bool>, std::vector<MqttReading>> periods;
    std::set<QDateTime> readingTimes;
    for (const auto &m : sub.on(base + QStringLiteral("/state"))) {
        MqttReading r;
        ASSERT_TRUE(parseMqttReadingJson(m.payload, r));
        if (!readingTimes.insert(r.time).second)
            continue;
        QDateTime start, end;
        mqttPeriodOf(r.time, 10, QTimeZone::systemTimeZone(), start, end);
        periods[{start, r.mode.cWeighting}].push_back(r);
    }
    // An aggregate in flight at the outage may arrive twice as well; a repeat must be the same
    // message, byte for byte: a second, different aggregate for a period is a fault.
    std::vector<Collector::Message> aggregates;
    std::map<QByteArray, QByteArray> firstOfPeriod; // "start weighting" -> payload
    for (const auto &m : sub.on(base + QStringLiteral("/aggregate"))) {
        const QJsonObject o = QJsonDocument::fromJson(m.payload).object();
        const QByteArray key = (o.value(QLatin1String("start")).toString() + QLatin1Char(' ') +
                                o.value(QLatin1String("weighting")).toString())
                                   .toUtf8();
        const auto [it, inserted] = firstOfPeriod.emplace(key, m.payload);
        if (inserted)
            aggregates.push_back(m);
        else
            EXPECT_EQ(it->second, m.payload) << "a period published twice with different figures";
    }
    ASSERT_EQ(aggregates.size(), periods.size()) << "one aggregate per period and weighting";
    std::set<std::pair<QDateTime, bool>> seen;
    for (const auto &m : aggregates) {
        EXPECT_FALSE(m.retained);
        const QJsonObject o = QJsonDocument::fromJson(m.payload).object();
        EXPECT_EQ(o.keys(), (QStringList{"duration_s", "end", "l10", "l50", "l90", "leq", "lmax", "lmin",
                                         "period_s", "readings", "start", "weighting"}));
        MqttAggregate a;
        ASSERT_TRUE(parseMqttAggregateJson(m.payload, a)) << m.payload.constData();
        EXPECT_TRUE(seen.insert({a.start, a.cWeighting}).second) << "doubled: " << m.payload.constData();
        const auto it = periods.find({a.start, a.cWeighting});
        ASSERT_NE(it, periods.end()) << m.payload.constData();
        EXPECT_EQ(a.end, a.start.addSecs(10));
        expectSameFigures(a, expected(it->second, 1.0));
    }

    // The hub learnt the live level and both weightings' period figures, all retained.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hub.messages.size() >= 9; }, 10000));
    std::set<QString> configs;
    for (const auto &m : hub.messages) {
        configs.insert(m.topic);
        const QString unit = QJsonDocument::fromJson(m.payload)
                                 .object()
                                 .value(QLatin1String("unit_of_measurement"))
                                 .toString();
        const bool cFigure = m.topic.contains(QLatin1String("/lc"));
        const bool aFigure = m.topic.contains(QLatin1String("/la"));
        EXPECT_EQ(unit, aFigure ? QStringLiteral("dBA") : QStringLiteral("dB")) << m.topic.toStdString();
        EXPECT_TRUE(aFigure || cFigure || m.topic.endsWith(QLatin1String("door-1/config")));
    }
    EXPECT_EQ(configs.size(), 9u);
}

// A remote meter under a site: the live window's source finds its readings and period levels
// on PREFIX/SITE/NAME.
TEST_F(MqttAggregatePublishing, RemoteSourceReadsAMeterUnderASite)
{
    MqttLevelSourceOptions o;
    o.broker.host = QStringLiteral("127.0.0.1");
    o.broker.port = m_broker.port();
    o.broker.reconnectDelayS = 1;
    o.broker.reconnectDelayMaxS = 1;
    o.name = QStringLiteral("door-1");
    o.site = QStringLiteral("plant-a");
    MqttLevelSource remote(o);
    EXPECT_EQ(remote.stateTopic(), QStringLiteral("kelvara/plant-a/door-1/state"));
    EXPECT_EQ(remote.aggregateTopic(), QStringLiteral("kelvara/plant-a/door-1/aggregate"));
    std::vector<unsigned> levels;
    std::vector<MqttAggregate> aggregates;
    QObject::connect(&remote, &LevelSource::reading,
                     [&](const LevelReply &reply, const QDateTime &) { levels.push_back(reply.level); });
    QObject::connect(&remote, &MqttLevelSource::aggregateReceived,
                     [&](const MqttAggregate &a) { aggregates.push_back(a); });

    MqttPublisher publisher(options());
    ASSERT_EQ(publisher.start(false).status, MqttStartStatus::Started);
    ScriptedSource source;
    MqttMonitor monitor(&source, &publisher, 0);
    monitor.setAggregatePeriod(10);
    QDateTime now = utc("2026-12-14T09:00:00.500Z");
    monitor.setClock([&now] { return now; });
    ASSERT_EQ(monitor.start(), MeterAccess::Ok);
    // The retained "online" reaches the remote source once its subscriptions are in place.
    ASSERT_TRUE(QTest::qWaitFor([&] { return publisher.isConnected(); }, 10000));
    ASSERT_EQ(remote.start(), MeterAccess::Ok);
    ASSERT_TRUE(QTest::qWaitFor([&] { return remote.availabilityCount() > 0; }, 10000));
    for (int k = 0; k < 12; ++k) {
        now = utc("2026-12-14T09:00:00.500Z").addSecs(k);
        source.give(600 + unsigned(k), false, now);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return levels.size() >= 12 && aggregates.size() >= 1; }, 10000));
    EXPECT_EQ(levels.front(), 600u);
    EXPECT_EQ(aggregates.front().readings, 10u);
    EXPECT_EQ(aggregates.front().start, utc("2026-12-14T09:00:00.000Z"));
    monitor.stop();
    publisher.finish(5000);
}

} // namespace
