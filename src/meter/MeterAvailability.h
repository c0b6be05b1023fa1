#pragma once

#include "link/MeterLease.h"
#include "sources/LevelSource.h"

class TfrmBusiness;

// Tells the user, in an error box in the window's language, why the meter cannot be taken:
// not plugged in ("Message.HidDisconnected"), plugged in but not accessible to this user
// ("Message.HidNoAccess", naming the udev rule), held by another window ("Message.HidBusy")
// or by another program ("Message.HidInUse"). True, showing nothing, for Ok.
bool ReportMeterAccess(TfrmBusiness &form, MeterAccess access);

// The same for a level source that did not start: the meter's reasons as above, a meter
// elsewhere's (broker out of reach, unusable name) with the words of the layer below.
bool ReportSourceRefusal(TfrmBusiness &form, const LevelSourceStart &started);
