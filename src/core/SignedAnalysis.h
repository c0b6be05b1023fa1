#pragma once
// Everything a signed result needs, computed in one place for the command-line tool, the report
// and the data view: the records of the measurement files (their sidecars), the offset and
// exclusions they and the caller add, the figures as measured and with exclusions, the
// calibration verdict and LEX,8h with its uncertainty. Standard C++ only.
//
// Several files (groups) may be analysed together. Each group keeps the offset of its own
// calibration record; the caller's offset is added to every group on top. Markers hold absolute
// local times, so the markers of every record apply to every group. The series is invalid when
// any group's calibration drifted.
//
// The exposure uncertainty takes its samples from the readings after offset and exclusions:
//  - task-based: each task's samples are the A-weighted Leq of the (non-excluding) markers
//    labelled with its name;
//  - job-based: every non-excluding marker is a sample; without markers every group is one;
//  - full-day (also when the record plans nothing): every group is one day's sample.
// The effective day T_e is the plan's, or else the mean duration of the samples.

#include "core/MeasurementAdjustments.h"
#include "core/MeasurementSidecar.h"

#include <string>
#include <vector>

struct SignedAnalysisInput
{
    // One record per group of the store (a group without a sidecar has an empty one).
    std::vector<MeasurementSidecar> records;
    int extraOffsetTenths = 0;        // the caller's offset, added to every group
    std::vector<Marker> extraMarkers; // the caller's exclusions, added to the records' markers
    AnalysisOptions options;
};

struct SignedAnalysis
{
    Adjustments adjustments;                                     // what was applied
    AdjustedAnalysis analysis;                                   // as measured and with exclusions
    std::vector<CalibrationCheck> calibrations;                  // per group
    CalibrationVerdict verdict = CalibrationVerdict::NotChecked; // Drifted when any group drifted,
                                                                 // Valid when every group is valid
    ExposureStrategy strategy = ExposureStrategy::FullDay;
    ExposureResult exposure;
    int meterClass = 2;
};

// Offsets that add up beyond +-10 dB are refused by the caller first (offsetsWithinRange).
SignedAnalysis signedAnalysis(const RecordStore &store, const SignedAnalysisInput &input);

// Whether every group's offset plus the caller's stays within +-10 dB.
bool offsetsWithinRange(const SignedAnalysisInput &input);
