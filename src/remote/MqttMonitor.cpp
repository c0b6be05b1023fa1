#include "remote/MqttMonitor.h"

#include "remote/MqttPublisher.h"
#include "meter/link/uHidDeviceAccess.h"

MqttMonitor::MqttMonitor(LevelSource *source, MqttPublisher *publisher, int count, QObject *parent)
    : QObject(parent), m_source(source), m_publisher(publisher), m_count(qMax(0, count))
{
    connect(m_source, &LevelSource::reading, this, &MqttMonitor::onReading);
    connect(m_source, &LevelSource::presenceChanged, this, &MqttMonitor::onPresence);
}

MqttMonitor::~MqttMonitor()
{
    stop();
}

QString MqttMonitor::defaultName(THidDeviceAccess *link)
{
    HidBackendDevice *device = link ? link->HidDevice() : nullptr;
    return mqttTopicSafeName(device ? device->info().path : QString());
}

MeterAccess MqttMonitor::start()
{
    const MeterAccess access = m_source->start();
    if (access == MeterAccess::Ok)
        m_publisher->setMeterPresent(true);
    return access;
}

void MqttMonitor::stop()
{
    m_source->stop();
}

void MqttMonitor::onPresence(bool present)
{
    m_publisher->setMeterPresent(present);
    emit meterPresenceChanged(present);
}

void MqttMonitor::onReading(const LevelReply &reply, const QDateTime &pcTime)
{
    if (m_count > 0 && m_readings >= m_count)
        return;
    MqttReading reading;
    reading.level = reply.level;
    reading.mode = reply.mode;
    reading.time = pcTime.toUTC();
    m_publisher->publishReading(reading);
    ++m_readings;
    emit readingTaken(reading);
    if (m_count > 0 && m_readings >= m_count) {
        m_source->stop();
        emit finished();
    }
}
