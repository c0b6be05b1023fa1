#pragma once
#include "link/MeterLease.h"
#include "meter/MeterBanner.h"

#include <QPointer>

class MeterLevelPoller;
class TfrmBusiness;

// The band across the top of a live window measuring the meter on this PC, shown only while
// that meter cannot be read although measuring goes on: unplugged (readings resume once it is
// back), or back but not to be had (held by another program, not accessible to this user).
// It looks like the band of a remote meter. A meter that works shows no band, and neither
// does a window that is not measuring (Start says in a box why it cannot start).
//
// GUI thread only. Created and removed by UpdateLocalMeterBanner.
class TLocalMeterBanner : public TMeterBanner
{
    Q_OBJECT
public:
    enum class State {
        Reading, // nothing to say: the meter answers, or the window does not measure
        Away,    // unplugged while measuring
        Refused, // back, but the lease could not take it (Reason())
    };

    TLocalMeterBanner(MeterLevelPoller *source, TfrmBusiness *window);

    // A run started or ended: nothing to report.
    void Reset();
    // Shows or hides the band and re-reads its texts in the window's language.
    void Refresh();
    State CurrentState() const { return FState; }
    MeterAccess Reason() const { return FReason; }
    MeterLevelPoller *Source() const;

private:
    void SetState(State state, MeterAccess reason = MeterAccess::Ok);

    QPointer<MeterLevelPoller> FSource;
    TfrmBusiness *FWindow = nullptr;
    State FState = State::Reading;
    MeterAccess FReason = MeterAccess::Ok;
};

// Gives the live window (a TfrmRealTimeMeasure) the band when its level source is the meter
// on this PC and takes it away otherwise; resets it to "nothing to say" when the window does
// not measure and refreshes its texts. Call after the window's source changed, after Start
// and Stop and after a language switch.
void UpdateLocalMeterBanner(TfrmBusiness *liveWindow);
