#include "meter/LocalMeterBanner.h"

#include "meter/ufrmRealTimeMeasure.h"
#include "sources/MeterLevelPoller.h"

namespace {

constexpr const char *kBannerName = "lblMeterState";

} // namespace

TLocalMeterBanner::TLocalMeterBanner(MeterLevelPoller *source, TfrmBusiness *window)
    : TMeterBanner(kBannerName, window), FSource(source), FWindow(window)
{
    hide();
    connect(source, &LevelSource::presenceChanged, this,
            [this](bool present) { SetState(present ? State::Reading : State::Away); });
    connect(source, &LevelSource::errorOccurred, this,
            [this](MeterAccess reason) { SetState(State::Refused, reason); });
    // A reading is the surest sign that the meter answers again.
    connect(source, &LevelSource::reading, this, [this] {
        if (FState != State::Reading)
            SetState(State::Reading);
    });
}

MeterLevelPoller *TLocalMeterBanner::Source() const
{
    return FSource;
}

void TLocalMeterBanner::Reset()
{
    SetState(State::Reading);
}

void TLocalMeterBanner::SetState(State state, MeterAccess reason)
{
    FState = state;
    FReason = state == State::Refused ? reason : MeterAccess::Ok;
    Refresh();
}

void TLocalMeterBanner::Refresh()
{
    if (FState == State::Reading) {
        hide();
        return;
    }
    QString text;
    QColor background, foreground;
    if (FState == State::Away) {
        text = FWindow->GetLanguages(
            QStringLiteral("Message.LocalMeterAway"),
            QStringLiteral("The meter was unplugged. Measuring goes on as soon as it is "
                           "plugged in again."));
        background = QColor(255, 200, 0);
        foreground = Qt::black;
    } else {
        // The same words as the box Start shows for this reason.
        text = FWindow->GetLanguages(QString::fromLatin1(meterAccessKey(FReason)),
                                     QString::fromUtf8(meterAccessText(FReason)));
        background = QColor(200, 0, 0);
        foreground = Qt::white;
    }
    ShowText(text, background, foreground);
    show();
}

void UpdateLocalMeterBanner(TfrmBusiness *liveWindow)
{
    auto *live = qobject_cast<TfrmRealTimeMeasure *>(liveWindow);
    if (!live)
        return;
    TLocalMeterBanner *banner = PlaceMeterBanner<TLocalMeterBanner>(
        live, qobject_cast<MeterLevelPoller *>(live->Source()), kBannerName);
    if (!banner)
        return;
    if (!live->Measuring())
        banner->Reset();
    else
        banner->Refresh();
}
