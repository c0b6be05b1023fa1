#pragma once
// Watches the HID backend's device changes for the meter (vendor 0x64BD, product 0x74E3)
// and keeps one presence flag: the arrival of a meter sets it, the removal of a meter
// clears it, whatever other meters are still plugged in. Other devices are ignored.
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

class HidBackend;

class MeterPresenceWatcher : public QObject
{
    Q_OBJECT
public:
    // backend is not owned and must outlive the watcher or be destroyed on the GUI thread.
    // The first scan runs from the event loop, like a controller's first device scan.
    explicit MeterPresenceWatcher(HidBackend *backend, QObject *parent = nullptr);

    bool HasDevice() const { return FHasDevice; }

    // Compares the meters plugged in now with those of the last scan: removals first, then
    // arrivals. Runs on every device change of the backend.
    void Scan();

signals:
    void presenceChanged(bool hasDevice);

private:
    QPointer<HidBackend> FBackend;
    QSet<QString> FMeters; // paths of the meters seen at the last scan
    bool FHasDevice = false;
};
