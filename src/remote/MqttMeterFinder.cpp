#include "remote/MqttMeterFinder.h"

#include "remote/MqttMessages.h"

MqttMeterFinder::MqttMeterFinder(QObject *parent) : QObject(parent) {}

MqttMeterFinder::~MqttMeterFinder()
{
    stop();
}

bool MqttMeterFinder::meterOfTopic(const QString &prefix, const QString &topic, MqttFoundMeter &meter)
{
    const QString head = prefix + QLatin1Char('/');
    const QString tail = QStringLiteral("/availability");
    if (!topic.startsWith(head) || !topic.endsWith(tail) || topic.size() <= head.size() + tail.size())
        return false;
    const QStringList levels =
        topic.mid(head.size(), topic.size() - head.size() - tail.size()).split(QLatin1Char('/'));
    if (levels.size() == 1 && isMqttTopicSafeName(levels[0])) {
        meter.site.clear();
        meter.name = levels[0];
        return true;
    }
    if (levels.size() == 2 && isMqttTopicSafeName(levels[0]) && isMqttTopicSafeName(levels[1])) {
        meter.site = levels[0];
        meter.name = levels[1];
        return true;
    }
    return false;
}

Outcome<MqttStartStatus, QString> MqttMeterFinder::start(const MqttConnectOptions &broker,
                                                         const QString &prefix)
{
    stop();
    m_meters.clear();
    m_prefix = prefix;
    auto client = std::make_unique<MqttClient>();
    connect(client.get(), &MqttClient::messageReceived, this,
            [this](const QString &topic, const QByteArray &payload, bool) { onMessage(topic, payload); });
    connect(client.get(), &MqttClient::connectFailed, this, &MqttMeterFinder::connectFailed);
    client->subscribe(prefix + QStringLiteral("/+/availability"), 1);
    client->subscribe(prefix + QStringLiteral("/+/+/availability"), 1);
    Outcome<MqttStartStatus, QString> started = client->start(broker, true);
    if (started.status == MqttStartStatus::Started || started.status == MqttStartStatus::Unreachable)
        m_client = std::move(client);
    return started;
}

void MqttMeterFinder::stop()
{
    m_client.reset();
}

void MqttMeterFinder::onMessage(const QString &topic, const QByteArray &payload)
{
    MqttFoundMeter meter;
    if (!meterOfTopic(m_prefix, topic, meter) || payload.isEmpty())
        return; // an empty retained message deletes one: no meter there any more
    meter.online = payload == Mqtt::Online;
    for (MqttFoundMeter &known : m_meters) {
        if (known.site == meter.site && known.name == meter.name) {
            if (known.online != meter.online) {
                known.online = meter.online;
                emit meterChanged(known);
            }
            return;
        }
    }
    m_meters.push_back(meter);
    emit meterFound(meter);
}
