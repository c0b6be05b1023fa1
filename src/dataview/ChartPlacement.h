#pragma once

// Where the data view chart puts the points of a data group, where its line breaks, and the
// range arithmetic of the mouse. Pure functions over plain values: the window applies them.
//
// Two bottom axes: the record index (point n of a line at X = n - 1, every group from the left)
// and the time axis (keys = seconds since 1970-01-01 of the record's date and time as written, a
// wall-clock time without time zone, so every recording and file sits at its own time; the chart
// lays them out on a broken axis with core/TimeAxisLayout).
//
// A line breaks exactly where a recording ends (the rule of core/Analysis.h). The break is a
// point with no value (NaN) between the two, which the chart draws as a gap.

#include "core/Analysis.h"
#include "core/TimeAxisLayout.h"
#include "dataview/ChartZoom.h"

#include <span>

#include <cstdint>
#include <vector>

// Row of a break point.
inline constexpr uint32_t kBreakRow = UINT32_MAX;

struct PlacedPoint
{
    double key = 0.0;
    uint32_t row = kBreakRow; // the store row drawn, or kBreakRow for a break

    bool operator==(const PlacedPoint &) const = default;
};

// Mouse wheel: zooms range about anchor (a coordinate on that axis), by 15 % per step; positive
// steps zoom in.
AxisRange wheelZoomRange(AxisRange range, double anchor, double steps);

// Drag: the range of the press moved so that the coordinate under the mouse at the press,
// `from`, is under the mouse again (it shows `to` there with the press range).
AxisRange dragPanRange(AxisRange pressRange, double from, double to);

// ---------------------------------------------------------------------------------------------
// Lines that break exactly where a recording ends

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
    // Time axis: the seconds each recording covers, [first key, last key + its interval], in
    // recording order.
    std::vector<TimeSpan> spans;
};
RecordingPlacement placeRecordings(std::span<const uint32_t> rows, std::span<const int64_t> seconds,
                                   const GroupRecordings &recordings, bool timeAxis, double fallbackStart);
