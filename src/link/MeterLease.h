// MeterLease: one exchange's hold on the meter.
//
// Every exchange with the meter (live polling, a download, sending the configuration, each
// command of kelvara-cli) holds a lease for as long as it talks to the meter. While held, the
// lease owns, in this process, the busy flag HidDeviceBusy and the link's listener slot, and,
// across programs, the advisory exclusive lock of the meter's device node. Everything is
// given back by release() and by the destructor, whatever way the exchange ends.
//
// acquire() says why the meter cannot be taken, in this order: not plugged in (Absent),
// plugged in but this user may not open it (NoAccess), held by another window of this
// program (BusyHere), held by another program (InUseElsewhere).
//
// While held, every input report of the current meter is emitted as replyReceived(), and
// the loss of the meter the lease writes to as meterRemoved(). When a meter is back (the same
// one plugged in again, or another), the lease takes its lock and emits meterArrived() (or
// arrivalRefused() when another program holds it or this user may not open it); an
// exchange that must not move to another meter (a download) ends at meterRemoved().
//
// Threading: GUI thread only (the link's thread). Signals are emitted synchronously from the
// link's report and device-change handling; a receiver may release or destroy the lease.
#pragma once

#include "core/MeterProtocol.h"
#include "link/HidBackend.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QPointer>

#include <cstdint>

class THidDeviceAccess;

// Whether an exchange may take the meter, and why not.
enum class MeterAccess {
    Ok,
    Absent,         // no meter (nor the fallback device) is plugged in
    NoAccess,       // a meter is plugged in, but this user may not open its device node
    BusyHere,       // another window of this program uses it (HidDeviceBusy)
    InUseElsewhere, // another program (a second Kelvara, kelvara-cli) holds its lock
};

// The English text of a refusal, the same in the windows (as the language default) and in
// kelvara-cli; empty for Ok. No trailing newline.
const char *meterAccessText(MeterAccess access);
// The language key the windows look the text up by ("Message.HidDisconnected", ...).
const char *meterAccessKey(MeterAccess access);

Q_DECLARE_METATYPE(MeterAccess)

class MeterLease : public QObject
{
    Q_OBJECT
public:
    // Gets the link's shared instance (given back in the destructor).
    explicit MeterLease(QObject *parent = nullptr);
    ~MeterLease() override; // release()

    // Takes the meter; Ok when held (also when already held). Takes nothing on refusal.
    MeterAccess acquire();
    // What acquire() would say now, taking nothing (the lock is not tried).
    MeterAccess check();
    // Gives back what is held; nothing when nothing is held.
    void release();
    // While held without a meter: takes the link's current meter if its lock is free now (the
    // other program that held it has ended) and emits meterArrived(); says nothing otherwise.
    // Cheap when there is nothing to take; the live poller calls it at every tick.
    void retry();
    bool held() const { return m_held; }
    // True while held and the meter written to is plugged in.
    bool meterPresent() const { return m_held && m_device; }

    // Writes one command report (see core/MeterProtocol.h). False when not held, when the
    // meter is gone, or when the write failed; nothing is retried.
    bool send(MeterCommand command, std::uint8_t parameter = 0);

    THidDeviceAccess *link() const { return m_link; }

signals:
    // The data bytes (after the report ID) of one input report of the meter, any length.
    void replyReceived(const QByteArray &data);
    void meterRemoved();
    void meterArrived();
    // A meter is back, but another program holds its lock now (InUseElsewhere) or this user
    // may not open it (NoAccess); the lease tries again at the next device change (and at
    // retry()).
    void arrivalRefused(MeterAccess reason);

private:
    bool bind(HidBackendDevice *device);
    void unbind();
    void deviceGone();
    void devicesChanged();

    THidDeviceAccess *m_link = nullptr;
    QPointer<HidBackendDevice> m_device; // the meter written to and locked
    bool m_held = false;
    bool m_removedSent = false;
};
