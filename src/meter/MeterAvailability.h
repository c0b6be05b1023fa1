#pragma once

#include "link/MeterLease.h"

class TfrmBusiness;

// Tells the user, in an error box in the window's language, why the meter cannot be taken:
// not plugged in ("Message.HidDisconnected"), plugged in but not accessible to this user
// ("Message.HidNoAccess", naming the udev rule), held by another window ("Message.HidBusy")
// or by another program ("Message.HidInUse"). True, showing nothing, for Ok.
bool ReportMeterAccess(TfrmBusiness &form, MeterAccess access);
