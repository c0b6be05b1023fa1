// Hands every reading of a level source, stamped with the PC's clock in UTC, to an MQTT
// publisher, and the source's presence to the availability topic. The engine of
// `kelvara-cli monitor` (with the local poller as the source).
//
// With an aggregate period, every reading handed over also goes into an MqttAggregator, and
// the levels of each period that ends go to the publisher behind the period's last reading:
// a period ends at the first reading of a later one, or on the clock shortly after its end
// (so a meter that went silent still gets its period published), or at flushAggregates().
// Each reading lasts the source's poll interval (interval 0: as measured, see MqttAggregator).
//
// While the meter is unplugged the source keeps running and readings resume when it is back.
//
// GUI/main thread only. The source and the publisher must outlive the monitor.
#pragma once

#include "remote/MqttAggregator.h"
#include "remote/MqttMessages.h"
#include "sources/LevelSource.h"

#include <QObject>

#include <functional>
#include <memory>

class MqttPublisher;
class QTimer;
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

    // Aggregates of periods of periodS seconds (0: none, the default). Before start().
    void setAggregatePeriod(int periodS);
    int aggregatePeriod() const { return m_aggregator ? m_aggregator->periodS() : 0; }
    // The clock that decides when a period is over (UTC); the PC's by default. Tests give the
    // readings' own times.
    using Clock = std::function<QDateTime()>;
    void setClock(Clock clock);
    // Publishes the periods that are over by the clock.
    void closeDuePeriods();
    // Publishes the open period as it is (at the end of monitoring).
    void flushAggregates();
    int aggregateCount() const { return m_aggregates; }
    std::uint64_t lateReadingCount() const { return m_aggregator ? m_aggregator->lateCount() : 0; }

    // The default meter name: the meter's device path made topic-safe.
    static QString defaultName(THidDeviceAccess *link);

signals:
    // One period's levels were handed to the publisher.
    void aggregateMade(const MqttAggregate &aggregate);
    // count readings were taken (never with count 0).
    void finished();
    void meterPresenceChanged(bool present);
    // One reading was taken and handed to the publisher.
    void readingTaken(const MqttReading &reading);

private:
    void onReading(const LevelReply &reply, const QDateTime &pcTime);
    void onPresence(bool present);
    void publish(const std::vector<MqttAggregate> &aggregates);
    void armPeriodTimer();

    LevelSource *m_source;
    MqttPublisher *m_publisher;
    int m_count;
    int m_readings = 0;
    int m_aggregates = 0;
    std::unique_ptr<MqttAggregator> m_aggregator;
    Clock m_clock;
    QTimer *m_periodTimer = nullptr;
};
