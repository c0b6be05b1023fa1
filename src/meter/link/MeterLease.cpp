#include "meter/link/MeterLease.h"

#include "meter/link/uHidDeviceAccess.h"

#include <span>

const char *meterAccessText(MeterAccess access)
{
    switch (access) {
    case MeterAccess::Ok:
        return "";
    case MeterAccess::Absent:
        return "Kelvara is disconnected.";
    case MeterAccess::NoAccess:
        return "The meter is plugged in, but this user may not open it. Install the udev rule "
               "70-kelvara-meter.rules (or the group rule 70-kelvara-meter-group.rules) as the "
               "README says under \"The meter on Linux\", then plug the meter in again.";
    case MeterAccess::BusyHere:
        return "Kelvara is busy, it is used by another window.";
    case MeterAccess::InUseElsewhere:
        return "The meter is in use by another program (another Kelvara window or kelvara-cli). "
               "Close that program or wait until it has finished, then try again.";
    }
    return "";
}

const char *meterAccessKey(MeterAccess access)
{
    switch (access) {
    case MeterAccess::Ok:
        return "";
    case MeterAccess::Absent:
        return "Message.HidDisconnected";
    case MeterAccess::NoAccess:
        return "Message.HidNoAccess";
    case MeterAccess::BusyHere:
        return "Message.HidBusy";
    case MeterAccess::InUseElsewhere:
        return "Message.HidInUse";
    }
    return "";
}

MeterLease::MeterLease(QObject *parent) : QObject(parent), FLink(THidDeviceAccess::Create())
{
    // Connected after the link's own handler (made when the controller was created), so the
    // link has enumerated again when devicesChanged() runs.
    connect(FLink->HidCtrl(), &HidBackend::deviceChange, this, &MeterLease::devicesChanged);
}

MeterLease::~MeterLease()
{
    release();
    FLink->Free();
}

MeterAccess MeterLease::check()
{
    if (FHeld)
        return MeterAccess::Ok;
    if (!FLink->HidDevice())
        return FLink->MeterPresence() == TMeterPresence::NoAccess ? MeterAccess::NoAccess
                                                                  : MeterAccess::Absent;
    if (HidDeviceBusy)
        return MeterAccess::BusyHere;
    return MeterAccess::Ok;
}

MeterAccess MeterLease::acquire()
{
    const MeterAccess access = check();
    if (FHeld || access != MeterAccess::Ok)
        return access;
    if (!bind(FLink->HidDevice()))
        return MeterAccess::InUseElsewhere;
    FHeld = true;
    FRemovedSent = false;
    HidDeviceBusy = true;
    FLink->ClearReceive();
    // The link outlives the lease: its listener must not call into a destroyed one.
    QPointer<MeterLease> self(this);
    FLink->SetOnReadData([self](THidDeviceAccess *link) {
        if (self && self->FHeld)
            emit self->replyReceived(link->LastReport());
    });
    return MeterAccess::Ok;
}

void MeterLease::release()
{
    if (!FHeld)
        return;
    FHeld = false;
    unbind();
    HidDeviceBusy = false;
    FLink->SetOnReadData(nullptr);
}

bool MeterLease::bind(HidBackendDevice *device)
{
    if (device == FDevice)
        return device != nullptr;
    unbind();
    if (!device || device->lockExclusive() == HidLockStatus::HeldElsewhere)
        return false;
    FDevice = device;
    connect(device, &HidBackendDevice::removed, this, &MeterLease::deviceGone);
    connect(device, &QObject::destroyed, this, &MeterLease::deviceGone);
    return true;
}

void MeterLease::unbind()
{
    if (!FDevice)
        return;
    disconnect(FDevice, nullptr, this, nullptr);
    FDevice->unlockExclusive();
    FDevice = nullptr;
}

void MeterLease::deviceGone()
{
    // removed() and then destroyed() both come for one unplug; tell it once.
    if (FDevice) {
        disconnect(FDevice, nullptr, this, nullptr);
        FDevice = nullptr;
    }
    if (!FHeld || FRemovedSent)
        return;
    FRemovedSent = true;
    emit meterRemoved();
}

void MeterLease::devicesChanged()
{
    if (!FHeld || FDevice)
        return;
    HidBackendDevice *device = FLink->HidDevice();
    if (!device) {
        // Plugged in again, but this user may not open it now (the udev rule went away).
        if (FLink->MeterPresence() == TMeterPresence::NoAccess)
            emit arrivalRefused(MeterAccess::NoAccess);
        return;
    }
    if (!bind(device)) {
        emit arrivalRefused(MeterAccess::InUseElsewhere);
        return;
    }
    FRemovedSent = false;
    emit meterArrived();
}

void MeterLease::retry()
{
    if (!FHeld || FDevice)
        return;
    HidBackendDevice *device = FLink->HidDevice();
    if (!device || !bind(device))
        return;
    FRemovedSent = false;
    emit meterArrived();
}

bool MeterLease::send(MeterCommand command, std::uint8_t parameter)
{
    if (!FHeld)
        return false;
    // The link writes to its current meter; that must be the one this lease holds.
    if (!FDevice || FLink->HidDevice() != FDevice)
        return false;
    const CommandReport report = buildCommand(command, parameter);
    return FLink->WriteDevice(std::span<const std::uint8_t>(report));
}
