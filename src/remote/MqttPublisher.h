// Publishes one meter's readings and interval levels to an MQTT broker: the retained discovery
// configuration and availability on every connect, then the readings and aggregates in the
// order they were handed over.
//
// Discovery: the live level's entity always; the period figures of a weighting once a reading
// of that weighting was handed over (when aggregates are announced at all), again on every
// connect.
//
// Broker loss: libmosquitto reconnects with backoff. Readings and aggregates made meanwhile
// wait in one bounded queue; when it is full the oldest reading is dropped and counted
// (aggregates, a few per period, are dropped only when the queue holds nothing else). Readings handed
// to libmosquitto but not yet acknowledged (at most inflightLimit) are sent again by
// libmosquitto after the reconnect; newer readings wait until those are acknowledged, so
// the broker receives the readings in order. QoS 1 is at-least-once: a reading whose
// acknowledgement was lost with the connection may arrive twice, never out of order.
//
// Availability: "online" (retained) while connected and the meter is present, "offline"
// when the meter is gone, at a clean finish, and as the last will when the process or its
// network dies.
//
// Lives on one thread (GUI or the CLI's main thread); see MqttClient for the network thread.
#pragma once

#include "remote/MqttClient.h"
#include "remote/MqttMessages.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <map>

class QTimer;

struct MqttPublisherOptions
{
    MqttConnectOptions broker; // the last will is set by the publisher
    QString prefix = QString::fromLatin1(Mqtt::DefaultPrefix);
    QString name;  // topic-safe (isMqttTopicSafeName)
    QString site;  // empty, or topic-safe: adds a level to the topics
    QString model; // the meter's product name, for the discovery's device
    QString manufacturer;
    bool announceAggregates = false; // discovery of the period figures (the monitor aggregates)
    int queueLimit = 100000;         // readings kept while the broker is away
    int inflightLimit = 100;         // readings handed to libmosquitto and not yet acknowledged
};

class MqttPublisher : public QObject
{
    Q_OBJECT
public:
    explicit MqttPublisher(MqttPublisherOptions options, QObject *parent = nullptr);
    ~MqttPublisher() override;

    // Starts connecting. See MqttClient::start for keepTrying and the reason of a failure.
    Outcome<MqttStartStatus, QString> start(bool keepTrying);
    bool isConnected() const { return m_client.isConnected(); }
    const MqttPublisherOptions &options() const { return m_options; }

    // Queues one reading and sends what the connection allows.
    void publishReading(const MqttReading &reading);
    // Queues one period's levels behind the readings handed over before it.
    void publishAggregate(const MqttAggregate &aggregate);
    // The meter came or went: availability "online" or "offline".
    void setMeterPresent(bool present);
    bool meterPresent() const { return m_meterPresent; }

    // Readings and aggregates not yet acknowledged by the broker (queued or in flight).
    std::size_t pendingCount() const { return m_queue.size() + m_inflight.size(); }
    // Readings dropped from a full queue: in all, and of those while connected (the meter gave
    // readings faster than the broker took them) and before the first connection; the rest
    // were dropped while the broker was away.
    std::uint64_t droppedCount() const { return m_dropped; }
    std::uint64_t droppedWhileConnectedCount() const { return m_droppedWhileConnected; }
    std::uint64_t droppedBeforeConnectedCount() const { return m_droppedBeforeConnected; }
    std::uint64_t droppedAggregateCount() const { return m_droppedAggregates; }
    // What the broker acknowledged.
    std::uint64_t acknowledgedCount() const { return m_acknowledged; }
    std::uint64_t acknowledgedAggregateCount() const { return m_acknowledgedAggregates; }

    // Clean end: publishes "offline", waits (running the event loop) until every reading and
    // that message are acknowledged or timeoutMs pass, then disconnects so that the broker
    // drops the will. True when nothing was left unsent.
    bool finish(int timeoutMs);

signals:
    // Connected, or the connection was lost (reconnecting starts by itself) and why;
    // reason is empty when connected.
    void connectionChanged(bool connected, const QString &reason);
    void connectFailed(const QString &reason);
    // The queue was full: the oldest reading was dropped; total is the count so far.
    void readingsDropped(std::uint64_t total);
    // The broker acknowledged a reading, queuedNs after publishReading() took it and
    // inFlightNs after it was handed to libmosquitto.
    void readingAcknowledged(qint64 queuedNs, qint64 inFlightNs);

private:
    struct Entry
    {
        QByteArray payload;
        qint64 queuedNs = 0;
        qint64 sentNs = 0;
        bool aggregate = false; // on the aggregate topic; else a reading on the state topic
    };
    void enqueue(Entry entry);
    void publishDiscovery(bool cWeighting);
    void onConnected();
    void onDisconnected(const QString &reason);
    void onPublished(int mid);
    void publishAvailability();
    void pump();

    MqttPublisherOptions m_options;
    MqttClient m_client;
    QByteArray m_stateTopic; // UTF-8: handed to the client with every reading
    QByteArray m_aggregateTopic;
    QString m_availabilityTopic;
    MqttDeviceInfo m_device;
    bool m_seenWeighting[2] = {false, false}; // A, C: their period figures are announced
    std::deque<Entry> m_queue;
    std::map<int, Entry> m_inflight;
    // After a reconnect with readings still unacknowledged: libmosquitto resends those
    // first; newer ones wait for them (or for the hold timer, should the resend never come).
    bool m_holdForResend = false;
    QTimer *m_holdTimer = nullptr;
    bool m_meterPresent = true;
    int m_availabilityMid = -1;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_droppedWhileConnected = 0;
    std::uint64_t m_droppedBeforeConnected = 0;
    bool m_everConnected = false;
    std::uint64_t m_droppedAggregates = 0;
    std::uint64_t m_acknowledged = 0;
    std::uint64_t m_acknowledgedAggregates = 0;
    QElapsedTimer m_clock;
};
