// MeterLevelPoller: the live readings of the meter on this PC, as a LevelSource.
//
// While running it holds a MeterLease and sends ReadLevel once per interval (1000 ms; the
// first request one interval after start). Requests and replies are not paired: every reply
// of at least 8 data bytes is decoded as a LevelReply and emitted with the PC's date and
// time. A missing reply only means no reading; the next tick asks again. An unplugged meter
// stops nothing: presenceChanged(false), writes fail quietly, and readings resume once a
// meter is back (presenceChanged(true)). A meter that is back but held by another program
// (errorOccurred(InUseElsewhere)) is taken at the first tick after that program let go.
// A reply whose level no meter can give (above 194 dB, isPossibleLevelTenths: a garbled
// report) is no reading: it is refused and counted (refusedCount()), never emitted.
//
// GUI thread only (see LevelSource for the contract).
#pragma once

#include "sources/LevelSource.h"

class QTimer;

class MeterLevelPoller : public LevelSource
{
    Q_OBJECT
public:
    explicit MeterLevelPoller(QObject *parent = nullptr);
    ~MeterLevelPoller() override;

    MeterAccess start() override;
    void stop() override;
    bool isRunning() const override;
    void setInterval(int ms) override;
    int interval() const override;

    MeterLease &lease() { return *m_lease; }
    // Replies refused for a level no meter can give, since the poller was made.
    int refusedCount() const { return m_refused; }

private:
    void tick();
    void reply(const QByteArray &data);

    MeterLease *m_lease = nullptr;
    QTimer *m_timer = nullptr;
    int m_refused = 0;
};
