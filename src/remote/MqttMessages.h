// What kelvara publishes over MQTT: topic names, the JSON of one reading and the retained
// discovery configuration that lets a home-automation hub pick the meter up by itself.
//
// Topics, for a prefix P (default "kelvara") and a meter name N:
//   P/N/state         one JSON object per reading (QoS 1, not retained)
//   P/N/availability  "online" / "offline" (retained; "offline" is also the last will)
//   homeassistant/sensor/kelvara_N/config   discovery configuration (retained)
//
// Reading JSON, keys in this order:
//   {"level":65.3,"weighting":"A","range":"30-130","fast":true,"max":false,
//    "time":"2026-12-14T09:05:00.123Z"}
// level in dB with one decimal as the meter sent it (not capped), time in UTC with
// milliseconds. A range index without a table entry is sent as "range N".
//
// Pure functions, any thread.
#pragma once

#include "core/MeterProtocol.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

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

QString mqttStateTopic(const QString &prefix, const QString &name);
QString mqttAvailabilityTopic(const QString &prefix, const QString &name);
QString mqttDiscoveryTopic(const QString &name);

// A meter name usable as one topic level and as a discovery object id: every run of
// characters other than ASCII letters, digits, '-' and '_' becomes one '_', leading and
// trailing '_' are dropped; "meter" when nothing is left. "/dev/hidraw3" gives "dev_hidraw3".
QString mqttTopicSafeName(const QString &text);
// True when the name is already topic-safe (non-empty, only letters, digits, '-', '_').
bool isMqttTopicSafeName(const QString &name);
// True for a usable topic prefix: non-empty, no wildcard ('+', '#'), no NUL, no empty level
// (leading, trailing or doubled '/').
bool isMqttTopicPrefix(const QString &prefix);

QByteArray mqttReadingJson(const MqttReading &reading);
// Reads a reading back. False (reading untouched) for anything that is not an object with a
// numeric level in 0..6553.5 dB, weighting "A" or "C", a known range text and a valid time.
// fast and max default to false when absent.
bool parseMqttReadingJson(const QByteArray &json, MqttReading &reading);

// The retained discovery configuration for the meter N under prefix P: a sound-pressure
// sensor in dB reading value_json.level from the state topic, with the availability topic.
QByteArray mqttDiscoveryJson(const QString &prefix, const QString &name);

// "HOST[:PORT]" (IPv6 in brackets: "[::1]:1884"). False for an empty host or a bad port.
bool parseMqttBrokerAddress(const QString &text, int defaultPort, QString &host, int &port);
