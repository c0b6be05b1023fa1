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
// - start() returns success when readings may now follow, or why not (LevelSourceReason: the
//   meter on this PC absent, not accessible or held; the broker of a meter elsewhere out of
//   reach...). A refused start changes nothing and emits nothing. start() on a running source
//   returns success and changes nothing.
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
// - status() says what the source can tell of its meter now (LevelSourceState with a reason of
//   the source's own, LevelSourceReason), and statusChanged() follows every change: Stopped
//   before start() and after stop(); Waiting while nothing is known yet (a broker being
//   connected to, a meter elsewhere not heard from); Reading while readings come; Away while
//   the meter (or the way to it) is out of reach and the source waits for it; Refused while
//   the meter is there but cannot be had. Windows show the status; they never ask what kind
//   of source they hold.
// - origin() names where the readings come from, for the user: empty for the meter on this PC.
// - Ownership: whoever creates the source owns it (the live window owns one); a window may
//   be given another source while it is not measuring.
#pragma once

#include "core/MeterProtocol.h"
#include "core/Outcome.h"
#include "link/MeterLease.h"
#include "remote/MqttMessages.h"

#include <QDateTime>
#include <QMetaType>
#include <QObject>

enum class LevelSourceState {
    Stopped, // not started, or stopped
    Waiting, // started; nothing known yet (see the reason)
    Reading, // readings come
    Away,    // the meter or the way to it is out of reach; readings resume when it is back
    Refused, // the meter is there but cannot be had (see the reason)
};

// Why a source is not reading, or why it cannot start.
enum class LevelSourceReason {
    None,
    MeterUnplugged,      // Away: the meter on this PC was unplugged
    MeterAbsent,         // Refused: no meter is plugged in (as MeterAccess::Absent)
    MeterNoAccess,       // Refused: this user may not open the meter's device
    MeterBusyHere,       // Refused: another window of this program uses the meter
    MeterInUseElsewhere, // Refused: another program holds the meter
    BrokerConnecting,    // Waiting: the first connection to the MQTT broker is under way
    BrokerUnreachable,   // Away (or a refused start): the MQTT broker cannot be reached
    MeterNotHeard,       // Waiting: connected; nothing heard from the meter elsewhere yet
    MeterOffline,        // Away: the monitor of the meter elsewhere said it is offline
    UnusableOptions,     // a refused start: the topic prefix or the meter's name cannot be used
};

struct LevelSourceStatus
{
    LevelSourceState state = LevelSourceState::Stopped;
    LevelSourceReason reason = LevelSourceReason::None;
    QString detail; // words of the layer below (the broker's refusal...), may be empty
    bool operator==(const LevelSourceStatus &) const = default;
};

// A start: success, or why not (the reason, with the words of the layer below when it has them).
using LevelSourceStart = Outcome<LevelSourceReason, QString>;

// The reason for a refusal of the meter on this PC (None for Ok).
LevelSourceReason levelSourceReason(MeterAccess access);
// The English text of a reason, the same in the windows (as the language default) and in
// kelvara-cli, and the language key the windows look it up by; empty for None.
const char *levelSourceReasonText(LevelSourceReason reason);
const char *levelSourceReasonKey(LevelSourceReason reason);

// Where the readings of a meter elsewhere come from: its name, its topic and the broker.
struct LevelSourceOrigin
{
    QString name;
    QString topic;
    QString broker;
    bool isEmpty() const { return name.isEmpty(); }
};

class LevelSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~LevelSource() override = default;

    virtual LevelSourceStart start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    // Period of the requests in ms, for sources that ask (the local poller: 1000 by default;
    // the first request goes out one period after start). Sources that are sent their
    // readings ignore it.
    virtual void setInterval(int ms) { (void)ms; }
    virtual int interval() const { return 0; }

    LevelSourceStatus status() const { return m_status; }
    virtual LevelSourceOrigin origin() const { return {}; }
    // Which meter the readings come from, so that a window keeps each meter's readings apart:
    // the same key for the same meter, another for any other; empty for the meter on this PC.
    virtual QString sourceKey() const { return {}; }
    // That meter as the user knows it (a remote meter's site/name); empty for the one on this PC.
    virtual QString sourceName() const { return {}; }

signals:
    void reading(const LevelReply &reply, const QDateTime &pcTime);
    void presenceChanged(bool present);
    void errorOccurred(MeterAccess reason);
    void statusChanged(const LevelSourceStatus &status);
    // The levels of a period, from a source whose meter's monitor publishes them.
    void aggregateReceived(const MqttAggregate &aggregate);

protected:
    // Sets the status; statusChanged() when it differs.
    void setStatus(LevelSourceStatus status);

private:
    LevelSourceStatus m_status;
};

Q_DECLARE_METATYPE(LevelReply)
Q_DECLARE_METATYPE(LevelSourceStatus)
