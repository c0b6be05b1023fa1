#include "meter/MeterAvailability.h"

#include "forms/uPublic.h"
#include "forms/ufrmBusiness.h"

bool ReportMeterAccess(TfrmBusiness &form, MeterAccess access)
{
    if (access == MeterAccess::Ok)
        return true;
    TPublicHelper::MessageBox(form.GetLanguages(QString::fromLatin1(meterAccessKey(access)),
                                                QString::fromUtf8(meterAccessText(access))),
                              MB_ICONERROR);
    return false;
}
