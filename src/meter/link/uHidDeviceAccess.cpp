#include "meter/link/uHidDeviceAccess.h"

#include "meter/link/HidapiBackend.h"
#include "meter/link/SimulatedMeter.h"

#include <QObject>
#include <QVariant>

#include <algorithm>

bool HidDeviceBusy = false;

namespace {

HidBackendFactory &backendFactory()
{
    static HidBackendFactory factory;
    return factory;
}

} // namespace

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
    FHidDevice = nullptr;
    std::vector<std::unique_ptr<HidBackendDevice>> devices;
    devices.swap(FHidDevices);
    devices.clear();
    Enumerate();
}

void THidDeviceAccess::Enumerate()
{
    HidBackend *ctrl = HidCtrl();
    FUntaken.clear();
    // Only the meter and the fallback device are taken: opening every HID node of the
    // machine (keyboards, mice) would gain nothing and fail noisily without permission.
    for (const HidDeviceInfo &info : ctrl->enumerate()) {
        if (!isMeterDevice(info) && !isFallbackDevice(info))
            continue;
        HidOpenStatus status = HidOpenStatus::Failed;
        std::unique_ptr<HidBackendDevice> device = ctrl->take(info, &status);
        if (!device) {
            FUntaken.append({info, status});
            continue;
        }
        HidBackendDevice *raw = device.get();
        FHidDevices.push_back(std::move(device));
        if (isMeterDevice(info))
            FHidDevice = raw; // a later meter replaces an earlier one: the last one wins
    }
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
        QObject::connect(
            device, &HidBackendDevice::inputReport, FContext.get(),
            [this](std::uint8_t reportId, const QByteArray &data) { HidDeviceData(reportId, data); });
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

void THidDeviceAccess::HidDeviceData(std::uint8_t /*reportId*/, const QByteArray &data)
{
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
