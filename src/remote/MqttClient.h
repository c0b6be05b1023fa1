// A small MQTT client over libmosquitto for the publisher and the remote level source.
//
// libmosquitto runs its network loop on a thread of its own (mosquitto_loop_start) and
// reconnects there by itself after a lost connection, with exponential backoff between
// reconnectDelayS and reconnectDelayMaxS. Two cases it does not cover are covered here, on
// the client's thread: a first attempt that fails at once (refused, no such host) is
// retried with the same backoff, and a network thread that gave up (a failed name lookup
// or TLS error while reconnecting ends it) is restarted when no connection came for twice
// the longest delay. Its callbacks are turned into this object's signals, delivered
// queued on the thread the client lives in (the GUI thread, or the CLI's main thread), in
// the order they happened; publish() and subscribe() may be called from that thread at any
// time. The callbacks put their events into one inbox and only the first event of a batch
// wakes the client's thread: a burst of acknowledgements costs one thread hop, not one each.
//
// The last will is set before the first connect. A password is handed to libmosquitto and
// kept nowhere else; nothing here writes it to any output.
#pragma once

#include "core/Outcome.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>

#include <deque>

class QTimer;
struct mosquitto;
struct mosquitto_message;

struct MqttConnectOptions
{
    QString host;
    int port = 1883;
    QString clientId; // empty: the broker makes one up (then cleanSession must be true)
    bool cleanSession = true;
    QString user;
    QString password;
    QString caFile; // non-empty: TLS, the broker's certificate checked against this CA
    int keepAliveS = 30;
    int reconnectDelayS = 1;
    int reconnectDelayMaxS = 30;
    // Each packet is written the moment it is made. With Nagle's algorithm (false) a packet
    // written while the one before is unacknowledged waits for that acknowledgement, which a
    // peer with nothing to send delays by up to 40 ms: every burst (acknowledgements of messages
    // that arrive together, a reading followed by its period's levels) then stalls by ~40 ms.
    bool tcpNoDelay = true;
    // Last will: published by the broker when the connection drops without a clean
    // disconnect. No will when willTopic is empty.
    QString willTopic;
    QByteArray willPayload;
    bool willRetain = true;
};

enum class MqttStartStatus {
    Started,      // connecting (or connected); the result comes as connected()/connectFailed()
    Unreachable,  // the first connection attempt failed (refused, no route, no such host)
    BadOptions,   // the options were refused (bad client id, will, TLS files...)
    LibraryFailed // libmosquitto could not be set up
};

class MqttClient : public QObject
{
    Q_OBJECT
public:
    explicit MqttClient(QObject *parent = nullptr);
    // Disconnects without publishing the will and stops the network thread.
    ~MqttClient() override;

    // Sets the options and the will, starts connecting and the network thread. With
    // Unreachable and keepTrying true, the network thread keeps trying in the background
    // (connected() comes when it succeeds); with keepTrying false the client stays idle.
    // Any status but Started comes with its reason (libmosquitto's, or which option). Call once.
    Outcome<MqttStartStatus, QString> start(const MqttConnectOptions &options, bool keepTrying);
    // Clean disconnect (the broker does not publish the will); waits for the network thread.
    void stop();

    bool isConnected() const { return m_connected; }

    // Hands one message to libmosquitto. Returns its message id (> 0), or -1 when libmosquitto
    // refused it (not connected with QoS 0, payload too large, out of memory...).
    // With QoS 1 a message handed over while the connection is down is sent when it is back.
    int publish(const QString &topic, const QByteArray &payload, int qos, bool retain);
    // The same with the topic in UTF-8 already (a caller that publishes on one topic often).
    int publish(const QByteArray &topic, const QByteArray &payload, int qos, bool retain);
    // Subscribes now if connected; every subscription is (re)made on each connect, so it may
    // be given before start().
    bool subscribe(const QString &topicFilter, int qos);

signals:
    void connected();
    // The broker refused the connection (bad credentials, not authorised...), or a connection
    // attempt failed its TLS handshake (reported once; libmosquitto keeps trying).
    void connectFailed(const QString &reason);
    // An established connection was lost (reconnecting starts by itself) or closed by stop().
    void disconnected(const QString &reason);
    // The broker acknowledged message mid (QoS 1), or a QoS 0 message was written out.
    void published(int mid);
    void messageReceived(const QString &topic, const QByteArray &payload, bool retained);
    // The broker confirmed a subscription (also each renewal after a reconnect).
    void subscribed();

private:
    static void onConnect(mosquitto *, void *self, int rc);
    static void onDisconnect(mosquitto *, void *self, int rc);
    static void onPublish(mosquitto *, void *self, int mid);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message);
    static void onSubscribe(mosquitto *, void *self, int mid, int qosCount, const int *grantedQos);
    static void onLog(mosquitto *, void *self, int level, const char *text);
    // One event of the network thread, waiting in the inbox for the client's thread.
    struct Event
    {
        enum Kind { Connect, Disconnect, Publish, Message, Subscribe, TlsError } kind = Publish;
        int code = 0;  // connect/disconnect: rc; publish: mid
        QString topic; // message: topic; TLS error: what OpenSSL said
        QByteArray payload;
        bool retained = false;
    };
    // Network thread: appends the event; wakes the client's thread when the inbox was empty.
    void post(Event event);
    // Client's thread: handles the events in the inbox in order until it is empty.
    void drainInbox();
    void handleConnected(int rc);
    void handleTlsError(const QString &detail);
    void handleDisconnected(int rc);
    // One connection attempt; on success the network thread takes over.
    void tryConnect();
    void restartNetworkThread();

    mosquitto *m_mosq = nullptr;
    MqttConnectOptions m_options;
    QTimer *m_retryTimer = nullptr;    // next first attempt, with backoff
    QTimer *m_watchdogTimer = nullptr; // no connection for too long: restart the thread
    int m_retryDelayS = 1;
    bool m_loopRunning = false;
    bool m_connected = false;
    bool m_stopping = false;
    bool m_tlsFailureReported = false;
    // Renewed from the network thread on every connect, added to from the client's thread.
    QMutex m_subscriptionsLock;
    QList<QPair<QByteArray, int>> m_subscriptions;
    QMutex m_inboxLock;
    std::deque<Event> m_inbox;
};
