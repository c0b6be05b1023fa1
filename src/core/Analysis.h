#pragma once
// Recordings, their intervals and the acoustic figures built on them. Every place that shows a
// figure or draws a reading over time (the data view's chart and analysis panel, the report,
// kelvara-cli stats, the MQTT aggregates) takes it from here, so that all of them agree.
// Standard C++ only.
//
// RECORDINGS
// A group (one opened file, or the readings one live or import view appended) holds its readings
// in order. Step s_i = time(i+1) - time(i) in seconds, undefined when either time does not parse.
//  - s_i is a break when it is undefined, negative, or larger than 3 m, where m is the smaller of
//    the nearest positive defined step before s_i and the nearest one after it (whether or not
//    those are breaks themselves). When only one of them exists m is that one; when neither
//    exists s_i is no break. A step of 0 is never a break and never counts as positive.
//  - A recording is a run of readings with no break between them.
//  - Its interval is the lower median of its own positive steps; a recording without one (a lone
//    reading, or readings that share one time) takes the lower median of the group's positive
//    steps that are no break; failing that 1 s.
//  - Every reading lasts its recording's interval (seconds).
// A download of recordings at 2 s, 10 s and 60 s thus gives three recordings whose readings last
// 2, 10 and 60 s; a lone reading between two breaks is a recording of its own (drawn as a point).
//
// FIGURES (levels in dB, durations T in seconds; A- and C-weighted readings are never pooled)
//   duration = sum T       Leq = 10 lg(sum T 10^(L/10) / sum T)       SEL = 10 lg(sum T 10^(L/10))
//   LN (N = 10, 50, 90): levels in descending order, their T added up; LN is the first level at
//       which the sum reaches N % of the duration (100 sum >= N duration, exact for whole seconds).
//   LEX,8h = 10 lg(sum T 10^(L/10) / 28800) over the A-weighted readings.
//   Dose over the A-weighted readings at or above 80 dB:
//       NIOSH D = 100 sum T 2^((L - 85) / 3) / 28800, TWA = 85 + 10 lg(D / 100);
//       OSHA  D = 100 sum T 2^((L - 90) / 5) / 28800, TWA = 90 + 16.61 lg(D / 100); no TWA for D = 0.
//   Lday, Levening, Lnight: Leq of the A-weighted readings whose own time of day lies in
//       [day, evening), [evening, night), [night, day) (hours; defaults 7, 19, 23);
//       Lden = 10 lg((Td 10^(Ld/10) + Te 10^((Le+5)/10) + Tn 10^((Ln+10)/10)) / 24) with Td, Te,
//       Tn the lengths of the periods in hours (12, 4 and 8 by default), when all three exist.
//   Events: a run of consecutive readings of one recording with the same weighting (A or C) and
//       level >= threshold (default 85 dB); per event its start, readings, duration, Lmax, Leq, SEL.
//   Interval tables: a reading belongs to the clock interval (1 min, 5 min, 15 min, 1 h or 1 day,
//       counted from midnight of the reading's own date) that holds its time; per interval and
//       weighting the readings, duration, Leq, Lmin, Lmax and LN.
// Readings whose time does not parse still count in every figure that needs no time of day; they
// belong to no day period and to no clock interval. Readings of a weighting other than A or C
// count in the readings and the duration of the whole set only.
//
// Energy sums are taken relative to the highest level, so levels far outside the meter's range
// neither overflow nor vanish. Levels must be finite.
//
// analyse() takes O(n) time and sorts nothing on its main path: LN are counted from the set's
// durations per 0.1-dB step, exact for levels on the meter's 0.1-dB grid (the double a text such
// as "65.3" reads as). A set that holds a level off that grid (a file edited by hand, another
// instrument) is ranked by an exact selection over its readings instead: the same figures, at
// the cost of a few more passes. Given rows in another order than group order are sorted first.

#include "core/RecordStore.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Times

// A reading whose date or time does not parse.
inline constexpr int64_t kNoTime = INT64_MIN;

// Seconds since 1970-01-01 00:00:00 of a record's date "yyyy-m-d" (four-digit year, month and
// day of one or two digits, a real calendar day) and time "h:m:s" (each of one or two digits,
// 0-23, 0-59, 0-59), read as a wall-clock time without time zone. nullopt when either text does
// not parse.
std::optional<int64_t> recordSeconds(std::string_view date, std::string_view time);
std::optional<int64_t> recordDay(std::string_view date);       // days since 1970-01-01
std::optional<int32_t> recordTimeOfDay(std::string_view time); // seconds since midnight

// "YYYY-MM-DDTHH:MM:SS" (zero-padded, no zone) of seconds since 1970-01-01; "" for kNoTime.
std::string formatRecordTime(int64_t seconds);

// recordSeconds() of every reading of a group in order, kNoTime where it does not parse.
std::vector<int64_t> groupSeconds(const RecordStore &store, int32_t group);

// ---------------------------------------------------------------------------------------------
// Recordings of one group

struct Recording
{
    uint32_t first = 0; // position in the group of its first reading
    uint32_t count = 0; // readings, at least 1
    double interval = 1.0;

    bool operator==(const Recording &) const = default;
};

// The recordings of one group, in order; together they hold every reading exactly once.
class GroupRecordings
{
public:
    std::size_t readingCount() const { return m_readings; }
    const std::vector<Recording> &recordings() const { return m_recordings; }
    // Index of the recording that holds reading i (i < readingCount()); O(log recordings).
    std::size_t recordingOf(std::size_t i) const;
    // Whether reading i begins a recording (reading 0 does; i > 0: the step before it is a break).
    bool startsRecording(std::size_t i) const;
    // Seconds that reading i lasts: its recording's interval.
    double durationOf(std::size_t i) const { return m_recordings[recordingOf(i)].interval; }

private:
    friend GroupRecordings findRecordings(std::span<const int64_t> seconds);
    std::size_t m_readings = 0;
    std::vector<Recording> m_recordings;
};

// The rule over a group's reading times (kNoTime where a time does not parse). O(n) time; memory
// in proportion to n only for a recording whose positive steps are not all equal (a scratch list
// of its steps, freed on return).
GroupRecordings findRecordings(std::span<const int64_t> seconds);
GroupRecordings findRecordings(const RecordStore &store, int32_t group);

// The breaks of a group whose readings arrive one by one (live and download appends), in
// agreement with findRecordings() over the same times at every moment. O(1) per reading.
//
// Only the group's last positive step can change its mind, and only from "no break" to "break":
// a later, smaller positive step lowers its m. A break once reported therefore stays, and a chart
// that draws breaks as they are reported only ever inserts one, at most back to that step.
class BreakTracker
{
public:
    struct Added
    {
        bool breakBefore = false; // the step from the previous reading to this one is a break
        // A break appeared before this earlier reading (position in the group), or none.
        std::optional<std::size_t> lateBreakBefore;
    };
    // seconds: the next reading's time, kNoTime when it does not parse.
    Added add(int64_t seconds);
    std::size_t count() const { return m_count; }

private:
    std::size_t m_count = 0;
    int64_t m_last = kNoTime;
    // The last positive step: its value, the position of the reading after it, whether it is a
    // break already, and the positive step before it (0: none).
    int64_t m_lastPositive = 0;
    std::size_t m_lastPositiveAt = 0;
    bool m_lastPositiveBreaks = false;
    int64_t m_positiveBefore = 0;
};

// ---------------------------------------------------------------------------------------------
// Recordings of a whole store

// The rule applied to every group of a store, with what the figures need per row: its time, the
// recording (numbered through the store, group by group) and its position in its group. 12 bytes
// per record in the store's column memory (16 when a group's rows are not one run of rows, which
// only a caller that appends to several groups in turn makes). Valid for the store as it was
// when built: build again after appends or clearing.
class StoreRecordings
{
public:
    StoreRecordings() = default;
    explicit StoreRecordings(const RecordStore &store);

    int32_t groupCount() const { return int32_t(m_groups.size()); }
    const GroupRecordings &group(int32_t g) const { return m_groups[std::size_t(g)]; }
    std::size_t rowCount() const { return m_seconds.size(); }

    int64_t seconds(std::size_t row) const { return m_seconds[row]; }
    uint32_t recordingOfRow(std::size_t row) const { return m_recordingOfRow[row]; }
    uint32_t positionOfRow(std::size_t row) const
    {
        if (!m_positionOfRow.empty())
            return m_positionOfRow[row];
        const RecordingPlace &place = m_places[m_recordingOfRow[row]];
        return place.position + uint32_t(row - place.row);
    }
    double durationOf(std::size_t row) const { return m_intervals[m_recordingOfRow[row]]; }
    // Every recording's interval, indexed by the store-wide recording number.
    std::span<const double> intervals() const { return m_intervals; }
    // Group of a store-wide recording number.
    int32_t groupOfRecording(uint32_t recording) const;

private:
    // The store's column allocator without the zero fill of new elements: every element of the
    // columns below is written before it is read.
    template <typename T> struct UnfilledAllocator : ColumnAllocator<T>
    {
        using value_type = T;
        template <typename U> struct rebind
        {
            using other = UnfilledAllocator<U>;
        };
        UnfilledAllocator() noexcept = default;
        template <typename U> UnfilledAllocator(const UnfilledAllocator<U> &) noexcept {}
        template <typename U> void construct(U *p) noexcept { ::new (static_cast<void *>(p)) U; }
        template <typename U, typename... Args> void construct(U *p, Args &&...args)
        {
            ::new (static_cast<void *>(p)) U(static_cast<Args &&>(args)...);
        }
    };
    template <typename T> using Column = std::vector<T, UnfilledAllocator<T>>;
    // Where a recording begins: its first reading's row and position in the group.
    struct RecordingPlace
    {
        std::size_t row = 0;
        uint32_t position = 0;
    };

    std::vector<GroupRecordings> m_groups;
    std::vector<uint32_t> m_firstRecording; // store-wide number of each group's first recording
    Column<int64_t> m_seconds;
    Column<uint32_t> m_recordingOfRow;
    // Positions by row, only when a group's rows are not one run; otherwise they follow from
    // each recording's place.
    Column<uint32_t> m_positionOfRow;
    std::vector<RecordingPlace> m_places;
    std::vector<double> m_intervals;
};

// ---------------------------------------------------------------------------------------------
// Figures

// One reading as the figures see it, for callers without a store (the MQTT aggregates).
struct Sample
{
    double level = 0.0;
    double seconds = 1.0; // how long it lasts, > 0
    char weighting = 'A'; // 'A', 'C', or anything else
};

// The figures of one set of readings of one weighting. Empty optionals: no readings.
struct LevelFigures
{
    std::size_t readings = 0;
    double durationS = 0.0;
    std::optional<double> leq, lmin, lmax, l10, l50, l90, sel;
};

// Figures over every sample, or over the samples of one weighting only. Samples whose level is not
// finite or whose duration is not a positive finite number are left out.
LevelFigures levelFigures(std::span<const Sample> samples);
LevelFigures levelFigures(std::span<const Sample> samples, char weighting);

// NIOSH and OSHA dose and TWA of the A-weighted samples; all empty when there is none.
struct DoseFigures
{
    std::optional<double> nioshDosePct, nioshTwa, oshaDosePct, oshaTwa;
};
DoseFigures doseFigures(std::span<const Sample> samples);

// ---------------------------------------------------------------------------------------------
// The whole analysis of a store

// The hours at which day, evening and night begin: 0 <= day < evening < night <= 23. Night runs
// over midnight into the next day's start.
struct DayPeriods
{
    int day = 7;
    int evening = 19;
    int night = 23;

    bool valid() const { return 0 <= day && day < evening && evening < night && night <= 23; }
    bool operator==(const DayPeriods &) const = default;
};

// Widths of the clock intervals of the interval tables, in seconds (each divides a day).
inline constexpr int kIntervalWidths[] = {60, 300, 900, 3600, 86400};
// "1m", "5m", "15m", "1h", "1d" -> seconds; nullopt for anything else.
std::optional<int> intervalWidthFromText(std::string_view text);
// The same the other way round; "" for a width that is none of them.
std::string intervalWidthText(int seconds);
// "7,19,23" -> periods; nullopt unless three whole hours that make valid periods.
std::optional<DayPeriods> dayPeriodsFromText(std::string_view text);

// The daily exposure values that LEX,8h is held against, dB(A).
inline constexpr double kLexLowerAction = 80.0;
inline constexpr double kLexUpperAction = 85.0;
inline constexpr double kLexLimit = 87.0;
// A value is reached when LEX,8h is at or above it, judged on the level rounded to 0.01 dB (the
// precision the figures are given in), so that a sum that comes out at 84.99999999 reaches 85.
// Every view (window, report, CLI) judges through these, so that they agree at the boundary.
bool exposureValueReached(double lex8h, double value);
enum class ExposureBand { BelowLowerAction, LowerAction, UpperAction, Limit };
ExposureBand exposureBand(double lex8h);

struct AnalysisOptions
{
    double threshold = 85.0; // events: levels at or above it
    DayPeriods periods;      // must be valid()
    int intervalS = 0;       // 0: no interval table; otherwise one of kIntervalWidths
};

struct Event
{
    int64_t start = kNoTime; // time of its first reading
    char weighting = 'A';    // 'A' or 'C'
    std::size_t readings = 0;
    double durationS = 0.0;
    double lmax = 0.0, leq = 0.0, sel = 0.0;
    int32_t group = 0;
    uint32_t firstRow = 0, lastRow = 0; // store rows of its first and last reading
};

struct IntervalFigures
{
    int64_t start = 0; // the interval's first second
    std::size_t readings = 0;
    double durationS = 0.0;
    std::optional<LevelFigures> a, c; // absent when the interval holds no reading of that weighting
};

struct Analysis
{
    std::size_t readings = 0; // every reading, whatever its weighting
    double durationS = 0.0;
    std::optional<LevelFigures> a, c; // absent when there is no reading of that weighting
    std::size_t otherWeighted = 0;    // readings neither A nor C
    std::optional<double> nioshDosePct, nioshTwa, oshaDosePct, oshaTwa;
    std::optional<double> lex8h;
    std::optional<double> lday, levening, lnight, lden;
    DayPeriods periods;
    double threshold = 85.0;
    std::vector<Event> events; // in group order, then by position in the group
    double timeAboveS = 0.0;   // the events' total duration
    int intervalS = 0;
    std::vector<IntervalFigures> intervals; // by start, only intervals that hold readings
};

// The analysis of every record of the store, or of the given rows (each < recordCount(), in any
// order, no row twice). recordings: StoreRecordings(store) of the store as it is now. Readings of
// the given rows are consecutive (for events) when they are neighbours in their group.
Analysis analyse(const RecordStore &store, const StoreRecordings &recordings,
                 const AnalysisOptions &options = {});
Analysis analyse(const RecordStore &store, const StoreRecordings &recordings, std::span<const uint32_t> rows,
                 const AnalysisOptions &options = {});
