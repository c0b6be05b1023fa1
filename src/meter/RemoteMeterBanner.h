#pragma once
#include "meter/MeterBanner.h"
#include "sources/MqttLevelSource.h"

#include <QPointer>

class MqttLevelSource;
class TfrmBusiness;

// The band across the top of a live window that shows a meter on another PC: which meter
// (its name and topic prefix), through which MQTT broker, and what state the remote source
// is in, coloured by that state. A remote meter must never pass for the one on this PC: the
// band stays in full-screen mode too.
//
// Below it, once the remote monitor published the levels of a period, a second line
// ("lblRemotePeriod") shows the last period's LAeq and LAmax (LCeq and LCmax for C-weighted
// readings) beside the live level.
//
// GUI thread only. Created and removed by UpdateRemoteMeterBanner.
class TRemoteMeterBanner : public TMeterBanner
{
    Q_OBJECT
public:
    TRemoteMeterBanner(MqttLevelSource *source, TfrmBusiness *window);
    ~TRemoteMeterBanner() override;

    // Re-reads the state and the texts of the window's language.
    void Refresh();
    MqttLevelSource *Source() const;

private:
    void AggregateReceived(const MqttAggregate &aggregate);
    void ShowPeriodLevels();

    QPointer<MqttLevelSource> FSource;
    TfrmBusiness *FWindow = nullptr;
    QPointer<QLabel> FPeriodLabel;
    // The last period's levels per weighting (A, C); valid start when received.
    MqttAggregate FLast[2];
};

// Gives the live window (a TfrmRealTimeMeasure) the band when its level source is a remote
// meter and takes it away otherwise; refreshes its texts when it has one. Call after the
// window's source changed and after a language switch.
void UpdateRemoteMeterBanner(TfrmBusiness *liveWindow);

// What a live window showing a remote meter says of it, for the main window's status bar: the
// meter's name and its state, the state's text in the window's language (without the reason,
// which the band gives).
struct RemoteMeterStatus
{
    QString name;
    MqttLevelSource::RemoteState state = MqttLevelSource::RemoteState::Stopped;
    QString stateText;
};
// False (out unchanged) when the form is not a live window showing a remote meter.
bool RemoteMeterStatusOf(TfrmBusiness *form, RemoteMeterStatus &out);
