#include "core/Calibration.h"

#include "core/NumberText.h"

#include <cmath>
#include <cstdlib>

CalibrationCheck checkCalibration(const CalibrationRecord &record)
{
    CalibrationCheck check;
    if (!record.meterReadingDb || !record.endCheckDb)
        return check;
    const double drift = std::fabs(*record.endCheckDb - *record.meterReadingDb);
    check.driftDb = drift;
    check.verdict = std::llround(drift * 100.0) > std::llround(kMaxCalibrationDriftDb * 100.0)
                        ? CalibrationVerdict::Drifted
                        : CalibrationVerdict::Valid;
    return check;
}

const char *calibrationVerdictKey(CalibrationVerdict verdict)
{
    switch (verdict) {
    case CalibrationVerdict::Valid:
        return "valid";
    case CalibrationVerdict::Drifted:
        return "invalid";
    case CalibrationVerdict::NotChecked:
        break;
    }
    return "not checked";
}

const char *calibrationVerdictText(CalibrationVerdict verdict)
{
    switch (verdict) {
    case CalibrationVerdict::Valid:
        return "valid: the checks before and after the series agree within 0.5 dB";
    case CalibrationVerdict::Drifted:
        return "INVALID: the checks before and after the series differ by more than 0.5 dB";
    case CalibrationVerdict::NotChecked:
        break;
    }
    return "not checked: no calibrator reading before and after the series";
}

std::optional<int> offsetTenthsFromText(std::string_view text)
{
    double v = 0.0;
    if (!parseStandardNumber(text, v))
        return std::nullopt;
    const double tenths = v * 10.0;
    const long long whole = std::llround(tenths);
    if (std::fabs(tenths - double(whole)) > 1e-6 || std::llabs(whole) > kMaxOffsetTenths)
        return std::nullopt;
    return int(whole);
}

std::optional<int> offsetFromCalibrator(double referenceDb, double meterReadingDb)
{
    const double d = referenceDb - meterReadingDb;
    if (!std::isfinite(d))
        return std::nullopt;
    const long long whole = std::llround(d * 10.0);
    if (std::llabs(whole) > kMaxOffsetTenths)
        return std::nullopt;
    return int(whole);
}

std::string offsetText(int offsetTenths)
{
    const std::string number = formatFixedNumber(offsetTenths / 10.0, 1);
    return (offsetTenths > 0 ? "+" : "") + number + " dB";
}
