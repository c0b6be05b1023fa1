#include "meter/MeterAvailability.h"

#include "meter/link/uHidDeviceAccess.h"
#include "settings/uPublic.h"
#include "settings/ufrmBusiness.h"

bool CheckMeterAvailable(TfrmBusiness &form, THidDeviceAccess &link)
{
    if (!link.HidDevice()) {
        TPublicHelper::MessageBox(form.GetLanguages(QStringLiteral("Message.HidDisconnected"),
                                                    QStringLiteral("Kelvara is disconnected.")),
                                  MB_ICONERROR);
        return false;
    }
    if (HidDeviceBusy) {
        TPublicHelper::MessageBox(
            form.GetLanguages(QStringLiteral("Message.HidBusy"),
                              QStringLiteral("Kelvara is busy, it is used by another window.")),
            MB_ICONERROR);
        return false;
    }
    return true;
}
