#pragma once

class TfrmBusiness;
class THidDeviceAccess;

// Whether a window may take the meter now. When it may not, the user is told why in an
// error box, in the window's language: the meter is not there ("Message.HidDisconnected"),
// or another window holds it (HidDeviceBusy, "Message.HidBusy"). The flag is only read.
bool CheckMeterAvailable(TfrmBusiness &form, THidDeviceAccess &link);
