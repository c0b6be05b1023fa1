#pragma once
#include "forms/ufrmBaseDataView.h"
#include "meter/MeterBanner.h"
#include "sources/LevelSource.h"

#include <QPointer>

#include <functional>
#include <vector>

class TfrmBusiness;

// The band across the top of a live window that says what its level source tells of the meter,
// driven by the source's status alone (LevelSource::status()).
//
// A meter elsewhere (a source with an origin) always has the band ("lblRemoteMeter"): which
// meter (its name and topic), through which broker, and the status in words, coloured by it; a
// remote meter must never pass for the one on this PC, so the band stays in full-screen mode
// too. Below it, once the meter's monitor published the levels of a period, a second line
// ("lblRemotePeriod") shows the last period's LAeq and LAmax (LCeq and LCmax for C-weighted
// readings).
//
// The meter on this PC has the band ("lblMeterState") only while it cannot be read although
// measuring goes on: Away (unplugged; readings resume once it is back) or Refused (back but
// held by another program or not accessible). A meter that works shows no band, and neither
// does a window that is not measuring (Start says in a box why it cannot start).
//
// GUI thread only. Placed by ShowLevelSourceBanner.
class TLevelSourceBanner : public TMeterBanner
{
    Q_OBJECT
public:
    TLevelSourceBanner(LevelSource *source, TfrmBusiness *window);
    ~TLevelSourceBanner() override;

    // Re-reads the status and the texts of the window's language.
    void Refresh();
    LevelSource *Source() const;

private:
    void AggregateReceived(const MqttAggregate &aggregate);
    void ShowPeriodLevels();

    QPointer<LevelSource> FSource;
    TfrmBusiness *FWindow = nullptr;
    bool FElsewhere = false;
    QPointer<QLabel> FPeriodLabel;
    // The last period's levels per weighting (A, C); valid start when received.
    MqttAggregate FLast[2];
};

// The period line: the period's start and end, its levels per weighting with the weighting's
// unit ("LAeq 64.3 dB(A), LAmax 70.1 dB(A)"), and for a period its readings do not cover (the
// monitor started or stopped inside it) how much of it they cover and how many there are.
// period: the aggregates of one period (one per weighting), not empty for a line.
using RemotePeriodLookup = std::function<QString(const QString &key, const QString &english)>;
QString RemotePeriodText(const std::vector<MqttAggregate> &period, const RemotePeriodLookup &lookup);

// Gives window the band of source on top of its layout (a band of another source goes), or
// takes it away for no source; refreshes its texts. The window that owns the source calls it
// when its source changed and after a language switch.
void ShowLevelSourceBanner(TfrmBusiness *window, LevelSource *source);

// What the status bar says of the meter elsewhere of source: its name, its status in the
// window's language (without the detail, which the band gives) and the panel's tag. Empty for a
// source without origin (the meter on this PC) or no source.
TMeterStatusText RemoteMeterStatusOf(TfrmBusiness *window, LevelSource *source);
