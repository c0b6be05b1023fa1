#include "link/uHidDeviceAccess.h"

#include "core/ParamStrings.h"
#include "link/HidapiBackend.h"
#include "link/SimulatedMeter.h"

#include <QObject>
#include <QVariant>

#include <algorithm>

bool HidDeviceBusy = false;

namespace {

// Set on a taken device once it reported removed(): the next enumeration releases it even
// when a device of the same path is listed again.
constexpr const char *kFailedProperty = "kelvaraFailed";

HidBackendFactory &backendFactory()
{
    static HidBackendFactory factory;
    return factory;
}

QString &meterDeviceChoice()
{
    static QString choice;
    return choice;
}

} // namespace

void SetMeterDeviceChoice(const QString &pathOrSerial)
{
    meterDeviceChoice() = pathOrSerial;
}

QString MeterDeviceChoice()
{
    return meterDeviceChoice();
}

bool IsChosenMeterDevice(const HidDeviceInfo &info)
{
    const QString &choice = meterDeviceChoice();
    return choice.isEmpty() || info.path == choice || (!info.serial.isEmpty() && info.serial == choice);
}

void SetHidBackendFactory(HidBackendFactory factory)
{
    backendFactory() = std::move(factory);
}

void UseSimulatedMeterBackend()
{
    SetHidBackendFactory([]() -> std::unique_ptr<HidBackend> {
        auto meter = std::make_unique<SimulatedMeter>();
        meter->setStoredLog(SimulatedMeter::demoLog());
        meter->plugKeyboard(); // a foreign device beside it, as on a real PC
        // The meter's faults, for end-to-end tests of the programs: parameter items in
        // KELVARA_SIMULATED_METER, "silent-after=N;unplug-after=N;refuse;mute;no-access;in-use;ramp".
        const std::string faults = qEnvironmentVariable("KELVARA_SIMULATED_METER").toStdString();
        auto number = [&](const char *name) {
            bool ok = false;
            const int n = QString::fromStdString(GetParamValue(faults, name)).toInt(&ok);
            return ok ? n : -1;
        };
        meter->setSilentAfterBlocks(number("silent-after"));
        meter->setUnplugAfterBlocks(number("unplug-after"));
        meter->setRefuseImport(HasParam(faults, "refuse"));
        meter->setAnswering(!HasParam(faults, "mute"));
        meter->setAccessDenied(meter->nextPath(), HasParam(faults, "no-access"));
        meter->setHeldElsewhere(meter->nextPath(), HasParam(faults, "in-use"));
        // "ramp": levels 30.0, 30.1, 30.2 ... dB, so that every reading of a run is told apart.
        if (HasParam(faults, "ramp")) {
            std::vector<unsigned> ramp(9000);
            for (std::size_t i = 0; i < ramp.size(); ++i)
                ramp[i] = unsigned(300 + i);
            meter->setLevelScript(std::move(ramp));
        }
        meter->plugMeter();
        return meter;
    });
}

THidDeviceAccess::THidDeviceAccess() = default;

THidDeviceAccess::~THidDeviceAccess()
{
    // Only reached when the singleton is really destroyed; FinalizeSingleton has run then,
    // but keep the order devices -> controller for a destruction without it.
    FHidDevice = nullptr;
    FHidDevices.clear();
    FContext.reset();
    FHidCtrl.reset();
}

void THidDeviceAccess::InitSingleton()
{
    TSingleton<THidDeviceAccess>::InitSingleton();
    FHidCtrl.reset();
    FHidDevice = nullptr;
    FHidDevices.clear();
    HidCtrl();
    Enumerate();
}

void THidDeviceAccess::FinalizeSingleton()
{
    TSingleton<THidDeviceAccess>::FinalizeSingleton();
    FHidDevice = nullptr;
    // Devices first: each one stops its reader and goes back to the controller.
    std::vector<std::unique_ptr<HidBackendDevice>> devices;
    devices.swap(FHidDevices);
    devices.clear();
    FContext.reset();
    FHidCtrl.reset();
    FReceive.reset();
    FLastReport.clear();
    FUntaken.clear();
}

HidBackend *THidDeviceAccess::HidCtrl()
{
    if (!FHidCtrl) {
        const HidBackendFactory &factory = backendFactory();
        FHidCtrl = factory ? factory() : nullptr;
        if (!FHidCtrl)
            FHidCtrl = std::make_unique<HidapiBackend>();
        FContext = std::make_unique<QObject>();
        QObject::connect(FHidCtrl.get(), &HidBackend::deviceChange, FContext.get(),
                         [this]() { HidCtrlDeviceChange(); });
    }
    return FHidCtrl.get();
}

void THidDeviceAccess::Refresh()
{
    HidCtrlDeviceChange();
}

void THidDeviceAccess::HidCtrlDeviceChange()
{
    Enumerate();
}

namespace {

bool sameDevice(const HidDeviceInfo &a, const HidDeviceInfo &b)
{
    return a.path == b.path && a.vendorId == b.vendorId && a.productId == b.productId;
}

} // namespace

void THidDeviceAccess::Enumerate()
{
    HidBackend *ctrl = HidCtrl();
    const QList<HidDeviceInfo> present = ctrl->enumerate();

    // Devices still plugged in keep their handle and reader: closing and reopening them would
    // lose the reply in flight. Only devices that left (or failed) are released, only new ones
    // taken, so an event that changes nothing (another device, a udev "change") changes nothing.
    std::vector<std::unique_ptr<HidBackendDevice>> previous;
    previous.swap(FHidDevices);
    FUntaken.clear();
    HidBackendDevice *lastMeter = nullptr;
    for (const HidDeviceInfo &info : present) {
        // Only the meter and the fallback device are taken: opening every HID node of the
        // machine (keyboards, mice) would gain nothing and fail noisily without permission.
        if (!isMeterDevice(info) && !isFallbackDevice(info))
            continue;
        if (!IsChosenMeterDevice(info))
            continue;
        auto kept = std::find_if(previous.begin(), previous.end(), [&](const auto &device) {
            return device && sameDevice(device->info(), info) && !device->property(kFailedProperty).toBool();
        });
        std::unique_ptr<HidBackendDevice> device;
        if (kept != previous.end()) {
            device = std::move(*kept);
        } else {
            HidOpenStatus status = HidOpenStatus::Failed;
            device = ctrl->take(info, &status);
            if (!device) {
                FUntaken.append({info, status});
                continue;
            }
            HidBackendDevice *raw = device.get();
            QObject::connect(raw, &HidBackendDevice::removed, FContext.get(),
                             [raw]() { raw->setProperty(kFailedProperty, true); });
        }
        if (isMeterDevice(info))
            lastMeter = device.get(); // a later meter replaces an earlier one: the last one wins
        FHidDevices.push_back(std::move(device));
    }

    // The current meter stays while it is plugged in, so that plugging or unplugging a second
    // meter never moves a running exchange to another device. A fallback device gives way to
    // a meter. Otherwise the last meter enumerated is chosen.
    const bool currentStays =
        FHidDevice && std::any_of(FHidDevices.begin(), FHidDevices.end(),
                                  [this](const auto &device) { return device.get() == FHidDevice; });
    if (!currentStays || (!isMeterDevice(FHidDevice->info()) && lastMeter))
        FHidDevice = lastMeter;
    previous.clear(); // devices that left: each stops its reader and goes back to the controller
    if (FHidDevice)
        SetDataHandler(FHidDevice);
}

HidBackendDevice *THidDeviceAccess::FindHidDevice() const
{
    for (const auto &device : FHidDevices) {
        if (isFallbackDevice(device->info()))
            return device.get();
    }
    return nullptr;
}

HidBackendDevice *THidDeviceAccess::HidDevice()
{
    if (FHidDevices.empty()) {
        FHidDevice = nullptr;
        return nullptr;
    }
    const bool listed = std::any_of(FHidDevices.begin(), FHidDevices.end(),
                                    [this](const auto &device) { return device.get() == FHidDevice; });
    if (!FHidDevice || !listed)
        FHidDevice = FindHidDevice();
    if (FHidDevice)
        SetDataHandler(FHidDevice);
    return FHidDevice;
}

void THidDeviceAccess::SetDataHandler(HidBackendDevice *device)
{
    // Connect once per taken device; the device object is destroyed (and with it the
    // connection) when the list is rebuilt.
    if (!device->property("kelvaraDataHandler").toBool()) {
        device->setProperty("kelvaraDataHandler", true);
        QObject::connect(device, &HidBackendDevice::inputReport, FContext.get(),
                         [this, device](std::uint8_t reportId, const QByteArray &data) {
                             HidDeviceData(device, reportId, data);
                         });
    }
    device->setReading(true);
}

const QList<int> &THidDeviceAccess::Receive()
{
    if (!FReceive)
        FReceive = std::make_unique<QList<int>>();
    return *FReceive;
}

void THidDeviceAccess::ClearReceive()
{
    if (FReceive)
        FReceive->clear();
}

void THidDeviceAccess::HidDeviceData(HidBackendDevice *device, std::uint8_t /*reportId*/,
                                     const QByteArray &data)
{
    // A device that was the meter once (two meters, the current one changed) may still
    // deliver: only the current meter speaks to the listener.
    if (device != FHidDevice)
        return;
    FLastReport = data;
    if (!FReceive)
        FReceive = std::make_unique<QList<int>>();
    FReceive->clear();
    FReceive->reserve(data.size());
    for (char byte : data)
        FReceive->append(static_cast<unsigned char>(byte));
    if (FOnReadData) {
        // Copy: the listener may replace itself while it runs.
        TNotifyEvent listener = FOnReadData;
        listener(this);
    }
}

bool THidDeviceAccess::WriteDevice(std::span<const std::uint8_t> HidFlag)
{
    HidBackendDevice *device = HidDevice();
    if (!device)
        return false;
    const int length = device->info().outputReportLength;
    QByteArray report;
    if (length > 0) {
        report = QByteArray(length, '\0');
        const std::size_t n = std::min<std::size_t>(HidFlag.size(), static_cast<std::size_t>(length));
        std::copy_n(HidFlag.begin(), n, report.begin());
    } else {
        report = QByteArray(reinterpret_cast<const char *>(HidFlag.data()),
                            static_cast<qsizetype>(HidFlag.size()));
    }
    const bool written = device->write(report);
    if (written)
        SetDataHandler(device);
    return written;
}

bool THidDeviceAccess::WriteDevice(const QByteArray &HidFlag)
{
    return WriteDevice(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t *>(HidFlag.constData()),
                                      static_cast<std::size_t>(HidFlag.size())));
}

QList<HidDeviceInfo> THidDeviceAccess::Devices() const
{
    QList<HidDeviceInfo> list;
    for (const auto &device : FHidDevices)
        list.append(device->info());
    return list;
}

TMeterPresence THidDeviceAccess::MeterPresence()
{
    if (HidDevice())
        return TMeterPresence::Connected;
    for (const auto &[info, status] : FUntaken) {
        if (status != HidOpenStatus::NotFound && (isMeterDevice(info) || isFallbackDevice(info)))
            return TMeterPresence::NoAccess;
    }
    return TMeterPresence::Absent;
}
