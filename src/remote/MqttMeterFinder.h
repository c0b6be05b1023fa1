// Finds the meters that `kelvara-cli monitor` publishes through a broker: every monitor keeps
// a retained availability message on PREFIX/NAME/availability, or PREFIX/SITE/NAME/availability
// with a site, so subscribing to both patterns lists them all, with or without sites, as soon
// as the broker hands the retained messages over.
//
// start() connects and subscribes (libmosquitto retries an unreachable broker in the
// background); every meter is reported once by meterFound(), and again by meterChanged() when
// its availability changes while the finder runs. stop() or the destructor disconnects.
//
// Lives on one thread (the GUI thread); see MqttClient.
#pragma once

#include "remote/MqttClient.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

struct MqttFoundMeter
{
    QString site; // empty when the meter publishes without a site
    QString name;
    bool online = false;
    // "NAME" or "SITE/NAME": how the remote meter dialog names it.
    QString path() const { return site.isEmpty() ? name : site + QLatin1Char('/') + name; }
};

class MqttMeterFinder : public QObject
{
    Q_OBJECT
public:
    explicit MqttMeterFinder(QObject *parent = nullptr);
    ~MqttMeterFinder() override;

    // broker: host, port and credentials; prefix: a usable topic prefix (isMqttTopicPrefix).
    // Started: looking. Unreachable (with the reason): the broker cannot be reached now and
    // the finder keeps trying. BadOptions or LibraryFailed (with the reason): the client
    // cannot even start, and the finder is stopped.
    Outcome<MqttStartStatus, QString> start(const MqttConnectOptions &broker, const QString &prefix);
    void stop();
    const std::vector<MqttFoundMeter> &meters() const { return m_meters; }

    // The meter of an availability topic under prefix: false for a topic that is none.
    static bool meterOfTopic(const QString &prefix, const QString &topic, MqttFoundMeter &meter);

signals:
    void meterFound(const MqttFoundMeter &meter);
    void meterChanged(const MqttFoundMeter &meter);
    void connectFailed(const QString &reason);

private:
    void onMessage(const QString &topic, const QByteArray &payload);

    std::unique_ptr<MqttClient> m_client;
    QString m_prefix;
    std::vector<MqttFoundMeter> m_meters;
};
