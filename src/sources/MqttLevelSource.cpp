#include "sources/MqttLevelSource.h"

#include "remote/MqttMessages.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QSysInfo>

QString mqttViewClientId(const MqttLevelSourceOptions &options)
{
    QByteArray machine = QSysInfo::machineUniqueId();
    if (machine.isEmpty())
        machine = QSysInfo::machineHostName().toUtf8();
    QByteArray user = qgetenv("USER");
    if (user.isEmpty())
        user = qgetenv("USERNAME");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArray &part :
         {machine, user, options.broker.host.toUtf8(), QByteArray::number(options.broker.port),
          mqttStateTopic(options.prefix.isEmpty() ? QString::fromLatin1(Mqtt::DefaultPrefix) : options.prefix,
                         options.name, options.site)
              .toUtf8()}) {
        hash.addData(part);
        hash.addData(QByteArrayView("\0", 1));
    }
    return QStringLiteral("kv-") + QString::fromLatin1(hash.result().toHex().left(20));
}

MqttLevelSource::MqttLevelSource(MqttLevelSourceOptions options, QObject *parent)
    : LevelSource(parent), m_options(std::move(options))
{
    if (m_options.prefix.isEmpty())
        m_options.prefix = QString::fromLatin1(Mqtt::DefaultPrefix);
}

MqttLevelSource::~MqttLevelSource()
{
    stop();
}

QString MqttLevelSource::stateTopic() const
{
    return mqttStateTopic(m_options.prefix, m_options.name, m_options.site);
}

QString MqttLevelSource::aggregateTopic() const
{
    return mqttAggregateTopic(m_options.prefix, m_options.name, m_options.site);
}

QString MqttLevelSource::availabilityTopic() const
{
    return mqttAvailabilityTopic(m_options.prefix, m_options.name, m_options.site);
}

QString MqttLevelSource::brokerText() const
{
    const QString &host = m_options.broker.host;
    return (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host) +
           QLatin1Char(':') + QString::number(m_options.broker.port);
}

void MqttLevelSource::updateState()
{
    RemoteState state = RemoteState::Online;
    if (!m_client)
        state = RemoteState::Stopped;
    else if (!m_client->isConnected())
        state = RemoteState::WaitingForBroker;
    else if (!m_remoteOnline)
        state = RemoteState::MeterOffline;
    else if (!m_heardFromMeter)
        state = RemoteState::WaitingForMeter;
    if (state == m_state)
        return;
    m_state = state;
    emit remoteStateChanged(state);
}

MeterAccess MqttLevelSource::start()
{
    return startRemote().status;
}

Outcome<MeterAccess, QString> MqttLevelSource::startRemote()
{
    if (m_client)
        return {};
    if (!isMqttTopicPrefix(m_options.prefix) || !isMqttUsableName(m_options.name) ||
        (!m_options.site.isEmpty() && !isMqttUsableName(m_options.site)))
        return {MeterAccess::Absent, QStringLiteral("unusable topic prefix or meter name")};
    // A lasting session under an id of its own: what is published while the view reconnects
    // waits at the broker.
    if (m_options.broker.clientId.isEmpty())
        m_options.broker.clientId = mqttViewClientId(m_options);
    m_options.broker.cleanSession = false;
    auto client = std::make_unique<MqttClient>();
    connect(client.get(), &MqttClient::messageReceived, this,
            [this](const QString &topic, const QByteArray &payload, bool) { onMessage(topic, payload); });
    connect(client.get(), &MqttClient::disconnected, this, [this](const QString &reason) {
        m_brokerReason = reason;
        setPresent(false);
        updateState();
    });
    connect(client.get(), &MqttClient::connectFailed, this, [this](const QString &reason) {
        m_brokerReason = reason;
        setPresent(false);
        updateState();
    });
    // The retained availability arrives right after each (re)subscription and decides.
    connect(client.get(), &MqttClient::connected, this, [this] {
        setPresent(m_remoteOnline);
        updateState();
    });
    client->subscribe(stateTopic(), 1);
    client->subscribe(aggregateTopic(), 1);
    client->subscribe(availabilityTopic(), 1);
    Outcome<MqttStartStatus, QString> started = client->start(m_options.broker, true);
    if (!started)
        return {MeterAccess::Absent,
                std::move(started.reason)}; // the client is destroyed: nothing keeps trying
    m_brokerReason.clear();
    m_present = true;
    m_remoteOnline = true;
    m_rejected = 0;
    m_refusedForTime = 0;
    m_repeated = 0;
    m_recent.clear();
    m_availabilityMessages = 0;
    m_heardFromMeter = false;
    m_client = std::move(client);
    updateState();
    return {};
}

MqttLevelSource::RemoteStatus MqttLevelSource::remoteStatus() const
{
    return {m_state, m_state == RemoteState::WaitingForBroker ? m_brokerReason : QString()};
}

void MqttLevelSource::stop()
{
    // Destroying the client disconnects, ends its network thread and drops whatever it had
    // queued for this thread: nothing of this run is emitted after this.
    m_client.reset();
    updateState();
}

void MqttLevelSource::setPresent(bool present)
{
    if (present == m_present)
        return;
    m_present = present;
    emit presenceChanged(present);
}

void MqttLevelSource::onMessage(const QString &topic, const QByteArray &payload)
{
    if (!m_client)
        return;
    if (topic == availabilityTopic()) {
        ++m_availabilityMessages;
        m_remoteOnline = payload != Mqtt::Offline;
        m_heardFromMeter = true;
        setPresent(m_remoteOnline && m_client->isConnected());
        updateState();
        return;
    }
    if (topic == aggregateTopic()) {
        MqttAggregate a;
        if (parseMqttAggregateJson(payload, a))
            emit aggregateReceived(a);
        else
            ++m_rejected;
        return;
    }
    if (topic != stateTopic())
        return;
    if (m_recent.contains(payload)) {
        ++m_repeated;
        return;
    }
    m_recent.append(payload);
    if (m_recent.size() > kRecentMessages)
        m_recent.removeFirst();
    MqttReading r;
    if (!parseMqttReadingJson(payload, r)) {
        ++m_rejected;
        return;
    }
    const qint64 aheadS = QDateTime::currentDateTimeUtc().secsTo(r.time);
    if (aheadS > m_options.maxAheadS || -aheadS > m_options.maxBehindS) {
        ++m_refusedForTime;
        return;
    }
    LevelReply reply;
    reply.level = r.level;
    reply.mode = r.mode;
    reply.modeByte = composeModeByte(r.mode);
    // A reading published after the remote meter was "offline" proves it is back.
    if (!m_remoteOnline || !m_heardFromMeter) {
        m_remoteOnline = true;
        m_heardFromMeter = true;
        setPresent(m_client->isConnected());
        updateState();
    }
    emit reading(reply, r.time.toLocalTime());
}
