#include "remote/MqttClient.h"

#include <QFile>
#include <QMetaObject>
#include <QMutexLocker>
#include <QTimer>

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

void initLibrary()
{
    // Process-wide and never undone: cleaning up while another client may still exist
    // would pull the library out from under it.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// The reason of a libmosquitto result code, with errno where the code says to look there.
QString describe(int rc, int savedErrno)
{
    switch (rc) {
    case MOSQ_ERR_ERRNO:
        return QString::fromLocal8Bit(std::strerror(savedErrno)).toLower();
    case MOSQ_ERR_EAI:
        return QStringLiteral("no such host");
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
        return QStringLiteral("TLS handshake failed (check the CA file and the broker's certificate)");
    default:
        return QString::fromUtf8(mosquitto_strerror(rc)).toLower();
    }
}

} // namespace

MqttClient::MqttClient(QObject *parent) : QObject(parent)
{
    m_retryTimer = new QTimer(this);
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &MqttClient::tryConnect);
    m_watchdogTimer = new QTimer(this);
    m_watchdogTimer->setSingleShot(true);
    connect(m_watchdogTimer, &QTimer::timeout, this, &MqttClient::restartNetworkThread);
}

MqttClient::~MqttClient()
{
    stop();
    if (m_mosq) {
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
    }
}

Outcome<MqttStartStatus, QString> MqttClient::start(const MqttConnectOptions &options, bool keepTrying)
{
    using Result = Outcome<MqttStartStatus, QString>;
    initLibrary();
    if (m_mosq)
        return {MqttStartStatus::BadOptions, QStringLiteral("the client was started already")};
    const QByteArray clientId = options.clientId.toUtf8();
    m_mosq = mosquitto_new(clientId.isEmpty() ? nullptr : clientId.constData(), options.cleanSession, this);
    if (!m_mosq) {
        return errno == EINVAL ? Result{MqttStartStatus::BadOptions, QStringLiteral("invalid client id")}
                               : Result{MqttStartStatus::LibraryFailed, QStringLiteral("out of memory")};
    }
    // Set before the connection exists: libmosquitto applies it to each socket it opens.
    if (options.tcpNoDelay)
        mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(m_mosq, &MqttClient::onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MqttClient::onDisconnect);
    mosquitto_publish_callback_set(m_mosq, &MqttClient::onPublish);
    mosquitto_message_callback_set(m_mosq, &MqttClient::onMessage);
    mosquitto_subscribe_callback_set(m_mosq, &MqttClient::onSubscribe);
    // Only while not connected: libmosquitto formats a log line for every packet when a log
    // callback is set.
    mosquitto_log_callback_set(m_mosq, &MqttClient::onLog);

    auto refuse = [](const QString &what, int rc) {
        return Result{MqttStartStatus::BadOptions, what + QStringLiteral(": ") + describe(rc, errno)};
    };
    int rc = MOSQ_ERR_SUCCESS;
    if (!options.user.isEmpty()) {
        const QByteArray user = options.user.toUtf8();
        const QByteArray password = options.password.toUtf8();
        rc = mosquitto_username_pw_set(m_mosq, user.constData(),
                                       options.password.isEmpty() ? nullptr : password.constData());
        if (rc != MOSQ_ERR_SUCCESS)
            return refuse(QStringLiteral("user name refused"), rc);
    }
    if (!options.caFile.isEmpty()) {
        // libmosquitto says only "invalid arguments" for a file it cannot read.
        QFile ca(options.caFile);
        if (!ca.open(QIODevice::ReadOnly)) {
            return {MqttStartStatus::BadOptions,
                    QStringLiteral("cannot read the CA file %1: %2").arg(options.caFile, ca.errorString())};
        }
        const QByteArray caFile = QFile::encodeName(options.caFile);
        rc = mosquitto_tls_set(m_mosq, caFile.constData(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return refuse(QStringLiteral("cannot use the CA file %1").arg(options.caFile), rc);
    }
    if (!options.willTopic.isEmpty()) {
        const QByteArray topic = options.willTopic.toUtf8();
        rc = mosquitto_will_set(m_mosq, topic.constData(), int(options.willPayload.size()),
                                options.willPayload.constData(), 1, options.willRetain);
        if (rc != MOSQ_ERR_SUCCESS)
            return refuse(QStringLiteral("last will refused"), rc);
    }
    m_options = options;
    m_options.reconnectDelayS = qMax(1, options.reconnectDelayS);
    m_options.reconnectDelayMaxS = qMax(m_options.reconnectDelayS, options.reconnectDelayMaxS);
    m_options.keepAliveS = qMax(5, options.keepAliveS);
    m_options.password.clear(); // libmosquitto holds its own copy
    mosquitto_reconnect_delay_set(m_mosq, unsigned(m_options.reconnectDelayS),
                                  unsigned(m_options.reconnectDelayMaxS), true);
    m_retryDelayS = m_options.reconnectDelayS;

    const QByteArray host = options.host.toUtf8();
    errno = 0;
    rc = mosquitto_connect_async(m_mosq, host.constData(), options.port, m_options.keepAliveS);
    if (rc != MOSQ_ERR_SUCCESS) {
        const QString reason = describe(rc, errno);
        // A broker whose certificate the CA does not vouch for will not change by waiting: as
        // when the handshake fails later in the network thread, it is not retried.
        if (rc == MOSQ_ERR_INVAL || rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE)
            return {MqttStartStatus::BadOptions, reason};
        if (keepTrying)
            m_retryTimer->start(m_retryDelayS * 1000);
        return {MqttStartStatus::Unreachable, reason};
    }
    if (mosquitto_loop_start(m_mosq) != MOSQ_ERR_SUCCESS)
        return {MqttStartStatus::LibraryFailed, QStringLiteral("cannot start the network thread")};
    m_loopRunning = true;
    m_watchdogTimer->start(2 * m_options.reconnectDelayMaxS * 1000);
    return {};
}

void MqttClient::tryConnect()
{
    if (!m_mosq || m_stopping || m_connected)
        return;
    const QByteArray host = m_options.host.toUtf8();
    errno = 0;
    const int rc = mosquitto_connect_async(m_mosq, host.constData(), m_options.port, m_options.keepAliveS);
    if (rc != MOSQ_ERR_SUCCESS) {
        m_retryDelayS = qMin(m_retryDelayS * 2, m_options.reconnectDelayMaxS);
        m_retryTimer->start(m_retryDelayS * 1000);
        return;
    }
    m_retryDelayS = m_options.reconnectDelayS;
    if (!m_loopRunning) {
        if (mosquitto_loop_start(m_mosq) != MOSQ_ERR_SUCCESS) {
            m_retryTimer->start(m_retryDelayS * 1000);
            return;
        }
        m_loopRunning = true;
    }
    m_watchdogTimer->start(2 * m_options.reconnectDelayMaxS * 1000);
}

void MqttClient::restartNetworkThread()
{
    if (!m_mosq || m_stopping || m_connected)
        return;
    if (m_loopRunning) {
        mosquitto_loop_stop(m_mosq, true);
        m_loopRunning = false;
    }
    tryConnect();
}

void MqttClient::stop()
{
    if (!m_mosq || m_stopping)
        return;
    m_stopping = true;
    m_retryTimer->stop();
    m_watchdogTimer->stop();
    // A clean disconnect: the broker drops the last will.
    mosquitto_disconnect(m_mosq);
    if (m_loopRunning) {
        mosquitto_loop_stop(m_mosq, false);
        m_loopRunning = false;
    }
    m_connected = false;
}

int MqttClient::publish(const QString &topic, const QByteArray &payload, int qos, bool retain)
{
    return publish(topic.toUtf8(), payload, qos, retain);
}

int MqttClient::publish(const QByteArray &topic, const QByteArray &payload, int qos, bool retain)
{
    if (!m_mosq || m_stopping)
        return -1;
    int mid = 0;
    const int rc = mosquitto_publish(m_mosq, &mid, topic.constData(), int(payload.size()),
                                     payload.constData(), qos, retain);
    if (rc == MOSQ_ERR_SUCCESS)
        return mid;
    // With QoS 1 or 2 libmosquitto has queued the message before it found the connection gone,
    // and sends it after the reconnect: it is handed over, not refused.
    if (qos > 0 && (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_ERRNO))
        return mid;
    return -1;
}

bool MqttClient::subscribe(const QString &topicFilter, int qos)
{
    const QByteArray filter = topicFilter.toUtf8();
    {
        QMutexLocker lock(&m_subscriptionsLock);
        m_subscriptions.append({filter, qos});
    }
    if (m_mosq && m_connected)
        return mosquitto_subscribe(m_mosq, nullptr, filter.constData(), qos) == MOSQ_ERR_SUCCESS;
    return true;
}

// Callbacks: run on the network thread (a QoS 0 publish may call onPublish from the
// publishing thread). They only pass the event on, through the inbox.

void MqttClient::post(Event event)
{
    bool wake = false;
    {
        QMutexLocker lock(&m_inboxLock);
        wake = m_inbox.empty();
        m_inbox.push_back(std::move(event));
    }
    // Bound to this object: a client destroyed meanwhile drops what was still waiting.
    if (wake)
        QMetaObject::invokeMethod(this, &MqttClient::drainInbox, Qt::QueuedConnection);
}

void MqttClient::drainInbox()
{
    // One event at a time from the front: a slot that runs an event loop (a message box)
    // drains the rest there, still in order, and this loop then finds the inbox empty.
    for (;;) {
        Event e;
        {
            QMutexLocker lock(&m_inboxLock);
            if (m_inbox.empty())
                return;
            e = std::move(m_inbox.front());
            m_inbox.pop_front();
        }
        switch (e.kind) {
        case Event::Connect:
            handleConnected(e.code);
            break;
        case Event::Disconnect:
            handleDisconnected(e.code);
            break;
        case Event::Publish:
            emit published(e.code);
            break;
        case Event::Message:
            emit messageReceived(e.topic, e.payload, e.retained);
            break;
        case Event::Subscribe:
            emit subscribed();
            break;
        case Event::TlsError:
            handleTlsError(e.topic);
            break;
        }
    }
}

void MqttClient::onConnect(mosquitto *mosq, void *self, int rc)
{
    auto *client = static_cast<MqttClient *>(self);
    if (rc == 0) {
        // Renew the subscriptions at once: retained messages follow without a detour
        // through the client's thread.
        QMutexLocker lock(&client->m_subscriptionsLock);
        for (const auto &[filter, qos] : client->m_subscriptions)
            mosquitto_subscribe(mosq, nullptr, filter.constData(), qos);
        mosquitto_log_callback_set(mosq, nullptr);
    }
    client->post({Event::Connect, rc, {}, {}, false});
}

void MqttClient::onDisconnect(mosquitto *mosq, void *self, int rc)
{
    mosquitto_log_callback_set(mosq, &MqttClient::onLog);
    static_cast<MqttClient *>(self)->post({Event::Disconnect, rc, {}, {}, false});
}

void MqttClient::onPublish(mosquitto *, void *self, int mid)
{
    static_cast<MqttClient *>(self)->post({Event::Publish, mid, {}, {}, false});
}

void MqttClient::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    static_cast<MqttClient *>(self)->post(
        {Event::Message, 0, QString::fromUtf8(message->topic),
         QByteArray(static_cast<const char *>(message->payload), message->payloadlen), message->retain});
}

void MqttClient::onLog(mosquitto *, void *self, int level, const char *text)
{
    // A TLS handshake that the network thread runs and that fails (the broker's certificate is
    // not vouched for by the CA) is reported nowhere else: libmosquitto just tries again.
    static constexpr char kTlsError[] = "OpenSSL Error[0]: ";
    if (level == MOSQ_LOG_ERR && std::strncmp(text, kTlsError, sizeof kTlsError - 1) == 0)
        static_cast<MqttClient *>(self)->post(
            {Event::TlsError, MOSQ_ERR_TLS, QString::fromUtf8(text + sizeof kTlsError - 1), {}, false});
}

void MqttClient::onSubscribe(mosquitto *, void *self, int, int, const int *)
{
    static_cast<MqttClient *>(self)->post({Event::Subscribe, 0, {}, {}, false});
}

void MqttClient::handleConnected(int rc)
{
    if (m_stopping)
        return;
    if (rc != 0) {
        // "Connection Refused: not authorised." gives "not authorised"
        QString reason = QString::fromUtf8(mosquitto_connack_string(rc)).toLower();
        reason.remove(QStringLiteral("connection refused: "));
        while (reason.endsWith(QLatin1Char('.')))
            reason.chop(1);
        emit connectFailed(reason);
        return;
    }
    m_connected = true;
    m_tlsFailureReported = false;
    m_watchdogTimer->stop();
    emit connected();
}

void MqttClient::handleTlsError(const QString &detail)
{
    if (m_stopping || m_connected || m_tlsFailureReported)
        return;
    m_tlsFailureReported = true; // once: libmosquitto keeps trying, each attempt logs again
    emit connectFailed(describe(MOSQ_ERR_TLS, 0) + QStringLiteral(": ") + detail);
}

void MqttClient::handleDisconnected(int rc)
{
    const bool wasConnected = m_connected;
    m_connected = false;
    if (m_stopping)
        return;
    const QString reason = rc == 0 ? QStringLiteral("disconnected") : describe(rc, 0);
    if (m_loopRunning && !m_watchdogTimer->isActive())
        m_watchdogTimer->start(2 * m_options.reconnectDelayMaxS * 1000);
    if (wasConnected)
        emit disconnected(reason);
}
