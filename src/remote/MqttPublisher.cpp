#include "remote/MqttPublisher.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <algorithm>

namespace {
constexpr int kQos = 1;
// How long newer readings wait for libmosquitto to resend the unacknowledged ones after a
// reconnect before they go out anyway.
constexpr int kResendHoldMs = 10000;
} // namespace

MqttPublisher::MqttPublisher(MqttPublisherOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
    m_stateTopic = mqttStateTopic(m_options.prefix, m_options.name, m_options.site).toUtf8();
    m_aggregateTopic = mqttAggregateTopic(m_options.prefix, m_options.name, m_options.site).toUtf8();
    m_availabilityTopic = mqttAvailabilityTopic(m_options.prefix, m_options.name, m_options.site);
    m_device = MqttDeviceInfo{m_options.prefix, m_options.site, m_options.name, m_options.model,
                              m_options.manufacturer};
    m_options.broker.willTopic = m_availabilityTopic;
    m_options.broker.willPayload = QByteArray(Mqtt::Offline);
    m_options.broker.willRetain = true;
    m_options.queueLimit = qMax(1, m_options.queueLimit);
    m_options.inflightLimit = qMax(1, m_options.inflightLimit);
    m_clock.start();

    m_holdTimer = new QTimer(this);
    m_holdTimer->setSingleShot(true);
    m_holdTimer->setInterval(kResendHoldMs);
    connect(m_holdTimer, &QTimer::timeout, this, [this] {
        m_holdForResend = false;
        pump();
    });
    connect(&m_client, &MqttClient::connected, this, &MqttPublisher::onConnected);
    connect(&m_client, &MqttClient::disconnected, this, &MqttPublisher::onDisconnected);
    connect(&m_client, &MqttClient::connectFailed, this, &MqttPublisher::connectFailed);
    connect(&m_client, &MqttClient::published, this, &MqttPublisher::onPublished);
}

MqttPublisher::~MqttPublisher() = default;

Outcome<MqttStartStatus, QString> MqttPublisher::start(bool keepTrying)
{
    return m_client.start(m_options.broker, keepTrying);
}

void MqttPublisher::publishReading(const MqttReading &reading)
{
    const int w = reading.mode.cWeighting ? 1 : 0;
    if (!m_seenWeighting[w]) {
        m_seenWeighting[w] = true;
        if (m_client.isConnected())
            publishDiscovery(w == 1);
    }
    enqueue(Entry{mqttReadingJson(reading), m_clock.nsecsElapsed(), 0, false});
}

void MqttPublisher::publishAggregate(const MqttAggregate &aggregate)
{
    enqueue(Entry{mqttAggregateJson(aggregate), m_clock.nsecsElapsed(), 0, true});
}

void MqttPublisher::enqueue(Entry entry)
{
    if (m_queue.size() >= std::size_t(m_options.queueLimit)) {
        // The oldest reading goes; aggregates stay unless there is nothing else.
        auto victim =
            std::find_if(m_queue.begin(), m_queue.end(), [](const Entry &e) { return !e.aggregate; });
        if (victim == m_queue.end()) {
            m_queue.pop_front();
            ++m_droppedAggregates;
        } else {
            m_queue.erase(victim);
            ++m_dropped;
            if (m_client.isConnected())
                ++m_droppedWhileConnected;
            else if (!m_everConnected)
                ++m_droppedBeforeConnected;
            emit readingsDropped(m_dropped);
        }
    }
    m_queue.push_back(std::move(entry));
    pump();
}

void MqttPublisher::publishDiscovery(bool cWeighting)
{
    if (!m_options.announceAggregates)
        return;
    for (const MqttDiscoveryMessage &m : mqttAggregateDiscovery(m_device, cWeighting))
        m_client.publish(m.topic, m.payload, kQos, true);
}

void MqttPublisher::setMeterPresent(bool present)
{
    if (present == m_meterPresent)
        return;
    m_meterPresent = present;
    if (m_client.isConnected())
        publishAvailability();
}

void MqttPublisher::publishAvailability()
{
    m_availabilityMid = m_client.publish(
        m_availabilityTopic, QByteArray(m_meterPresent ? Mqtt::Online : Mqtt::Offline), kQos, true);
}

void MqttPublisher::onConnected()
{
    m_everConnected = true;
    const MqttDiscoveryMessage level = mqttLevelDiscovery(m_device);
    m_client.publish(level.topic, level.payload, kQos, true);
    for (const int w : {0, 1})
        if (m_seenWeighting[w])
            publishDiscovery(w == 1);
    publishAvailability();
    if (m_holdForResend)
        m_holdTimer->start();
    emit connectionChanged(true, QString());
    pump();
}

void MqttPublisher::onDisconnected(const QString &reason)
{
    m_holdForResend = !m_inflight.empty();
    m_holdTimer->stop();
    emit connectionChanged(false, reason);
}

void MqttPublisher::onPublished(int mid)
{
    if (mid == m_availabilityMid)
        m_availabilityMid = -1;
    const auto it = m_inflight.find(mid);
    if (it == m_inflight.end())
        return; // discovery or availability
    if (it->second.aggregate) {
        ++m_acknowledgedAggregates;
    } else {
        ++m_acknowledged;
        const qint64 now = m_clock.nsecsElapsed();
        emit readingAcknowledged(now - it->second.queuedNs, now - it->second.sentNs);
    }
    m_inflight.erase(it);
    if (m_holdForResend && m_inflight.empty()) {
        m_holdForResend = false;
        m_holdTimer->stop();
    }
    pump();
}

void MqttPublisher::pump()
{
    if (!m_client.isConnected() || m_holdForResend)
        return;
    while (!m_queue.empty() && m_inflight.size() < std::size_t(m_options.inflightLimit)) {
        const Entry &next = m_queue.front();
        const int mid =
            m_client.publish(next.aggregate ? m_aggregateTopic : m_stateTopic, next.payload, kQos, false);
        if (mid <= 0)
            return; // refused now (connection just dropped): stays queued
        m_queue.front().sentNs = m_clock.nsecsElapsed();
        m_inflight.emplace(mid, std::move(m_queue.front()));
        m_queue.pop_front();
    }
}

bool MqttPublisher::finish(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Wakes the waiting loop so the deadline is seen even when no event arrives.
    QTimer tick;
    tick.start(20);
    auto wait = [&](auto done) {
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        return done();
    };
    const bool sent = wait([this] { return pendingCount() == 0; });
    bool offlineSent = false;
    if (m_client.isConnected()) {
        m_meterPresent = false;
        publishAvailability();
        offlineSent = wait([this] { return m_availabilityMid < 0; });
    }
    m_client.stop();
    return sent && offlineSent;
}
