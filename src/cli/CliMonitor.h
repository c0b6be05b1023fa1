// kelvara-cli monitor: polls the meter and publishes its readings over MQTT.
#pragma once

#include <QString>

class THidDeviceAccess;

struct MonitorArgs
{
    QString broker;        // HOST[:PORT]
    QString prefix;        // empty: "kelvara"
    int intervalMs = 1000; // 0: as fast as the meter answers
    int count = 0;         // readings to publish; 0: until stopped
    QString id;            // meter name in the topics; empty: from the meter's path
    QString user;
    QString passwordFile;
    QString caFile;
    bool wait = false; // keep trying an unreachable broker instead of exit 1
    int queueLimit = 100000;
};

extern const char *const kMonitorUsage;

// Runs the monitor against the link's meter. Needs a QCoreApplication and a meter. Returns
// the exit code: 0 done (count reached, or stopped by SIGINT/SIGTERM with everything
// delivered), 1 failure (message on stderr).
int runMonitorCommand(const MonitorArgs &args, THidDeviceAccess *link);

// Reads `monitor` options from argv[first..argc). False with the usage error.
bool parseMonitorArguments(int argc, char **argv, int first, MonitorArgs &args, QString &error);
