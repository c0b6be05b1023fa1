#include "meter/LevelSourceBanner.h"

#include "forms/ufrmBusiness.h"
#include "report/MeasurementReport.h"
#include "settings/SystemTexts.h"

#include <QBoxLayout>

namespace {

constexpr const char *kElsewhereName = "lblRemoteMeter";
constexpr const char *kHereName = "lblMeterState";
constexpr const char *kPeriodName = "lblRemotePeriod";

struct StatusLook
{
    const char *key;
    const char *text;
    QColor background;
    QColor foreground;
    int tag;
};

// The words and colours of a meter elsewhere's status.
StatusLook elsewhereLook(const LevelSourceStatus &status)
{
    using S = LevelSourceState;
    using R = LevelSourceReason;
    switch (status.state) {
    case S::Reading:
        return {"String.RemoteOnline", "connected", QColor(0, 70, 160), Qt::white, TStatusTag::Working};
    case S::Waiting:
        if (status.reason == R::MeterNotHeard)
            return {"String.RemoteWaitingForMeter", "connected, waiting for the meter", QColor(255, 200, 0),
                    Qt::black, TStatusTag::Waiting};
        return {"String.RemoteWaitingForBroker", "waiting for the broker", QColor(255, 200, 0), Qt::black,
                TStatusTag::Waiting};
    case S::Away:
        if (status.reason == R::BrokerUnreachable)
            return {"String.RemoteBrokerUnreachable", "cannot reach the broker", QColor(255, 200, 0),
                    Qt::black, TStatusTag::Waiting};
        return {"String.RemoteMeterOffline", "meter offline", QColor(200, 0, 0), Qt::white,
                TStatusTag::Alarm};
    case S::Refused:
        return {levelSourceReasonKey(status.reason), levelSourceReasonText(status.reason), QColor(200, 0, 0),
                Qt::white, TStatusTag::Alarm};
    case S::Stopped:
        break;
    }
    return {"String.RemoteStopped", "not measuring", QColor(96, 96, 96), Qt::white, TStatusTag::Idle};
}

} // namespace

TLevelSourceBanner::TLevelSourceBanner(LevelSource *source, TfrmBusiness *window)
    : TMeterBanner(source->origin().isEmpty() ? kHereName : kElsewhereName, window), FSource(source),
      FWindow(window), FElsewhere(!source->origin().isEmpty())
{
    hide();
    connect(source, &LevelSource::statusChanged, this, &TLevelSourceBanner::Refresh);
    connect(source, &LevelSource::aggregateReceived, this, &TLevelSourceBanner::AggregateReceived);
    Refresh();
}

TLevelSourceBanner::~TLevelSourceBanner()
{
    delete FPeriodLabel.data();
}

LevelSource *TLevelSourceBanner::Source() const
{
    return FSource;
}

void TLevelSourceBanner::Refresh()
{
    if (!FSource)
        return;
    const LevelSourceStatus status = FSource->status();
    if (!FElsewhere) {
        if (status.state != LevelSourceState::Away && status.state != LevelSourceState::Refused) {
            hide();
            return;
        }
        // Away: waiting for the meter; Refused: the same words as the box Start shows.
        const bool away = status.state == LevelSourceState::Away;
        ShowText(FWindow->GetLanguages(QString::fromLatin1(levelSourceReasonKey(status.reason)),
                                       QString::fromUtf8(levelSourceReasonText(status.reason))),
                 away ? QColor(255, 200, 0) : QColor(200, 0, 0),
                 away ? QColor(Qt::black) : QColor(Qt::white));
        show();
        return;
    }
    const StatusLook look = elsewhereLook(status);
    QString state = FWindow->GetLanguages(QString::fromLatin1(look.key), QString::fromUtf8(look.text));
    // Why the broker is not there (refused, not authorised, no such host...), as the MQTT library says.
    if (!status.detail.isEmpty())
        state += QStringLiteral(" (") + status.detail + QLatin1Char(')');
    const LevelSourceOrigin origin = FSource->origin();
    ShowText(FWindow
                 ->GetLanguages(QStringLiteral("Message.RemoteMeterBanner"),
                                QStringLiteral("Remote meter \"%1\" (%2) on MQTT broker %3: %4"))
                 .arg(origin.name, origin.topic, origin.broker, state),
             look.background, look.foreground);
    show();
    ShowPeriodLevels();
}

void TLevelSourceBanner::AggregateReceived(const MqttAggregate &aggregate)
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

QString RemotePeriodText(const std::vector<MqttAggregate> &period, const RemotePeriodLookup &lookup)
{
    if (period.empty())
        return {};
    const MqttAggregate &first = period.front();
    QStringList figures;
    std::size_t readings = 0;
    double covered = 0.0;
    for (const MqttAggregate &a : period) {
        const QChar w = a.cWeighting ? QLatin1Char('C') : QLatin1Char('A');
        figures << QStringLiteral("L%1eq %2 dB(%1)").arg(w).arg(a.leq, 0, 'f', 1)
                << QStringLiteral("L%1max %2 dB(%1)").arg(w).arg(a.lmax, 0, 'f', 1);
        readings += a.readings;
        covered += a.durationS;
    }
    const QString format = QStringLiteral("hh:mm:ss");
    QString end = first.end.toLocalTime().toString(format);
    // A period the readings do not cover (the monitor started or stopped inside it, readings
    // went missing) says so: its levels are those of the covered part only. Half a second
    // absorbs the rounding of the readings' durations.
    const double span = double(first.start.msecsTo(first.end)) / 1000.0;
    if (covered + 0.5 < span) {
        QString note = lookup(QStringLiteral("Message.RemotePeriodPartial"),
                              QStringLiteral("partial: %1 of %2 covered, %3"));
        note.replace(QLatin1String("%1"), reportDurationText(covered))
            .replace(QLatin1String("%2"), reportDurationText(span))
            .replace(QLatin1String("%3"),
                     ReportCountText(lookup, qint64(readings), "Message.RemotePeriodReadings", "%1 reading",
                                     "%1 readings"));
        end += QStringLiteral(" (") + note + QLatin1Char(')');
    }
    return lookup(QStringLiteral("Message.RemotePeriodLevels"), QStringLiteral("Last period %1 to %2: %3"))
        .arg(first.start.toLocalTime().toString(format), end, figures.join(QStringLiteral(", ")));
}

void TLevelSourceBanner::ShowPeriodLevels()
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
    std::vector<MqttAggregate> period;
    for (const MqttAggregate &a : FLast)
        if (a.start.isValid() && a.start == latest->start)
            period.push_back(a);
    FPeriodLabel->setText(RemotePeriodText(period, [this](const QString &key, const QString &english) {
        return FWindow->GetLanguages(key, english);
    }));
}

void ShowLevelSourceBanner(TfrmBusiness *window, LevelSource *source)
{
    if (!window)
        return;
    for (const char *name : {kHereName, kElsewhereName}) {
        auto *banner =
            window->findChild<TLevelSourceBanner *>(QLatin1String(name), Qt::FindDirectChildrenOnly);
        if (banner && banner->Source() != source)
            delete banner;
        else if (banner) {
            banner->Refresh();
            return;
        }
    }
    if (!source)
        return;
    auto *banner = new TLevelSourceBanner(source, window);
    if (auto *box = qobject_cast<QBoxLayout *>(window->layout()))
        box->insertWidget(0, banner);
}

TMeterStatusText RemoteMeterStatusOf(TfrmBusiness *window, LevelSource *source)
{
    if (!window || !source || source->origin().isEmpty())
        return {};
    const StatusLook look = elsewhereLook(source->status());
    return {source->origin().name,
            window->GetLanguages(QString::fromLatin1(look.key), QString::fromUtf8(look.text)), look.tag};
}
