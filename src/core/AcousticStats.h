#pragma once
// Acoustic figures over any set of measurement records: energy-average level (Leq), lowest and
// highest level, duration, the statistical levels L10/L50/L90, the sound exposure level (SEL)
// and the NIOSH and OSHA noise dose with their time-weighted averages.
//
// Every data group has a nominal interval T: the lower median of the positive steps, in seconds,
// between consecutive records of the group whose date ("yyyy-m-d") and time ("h:m:s") both parse,
// padded or not; 1 s when the group has no such step. Records whose date or time does not parse
// are left out of the steps (the steps join the parsable records on either side of them) but
// still last T like every record of the group. Every record of a group lasts its group's T:
//
//   duration = sum T                  Leq = 10 lg(sum T 10^(L/10) / sum T)
//   SEL = 10 lg(sum T 10^(L/10))      (T in seconds)
//   LN (N = 10, 50, 90): the records sorted by level, highest first, their T added up; LN is the
//       level of the first record at which the sum reaches N % of the duration.
//   Dose over the A-weighted records (weight "A") only, none when there is none:
//       NIOSH D = 100 sum T / (28800 / 2^((L - 85) / 3)) over records with L >= 80,
//             TWA = 85 + 10 lg(D / 100);
//       OSHA  D = 100 sum T / (28800 / 2^((L - 90) / 5)) over records with L >= 80,
//             TWA = 90 + 16.61 lg(D / 100);
//       no TWA when D = 0.
//
// Levels are in dB and must be finite. The energy sums are taken relative to the highest level,
// so levels far outside the meter's range neither overflow nor vanish. Standard C++ only; no
// allocation proportional to the number of records (the statistical levels come from a weighted
// histogram refined on the few buckets that hold them).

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

// The figures over every record of the store, or over the given rows (each < recordCount()).
// groupIntervals[g] is the nominal interval of group g (nominalIntervals(store)).
AcousticStats computeAcousticStats(const RecordStore &store, std::span<const double> groupIntervals);
AcousticStats computeAcousticStats(const RecordStore &store, std::span<const double> groupIntervals,
                                   std::span<const uint32_t> rows);
