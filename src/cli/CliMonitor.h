// kelvara-cli monitor: polls the meter and publishes its readings over MQTT.
#pragma once

#include <QString>

class CliArgs;
class THidDeviceAccess;

// monitor --mqtt HOST[:PORT] [--topic PREFIX] [--site NAME] [--id NAME] [--interval MS]
//         [--count N] [--aggregate 10s|1m|5m|15m|1h|0] [--user U --password-file F] [--cafile F]
//         [--wait] [--queue N]. Needs the meter.
// Exit code: 0 done (count reached, or stopped by SIGINT/SIGTERM with everything delivered),
// 1 failure (message on stderr): also when readings were dropped, or the broker acknowledged
// none of the readings taken.
int runMonitor(const CliArgs &args, THidDeviceAccess *link);

// Usage checks of the option values (empty when good).
QString checkMqttBroker(const QString &value);
QString checkMqttTopic(const QString &value);
QString checkMqttId(const QString &value);
QString checkMqttSite(const QString &value);
QString checkMqttAggregate(const QString &value);
// The password of --password-file: the file's first line without its line end (never echoed).
// False, with the reason on stderr, when the file cannot be read.
bool readMqttPasswordFile(const QString &fileName, QString &password);
// Seconds of an --aggregate value ("10s", "1m", "5m", "15m", "1h"; "0": 0); -1 for anything else.
int mqttAggregateSeconds(const QString &value);
