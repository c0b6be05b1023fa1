#include "meter/RemoteMeterBanner.h"

#include "remote/MqttLevelSource.h"
#include "meter/ufrmRealTimeMeasure.h"

namespace {

constexpr const char *kBannerName = "lblRemoteMeter";

struct StateLook
{
    const char *key;
    const char *text;
    QColor background;
    QColor foreground;
};

StateLook lookOf(MqttLevelSource::RemoteState state)
{
    using S = MqttLevelSource::RemoteState;
    switch (state) {
    case S::Online:
        return {"String.RemoteOnline", "connected", QColor(0, 70, 160), Qt::white};
    case S::WaitingForMeter:
        return {"String.RemoteWaitingForMeter", "connected, waiting for the meter", QColor(255, 200, 0),
                Qt::black};
    case S::WaitingForBroker:
        return {"String.RemoteWaitingForBroker", "waiting for the broker", QColor(255, 200, 0), Qt::black};
    case S::MeterOffline:
        return {"String.RemoteMeterOffline", "meter offline", QColor(200, 0, 0), Qt::white};
    case S::Stopped:
        break;
    }
    return {"String.RemoteStopped", "not measuring", QColor(96, 96, 96), Qt::white};
}

} // namespace

TRemoteMeterBanner::TRemoteMeterBanner(MqttLevelSource *source, TfrmBusiness *window)
    : TMeterBanner(kBannerName, window), FSource(source), FWindow(window)
{
    connect(source, &MqttLevelSource::remoteStateChanged, this, &TRemoteMeterBanner::Refresh);
    Refresh();
}

MqttLevelSource *TRemoteMeterBanner::Source() const
{
    return FSource;
}

void TRemoteMeterBanner::Refresh()
{
    if (!FSource)
        return;
    const StateLook look = lookOf(FSource->remoteState());
    QString state = FWindow->GetLanguages(QString::fromLatin1(look.key), QString::fromLatin1(look.text));
    // Why the broker is not there (refused, not authorised, no such host...), as libmosquitto says.
    if (FSource->remoteState() == MqttLevelSource::RemoteState::WaitingForBroker &&
        !FSource->lastError().isEmpty())
        state += QStringLiteral(" (") + FSource->lastError() + QLatin1Char(')');
    const MqttLevelSourceOptions &o = FSource->options();
    const QString text = FWindow
                             ->GetLanguages(QStringLiteral("Message.RemoteMeterBanner"),
                                            QStringLiteral("Remote meter \"%1\" (%2) on MQTT broker %3: %4"))
                             .arg(o.name, o.prefix + QLatin1Char('/') + o.name, FSource->brokerText(), state);
    ShowText(text, look.background, look.foreground);
}

void UpdateRemoteMeterBanner(TfrmBusiness *liveWindow)
{
    auto *live = qobject_cast<TfrmRealTimeMeasure *>(liveWindow);
    if (!live)
        return;
    TRemoteMeterBanner *banner = PlaceMeterBanner<TRemoteMeterBanner>(
        live, qobject_cast<MqttLevelSource *>(live->Source()), kBannerName);
    if (!banner)
        return;
    banner->Refresh();
}

bool RemoteMeterStatusOf(TfrmBusiness *form, RemoteMeterStatus &out)
{
    auto *live = qobject_cast<TfrmRealTimeMeasure *>(form);
    auto *remote = live ? qobject_cast<MqttLevelSource *>(live->Source()) : nullptr;
    if (!remote)
        return false;
    const StateLook look = lookOf(remote->remoteState());
    out.name = remote->options().name;
    out.state = remote->remoteState();
    out.stateText = live->GetLanguages(QString::fromLatin1(look.key), QString::fromLatin1(look.text));
    return true;
}
