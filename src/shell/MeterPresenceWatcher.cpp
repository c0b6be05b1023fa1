#include "shell/MeterPresenceWatcher.h"

#include <QTimer>

MeterPresenceWatcher::MeterPresenceWatcher(THidDeviceAccess *link, QObject *parent)
    : QObject(parent), FLink(link)
{
    // The link connected its own handler when it created the controller, so it has
    // enumerated again by the time Scan() runs.
    if (link)
        connect(link->HidCtrl(), &HidBackend::deviceChange, this, &MeterPresenceWatcher::Scan);
    QTimer::singleShot(0, this, &MeterPresenceWatcher::Scan);
}

void MeterPresenceWatcher::Scan()
{
    if (!FLink)
        return;
    const TMeterPresence now = FLink->MeterPresence();
    if (now == FPresence)
        return;
    FPresence = now;
    emit presenceChanged(now);
}
