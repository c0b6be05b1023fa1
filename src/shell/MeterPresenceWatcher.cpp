#include "shell/MeterPresenceWatcher.h"

#include "meter/link/HidBackend.h"

#include <QTimer>

MeterPresenceWatcher::MeterPresenceWatcher(HidBackend *backend, QObject *parent)
    : QObject(parent), FBackend(backend)
{
    if (backend)
        connect(backend, &HidBackend::deviceChange, this, &MeterPresenceWatcher::Scan);
    QTimer::singleShot(0, this, &MeterPresenceWatcher::Scan);
}

void MeterPresenceWatcher::Scan()
{
    if (!FBackend)
        return;
    QSet<QString> now;
    for (const HidDeviceInfo &info : FBackend->enumerate())
        if (isMeterDevice(info))
            now.insert(info.path);

    const bool before = FHasDevice;
    for (const QString &path : FMeters)
        if (!now.contains(path))
            FHasDevice = false; // a meter left
    for (const QString &path : now)
        if (!FMeters.contains(path))
            FHasDevice = true; // a meter arrived
    FMeters = now;
    if (FHasDevice != before)
        emit presenceChanged(FHasDevice);
}
