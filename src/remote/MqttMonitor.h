// Hands every reading of a level source, stamped with the PC's clock in UTC, to an MQTT
// publisher, and the source's presence to the availability topic. The engine of
// `kelvara-cli monitor` (with the local poller as the source).
//
// While the meter is unplugged the source keeps running and readings resume when it is back.
//
// GUI/main thread only. The source and the publisher must outlive the monitor.
#pragma once

#include "meter/link/LevelSource.h"
#include "remote/MqttMessages.h"

#include <QObject>

class MqttPublisher;
class THidDeviceAccess;

class MqttMonitor : public QObject
{
    Q_OBJECT
public:
    // count: readings after which finished() is emitted and the source stopped; 0: no end.
    MqttMonitor(LevelSource *source, MqttPublisher *publisher, int count, QObject *parent = nullptr);
    ~MqttMonitor() override;

    // Starts the source; its refusal (meter absent, held elsewhere...) is passed back.
    MeterAccess start();
    void stop();
    int readingCount() const { return m_readings; }

    // The default meter name: the meter's device path made topic-safe.
    static QString defaultName(THidDeviceAccess *link);

signals:
    // count readings were taken (never with count 0).
    void finished();
    void meterPresenceChanged(bool present);
    // One reading was taken and handed to the publisher.
    void readingTaken(const MqttReading &reading);

private:
    void onReading(const LevelReply &reply, const QDateTime &pcTime);
    void onPresence(bool present);

    LevelSource *m_source;
    MqttPublisher *m_publisher;
    int m_count;
    int m_readings = 0;
};
