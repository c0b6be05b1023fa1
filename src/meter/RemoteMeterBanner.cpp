#include "meter/RemoteMeterBanner.h"

#include "meter/ufrmRealTimeMeasure.h"
#include "sources/MqttLevelSource.h"

#include <QBoxLayout>

namespace {

constexpr const char *kBannerName = "lblRemoteMeter";
constexpr const char *kPeriodName = "lblRemotePeriod";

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
    connect(source, &MqttLevelSource::aggregateReceived, this, &TRemoteMeterBanner::AggregateReceived);
    Refresh();
}

TRemoteMeterBanner::~TRemoteMeterBanner()
{
    delete FPeriodLabel.data();
}

void TRemoteMeterBanner::AggregateReceived(const MqttAggregate &aggregate)
{
    FLast[aggregate.cWeighting ? 1 : 0] = aggregate;
    if (!FPeriodLabel) {
        auto *label = new QLabel(FWindow);
        label->setObjectName(QLatin1String(kPeriodName));
        label->setContentsMargins(6, 2, 6, 2);
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
        if (auto *box = qobject_cast<QBoxLayout *>(FWindow->layout())) {
            const int at = box->indexOf(this);
            box->insertWidget(at < 0 ? 0 : at + 1, label);
        }
        label->setVisible(isVisible());
        FPeriodLabel = label;
    }
    ShowPeriodLevels();
}

void TRemoteMeterBanner::ShowPeriodLevels()
{
    if (!FPeriodLabel)
        return;
    // The latest period: where both weightings came for it, both are shown.
    const MqttAggregate *latest = nullptr;
    for (const MqttAggregate &a : FLast)
        if (a.start.isValid() && (!latest || a.start > latest->start))
            latest = &a;
    if (!latest)
        return;
    QStringList figures;
    for (const MqttAggregate &a : FLast) {
        if (!a.start.isValid() || a.start != latest->start)
            continue;
        const QChar w = a.cWeighting ? QLatin1Char('C') : QLatin1Char('A');
        figures << QStringLiteral("L%1eq %2 dB").arg(w).arg(a.leq, 0, 'f', 1)
                << QStringLiteral("L%1max %2 dB").arg(w).arg(a.lmax, 0, 'f', 1);
    }
    const QString format = QStringLiteral("hh:mm:ss");
    FPeriodLabel->setText(FWindow
                              ->GetLanguages(QStringLiteral("Message.RemotePeriodLevels"),
                                             QStringLiteral("Last period %1 to %2: %3"))
                              .arg(latest->start.toLocalTime().toString(format),
                                   latest->end.toLocalTime().toString(format),
                                   figures.join(QStringLiteral(", "))));
}

MqttLevelSource *TRemoteMeterBanner::Source() const
{
    return FSource;
}

void TRemoteMeterBanner::Refresh()
{
    if (!FSource)
        return;
    const MqttLevelSource::RemoteStatus status = FSource->remoteStatus();
    const StateLook look = lookOf(status.state);
    QString state = FWindow->GetLanguages(QString::fromLatin1(look.key), QString::fromLatin1(look.text));
    // Why the broker is not there (refused, not authorised, no such host...), as libmosquitto says.
    if (!status.reason.isEmpty())
        state += QStringLiteral(" (") + status.reason + QLatin1Char(')');
    const MqttLevelSourceOptions &o = FSource->options();
    const QString who = o.site.isEmpty() ? o.name : o.site + QLatin1Char('/') + o.name;
    const QString text =
        FWindow
            ->GetLanguages(QStringLiteral("Message.RemoteMeterBanner"),
                           QStringLiteral("Remote meter \"%1\" (%2) on MQTT broker %3: %4"))
            .arg(who, mqttMeterTopic(o.prefix, o.name, o.site), FSource->brokerText(), state);
    ShowText(text, look.background, look.foreground);
    ShowPeriodLevels();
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
    const MqttLevelSourceOptions &o = remote->options();
    out.name = o.site.isEmpty() ? o.name : o.site + QLatin1Char('/') + o.name;
    out.state = remote->remoteState();
    out.stateText = live->GetLanguages(QString::fromLatin1(look.key), QString::fromLatin1(look.text));
    return true;
}
