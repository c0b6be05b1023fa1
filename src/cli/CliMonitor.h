// kelvara-cli monitor: polls the meter and publishes its readings over MQTT.
#pragma once

#include <QString>

class CliArgs;
class THidDeviceAccess;

// monitor --mqtt HOST[:PORT] [--topic PREFIX] [--interval MS] [--count N] [--id NAME]
//         [--user U --password-file F] [--cafile F] [--wait] [--queue N]. Needs the meter.
// Exit code: 0 done (count reached, or stopped by SIGINT/SIGTERM with everything delivered),
// 1 failure (message on stderr).
int runMonitor(const CliArgs &args, THidDeviceAccess *link);

// Usage checks of the option values (empty when good).
QString checkMqttBroker(const QString &value);
QString checkMqttTopic(const QString &value);
QString checkMqttId(const QString &value);
