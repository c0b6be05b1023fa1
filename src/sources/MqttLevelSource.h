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
};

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
    // The broker and the meter's state topic; the meter's site/name.
    QString sourceKey() const override;
    QString sourceName() const override;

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
    int m_availabilityMessages = 0;
    bool m_heardFromMeter = false;
    RemoteState m_state = RemoteState::Stopped;
    QString m_brokerReason; // why the connection failed or was lost, for WaitingForBroker
};
