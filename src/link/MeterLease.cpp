#include "link/MeterLease.h"

#include "link/uHidDeviceAccess.h"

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

MeterLease::MeterLease(QObject *parent) : QObject(parent), m_link(THidDeviceAccess::Create())
{
    // Connected after the link's own handler (made when the controller was created), so the
    // link has enumerated again when devicesChanged() runs.
    connect(m_link->HidCtrl(), &HidBackend::deviceChange, this, &MeterLease::devicesChanged);
}

MeterLease::~MeterLease()
{
    release();
    m_link->Free();
}

MeterAccess MeterLease::check()
{
    if (m_held)
        return MeterAccess::Ok;
    if (!m_link->HidDevice())
        return m_link->MeterPresence() == TMeterPresence::NoAccess ? MeterAccess::NoAccess
                                                                   : MeterAccess::Absent;
    if (HidDeviceBusy)
        return MeterAccess::BusyHere;
    return MeterAccess::Ok;
}

MeterAccess MeterLease::acquire()
{
    const MeterAccess access = check();
    if (m_held || access != MeterAccess::Ok)
        return access;
    if (!bind(m_link->HidDevice()))
        return MeterAccess::InUseElsewhere;
    m_held = true;
    m_removedSent = false;
    HidDeviceBusy = true;
    m_link->ClearReceive();
    // The link outlives the lease: its listener must not call into a destroyed one.
    QPointer<MeterLease> self(this);
    m_link->SetOnReadData([self](THidDeviceAccess *link) {
        if (self && self->m_held)
            emit self->replyReceived(link->LastReport());
    });
    return MeterAccess::Ok;
}

void MeterLease::release()
{
    if (!m_held)
        return;
    m_held = false;
    unbind();
    HidDeviceBusy = false;
    m_link->SetOnReadData(nullptr);
}

bool MeterLease::bind(HidBackendDevice *device)
{
    if (device == m_device)
        return device != nullptr;
    unbind();
    if (!device || device->lockExclusive() == HidLockStatus::HeldElsewhere)
        return false;
    m_device = device;
    connect(device, &HidBackendDevice::removed, this, &MeterLease::deviceGone);
    connect(device, &QObject::destroyed, this, &MeterLease::deviceGone);
    return true;
}

void MeterLease::unbind()
{
    if (!m_device)
        return;
    disconnect(m_device, nullptr, this, nullptr);
    m_device->unlockExclusive();
    m_device = nullptr;
}

void MeterLease::deviceGone()
{
    // removed() and then destroyed() both come for one unplug; tell it once.
    if (m_device) {
        disconnect(m_device, nullptr, this, nullptr);
        m_device = nullptr;
    }
    if (!m_held || m_removedSent)
        return;
    m_removedSent = true;
    emit meterRemoved();
}

void MeterLease::devicesChanged()
{
    if (!m_held || m_device)
        return;
    HidBackendDevice *device = m_link->HidDevice();
    if (!device) {
        // Plugged in again, but this user may not open it now (the udev rule went away).
        if (m_link->MeterPresence() == TMeterPresence::NoAccess)
            emit arrivalRefused(MeterAccess::NoAccess);
        return;
    }
    if (!bind(device)) {
        emit arrivalRefused(MeterAccess::InUseElsewhere);
        return;
    }
    m_removedSent = false;
    emit meterArrived();
}

void MeterLease::retry()
{
    if (!m_held || m_device)
        return;
    HidBackendDevice *device = m_link->HidDevice();
    if (!device || !bind(device))
        return;
    m_removedSent = false;
    emit meterArrived();
}

bool MeterLease::send(MeterCommand command, std::uint8_t parameter)
{
    if (!m_held)
        return false;
    // The link writes to its current meter; that must be the one this lease holds.
    if (!m_device || m_link->HidDevice() != m_device)
        return false;
    const CommandReport report = buildCommand(command, parameter);
    return m_link->WriteDevice(std::span<const std::uint8_t>(report));
}
