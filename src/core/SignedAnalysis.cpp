#include "core/SignedAnalysis.h"

#include <cstdlib>

namespace {

int recordOffset(const MeasurementSidecar &record)
{
    return record.calibration ? record.calibration->offsetTenths : 0;
}

} // namespace

bool offsetsWithinRange(const SignedAnalysisInput &input)
{
    if (std::abs(input.extraOffsetTenths) > kMaxOffsetTenths)
        return false;
    for (const MeasurementSidecar &r : input.records)
        if (std::abs(recordOffset(r) + input.extraOffsetTenths) > kMaxOffsetTenths)
            return false;
    return true;
}

SignedAnalysis signedAnalysis(const RecordStore &store, const SignedAnalysisInput &input)
{
    SignedAnalysis out;
    Adjustments &adj = out.adjustments;
    adj.offsetTenths = input.extraOffsetTenths;
    for (const MeasurementSidecar &r : input.records) {
        adj.groupOffsetTenths.push_back(recordOffset(r));
        adj.markers.insert(adj.markers.end(), r.markers.begin(), r.markers.end());
    }
    adj.markers.insert(adj.markers.end(), input.extraMarkers.begin(), input.extraMarkers.end());
    out.analysis = analyseAdjusted(store, adj, input.options);

    bool allValid = !input.records.empty();
    for (const MeasurementSidecar &r : input.records) {
        const CalibrationCheck c = r.calibration ? checkCalibration(*r.calibration) : CalibrationCheck{};
        out.calibrations.push_back(c);
        if (c.verdict == CalibrationVerdict::Drifted)
            out.verdict = CalibrationVerdict::Drifted;
        allValid = allValid && c.verdict == CalibrationVerdict::Valid;
    }
    if (out.verdict != CalibrationVerdict::Drifted && allValid)
        out.verdict = CalibrationVerdict::Valid;

    // The plan and the meter's class come from the first record that has them.
    std::optional<ExposurePlan> plan;
    for (const MeasurementSidecar &r : input.records)
        if (r.exposure) {
            plan = r.exposure;
            break;
        }
    if (!input.records.empty())
        out.meterClass = input.records.front().meterClass;
    out.strategy = plan ? plan->strategy : ExposureStrategy::FullDay;

    const AdjustedStore adjusted = adjustStore(store, adj);
    const StoreRecordings recordings(adjusted.store);
    ExposureInput ex;
    ex.strategy = out.strategy;
    ex.meterClass = out.meterClass;
    std::vector<double> durations;
    auto addSample = [&](const std::optional<RangeLevel> &level, std::vector<double> &to) {
        if (!level)
            return;
        to.push_back(level->laeq);
        durations.push_back(level->durationS);
    };
    if (out.strategy == ExposureStrategy::TaskBased) {
        for (const ExposurePlan::Task &t : plan->tasks) {
            ExposureTask task{t.label, {}, t.hours, t.minHours, t.maxHours};
            for (const Marker &m : adj.markers)
                if (!m.exclude && m.label == t.label)
                    addSample(rangeLaeq(adjusted.store, recordings, m.start, m.end), task.samplesDb);
            ex.tasks.push_back(std::move(task));
        }
    } else {
        if (out.strategy == ExposureStrategy::JobBased)
            for (const Marker &m : adj.markers)
                if (!m.exclude)
                    addSample(rangeLaeq(adjusted.store, recordings, m.start, m.end), ex.samplesDb);
        if (ex.samplesDb.empty())
            for (int32_t g = 0; g < adjusted.store.groupCount(); ++g)
                addSample(groupLaeq(adjusted.store, recordings, g), ex.samplesDb);
        double mean = 0.0;
        for (const double d : durations)
            mean += d;
        ex.effectiveHours = durations.empty() ? 0.0 : mean / double(durations.size()) / 3600.0;
        if (plan && plan->effectiveDayHours)
            ex.effectiveHours = *plan->effectiveDayHours;
    }
    out.exposure = exposureUncertainty(ex);
    return out;
}
