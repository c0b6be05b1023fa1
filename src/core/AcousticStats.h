#pragma once
// Pooled acoustic figures over any set of measurement records, whatever their weightings: what the
// data view's statistics panel has shown so far. The figures and their definitions are those of
// core/Analysis.h (its implementation, not a copy): every reading lasts its recording's interval.
// Figures pooled over A- and C-weighted readings are defined by no standard; new code calls
// analyse() there, which keeps the weightings apart.
//
// IntervalTracker and nominalInterval() are the former one-interval-per-group rule. They remain
// only for the chart's line placement until it places its breaks with BreakTracker.

#include "core/Analysis.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

class RecordStore;

// Nominal interval of one group, fed with the group's records in order. Keeps the step counts,
// so adding a record costs O(log distinct steps) and the interval can be read at any time.
class IntervalTracker
{
public:
    // seconds: recordSeconds() of the next record of the group (nullopt: it does not parse).
    void add(std::optional<int64_t> seconds);
    // The lower median of the positive steps seen so far; 1 when there is none.
    double interval() const;
    std::optional<int64_t> lastSeconds() const { return m_last; }

private:
    std::optional<int64_t> m_last;
    std::map<int64_t, std::size_t> m_steps; // positive step -> how many times it occurred
    std::size_t m_stepCount = 0;
};

// Nominal interval of one group of the store (1 for a group without records or steps).
double nominalInterval(const RecordStore &store, int32_t group);
// Nominal interval of every group, indexed by group.
std::vector<double> nominalIntervals(const RecordStore &store);

struct AcousticStats
{
    std::size_t readings = 0;
    double durationS = 0.0;
    // Empty when there is no value: no records, or no A-weighted records for the dose, or a dose
    // of 0 for the TWA.
    std::optional<double> leq, lmin, lmax, l10, l50, l90, sel;
    std::optional<double> nioshDosePct, nioshTwa, oshaDosePct, oshaTwa;
    // Weightings among the records: "A", "C" and anything else (another letter or none).
    std::size_t aWeighted = 0;
    std::size_t cWeighted = 0;
    std::size_t otherWeighted = 0;
};

// One record as the statistics see it: its level, how long it lasts and whether it is A-weighted.
struct LevelRecord
{
    double level = 0.0;
    double seconds = 1.0;
    char weight = 'A'; // 'A', 'C', or 0 for anything else
};

// The figures over the given records. seconds must be positive.
AcousticStats computeAcousticStats(std::span<const LevelRecord> records);

// The figures over every record of the store, or over the given rows (each < recordCount()), each
// record lasting its recording's interval (StoreRecordings of the store as it is now).
AcousticStats computeAcousticStats(const RecordStore &store, const StoreRecordings &recordings);
AcousticStats computeAcousticStats(const RecordStore &store, const StoreRecordings &recordings,
                                   std::span<const uint32_t> rows);

// The same for callers that still hold one interval per group: the intervals are no longer read
// (they cannot describe a group of recordings at different intervals); the recordings are found
// here. To go when the data view calls analyse().
AcousticStats computeAcousticStats(const RecordStore &store, std::span<const double> groupIntervals);
AcousticStats computeAcousticStats(const RecordStore &store, std::span<const double> groupIntervals,
                                   std::span<const uint32_t> rows);
