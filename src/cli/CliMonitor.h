// kelvara-cli monitor: polls the meter and publishes its readings over MQTT.
#pragma once

#include <QString>

#include <memory>

class CliArgs;
class MqttPublisher;
class QEventLoop;
class THidDeviceAccess;

// monitor --mqtt HOST[:PORT] [--topic PREFIX] [--site NAME] [--id NAME] [--interval MS]
//         [--count N] [--aggregate 10s|1m|5m|15m|1h|0] [--user U --password-file F] [--cafile F]
//         [--wait] [--queue N]. Needs the meter.
// Exit code: 0 done (count reached, or stopped by SIGINT/SIGTERM with everything delivered),
// 1 failure (message on stderr): also when readings were dropped, or the broker acknowledged
// none of the readings taken.
int runMonitor(const CliArgs &args, THidDeviceAccess *link);

// The MQTT side of monitor and `record --mqtt`: the publisher made from the options --mqtt,
// --topic, --site, --id, --aggregate, --user, --password-file, --cafile, --wait and --queue, and
// its messages on stderr. Each step returns an exit code (0: go on; otherwise its message was
// said).
class CliMqtt
{
public:
    CliMqtt();
    ~CliMqtt();
    // defaultName: the meter's name in the topics without --id.
    int setUp(const CliArgs &cli, THidDeviceAccess *link, const QString &defaultName);
    // Connects. A broker that refuses, or (without --wait) does not answer in time, ends loop
    // with exit code 1.
    int start(QEventLoop &loop);
    MqttPublisher &publisher();
    int aggregateSeconds() const;
    // After the loop: sends what is queued and says what was delivered and what was lost.
    int finish(int readingsTaken);

private:
    struct State;
    std::unique_ptr<State> m;
};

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
