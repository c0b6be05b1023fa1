#pragma once
// Markers, exclusions and the calibration offset applied to a store's readings before the
// analysis (core/Analysis.h). Standard C++ only.
//
// A marker is a labelled range [start, end) of the readings' own local times, with a reason; a
// marker that excludes takes its readings out of the figures "with exclusions". A reading is
// in a range when its time (date and time of its line, core/Analysis.h recordSeconds) lies in
// it; a reading whose time does not parse is in no range and is never excluded.
//
// The figures with exclusions are exactly those of a store that never held the excluded
// readings: each group keeps its remaining readings in order and its recordings, intervals and
// durations are found anew over them (an excluded stretch in the middle of a recording becomes
// a step like any other, and a break when it is long enough). The offset is added to every
// level first, so events are found against their threshold on the corrected levels. With no
// offset and no exclusion the figures are those of analyse() over the store itself, bit for
// bit.

#include "core/Analysis.h"
#include "core/RecordStore.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct Marker
{
    std::string label;
    std::string reason;
    int64_t start = 0; // seconds as recordSeconds() counts them (local wall-clock time)
    int64_t end = 0;   // exclusive; end > start
    bool exclude = false;

    bool contains(int64_t seconds) const { return seconds != kNoTime && seconds >= start && seconds < end; }
    bool operator==(const Marker &) const = default;
};

// "YYYY-MM-DD HH:MM:SS" exactly (zero-padded, one space, a real calendar time) to seconds.
std::optional<int64_t> localDateTimeFromText(std::string_view text);
// The same the other way round.
std::string localDateTimeText(int64_t seconds);

// "START/END[/REASON]" (the command line's --exclude): an excluding marker labelled
// "excluded". Empty with the reason in `error` when START or END does not parse or END is not
// after START.
std::optional<Marker> exclusionFromText(std::string_view text, std::string &error);

// What is applied to a store's readings.
struct Adjustments
{
    int offsetTenths = 0;               // added to every level
    std::vector<int> groupOffsetTenths; // added as well to the levels of group g (when g < size)
    std::vector<Marker> markers;        // only those with exclude = true leave readings out
    bool excludes() const;
    bool offsets() const;
    double offsetOfGroup(int32_t group) const;
};

// The store with the offset added to every level and the excluded readings left out; every
// group of the source is a group of the result (perhaps empty). originalRows[r] is the row of
// the source that row r of the result came from. Throws std::bad_alloc like RecordStore.
struct AdjustedStore
{
    RecordStore store;
    std::vector<uint32_t> originalRows;
};
AdjustedStore adjustStore(const RecordStore &source, const Adjustments &adjustments);

// One exclusion as the report lists it.
struct ExclusionEffect
{
    Marker marker;
    std::size_t readings = 0; // readings in its range (whether or not another range holds them too)
    // LAeq and LCeq with only this range left out, minus the same as measured; empty when the
    // weighting has no readings either way.
    std::optional<double> laeqChangeDb, lceqChangeDb;
};

// Figures as measured (offset applied, nothing excluded) and with every exclusion.
struct AdjustedAnalysis
{
    Analysis asMeasured;
    Analysis withExclusions; // the same as asMeasured when nothing is excluded
    std::size_t excludedReadings = 0;
    std::vector<ExclusionEffect> exclusions; // in the order of the markers
};
AdjustedAnalysis analyseAdjusted(const RecordStore &store, const Adjustments &adjustments,
                                 const AnalysisOptions &options = {});

// Energy average and duration of the A-weighted readings of a store inside [start, end), for
// the samples of the exposure uncertainty; empty when there is none.
struct RangeLevel
{
    double laeq = 0.0;
    double durationS = 0.0;
    std::size_t readings = 0;
};
std::optional<RangeLevel> rangeLaeq(const RecordStore &store, const StoreRecordings &recordings,
                                    int64_t start, int64_t end);
// The same over one group's A-weighted readings.
std::optional<RangeLevel> groupLaeq(const RecordStore &store, const StoreRecordings &recordings,
                                    int32_t group);
