// The publisher with the monitor and the local poller against a real broker (Debian's
// mosquitto on 127.0.0.1) and the simulated meter.
#include "common/MqttTestBroker.h"
#include "link/SimulatedMeter.h"
#include "link/uHidDeviceAccess.h"
#include "remote/MqttClient.h"
#include "remote/MqttMessages.h"
#include "remote/MqttPublisher.h"
#include "sources/MeterLevelPoller.h"
#include "sources/MqttLevelSource.h"
#include "sources/MqttMonitor.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>
#include <numeric>
#include <set>

namespace {

// ---------------------------------------------------------------------------------------
// Against a broker

// Everything a subscriber received, in order.
class Collector : public QObject
{
public:
    explicit Collector(const MqttTestBroker &broker, const QString &filter,
                       const QString &clientId = QString())
    {
        MqttConnectOptions options;
        options.host = QStringLiteral("127.0.0.1");
        options.port = broker.port();
        options.reconnectDelayS = 1;
        options.reconnectDelayMaxS = 1;
        if (!clientId.isEmpty()) {
            // A lasting session: the broker keeps what arrives while this client is away.
            options.clientId = clientId;
            options.cleanSession = false;
        }
        connect(&m_client, &MqttClient::messageReceived, this,
                [this](const QString &topic, const QByteArray &payload, bool retained) {
                    messages.append({topic, payload, retained});
                });
        connect(&m_client, &MqttClient::subscribed, this, [this] { ++subscriptions; });
        m_client.subscribe(filter, 1);
        started = m_client.start(options, true).ok();
    }
    bool waitSubscribed()
    {
        return QTest::qWaitFor([this] { return subscriptions > 0; }, 10000);
    }

    struct Message
    {
        QString topic;
        QByteArray payload;
        bool retained;
    };
    QList<Message> on(const QString &topic) const
    {
        QList<Message> out;
        for (const Message &m : messages)
            if (m.topic == topic)
                out.append(m);
        return out;
    }
    QList<MqttReading> readings(const QString &topic) const
    {
        QList<MqttReading> out;
        for (const Message &m : on(topic)) {
            MqttReading r;
            if (parseMqttReadingJson(m.payload, r))
                out.append(r);
        }
        return out;
    }

    QList<Message> messages;
    int subscriptions = 0;
    bool started = false;

private:
    MqttClient m_client;
};

class MqttPublishing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (MqttTestBroker::executable().isEmpty())
            GTEST_SKIP() << "mosquitto is not installed (scripts/setup installs it)";
        THidDeviceAccess::ReleaseInstance();
        HidDeviceBusy = false;
        SetHidBackendFactory([this]() {
            auto backend = std::make_unique<SimulatedMeter>();
            gMeter = backend.get();
            return std::unique_ptr<HidBackend>(std::move(backend));
        });
        m_link = THidDeviceAccess::Create();
        m_link->HidCtrl();
        ASSERT_NE(gMeter, nullptr);
        m_meterPath = gMeter->plugMeter();
    }
    void TearDown() override
    {
        if (m_link) {
            m_link->Free();
            THidDeviceAccess::ReleaseInstance();
            SetHidBackendFactory(nullptr);
        }
    }

    MqttPublisherOptions options(const QString &name) const
    {
        MqttPublisherOptions o;
        o.broker.host = QStringLiteral("127.0.0.1");
        o.broker.port = m_broker.port();
        o.broker.reconnectDelayS = 1;
        o.broker.reconnectDelayMaxS = 1;
        o.name = name;
        return o;
    }
    static std::vector<unsigned> levels(unsigned first, unsigned count)
    {
        std::vector<unsigned> v(count);
        std::iota(v.begin(), v.end(), first);
        return v;
    }

    MqttTestBroker m_broker;
    THidDeviceAccess *m_link = nullptr;
    SimulatedMeter *gMeter = nullptr;
    QString m_meterPath;
};

TEST_F(MqttPublishing, ReadingsArriveInOrderWithDiscoveryAndAvailability)
{
    ASSERT_TRUE(m_broker.start()) << m_broker.error().toStdString();
    const QString name = MqttMonitor::defaultName(m_link);
    EXPECT_EQ(name, mqttTopicSafeName(m_meterPath));
    const QString prefix = QStringLiteral("site/venue");
    Collector sub(m_broker, prefix + QStringLiteral("/#"));
    ASSERT_TRUE(sub.waitSubscribed());

    gMeter->setLevelScript(levels(600, 40));
    gMeter->setModeByte(0x34); // 80-130, SLOW, C, MAX
    MqttPublisherOptions o = options(name);
    o.prefix = prefix;
    MqttPublisher publisher(o);
    ASSERT_EQ(publisher.start(false).status, MqttStartStatus::Started);
    MeterLevelPoller poller;
    poller.setInterval(0);
    MqttMonitor monitor(&poller, &publisher, 40);
    bool finished = false;
    QObject::connect(&monitor, &MqttMonitor::finished, [&] { finished = true; });
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    ASSERT_TRUE(monitor.start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 20000));
    EXPECT_TRUE(publisher.finish(10000));
    const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);

    const QString state = mqttStateTopic(prefix, name);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sub.on(state).size() >= 40; }, 10000));
    const QList<MqttReading> got = sub.readings(state);
    ASSERT_EQ(got.size(), 40);
    ASSERT_EQ(sub.on(state).size(), 40); // every message parsed
    for (int i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].level, 600u + unsigned(i));
        EXPECT_EQ(got[i].mode, decodeModeByte(0x34));
        EXPECT_GE(got[i].time, before);
        EXPECT_LE(got[i].time, after);
        if (i > 0) {
            EXPECT_GE(got[i].time, got[i - 1].time);
        }
    }
    // online while publishing, offline after the clean finish
    const QString availability = mqttAvailabilityTopic(prefix, name);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sub.on(availability).size() >= 2; }, 5000));
    EXPECT_EQ(sub.on(availability).first().payload, "online");
    EXPECT_EQ(sub.on(availability).last().payload, "offline");

    // A newcomer gets the discovery configuration and the availability: both retained.
    Collector late(m_broker, QStringLiteral("homeassistant/sensor/kelvara_%1/config").arg(name));
    Collector lateAvailability(m_broker, availability);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !late.messages.isEmpty() && !lateAvailability.messages.isEmpty(); }, 10000));
    EXPECT_TRUE(late.messages.first().retained);
    EXPECT_TRUE(lateAvailability.messages.first().retained);
    EXPECT_EQ(lateAvailability.messages.first().payload, "offline");
    const QJsonObject config = QJsonDocument::fromJson(late.messages.first().payload).object();
    EXPECT_EQ(config.value(QLatin1String("device_class")).toString(), QStringLiteral("sound_pressure"));
    EXPECT_EQ(config.value(QLatin1String("unit_of_measurement")).toString(), QStringLiteral("dB"));
    EXPECT_EQ(config.value(QLatin1String("state_topic")).toString(), state);
    EXPECT_EQ(config.value(QLatin1String("value_template")).toString(),
              QStringLiteral("{{ value_json.level }}"));
    EXPECT_EQ(config.value(QLatin1String("availability_topic")).toString(), availability);
    EXPECT_EQ(config.value(QLatin1String("unique_id")).toString(), QStringLiteral("kelvara_") + name);
    EXPECT_EQ(config.value(QLatin1String("payload_available")).toString(), QStringLiteral("online"));
    EXPECT_EQ(config.value(QLatin1String("payload_not_available")).toString(), QStringLiteral("offline"));
}

TEST_F(MqttPublishing, AvailabilityFollowsTheMeterBeingUnpluggedAndBack)
{
    ASSERT_TRUE(m_broker.start()) << m_broker.error().toStdString();
    Collector sub(m_broker, QStringLiteral("kelvara/plug/#"));
    ASSERT_TRUE(sub.waitSubscribed());
    gMeter->setLevelScript(levels(500, 1000));
    MqttPublisher publisher(options(QStringLiteral("plug")));
    ASSERT_EQ(publisher.start(false).status, MqttStartStatus::Started);
    MeterLevelPoller poller;
    poller.setInterval(10);
    MqttMonitor monitor(&poller, &publisher, 0);
    ASSERT_TRUE(monitor.start());

    const QString state = QStringLiteral("kelvara/plug/state");
    const QString availability = QStringLiteral("kelvara/plug/availability");
    auto last = [&](const QString &topic) {
        const auto m = sub.on(topic);
        return m.isEmpty() ? QByteArray() : m.last().payload;
    };
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return sub.on(state).size() >= 3 && last(availability) == "online"; }, 10000));

    gMeter->unplug(m_meterPath);
    ASSERT_TRUE(QTest::qWaitFor([&] { return last(availability) == "offline"; }, 10000));
    const qsizetype whileAway = sub.on(state).size();

    m_meterPath = gMeter->plugMeter();
    ASSERT_TRUE(QTest::qWaitFor([&] { return last(availability) == "online"; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sub.on(state).size() >= whileAway + 3; }, 10000));
    monitor.stop();
    publisher.finish(5000);
    // The final "offline" is sent by finish(); it reaches the subscriber a moment later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sub.on(availability).size() >= 4; }, 10000));
    // offline came after the readings taken before the unplug, online before the later ones
    QStringList sequence;
    for (const auto &m : sub.messages)
        if (m.topic == availability)
            sequence << QString::fromLatin1(m.payload);
    EXPECT_EQ(sequence, (QStringList{"online", "offline", "online", "offline"}));
}

// Broker stopped for a few seconds and started again. The subscriber keeps a lasting session
// and the broker a persistence file, so what the broker accepts while the subscriber is still
// reconnecting waits for it: any gap is the publisher's.
TEST_F(MqttPublishing, BrokerRestartLosesNoReadingWithinTheQueue)
{
    m_broker.setExtraConfig("persistence true\npersistence_location " + QFile::encodeName(m_broker.folder()) +
                            "/\n");
    ASSERT_TRUE(m_broker.start()) << m_broker.error().toStdString();
    struct Case
    {
        int queueLimit;
        bool drops;
    } cases[] = {{100000, false}, {5, true}};
    int run = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.queueLimit);
        const QString name = QStringLiteral("restart%1").arg(run++);
        const QString state = QStringLiteral("kelvara/%1/state").arg(name);
        Collector sub(m_broker, state, QStringLiteral("test-sub-") + name);
        ASSERT_TRUE(sub.waitSubscribed());

        gMeter->setLevelScript(levels(1, 60000));
        MqttPublisherOptions o = options(name);
        o.queueLimit = c.queueLimit;
        MqttPublisher publisher(o);
        ASSERT_EQ(publisher.start(false).status, MqttStartStatus::Started);
        MeterLevelPoller poller;
        poller.setInterval(10);
        MqttMonitor monitor(&poller, &publisher, 0);
        std::vector<unsigned> taken;
        QObject::connect(&monitor, &MqttMonitor::readingTaken,
                         [&](const MqttReading &r) { taken.push_back(r.level); });
        ASSERT_TRUE(monitor.start());
        ASSERT_TRUE(QTest::qWaitFor([&] { return sub.on(state).size() >= 10; }, 10000));

        m_broker.stop();
        const int takenBefore = monitor.readingCount();
        ASSERT_TRUE(QTest::qWaitFor([&] { return monitor.readingCount() >= takenBefore + 100; }, 20000));
        ASSERT_TRUE(m_broker.start()) << m_broker.error().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return publisher.isConnected(); }, 20000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return sub.subscriptions >= 2; }, 20000));
        monitor.stop();
        ASSERT_TRUE(publisher.finish(20000));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto got = sub.readings(state);
                return !got.isEmpty() && got.last().level == taken.back();
            },
            20000));

        // QoS 1 is at least once, on both legs: a reading whose acknowledgement was lost with
        // a connection comes again. Every level is unique, so a repeat is recognised as one;
        // the first arrivals must come in the order taken.
        std::vector<unsigned> got;
        std::set<unsigned> seen;
        for (const MqttReading &r : sub.readings(state))
            if (seen.insert(r.level).second)
                got.push_back(r.level);
        // Walk both lists: every reading received is the next taken one not yet seen, and
        // the ones skipped are the dropped ones, all in one run.
        std::size_t t = 0;
        int gaps = 0;
        std::uint64_t missing = 0;
        for (const unsigned level : got) {
            bool skipped = false;
            while (t < taken.size() && taken[t] != level) {
                ++t;
                ++missing;
                skipped = true;
            }
            ASSERT_LT(t, taken.size()) << "reading " << level << " was never taken or came out of order";
            gaps += skipped;
            ++t;
        }
        EXPECT_EQ(t, taken.size());
        EXPECT_EQ(missing, publisher.droppedCount());
        if (c.drops) {
            EXPECT_GT(publisher.droppedCount(), 0u);
            EXPECT_EQ(gaps, 1);
        } else {
            EXPECT_EQ(publisher.droppedCount(), 0u);
            EXPECT_EQ(got.size(), taken.size());
        }
    }
}

// The view of a remote meter keeps its session: a stable client id, clean_session off, QoS 1.
// Readings taken while the broker restarts (with persistence, as a real broker keeps its
// sessions) wait for the view and arrive once each, in the order taken.
TEST_F(MqttPublishing, RemoteViewGetsEveryReadingOnceAcrossABrokerRestart)
{
    m_broker.setExtraConfig("persistence true\npersistence_location " + QFile::encodeName(m_broker.folder()) +
                            "/\n");
    ASSERT_TRUE(m_broker.start()) << m_broker.error().toStdString();
    const QString name = QStringLiteral("session");

    gMeter->setLevelScript(levels(1, 1940)); // every level a meter can give, each once
    MqttPublisherOptions o = options(name);
    MqttPublisher publisher(o);
    ASSERT_EQ(publisher.start(false).status, MqttStartStatus::Started);
    ASSERT_TRUE(QTest::qWaitFor([&] { return publisher.isConnected(); }, 10000));

    MqttLevelSourceOptions so;
    so.broker = o.broker;
    so.name = name;
    EXPECT_EQ(mqttViewClientId(so), mqttViewClientId(so)); // the same on every start
    EXPECT_EQ(mqttViewClientId(so).size(), 23);
    MqttLevelSourceOptions other = so;
    other.name = QStringLiteral("other");
    EXPECT_NE(mqttViewClientId(other), mqttViewClientId(so));
    MqttLevelSource view(so);
    std::vector<unsigned> shown;
    QObject::connect(&view, &LevelSource::reading,
                     [&](const LevelReply &reply, const QDateTime &) { shown.push_back(reply.level); });
    ASSERT_TRUE(view.start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.availabilityCount() > 0; }, 10000)); // subscribed

    MeterLevelPoller poller;
    poller.setInterval(10);
    MqttMonitor monitor(&poller, &publisher, 0);
    std::vector<unsigned> taken;
    QObject::connect(&monitor, &MqttMonitor::readingTaken,
                     [&](const MqttReading &r) { taken.push_back(r.level); });
    ASSERT_TRUE(monitor.start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() >= 10; }, 10000));

    m_broker.stop();
    const int takenBefore = monitor.readingCount();
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor.readingCount() >= takenBefore + 100; }, 20000));
    ASSERT_TRUE(m_broker.start()) << m_broker.error().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return publisher.isConnected(); }, 20000));
    // Taken while the view may not be back yet: these wait at the broker for its session.
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor.readingCount() >= takenBefore + 200; }, 20000));
    monitor.stop();
    ASSERT_TRUE(publisher.finish(20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.empty() && shown.size() >= taken.size(); }, 20000));
    QTest::qWait(200); // a late repeat would show up now
    EXPECT_EQ(publisher.droppedCount(), 0u);
    EXPECT_EQ(shown, taken);
    EXPECT_EQ(view.refusedCount(), 0);
}

// Readings dated far from this PC's clock, and repeats of a message just received, are refused
// and counted, never shown.
TEST_F(MqttPublishing, RemoteViewRefusesReadingsFarFromItsClockAndRepeats)
{
    ASSERT_TRUE(m_broker.start()) << m_broker.error().toStdString();
    MqttLevelSourceOptions so;
    so.broker.host = QStringLiteral("127.0.0.1");
    so.broker.port = m_broker.port();
    so.name = QStringLiteral("clock");
    MqttLevelSource view(so);
    std::vector<unsigned> shown;
    QObject::connect(&view, &LevelSource::reading,
                     [&](const LevelReply &reply, const QDateTime &) { shown.push_back(reply.level); });
    ASSERT_TRUE(view.start());

    MqttClient sender;
    MqttConnectOptions co;
    co.host = so.broker.host;
    co.port = so.broker.port;
    ASSERT_TRUE(sender.start(co, true).ok());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return sender.isConnected() &&
                   view.remoteState() != MqttLevelSource::RemoteState::WaitingForBroker;
        },
        10000));
    // The view subscribes once connected; a retained availability tells when that is done.
    sender.publish(view.availabilityTopic(), "online", 1, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.availabilityCount() > 0; }, 10000));

    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto reading = [](unsigned level, const QDateTime &time) {
        MqttReading r;
        r.level = level;
        r.time = time;
        return mqttReadingJson(r);
    };
    const QByteArray fine = reading(650, now);
    const QList<QByteArray> messages = {
        reading(601, QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC)),
        reading(602, QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC)),
        reading(603, now.addSecs(11 * 60)), // further ahead than a clock can be wrong
        reading(604, now.addDays(-8)),      // older than any queue keeps
        fine,
        fine,                          // QoS 1 delivered it twice
        reading(660, now.addDays(-2)), // from a queue emptied after an outage
        reading(670, now.addSecs(60)), // a clock a minute ahead
    };
    for (const QByteArray &m : messages)
        sender.publish(view.stateTopic(), m, 1, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() >= 3; }, 10000));
    QTest::qWait(100);
    EXPECT_EQ(shown, (std::vector<unsigned>{650, 660, 670}));
    EXPECT_EQ(view.refusedCount(), 4);
    EXPECT_EQ(view.repeatedCount(), 1);
}

} // namespace
