#include "meter/LocalMeterBanner.h"

#include "meter/link/MeterLevelPoller.h"
#include "meter/ufrmRealTimeMeasure.h"

#include <QBoxLayout>

namespace {

constexpr const char *kBannerName = "lblMeterState";

} // namespace

TLocalMeterBanner::TLocalMeterBanner(MeterLevelPoller *source, TfrmBusiness *window)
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
    if (text != this->text())
        setText(text);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, background);
    pal.setColor(QPalette::WindowText, foreground);
    setPalette(pal);
    show();
}

void UpdateLocalMeterBanner(TfrmBusiness *liveWindow)
{
    auto *live = qobject_cast<TfrmRealTimeMeasure *>(liveWindow);
    if (!live)
        return;
    auto *banner =
        live->findChild<TLocalMeterBanner *>(QLatin1String(kBannerName), Qt::FindDirectChildrenOnly);
    auto *local = qobject_cast<MeterLevelPoller *>(live->Source());
    if (banner && (!local || banner->Source() != local)) {
        delete banner;
        banner = nullptr;
    }
    if (!local)
        return;
    if (!banner) {
        banner = new TLocalMeterBanner(local, live);
        if (auto *box = qobject_cast<QBoxLayout *>(live->layout()))
            box->insertWidget(0, banner);
    }
    if (!live->Measuring())
        banner->Reset();
    else
        banner->Refresh();
}
