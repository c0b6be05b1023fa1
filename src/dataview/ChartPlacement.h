#pragma once

// Where the data view chart puts the points of a data group, where its line breaks, and the
// range arithmetic of the mouse. Pure functions over plain values: the window applies them.
//
// Two bottom axes: the record index (point n of a line at X = n - 1, every group from the left)
// and the time axis (X = seconds since 1970-01-01 of the record's date and time as written, a
// wall-clock time without time zone, so every recording and file sits at its own time).
//
// A line breaks where a recording ends: between two consecutive readings whose times step back,
// or forward by more than kBreakIntervals nominal intervals of the group (a new header in a
// download, a pause in live measuring, a gap in a file). On the time axis the points are ordered
// by time and the break is judged between neighbours in that order. The break is a point with
// no value (NaN) between the two, which the chart draws as a gap.

#include "core/AcousticStats.h"
#include "core/Analysis.h"
#include "dataview/ChartZoom.h"

#include <span>

#include <cstdint>
#include <optional>
#include <vector>

inline constexpr double kBreakIntervals = 3.0;
// Row of a break point.
inline constexpr uint32_t kBreakRow = UINT32_MAX;

struct PlacedPoint
{
    double key = 0.0;
    uint32_t row = kBreakRow; // the store row drawn, or kBreakRow for a break

    bool operator==(const PlacedPoint &) const = default;
};

// Whether a recording ends between two readings (seconds of each, nullopt when unparsable: no
// break can be judged then).
bool isRecordingBreak(std::optional<int64_t> before, std::optional<int64_t> after, double interval);

// One reading of a group as the placement sees it.
struct TimedRow
{
    uint32_t row = 0;
    std::optional<int64_t> seconds;
};

struct GroupPlacement;

// Places a group's readings as they arrive (live and download appends): index or time keys and
// breaks, judged with the group's nominal interval as it stands at each reading.
class LinePlacer
{
public:
    // fallbackStart: the time key of the first reading when no reading of the group so far has a
    // time (readings without a time follow the last key at one interval).
    explicit LinePlacer(bool timeAxis = false, double fallbackStart = 0.0)
        : m_timeAxis(timeAxis), m_fallbackStart(fallbackStart)
    {
    }

    // Appends the reading's point to out, after a break point when the line breaks before it.
    // False (nothing appended) when on the time axis the reading lies before the last point: the
    // caller places the whole group again with placeGroup().
    bool add(const TimedRow &reading, std::vector<PlacedPoint> &out);

    double interval() const { return m_tracker.interval(); }
    std::size_t placed() const { return m_count; }

private:
    friend GroupPlacement placeGroup(const std::vector<TimedRow> &, bool, double);

    bool m_timeAxis;
    double m_fallbackStart;
    IntervalTracker m_tracker;
    std::size_t m_count = 0;
    std::optional<double> m_lastKey;
    std::optional<int64_t> m_lastSeconds;
};

struct GroupPlacement
{
    std::vector<PlacedPoint> points; // in key order, break points included
    double interval = 1.0;           // the group's nominal interval
    LinePlacer placer;               // continues the placement for later readings
};

// Places a whole group (an opened file, or a group placed again): on the time axis the points
// are sorted by time (readings without a time sit one interval after the reading before them,
// or before the first reading with a time), and the breaks use the group's final interval.
GroupPlacement placeGroup(const std::vector<TimedRow> &readings, bool timeAxis, double fallbackStart);

// Tick label format of the time axis for a visible span of that many seconds.
const char *timeAxisFormat(double spanSeconds);

// Mouse wheel: zooms range about anchor (a coordinate on that axis), by 15 % per step; positive
// steps zoom in.
AxisRange wheelZoomRange(AxisRange range, double anchor, double steps);

// Drag: the range of the press moved so that the coordinate under the mouse at the press,
// `from`, is under the mouse again (it shows `to` there with the press range).
AxisRange dragPanRange(AxisRange pressRange, double from, double to);

// ---------------------------------------------------------------------------------------------
// Lines that break exactly where a recording ends (core/Analysis.h)

// The points of a whole group. On the index axis point i of the group sits at X = i; on the
// time axis at its time (a reading whose time does not parse one interval after the reading
// before it, or at fallbackStart), the points in time order. Two neighbouring points are joined
// only when they are consecutive readings of one recording; between any others lies a break
// point. dots: the points no line reaches (a recording of one reading, or a reading whose
// neighbours in time belong to other recordings), which the chart draws as dots so that every
// reading is visible.
struct RecordingPlacement
{
    std::vector<PlacedPoint> points; // in key order, break points included
    std::vector<PlacedPoint> dots;
    int breaks = 0;
};
RecordingPlacement placeRecordings(std::span<const uint32_t> rows, std::span<const int64_t> seconds,
                                   const GroupRecordings &recordings, bool timeAxis, double fallbackStart);
