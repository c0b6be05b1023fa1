#pragma once
// Watches the meter link for the status panel: whether a meter is present now (the one the
// windows would use: the meter, or the fallback device when no meter is plugged in), present
// but not accessible to this user, or absent. It follows the link's own view, after every
// device change, so the status panel and the windows always say the same; with two meters
// plugged in, removing one leaves the other present.
#include "link/uHidDeviceAccess.h"

#include <QObject>

class MeterPresenceWatcher : public QObject
{
    Q_OBJECT
public:
    // link is not owned: the caller holds a reference for the watcher's life. The first scan
    // runs from the event loop, like a controller's first device scan.
    explicit MeterPresenceWatcher(THidDeviceAccess *link, QObject *parent = nullptr);

    TMeterPresence Presence() const { return FPresence; }
    bool HasDevice() const { return FPresence == TMeterPresence::Connected; }

    // Takes the link's view now; emits presenceChanged() when it differs from the last one.
    // Runs after every device change of the link's backend (after the link re-enumerated).
    void Scan();

signals:
    void presenceChanged(TMeterPresence presence);

private:
    THidDeviceAccess *FLink;
    TMeterPresence FPresence = TMeterPresence::Absent;
};
