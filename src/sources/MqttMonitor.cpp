#include "sources/MqttMonitor.h"

#include "link/uHidDeviceAccess.h"
#include "remote/MqttPublisher.h"

#include <QTimer>

namespace {
// How long after a period's end the clock closes it: a reading taken just before the end may
// reach the monitor a little after it.
constexpr qint64 kCloseGraceMs = 2000;
} // namespace

MqttMonitor::MqttMonitor(LevelSource *source, MqttPublisher *publisher, int count, QObject *parent)
    : QObject(parent), m_source(source), m_publisher(publisher), m_count(qMax(0, count))
{
    connect(m_source, &LevelSource::reading, this, &MqttMonitor::onReading);
    connect(m_source, &LevelSource::presenceChanged, this, &MqttMonitor::onPresence);
    m_clock = [] { return QDateTime::currentDateTimeUtc(); };
    m_periodTimer = new QTimer(this);
    m_periodTimer->setSingleShot(true);
    connect(m_periodTimer, &QTimer::timeout, this, &MqttMonitor::closeDuePeriods);
}

void MqttMonitor::setAggregatePeriod(int periodS)
{
    if (periodS > 0)
        m_aggregator = std::make_unique<MqttAggregator>(periodS);
    else
        m_aggregator.reset();
}

void MqttMonitor::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); });
}

void MqttMonitor::publish(const std::vector<MqttAggregate> &aggregates)
{
    for (const MqttAggregate &a : aggregates) {
        m_publisher->publishAggregate(a);
        ++m_aggregates;
        emit aggregateMade(a);
    }
}

void MqttMonitor::armPeriodTimer()
{
    const QDateTime end = m_aggregator ? m_aggregator->openEnd() : QDateTime();
    if (!end.isValid()) {
        m_periodTimer->stop();
        return;
    }
    const qint64 wait = m_clock().msecsTo(end) + kCloseGraceMs;
    // At least a second: a clock that does not move (a test's) must not make this spin.
    m_periodTimer->start(int(std::clamp<qint64>(wait, 1000, 3600 * 1000)));
}

void MqttMonitor::closeDuePeriods()
{
    if (!m_aggregator)
        return;
    std::vector<MqttAggregate> closed;
    m_aggregator->closeDue(m_clock().addMSecs(-kCloseGraceMs), closed);
    publish(closed);
    armPeriodTimer();
}

void MqttMonitor::flushAggregates()
{
    if (!m_aggregator)
        return;
    std::vector<MqttAggregate> closed;
    m_aggregator->closeOpen(closed);
    publish(closed);
    m_periodTimer->stop();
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
    if (m_aggregator) {
        std::vector<MqttAggregate> closed;
        const bool wasOpen = m_aggregator->openEnd().isValid();
        const QDateTime end = m_aggregator->openEnd();
        m_aggregator->add(reading, m_source->interval() / 1000.0, closed);
        publish(closed);
        if (!wasOpen || end != m_aggregator->openEnd())
            armPeriodTimer();
    }
    if (m_count > 0 && m_readings >= m_count) {
        m_source->stop();
        emit finished();
    }
}
