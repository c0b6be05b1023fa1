// Polls the meter and hands every reading, stamped with the PC's clock in UTC, to an
// MQTT publisher; follows the meter's plugging in and out for the availability topic.
// The engine of `kelvara-cli monitor`.
//
// Polling: one ReadLevel every intervalMs. With intervalMs 0 the next request goes out as
// soon as a reply arrives (full speed), with a request every second should a reply be lost.
// While the meter is unplugged the monitor keeps running and asks again when it is back.
//
// GUI/main thread only. The link and the publisher must outlive the monitor.
#pragma once

#include "meter/link/MqttMessages.h"

#include <QObject>

class MqttPublisher;
class QTimer;
class THidDeviceAccess;

class MqttMonitor : public QObject
{
    Q_OBJECT
public:
    MqttMonitor(THidDeviceAccess *link, MqttPublisher *publisher, int intervalMs, int count,
                QObject *parent = nullptr);
    ~MqttMonitor() override;

    // Becomes the link's listener and starts polling.
    void start();
    // Stops polling and clears the link's listener if this monitor set it.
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
    void tick();
    void request();
    void replyArrived();
    void checkPresence();

    THidDeviceAccess *m_link;
    MqttPublisher *m_publisher;
    int m_intervalMs;
    int m_count;
    int m_readings = 0;
    bool m_running = false;
    bool m_answeredSinceTick = true;
    bool m_present = true;
    QTimer *m_timer = nullptr;
};
