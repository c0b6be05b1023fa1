#pragma once
// The calibration of a measurement: the offset added to every level and the field checks
// against an acoustic calibrator that justify it. Standard C++ only.
//
// A series is checked with the calibrator before it starts (the meter's reading of the
// calibrator's reference level gives the offset) and again at its end. When the two readings
// of the calibrator differ by more than 0.5 dB the series is invalid: the meter drifted and no
// figure of it can be trusted, with or without the offset. The drift is judged on the
// difference rounded to 0.01 dB, so readings given in tenths (93.7 and 94.2: 0.5 dB) are never
// pushed over the limit by binary arithmetic.
//
// The offset is whole tenths of a decibel within +-10 dB. It is applied to levels before any
// figure is computed; the readings as stored are never rewritten.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr int kMaxOffsetTenths = 100; // +-10.0 dB
inline constexpr double kMaxCalibrationDriftDb = 0.5;

struct CalibrationRecord
{
    int offsetTenths = 0;                 // added to every level, tenths of dB, |offset| <= 100
    std::optional<double> referenceDb;    // the calibrator's stated level
    std::optional<double> meterReadingDb; // the meter's reading of it at the start of the series
    std::string calibrator;               // free text: maker, model, serial, class
    std::string dateTime;                 // local "YYYY-MM-DD HH:MM:SS" of the start check, or ""
    std::optional<double> endCheckDb;     // the meter's reading of the calibrator at the end

    double offsetDb() const { return offsetTenths / 10.0; }
    bool operator==(const CalibrationRecord &) const = default;
};

enum class CalibrationVerdict {
    NotChecked, // no start reading or no end check: no verdict can be given
    Valid,      // start and end checks within 0.5 dB
    Drifted,    // more than 0.5 dB apart: the series is invalid
};

struct CalibrationCheck
{
    CalibrationVerdict verdict = CalibrationVerdict::NotChecked;
    std::optional<double> driftDb; // |end check - start reading|, when both are known
};

CalibrationCheck checkCalibration(const CalibrationRecord &record);

// "valid", "invalid", "not checked": the verdict as the JSON outputs name it.
const char *calibrationVerdictKey(CalibrationVerdict verdict);
// English text for messages and reports.
const char *calibrationVerdictText(CalibrationVerdict verdict);

// Text of an offset in dB ("-0.3", "1.2", "0.0") to tenths; nullopt unless a number that is a
// whole number of tenths within +-10 dB.
std::optional<int> offsetTenthsFromText(std::string_view text);
// The offset that makes the meter read the calibrator's level: reference - reading, rounded to
// tenths; nullopt when it would lie beyond +-10 dB.
std::optional<int> offsetFromCalibrator(double referenceDb, double meterReadingDb);
// "+0.3 dB", "-1.0 dB", "0.0 dB".
std::string offsetText(int offsetTenths);
