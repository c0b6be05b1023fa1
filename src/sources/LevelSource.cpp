#include "sources/LevelSource.h"

#include <utility>

LevelSourceReason levelSourceReason(MeterAccess access)
{
    switch (access) {
    case MeterAccess::Ok:
        return LevelSourceReason::None;
    case MeterAccess::Absent:
        return LevelSourceReason::MeterAbsent;
    case MeterAccess::NoAccess:
        return LevelSourceReason::MeterNoAccess;
    case MeterAccess::BusyHere:
        return LevelSourceReason::MeterBusyHere;
    case MeterAccess::InUseElsewhere:
        return LevelSourceReason::MeterInUseElsewhere;
    }
    return LevelSourceReason::MeterAbsent;
}

namespace {

// The meter's own refusals keep the link's texts and keys.
bool meterAccessOf(LevelSourceReason reason, MeterAccess &access)
{
    switch (reason) {
    case LevelSourceReason::MeterAbsent:
        access = MeterAccess::Absent;
        return true;
    case LevelSourceReason::MeterNoAccess:
        access = MeterAccess::NoAccess;
        return true;
    case LevelSourceReason::MeterBusyHere:
        access = MeterAccess::BusyHere;
        return true;
    case LevelSourceReason::MeterInUseElsewhere:
        access = MeterAccess::InUseElsewhere;
        return true;
    default:
        return false;
    }
}

} // namespace

const char *levelSourceReasonText(LevelSourceReason reason)
{
    if (MeterAccess access; meterAccessOf(reason, access))
        return meterAccessText(access);
    switch (reason) {
    case LevelSourceReason::MeterUnplugged:
        return "The meter was unplugged. Measuring goes on as soon as it is plugged in again.";
    case LevelSourceReason::BrokerConnecting:
        return "waiting for the broker";
    case LevelSourceReason::BrokerUnreachable:
        return "cannot reach the broker";
    case LevelSourceReason::MeterNotHeard:
        return "connected, waiting for the meter";
    case LevelSourceReason::MeterOffline:
        return "meter offline";
    case LevelSourceReason::UnusableOptions:
        return "unusable topic prefix or meter name";
    default:
        return "";
    }
}

const char *levelSourceReasonKey(LevelSourceReason reason)
{
    if (MeterAccess access; meterAccessOf(reason, access))
        return meterAccessKey(access);
    switch (reason) {
    case LevelSourceReason::MeterUnplugged:
        return "Message.LocalMeterAway";
    case LevelSourceReason::BrokerConnecting:
        return "String.RemoteWaitingForBroker";
    case LevelSourceReason::BrokerUnreachable:
        return "String.RemoteBrokerUnreachable";
    case LevelSourceReason::MeterNotHeard:
        return "String.RemoteWaitingForMeter";
    case LevelSourceReason::MeterOffline:
        return "String.RemoteMeterOffline";
    case LevelSourceReason::UnusableOptions:
        return "String.RemoteUnusableOptions";
    default:
        return "";
    }
}

void LevelSource::setStatus(LevelSourceStatus status)
{
    if (status == m_status)
        return;
    m_status = std::move(status);
    emit statusChanged(m_status);
}
