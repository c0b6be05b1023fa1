// LevelSource: where the live window gets its readings from.
//
// The live window knows nothing of how a reading is obtained: it starts a source, shows
// every reading() and the source's presence, and stops it. The local implementation is
// MeterLevelPoller (ReadLevel once a period over the meter link); a source that receives the
// readings of a meter elsewhere implements the same interface.
//
// Contract for implementations:
// - Thread: the object lives on the GUI thread and is used only there. start(), stop() and
//   the getters are called on it; every signal is emitted on it. A source that receives on a
//   thread of its own queues to this thread before it emits.
// - start() returns Ok when readings may now follow, or why not (see MeterAccess; a source
//   whose meter is out of reach says Absent). A refused start changes nothing and emits
//   nothing. start() on a running source returns Ok and changes nothing.
// - stop() is synchronous: once it returns, no reading(), presenceChanged() or
//   errorOccurred() of the stopped run is emitted any more, even if it was already queued.
//   stop() on a stopped source does nothing. The destructor stops.
// - reading() carries the reply decoded by the core's decoder (decodeLevelReply) and the date
//   and time the reading was taken: for a meter on this PC when its reply arrived, for a meter
//   elsewhere when that PC took it; in UTC or local time (the local poller gives UTC), so a
//   consumer converts it to what it shows. Replies that do not decode are never emitted. The
//   live window records this time.
// - presenceChanged(false) when the meter went out of reach while running (unplugged,
//   connection lost), presenceChanged(true) when it is back; the source keeps running
//   through both and readings resume by themselves. Not emitted by start() or stop().
// - errorOccurred() when the running source cannot go on for a reason the user must be told
//   (for example the meter is back but another program holds it now); it keeps running and
//   retries, like after a removal.
// - Ownership: whoever creates the source owns it (the live window owns one); a window may
//   be given another source while it is not measuring.
#pragma once

#include "core/MeterProtocol.h"
#include "link/MeterLease.h"

#include <QDateTime>
#include <QMetaType>
#include <QObject>

class LevelSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~LevelSource() override = default;

    virtual MeterAccess start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    // Period of the requests in ms, for sources that ask (the local poller: 1000 by default;
    // the first request goes out one period after start). Sources that are sent their
    // readings ignore it.
    virtual void setInterval(int ms) { (void)ms; }
    virtual int interval() const { return 0; }

signals:
    void reading(const LevelReply &reply, const QDateTime &pcTime);
    void presenceChanged(bool present);
    void errorOccurred(MeterAccess reason);
};

Q_DECLARE_METATYPE(LevelReply)
