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

bool ReportSourceRefusal(TfrmBusiness &form, const LevelSourceStart &started)
{
    if (started)
        return true;
    QString text = form.GetLanguages(QString::fromLatin1(levelSourceReasonKey(started.status)),
                                     QString::fromUtf8(levelSourceReasonText(started.status)));
    if (!started.reason.isEmpty())
        text += QStringLiteral(" (") + started.reason + QLatin1Char(')');
    TPublicHelper::MessageBox(text, MB_ICONERROR);
    return false;
}
