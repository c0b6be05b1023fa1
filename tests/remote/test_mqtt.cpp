// The MQTT message formats: readings, names, prefixes and broker addresses.
#include "remote/MqttClient.h"
#include "remote/MqttMessages.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

namespace {

// ---------------------------------------------------------------------------------------
// Formats

TEST(MqttMessages, ReadingJsonCarriesEveryFieldAndReadsBack)
{
    const QDateTime t = QDateTime::fromString(QStringLiteral("2026-12-14T09:05:00.123Z"), Qt::ISODateWithMs);
    struct Case
    {
        unsigned level;
        std::uint8_t mode;
        const char *json;
    } cases[] = {
        {653, 0x54,
         R"({"level":65.3,"weighting":"C","range":"80-130","fast":true,"max":false,"time":"2026-12-14T09:05:00.123Z"})"},
        {0, 0x00,
         R"({"level":0.0,"weighting":"A","range":"30-130","fast":false,"max":false,"time":"2026-12-14T09:05:00.123Z"})"},
        // Sent as the meter said it: the display cap of 140.0 dB is the window's business.
        {1523, 0x21,
         R"({"level":152.3,"weighting":"A","range":"30-80","fast":false,"max":true,"time":"2026-12-14T09:05:00.123Z"})"},
        {5, 0x07,
         R"({"level":0.5,"weighting":"A","range":"range 7","fast":false,"max":false,"time":"2026-12-14T09:05:00.123Z"})"},
    };
    for (const Case &c : cases) {
        MqttReading reading;
        reading.level = c.level;
        reading.mode = decodeModeByte(c.mode);
        reading.time = t;
        const QByteArray json = mqttReadingJson(reading);
        EXPECT_EQ(json.toStdString(), c.json);
        MqttReading back;
        ASSERT_TRUE(parseMqttReadingJson(json, back)) << c.json;
        EXPECT_EQ(back.level, c.level);
        EXPECT_EQ(back.mode, reading.mode);
        EXPECT_EQ(back.time, t);
        EXPECT_EQ(back.time.timeSpec(), Qt::UTC);
    }
}

// The reading's time is written by a formatter of our own: Qt's is the oracle, over dates
// that catch calendar slips (leap days, century years, the epoch, before it, year ends) and
// times in other zones, which are written in UTC.
TEST(MqttMessages, ReadingTimeIsWrittenAsQtWritesItInUtc)
{
    const QList<QDateTime> times{
        QDateTime::fromMSecsSinceEpoch(0, Qt::UTC),
        QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC),
        QDateTime(QDate(1969, 12, 31), QTime(12, 0), Qt::UTC),
        QDateTime(QDate(1900, 3, 1), QTime(0, 0, 0, 1), Qt::UTC),
        QDateTime(QDate(2000, 2, 29), QTime(23, 59, 59, 999), Qt::UTC),
        QDateTime(QDate(2024, 2, 29), QTime(8, 7, 6, 50), Qt::UTC),
        QDateTime(QDate(2100, 3, 1), QTime(1, 2, 3, 4), Qt::UTC),
        QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 999), Qt::UTC),
        QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC),
        QDateTime(QDate(2026, 6, 1), QTime(0, 30), QTimeZone(QByteArrayLiteral("Asia/Kolkata"))),
        QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::OffsetFromUTC, -5 * 3600),
        QDateTime(QDate(2026, 7, 4), QTime(12, 34, 56, 789), Qt::LocalTime),
    };
    for (const QDateTime &t : times) {
        MqttReading reading;
        reading.level = 500;
        reading.mode = decodeModeByte(0x40);
        reading.time = t;
        const QByteArray json = mqttReadingJson(reading);
        const QByteArray expected = "\"time\":\"" + t.toUTC().toString(Qt::ISODateWithMs).toLatin1() + "\"}";
        EXPECT_TRUE(json.endsWith(expected)) << json.toStdString() << " expected " << expected.toStdString();
    }
}

TEST(MqttMessages, MalformedReadingsAreRefused)
{
    const char *bad[] = {
        "",
        "[]",
        "{",
        R"({"weighting":"A","range":"30-130","time":"2026-12-14T09:05:00.123Z"})",
        R"({"level":"65.3","weighting":"A","range":"30-130","time":"2026-12-14T09:05:00.123Z"})",
        R"({"level":-1,"weighting":"A","range":"30-130","time":"2026-12-14T09:05:00.123Z"})",
        R"({"level":1e9,"weighting":"A","range":"30-130","time":"2026-12-14T09:05:00.123Z"})",
        R"({"level":194.1,"weighting":"A","range":"30-130","time":"2026-12-14T09:05:00.123Z"})",
        R"({"level":6553.5,"weighting":"A","range":"30-130","time":"2026-12-14T09:05:00.123Z"})",
        R"({"level":65.3,"weighting":"Z","range":"30-130","time":"2026-12-14T09:05:00.123Z"})",
        R"({"level":65.3,"weighting":"A","range":"40-90","time":"2026-12-14T09:05:00.123Z"})",
        R"({"level":65.3,"weighting":"A","range":"range 16","time":"2026-12-14T09:05:00.123Z"})",
        R"({"level":65.3,"weighting":"A","range":"30-130","time":"yesterday"})",
    };
    for (const char *json : bad) {
        MqttReading reading;
        reading.level = 77;
        EXPECT_FALSE(parseMqttReadingJson(QByteArray(json), reading)) << json;
        EXPECT_EQ(reading.level, 77u) << json;
    }
}

TEST(MqttMessages, NamesPrefixesAndBrokerAddresses)
{
    const std::pair<const char *, const char *> names[] = {
        {"/dev/hidraw3", "dev_hidraw3"},
        {"sim:/dev/hidraw0", "sim_dev_hidraw0"},
        {"front door #2", "front_door_2"},
        {"a+b/c", "a_b_c"},
        {"", "meter"},
        {"///", "meter"},
        {"Fence-North_1", "Fence-North_1"},
    };
    for (const auto &[in, out] : names) {
        EXPECT_EQ(mqttTopicSafeName(QString::fromUtf8(in)), QString::fromLatin1(out)) << in;
        EXPECT_TRUE(isMqttTopicSafeName(QString::fromLatin1(out)));
    }
    EXPECT_FALSE(isMqttTopicSafeName(QStringLiteral("a/b")));
    EXPECT_FALSE(isMqttTopicSafeName(QString()));

    // A name longer than the limit is cut, so the default name of any device path is usable.
    const QString longName = mqttTopicSafeName(QString(70000, QLatin1Char('x')));
    EXPECT_EQ(longName.size(), kMqttNameMaxLength);
    EXPECT_TRUE(isMqttUsableName(longName));
    EXPECT_FALSE(isMqttUsableName(longName + QLatin1Char('x')));

    using F = MqttPrefixFault;
    const std::pair<QString, F> prefixes[] = {
        {QStringLiteral("kelvara"), F::Usable},
        {QStringLiteral("site/venue"), F::Usable},
        {QStringLiteral("a"), F::Usable},
        {QStringLiteral("a$"), F::Usable},
        {QString(), F::Empty},
        {QString(kMqttPrefixMaxLength + 1, QLatin1Char('p')), F::TooLong},
        {QStringLiteral("/kelvara"), F::EmptyLevel},
        {QStringLiteral("kelvara/"), F::EmptyLevel},
        {QStringLiteral("a//b"), F::EmptyLevel},
        {QStringLiteral("a/+"), F::Wildcard},
        {QStringLiteral("#"), F::Wildcard},
        {QStringLiteral("a\tb"), F::ControlChar},
        {QStringLiteral("a\nb"), F::ControlChar},
        {QString(QChar(0x85)), F::ControlChar},
        {QStringLiteral("$SYS"), F::ReservedDollar},
        {QStringLiteral("$share/x"), F::ReservedDollar},
    };
    for (const auto &[prefix, fault] : prefixes) {
        EXPECT_EQ(mqttPrefixFault(prefix), fault) << prefix.toStdString();
        EXPECT_EQ(isMqttTopicPrefix(prefix), fault == F::Usable) << prefix.toStdString();
    }

    struct Address
    {
        const char *text;
        bool ok;
        const char *host;
        int port;
    } addresses[] = {
        {"broker", true, "broker", 1883},  {"broker:1884", true, "broker", 1884},
        {"[::1]:1999", true, "::1", 1999}, {"::1", true, "::1", 1883},
        {"broker:0", false, "", 0},        {"broker:65536", false, "", 0},
        {"broker:", false, "", 0},         {":1883", false, "", 0},
        {"broker:12ab", false, "", 0},     {"", false, "", 0},
    };
    for (const Address &a : addresses) {
        QString host;
        int port = 0;
        EXPECT_EQ(parseMqttBrokerAddress(QString::fromLatin1(a.text), 1883, host, port), a.ok) << a.text;
        if (a.ok) {
            EXPECT_EQ(host, QString::fromLatin1(a.host)) << a.text;
            EXPECT_EQ(port, a.port) << a.text;
        }
    }
}

} // namespace
