// MqttLevelSource: the readings of a meter on another PC, as a LevelSource. It subscribes to
// what `kelvara-cli monitor` publishes there (PREFIX[/SITE]/NAME/state, .../aggregate and
// .../availability) through an MQTT broker.
//
// start() connects and subscribes; it is refused (Absent) only when the broker cannot be
// reached at all right now (refused, no such host) or the options are unusable; startRemote()
// does the same and gives the reason with the refusal. While running: every state message that parses is one
// reading(), dated with the time the remote PC took it (in local time); availability "offline", or losing the
// broker, is presenceChanged(false); "online" again, after a reconnect too, is
// presenceChanged(true). libmosquitto reconnects by itself. Every aggregate message that
// parses is aggregateReceived() (the levels of one period and weighting).
//
// The session lasts: the source connects with a client id of its own that stays the same for
// this user on this computer watching this meter through this broker (mqttViewClientId), with
// clean_session off and QoS 1 subscriptions, so the broker keeps the readings published while
// the view is away (a broker restart with persistence, a dropped network) and delivers them
// when it is back. QoS 1 may deliver a reading twice (an acknowledgement lost with the
// connection): a message identical to one of the last kRecentMessages is a repeat, counted in
// repeatedCount() and not shown again. (Two windows of one user watching the same meter at
// once would share the id and take the session from each other.)
//
// A reading is refused and counted (refusedCount()) when it is no reading a meter can give
// (parseMqttReadingJson) or when its time lies more than maxAheadS ahead of this PC's clock or
// more than maxBehindS behind it: a remote clock that is wrong (9999-12-31, 1900-01-01) must
// not become a duration of 185,000 days. Behind allows for what the monitor queues while the
// broker is away.
//
// GUI thread only (see LevelSource for the contract).
#pragma once

#include "remote/MqttClient.h"
#include "remote/MqttMessages.h"
#include "sources/LevelSource.h"

#include <memory>

struct MqttLevelSourceOptions
{
    MqttConnectOptions broker;
    QString prefix; // empty: "kelvara"
    QString name;   // the remote meter's name
    QString site;   // empty, or the site level of its topics
    // Readings dated further than this ahead of or behind this PC's clock are refused.
    qint64 maxAheadS = 10 * 60;
    qint64 maxBehindS = 7 * 24 * 3600;
};

// The client id of a view of one remote meter: "kv-" and 20 hex digits of a hash of this
// computer's id, the user, the broker and the meter's topics; 23 characters, the most MQTT 3.1
// brokers must take. The same on every start, different for another user, computer or meter.
QString mqttViewClientId(const MqttLevelSourceOptions &options);

class MqttLevelSource : public LevelSource
{
    Q_OBJECT
public:
    // What the user is told about the remote meter.
    enum class RemoteState {
        Stopped,          // not started, or stopped
        WaitingForBroker, // connecting or reconnecting to the broker (the reason in remoteStatus())
        WaitingForMeter,  // connected; nothing heard from the meter yet (no availability, no reading)
        Online,           // connected, and the meter said "online" or sent a reading
        MeterOffline      // connected; the meter's monitor said "offline" (meter unplugged, monitor gone)
    };

    explicit MqttLevelSource(MqttLevelSourceOptions options, QObject *parent = nullptr);
    ~MqttLevelSource() override;

    MeterAccess start() override;
    // start() with the reason of a refusal (libmosquitto's, or the unusable option).
    Outcome<MeterAccess, QString> startRemote();
    void stop() override;
    bool isRunning() const override { return m_client != nullptr; }

    const MqttLevelSourceOptions &options() const { return m_options; }
    QString stateTopic() const;
    QString aggregateTopic() const;
    QString availabilityTopic() const;
    // Connected to the broker and the remote meter said "online" (or nothing yet).
    bool present() const { return m_present; }
    RemoteState remoteState() const { return m_state; }
    // The state and, while WaitingForBroker, why the broker is not there as libmosquitto says
    // (refused, not authorised, no such host...; empty while the first attempt is under way).
    struct RemoteStatus
    {
        RemoteState state = RemoteState::Stopped;
        QString reason;
    };
    RemoteStatus remoteStatus() const;
    // "host:port" of the broker, IPv6 addresses in brackets.
    QString brokerText() const;
    // Messages on the state topic that were no reading (counted, otherwise ignored).
    int rejectedCount() const { return m_rejected; }
    // Readings refused for their time (too far from this PC's clock).
    int refusedCount() const { return m_refusedForTime; }
    // Messages that repeated one just received (QoS 1 delivers at least once).
    int repeatedCount() const { return m_repeated; }
    static constexpr int kRecentMessages = 256;
    // Availability messages received in this run (the retained one comes right after the
    // subscriptions are in place).
    int availabilityCount() const { return m_availabilityMessages; }

signals:
    void remoteStateChanged(MqttLevelSource::RemoteState state);
    // The remote monitor published the levels of a period.
    void aggregateReceived(const MqttAggregate &aggregate);

private:
    void onMessage(const QString &topic, const QByteArray &payload);
    void setPresent(bool present);
    void updateState();

    MqttLevelSourceOptions m_options;
    std::unique_ptr<MqttClient> m_client;
    bool m_present = true;
    bool m_remoteOnline = true;
    int m_rejected = 0;
    int m_refusedForTime = 0;
    int m_repeated = 0;
    QList<QByteArray> m_recent; // the last kRecentMessages state messages, oldest first
    int m_availabilityMessages = 0;
    bool m_heardFromMeter = false;
    RemoteState m_state = RemoteState::Stopped;
    QString m_brokerReason; // why the connection failed or was lost, for WaitingForBroker
};
