// THidDeviceAccess: the program's one link to the meter.
//
// It takes the meters and fallback devices present, chooses the meter among them (vendor
// 0x64BD, product 0x74E3; the last one enumerated wins, but a current meter stays while it is
// plugged in; a device 0x1234/0x5678 is accepted when there is no meter), re-enumerates on
// every plug or unplug (keeping what is still there), writes command reports and hands every
// input report of the current meter to its one listener. It knows nothing of what the reports mean
// (see core/MeterProtocol.h).
//
// Lifetime: a process-wide singleton with the free policy faNone. A window gets the shared
// instance with THidDeviceAccess::Create() and gives its reference back with Free(); the link
// itself lives until the process ends, with its devices and its listener slot.
//
// Threading: GUI thread only. Input reports reach the listener through the GUI thread's
// event loop.
#pragma once

#include "core/uSingletonObject.h"
#include "link/HidBackend.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QPair>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

class QObject;
class THidDeviceAccess;

// True while one window uses the meter (live measurement, import). Advisory, GUI thread
// only; the link itself never reads or writes it.
extern bool HidDeviceBusy;

// The listener: called after every input report of the current meter, with the link as
// sender. Read Receive() inside it.
using TNotifyEvent = std::function<void(THidDeviceAccess *Sender)>;

// What the link can say about the meter, for the messages of the windows and the CLI.
enum class TMeterPresence {
    Connected, // HidDevice() gives a device
    Absent,    // no meter and no fallback device is plugged in
    NoAccess   // a meter (or the fallback device) is plugged in but could not be opened
};
Q_DECLARE_METATYPE(TMeterPresence)

// Which HID layer the link uses. A process-wide choice, made before the link is first
// created (later calls have no effect on a link that exists). Default: real devices through
// hidapi. The factory is called once, on the GUI thread, when the link creates its controller.
using HidBackendFactory = std::function<std::unique_ptr<HidBackend>()>;
void SetHidBackendFactory(HidBackendFactory factory);
// Puts the simulated meter behind the link (--simulate, demo runs, tests): a meter with a
// stored log of a few recordings and a level curve around 65 dB, beside a keyboard.
void UseSimulatedMeterBackend();

// Which meter the link takes when several are plugged in: the one whose device path or serial
// number is the given text (kelvara-cli --device PATH|SERIAL); empty (the default): any, as
// described above. Other meters are neither taken nor opened. A process-wide choice that
// takes effect at the next enumeration (THidDeviceAccess::Refresh() for at once).
void SetMeterDeviceChoice(const QString &pathOrSerial);
QString MeterDeviceChoice();
// Whether a device is the chosen one (always true without a choice).
bool IsChosenMeterDevice(const HidDeviceInfo &info);

class THidDeviceAccess : public TSingleton<THidDeviceAccess>
{
public:
    static TFreeAction DefaultFreeAction() { return faNone; }
    static bool AcceptsFreeAction() { return false; }

    // The controller (HID backend), created and wired on first use.
    HidBackend *HidCtrl();

    // The current meter or nullptr. A window counts the meter as connected exactly when this
    // gives a device.
    HidBackendDevice *HidDevice();

    // The data bytes (0..255) of the last input report, report ID not included.
    const QList<int> &Receive();
    void ClearReceive();
    // The same bytes as they came (read inside the listener, like Receive()).
    const QByteArray &LastReport() const { return FLastReport; }

    const TNotifyEvent &OnReadData() const { return FOnReadData; }
    void SetOnReadData(TNotifyEvent handler) { FOnReadData = std::move(handler); }

    // Writes one output report; HidFlag[0] is the report ID. Bytes the device's output
    // report asks for beyond the ones given are sent as 0x00. False when there is no meter
    // or the write failed; nothing is retried.
    bool WriteDevice(std::span<const std::uint8_t> HidFlag);
    bool WriteDevice(const QByteArray &HidFlag);

    // Every device taken at the last enumeration, in enumeration order.
    QList<HidDeviceInfo> Devices() const;
    // Devices seen at the last enumeration that could not be taken, with the reason.
    QList<QPair<HidDeviceInfo, HidOpenStatus>> UntakenDevices() const { return FUntaken; }
    // Connected / Absent / NoAccess, from the last enumeration.
    TMeterPresence MeterPresence();

    // Enumerates again now (the link also does it on every device change). Devices still
    // plugged in keep their handle and reader; the current meter stays while it is present.
    void Refresh();

protected:
    friend class TSingletonObject; // only the registry allocates
    THidDeviceAccess();
    ~THidDeviceAccess() override;
    void InitSingleton() override;
    void FinalizeSingleton() override;

private:
    void HidCtrlDeviceChange();
    void Enumerate();
    void HidDeviceData(HidBackendDevice *device, std::uint8_t reportId, const QByteArray &data);
    void SetDataHandler(HidBackendDevice *device);
    HidBackendDevice *FindHidDevice() const;

    std::unique_ptr<HidBackend> FHidCtrl;
    std::vector<std::unique_ptr<HidBackendDevice>> FHidDevices;
    HidBackendDevice *FHidDevice = nullptr;
    std::unique_ptr<QList<int>> FReceive;
    QByteArray FLastReport;
    TNotifyEvent FOnReadData;
    QList<QPair<HidDeviceInfo, HidOpenStatus>> FUntaken;
    // Receiver of the backend's and the devices' signals (the link is no QObject).
    std::unique_ptr<QObject> FContext;
};
