// Interval levels on the wire: periods aligned to the local clock, the aggregator's figures,
// their messages and the discovery configurations of the period figures.
#include "core/Analysis.h"
#include "remote/MqttAggregator.h"
#include "remote/MqttMessages.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <set>

namespace {

QDateTime utc(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toUTC();
}

MqttReading reading(unsigned level, bool c, const QDateTime &time)
{
    MqttReading r;
    r.level = level;
    r.mode.cWeighting = c;
    r.time = time;
    return r;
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

TEST(MqttAggregates, PeriodsAreCountedFromLocalMidnight)
{
    struct Case
    {
        const char *zone;
        int periodS;
        const char *time;
        const char *start;
        const char *end;
    } cases[] = {
        {"UTC", 60, "2026-12-14T09:05:30.500Z", "2026-12-14T09:05:00.000Z", "2026-12-14T09:06:00.000Z"},
        {"UTC", 10, "2026-12-14T09:05:30.000Z", "2026-12-14T09:05:30.000Z", "2026-12-14T09:05:40.000Z"},
        {"UTC", 3600, "2026-12-14T23:59:59.999Z", "2026-12-14T23:00:00.000Z", "2026-12-15T00:00:00.000Z"},
        // Half-hour offset: hours start at :30 UTC.
        {"Asia/Kolkata", 3600, "2026-12-14T09:05:00.000Z", "2026-12-14T08:30:00.000Z",
         "2026-12-14T09:30:00.000Z"},
        {"Asia/Kolkata", 900, "2026-12-14T09:05:00.000Z", "2026-12-14T09:00:00.000Z",
         "2026-12-14T09:15:00.000Z"},
        // The day the clock goes forward (23 hours): periods still from that day's midnight.
        {"Europe/Berlin", 3600, "2026-03-29T01:30:00.000Z", "2026-03-29T01:00:00.000Z",
         "2026-03-29T02:00:00.000Z"},
        // A 30-minute step forward: the day's last hour is cut short at the next midnight.
        {"Australia/Lord_Howe", 3600, "2026-10-04T12:45:00.000Z", "2026-10-04T12:30:00.000Z",
         "2026-10-04T13:00:00.000Z"},
    };
    for (const Case &c : cases) {
        const QTimeZone zone(QByteArray(c.zone));
        if (!zone.isValid()) {
            ADD_FAILURE() << "no time zone data for " << c.zone;
            continue;
        }
        QDateTime start, end;
        mqttPeriodOf(utc(c.time), c.periodS, zone, start, end);
        EXPECT_EQ(start, utc(c.start)) << c.zone << " " << c.time;
        EXPECT_EQ(end, utc(c.end)) << c.zone << " " << c.time;
    }
}

TEST(MqttAggregates, EachPeriodAndWeightingGetsTheAnalysisFigures)
{
    MqttAggregator aggregator(10, QTimeZone::utc());
    std::vector<MqttAggregate> closed;
    const QDateTime t0 = utc("2026-12-14T09:00:00.000Z");
    std::vector<MqttReading> a1, c1, a2;
    // Period 1: A and C mixed; period 2: A only, ending with a reading on the very boundary.
    const unsigned levels[] = {600, 655, 702, 610, 612, 980, 700, 701, 640, 599};
    for (int i = 0; i < 10; ++i) {
        const MqttReading r = reading(levels[i], i % 3 == 2, t0.addMSecs(i * 1000 + 250));
        (r.mode.cWeighting ? c1 : a1).push_back(r);
        aggregator.add(r, 1.0, closed);
    }
    EXPECT_TRUE(closed.empty()) << "the period has not ended yet";
    EXPECT_EQ(aggregator.openEnd(), t0.addSecs(10));
    for (int i = 0; i < 5; ++i) {
        const MqttReading r = reading(500 + 10 * unsigned(i), false, t0.addSecs(10 + 2 * i));
        a2.push_back(r);
        aggregator.add(r, 1.0, closed);
    }
    ASSERT_EQ(closed.size(), 2u) << "A and C of the first period";
    EXPECT_FALSE(closed[0].cWeighting);
    EXPECT_TRUE(closed[1].cWeighting);
    for (const MqttAggregate &a : closed) {
        EXPECT_EQ(a.start, t0);
        EXPECT_EQ(a.end, t0.addSecs(10));
        EXPECT_EQ(a.periodS, 10);
    }
    expectSameFigures(closed[0], expected(a1, 1.0));
    expectSameFigures(closed[1], expected(c1, 1.0));

    // The clock passes the end with no reading after it: the period is over all the same.
    closed.clear();
    aggregator.closeDue(t0.addMSecs(19999), closed);
    EXPECT_TRUE(closed.empty());
    aggregator.closeDue(t0.addSecs(20), closed);
    ASSERT_EQ(closed.size(), 1u);
    expectSameFigures(closed[0], expected(a2, 1.0));

    // A reading of that closed period arriving late is left out rather than publishing the
    // period twice; one an hour back (the clock was set back) starts afresh.
    closed.clear();
    aggregator.add(reading(700, false, t0.addSecs(19)), 1.0, closed);
    EXPECT_EQ(aggregator.lateCount(), 1u);
    EXPECT_FALSE(aggregator.openEnd().isValid());
    aggregator.add(reading(700, false, t0.addSecs(-3600)), 1.0, closed);
    EXPECT_EQ(aggregator.openEnd(), t0.addSecs(-3590));

    // The end of monitoring publishes the period so far.
    aggregator.closeOpen(closed);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].readings, 1u);
    EXPECT_EQ(closed[0].end, t0.addSecs(-3590));
}

TEST(MqttAggregates, ReadingsTakenAsFastAsTheMeterAnswersLastTheirRecordingsInterval)
{
    MqttAggregator aggregator(10, QTimeZone::utc());
    std::vector<MqttAggregate> closed;
    const QDateTime t0 = utc("2026-12-14T09:00:00.000Z");
    std::vector<MqttReading> all;
    std::vector<double> durations;
    // 20 readings 40 ms apart, a pause (a break), then 30 readings 100 ms apart: two recordings.
    qint64 ms = 0;
    for (int i = 0; i < 50; ++i) {
        ms += i == 0 ? 0 : i == 20 ? 1000 : i < 20 ? 40 : 100;
        all.push_back(reading(600 + unsigned(i % 7) * 10, false, t0.addMSecs(ms)));
        durations.push_back(i < 20 ? 0.040 : 0.100);
        aggregator.add(all.back(), 0.0, closed);
    }
    aggregator.closeOpen(closed);
    ASSERT_EQ(closed.size(), 1u);
    expectSameFigures(closed[0], expected(all, durations));
    EXPECT_NEAR(closed[0].durationS, 20 * 0.040 + 30 * 0.100, 1e-9);
}

TEST(MqttAggregates, JsonHasExactlyTheKeysAndReadsBack)
{
    MqttAggregate a;
    a.start = utc("2026-12-14T09:05:00.000Z");
    a.end = utc("2026-12-14T09:06:00.000Z");
    a.periodS = 60;
    a.cWeighting = true;
    a.readings = 60;
    a.durationS = 60;
    a.leq = 63.2749;
    a.lmin = 60.1;
    a.lmax = 70.2;
    a.l10 = 65;
    a.l50 = 63.1;
    a.l90 = 61;
    const QByteArray json = mqttAggregateJson(a);
    EXPECT_EQ(json,
              QByteArray("{\"start\":\"2026-12-14T09:05:00.000Z\",\"end\":\"2026-12-14T09:06:00.000Z\","
                         "\"period_s\":60,\"weighting\":\"C\",\"readings\":60,\"duration_s\":60,"
                         "\"leq\":63.27,\"lmin\":60.1,\"lmax\":70.2,\"l10\":65,\"l50\":63.1,\"l90\":61}"));
    MqttAggregate back;
    ASSERT_TRUE(parseMqttAggregateJson(json, back));
    EXPECT_EQ(back.start, a.start);
    EXPECT_EQ(back.end, a.end);
    EXPECT_TRUE(back.cWeighting);
    EXPECT_DOUBLE_EQ(back.leq, 63.27);
    for (const char *bad : {"", "[]", "{\"start\":\"x\"}",
                            "{\"start\":\"2026-12-14T09:05:00.000Z\",\"end\":\"2026-12-14T09:06:00.000Z\","
                            "\"period_s\":60,\"weighting\":\"Z\",\"readings\":1,\"duration_s\":1,\"leq\":1,"
                            "\"lmin\":1,\"lmax\":1,\"l10\":1,\"l50\":1,\"l90\":1}"})
        EXPECT_FALSE(parseMqttAggregateJson(QByteArray(bad), back)) << bad;
}

TEST(MqttAggregates, DiscoveryGivesEachFigureItsFixedUnitUnderOneDevice)
{
    const MqttDeviceInfo device{QStringLiteral("kelvara"), QStringLiteral("plant-a"),
                                QStringLiteral("door-1"), QStringLiteral("Sound Level Meter"),
                                QStringLiteral("Maker")};
    QStringList topics;
    QString identifiers;
    for (const bool c : {false, true}) {
        const std::vector<MqttDiscoveryMessage> messages = mqttAggregateDiscovery(device, c);
        ASSERT_EQ(messages.size(), 4u);
        for (const MqttDiscoveryMessage &m : messages) {
            topics << m.topic;
            const QJsonObject o = QJsonDocument::fromJson(m.payload).object();
            ASSERT_FALSE(o.isEmpty()) << m.payload.constData();
            EXPECT_EQ(o.value(QLatin1String("unit_of_measurement")).toString(),
                      c ? QStringLiteral("dB") : QStringLiteral("dBA"))
                << m.topic.toStdString();
            EXPECT_EQ(o.value(QLatin1String("device_class")).toString(), QStringLiteral("sound_pressure"));
            EXPECT_EQ(o.value(QLatin1String("state_class")).toString(), QStringLiteral("measurement"));
            EXPECT_EQ(o.value(QLatin1String("state_topic")).toString(),
                      QStringLiteral("kelvara/plant-a/door-1/aggregate"));
            EXPECT_EQ(o.value(QLatin1String("availability_topic")).toString(),
                      QStringLiteral("kelvara/plant-a/door-1/availability"));
            EXPECT_TRUE(
                o.value(QLatin1String("value_template"))
                    .toString()
                    .contains(c ? QLatin1String("weighting == 'C'") : QLatin1String("weighting == 'A'")));
            const QJsonObject dev = o.value(QLatin1String("device")).toObject();
            EXPECT_EQ(dev.value(QLatin1String("model")).toString(), QStringLiteral("Sound Level Meter"));
            EXPECT_FALSE(dev.value(QLatin1String("sw_version")).toString().isEmpty());
            const QString ids =
                QString::fromUtf8(QJsonDocument(dev.value(QLatin1String("identifiers")).toArray()).toJson());
            if (identifiers.isEmpty())
                identifiers = ids;
            EXPECT_EQ(ids, identifiers) << "one device";
        }
    }
    EXPECT_EQ(topics, (QStringList{
                          "homeassistant/sensor/kelvara_plant-a_door-1/laeq/config",
                          "homeassistant/sensor/kelvara_plant-a_door-1/lamax/config",
                          "homeassistant/sensor/kelvara_plant-a_door-1/lamin/config",
                          "homeassistant/sensor/kelvara_plant-a_door-1/la90/config",
                          "homeassistant/sensor/kelvara_plant-a_door-1/lceq/config",
                          "homeassistant/sensor/kelvara_plant-a_door-1/lcmax/config",
                          "homeassistant/sensor/kelvara_plant-a_door-1/lcmin/config",
                          "homeassistant/sensor/kelvara_plant-a_door-1/lc90/config",
                      }));
    // The live level stays the one entity whose readings may be either weighting: "dB".
    const MqttDiscoveryMessage level = mqttLevelDiscovery(device);
    EXPECT_EQ(level.topic, QStringLiteral("homeassistant/sensor/kelvara_plant-a_door-1/config"));
    EXPECT_EQ(QJsonDocument::fromJson(level.payload)
                  .object()
                  .value(QLatin1String("unit_of_measurement"))
                  .toString(),
              QStringLiteral("dB"));
}

} // namespace
