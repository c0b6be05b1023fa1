// The HID layer under the meter link: device enumeration, taking (opening) a device,
// writing output reports, a reader per taken device and plug/unplug notification.
//
// Two implementations: HidapiBackend (hidraw + libudev, real devices) and SimulatedMeter
// (a meter that speaks the protocol, plus optional foreign devices). Everything above this
// interface (THidDeviceAccess, the windows, the command-line tool) runs unchanged on both.
//
// Threading: backends and devices live on the GUI thread. A device's reader may run on a
// thread of its own, but inputReport() and removed() are always emitted on the thread the
// device object lives in (queued), never from inside write().
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

// What enumeration tells about one device. Report lengths are in bytes and include the
// report ID byte, as the meter link expects (the meter: 65 and 65).
struct HidDeviceInfo
{
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    QString path; // unique per plugged device while it stays plugged in
    int inputReportLength = 0;
    int outputReportLength = 0;
    QString product;
    QString manufacturer;
    QString serial; // the device's serial number; empty when it reports none
};

// Why take() gave no device.
enum class HidOpenStatus {
    Ok,
    NotFound,         // the device is gone (unplugged between enumeration and take)
    PermissionDenied, // present, but this user may not open its node
    Busy,             // already taken by this backend
    Failed            // any other failure of the platform
};

// What lockExclusive() found.
enum class HidLockStatus {
    Locked,       // this device object holds the lock now (or the backend has no such lock)
    HeldElsewhere // another open file of the node holds it: another program uses the meter
};

// One taken device. Destroying it closes the device and stops its reader; the backend
// may then hand it out again.
class HidBackendDevice : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~HidBackendDevice() override = default;

    virtual const HidDeviceInfo &info() const = 0;

    // Writes one output report synchronously. report[0] is the report ID. When the device's
    // output report is longer than report, the rest is sent as 0x00; longer input is cut to
    // the output report length. False when the device is gone or the write failed.
    virtual bool write(const QByteArray &report) = 0;

    // Starts (true) or stops (false) delivering input reports. Repeating the current state
    // changes nothing. Reports that arrive while not reading are dropped.
    virtual void setReading(bool on) = 0;
    virtual bool isReading() const = 0;

    // Advisory exclusive use across programs: every Kelvara program (both builds, the
    // command-line tool) takes this lock for the length of an exchange and gives up when
    // another holds it, because the platform hands every input report to every program that
    // has the device open. Never blocks. Locking again while locked says Locked. The lock
    // goes with the device object at the latest.
    virtual HidLockStatus lockExclusive() { return HidLockStatus::Locked; }
    virtual void unlockExclusive() {}

signals:
    // One input report: reportId, then the data bytes after it (for the meter 64 bytes).
    void inputReport(std::uint8_t reportId, const QByteArray &data);
    // The device failed (read error) or was unplugged; it will deliver nothing more.
    void removed();
};

class HidBackend : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~HidBackend() override = default;

    // Every HID device plugged in now, in the backend's order. Devices this user cannot open
    // are listed too (take() then says PermissionDenied).
    virtual QList<HidDeviceInfo> enumerate() = 0;

    // Takes a device for exclusive use, opening it. The caller owns the result (nullptr on
    // failure, with the reason in *status when given). A device stays taken until the
    // returned object is destroyed.
    virtual std::unique_ptr<HidBackendDevice> take(const HidDeviceInfo &info,
                                                   HidOpenStatus *status = nullptr) = 0;

signals:
    // A HID device arrived or left (also: a taken device failed). Emitted on the GUI thread.
    void deviceChange();
};

// A device of the meter: vendor 0x64BD, product 0x74E3.
constexpr std::uint16_t kMeterVendorId = 0x64BD;
constexpr std::uint16_t kMeterProductId = 0x74E3;
// The device accepted when no meter is present: vendor 0x1234, product 0x5678.
constexpr std::uint16_t kFallbackVendorId = 0x1234;
constexpr std::uint16_t kFallbackProductId = 0x5678;

inline bool isMeterDevice(const HidDeviceInfo &info)
{
    return info.vendorId == kMeterVendorId && info.productId == kMeterProductId;
}
inline bool isFallbackDevice(const HidDeviceInfo &info)
{
    return info.vendorId == kFallbackVendorId && info.productId == kFallbackProductId;
}
