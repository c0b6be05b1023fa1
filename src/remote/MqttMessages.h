// What kelvara publishes over MQTT: topic names, the JSON of one reading and of one period's
// levels, and the retained discovery configuration that lets a home-automation hub pick the
// meter up by itself.
//
// Topics, for a prefix P (default "kelvara"), an optional site S and a meter name N; the
// meter's topic M is "P/S/N" with a site and "P/N" without:
//   M/state         one JSON object per reading (QoS 1, not retained)
//   M/aggregate     one JSON object per period and weighting (QoS 1, not retained)
//   M/availability  "online" / "offline" (retained; "offline" is also the last will)
//   homeassistant/sensor/kelvara_ID/config          discovery of the live level (retained)
//   homeassistant/sensor/kelvara_ID/FIGURE/config   discovery of one period figure (retained)
// where ID is N, or S_N with a site, and FIGURE one of laeq lamax lamin la90 (A-weighted
// periods) and lceq lcmax lcmin lc90 (C-weighted ones).
//
// Reading JSON, keys in this order:
//   {"level":65.3,"weighting":"A","range":"30-130","fast":true,"max":false,
//    "time":"2026-12-14T09:05:00.123Z"}
// level in dB with one decimal as the meter sent it (not capped), time in UTC with
// milliseconds. A range index without a table entry is sent as "range N".
//
// Aggregate JSON, keys in this order:
//   {"start":"2026-12-14T09:05:00.000Z","end":"2026-12-14T09:06:00.000Z","period_s":60,
//    "weighting":"A","readings":60,"duration_s":60,"leq":63.27,"lmin":60.1,"lmax":70.2,
//    "l10":65,"l50":63.1,"l90":61}
// start and end written like a reading's time; leq with two decimals, the other levels with
// one (they are levels of readings), duration_s in seconds with up to three decimals.
//
// Pure functions, any thread.
#pragma once

#include "core/MeterProtocol.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstddef>
#include <vector>

namespace Mqtt {
constexpr int DefaultPort = 1883;
constexpr int DefaultTlsPort = 8883;
inline const char *DefaultPrefix = "kelvara";
inline const char *Online = "online";
inline const char *Offline = "offline";
} // namespace Mqtt

// One reading as it travels: what the meter said and when (UTC).
struct MqttReading
{
    unsigned level = 0; // tenths of dB
    MeterMode mode;
    QDateTime time; // UTC, millisecond precision
};

// One period's levels of one weighting, as published on the aggregate topic.
struct MqttAggregate
{
    QDateTime start; // UTC, the first instant of the period
    QDateTime end;   // UTC, the first instant after it
    int periodS = 0; // the period's nominal length (--aggregate); end - start is shorter only
                     // where a day is cut short by a change of the clock
    bool cWeighting = false;
    std::size_t readings = 0;
    double durationS = 0.0;
    double leq = 0.0, lmin = 0.0, lmax = 0.0, l10 = 0.0, l50 = 0.0, l90 = 0.0; // dB
};

// The meter's topic: "P/S/N", or "P/N" when the site is empty.
QString mqttMeterTopic(const QString &prefix, const QString &name, const QString &site = QString());
QString mqttStateTopic(const QString &prefix, const QString &name, const QString &site = QString());
QString mqttAggregateTopic(const QString &prefix, const QString &name, const QString &site = QString());
QString mqttAvailabilityTopic(const QString &prefix, const QString &name, const QString &site = QString());
// "kelvara_N", or "kelvara_S_N" with a site: the device's identifier for the hub.
QString mqttDiscoveryId(const QString &name, const QString &site = QString());
// Discovery topic of the live level entity.
QString mqttDiscoveryTopic(const QString &name, const QString &site = QString());

// A meter name usable as one topic level and as a discovery object id: every run of
// characters other than ASCII letters, digits, '-' and '_' becomes one '_', leading and
// trailing '_' are dropped; "meter" when nothing is left. "/dev/hidraw3" gives "dev_hidraw3".
QString mqttTopicSafeName(const QString &text);
// True when the name is already topic-safe (non-empty, only letters, digits, '-', '_').
bool isMqttTopicSafeName(const QString &name);
// Longest meter name or site: every topic and identifier built from them stays far below the
// protocol's limit of 65,535 bytes (and the client id the monitor builds from the name too).
constexpr int kMqttNameMaxLength = 100;
// True when the name is already topic-safe and at most kMqttNameMaxLength characters.
bool isMqttUsableName(const QString &name);
// Longest topic prefix.
constexpr int kMqttPrefixMaxLength = 200;
// Why a topic prefix cannot be used; Usable when it can.
enum class MqttPrefixFault {
    Usable,
    Empty,
    TooLong,        // more than kMqttPrefixMaxLength characters
    Wildcard,       // holds '+' or '#'
    ControlChar,    // holds a control character (tab, line end, NUL...): brokers refuse them
    EmptyLevel,     // a leading, trailing or doubled '/'
    ReservedDollar, // starts with '$': brokers keep such topics ($SYS) for themselves
};
MqttPrefixFault mqttPrefixFault(const QString &prefix);
// True for a usable topic prefix (mqttPrefixFault() == Usable).
bool isMqttTopicPrefix(const QString &prefix);

QByteArray mqttReadingJson(const MqttReading &reading);
// Reads a reading back. False (reading untouched) for anything that is not an object with a
// numeric level a meter can give (0 to 194 dB, isPossibleLevel), weighting "A" or "C", a known
// range text and a valid time.
// fast and max default to false when absent.
bool parseMqttReadingJson(const QByteArray &json, MqttReading &reading);

QByteArray mqttAggregateJson(const MqttAggregate &aggregate);
// Reads an aggregate back. False (aggregate untouched) for anything that is not an object with
// valid start and end times, weighting "A" or "C" and numeric levels, period_s, readings and
// duration_s.
bool parseMqttAggregateJson(const QByteArray &json, MqttAggregate &aggregate);

// The meter behind the discovery configuration: which device the hub shows the entities under.
struct MqttDeviceInfo
{
    QString prefix;
    QString site; // may be empty
    QString name;
    QString model;        // the meter's product name; empty: "Sound level meter"
    QString manufacturer; // may be empty
};

// One retained discovery message.
struct MqttDiscoveryMessage
{
    QString topic;
    QByteArray payload;
};

// The discovery configuration of the live level: a sound-pressure sensor in "dB" (readings
// may be A- or C-weighted) reading value_json.level from the state topic, with the
// availability topic, under the meter's device.
MqttDiscoveryMessage mqttLevelDiscovery(const MqttDeviceInfo &device);
// The discovery configuration of the period figures of one weighting: Leq, Lmax, Lmin and L90
// of the last period from the aggregate topic, unit "dBA" for the A-weighted ones and "dB"
// for the C-weighted ones (an entity's unit never changes), each taking only the messages of
// its weighting and keeping its state on the others; one device, one availability topic.
std::vector<MqttDiscoveryMessage> mqttAggregateDiscovery(const MqttDeviceInfo &device, bool cWeighting);

// "HOST[:PORT]" (IPv6 in brackets: "[::1]:1884"). False for an empty host or a bad port.
bool parseMqttBrokerAddress(const QString &text, int defaultPort, QString &host, int &port);
