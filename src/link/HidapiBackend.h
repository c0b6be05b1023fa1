// HID backend for real devices: hidapi over hidraw, libudev for plug and unplug.
//
// Plug events come from a libudev monitor on the hidraw subsystem, watched by a
// QSocketNotifier. Where no udev daemon runs (containers, minimal systems) nothing would
// arrive on that monitor, so the backend then re-enumerates every 2 s and compares. A read
// error of a taken device counts as its removal.
//
// With nothing plugged in (or no /dev/hidraw at all) enumerate() is empty and nothing fails.
//
// Each taken device has a reader thread of its own that waits for input on a hidapi handle
// of its own; writes go through a second handle, so a write returns as soon as its report is
// sent and never waits for the reader. lockExclusive() is flock() on the device node.
//
// Linux only (hidraw, libudev, flock).
#pragma once

#include "link/HidBackend.h"

#include <QSet>
#include <QStringList>

#include <cstddef>
#include <cstdint>

class QSocketNotifier;
class QTimer;
struct udev;
struct udev_monitor;

// Report lengths declared by a HID report descriptor, in bytes including the report ID
// byte (so a device with unnumbered 64-byte reports gives 65). `numbered` is true when the
// descriptor uses report IDs. Zero lengths when the descriptor declares no such report.
struct HidReportLayout
{
    int inputReportLength = 0;
    int outputReportLength = 0;
    bool numbered = false;
};
// Reads the short items of a report descriptor; malformed or truncated descriptors give
// what was read up to the fault.
HidReportLayout parseHidReportDescriptor(const std::uint8_t *descriptor, std::size_t size);

// Where sysfs is mounted ("/sys"); report descriptors are read from
// <root>/class/hidraw/<node>/device/report_descriptor. Tests put a folder of their own here.
void setHidrawSysfsRoot(const QString &root);

class HidapiBackend : public HidBackend
{
    Q_OBJECT
public:
    explicit HidapiBackend(QObject *parent = nullptr);
    ~HidapiBackend() override;

    QList<HidDeviceInfo> enumerate() override;
    std::unique_ptr<HidBackendDevice> take(const HidDeviceInfo &info,
                                           HidOpenStatus *status = nullptr) override;

    // True when plug events come from the udev monitor; false when the 2 s poll stands in.
    bool usesUdevMonitor() const { return m_monitor != nullptr; }

private:
    friend class HidapiDevice;
    void setupMonitor();
    void onMonitorReadable();
    void pollDevices();
    void scheduleDeviceChange();
    void released(const QString &path);

    udev *m_udev = nullptr;
    udev_monitor *m_monitor = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_pollTimer = nullptr;
    QTimer *m_changeTimer = nullptr;
    QStringList m_lastSeen; // poll fallback: "path vid pid" of the last enumeration
    QSet<QString> m_taken;
};
