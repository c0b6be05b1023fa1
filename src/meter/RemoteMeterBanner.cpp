#include "meter/RemoteMeterBanner.h"

#include "meter/link/MqttLevelSource.h"
#include "meter/ufrmRealTimeMeasure.h"

#include <QBoxLayout>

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
    : QLabel(window), FSource(source), FWindow(window)
{
    setObjectName(QLatin1String(kBannerName));
    setAutoFillBackground(true);
    setMargin(4);
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    QFont f = font();
    f.setBold(true);
    setFont(f);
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
    if (text != this->text())
        setText(text);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, look.background);
    pal.setColor(QPalette::WindowText, look.foreground);
    setPalette(pal);
}

void UpdateRemoteMeterBanner(TfrmBusiness *liveWindow)
{
    auto *live = qobject_cast<TfrmRealTimeMeasure *>(liveWindow);
    if (!live)
        return;
    auto *banner =
        live->findChild<TRemoteMeterBanner *>(QLatin1String(kBannerName), Qt::FindDirectChildrenOnly);
    auto *remote = qobject_cast<MqttLevelSource *>(live->Source());
    if (banner && (!remote || banner->Source() != remote)) {
        delete banner;
        banner = nullptr;
    }
    if (!remote)
        return;
    if (!banner) {
        banner = new TRemoteMeterBanner(remote, live);
        if (auto *box = qobject_cast<QBoxLayout *>(live->layout()))
            box->insertWidget(0, banner);
    }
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
