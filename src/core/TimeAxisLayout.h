#pragma once
// The broken time axis of the charts (the data view's and the report's): where a reading's time
// lies on the axis, where the axis breaks, and which ticks it labels. Standard C++ only.
//
// Times are seconds since 1970-01-01 of the readings' wall-clock times (no zone), as
// recordSeconds() gives them. The axis coordinate is a plain number of the same unit: where no
// gap is compressed and no stretch is needed it is the time itself.
//
// THE LAYOUT
// The input is the time each recording covers, [first reading, last reading + its duration]. Spans
// that overlap or touch are joined. A gap between two joined spans is compressed when it is longer
// than kCompressGapS and than kCompressGapShare of all covered time; what lies between compressed
// gaps is a segment. With n segments:
//  - each compressed gap becomes a break of the same axis width, breakShare(n - 1) of the axis;
//  - each segment keeps its time scale (one axis unit per second) unless that would leave it less
//    than minShare(n) of the axis: then it is stretched evenly to exactly that share;
//  - the first segment starts at its own time; the others follow each after one break.
// So every segment covers at least minShare(n) of the axis at the first view, and a log that
// spans months with recordings of minutes shows each recording, with a mark where time was left out.
//
// APPENDS
// A live view grows the last segment reading by reading. append() keeps every coordinate given
// out so far (so no point already drawn moves): a reading that continues the last segment extends
// it at its scale, a reading after a compressible gap starts a new segment one break further at
// scale 1. The shares then drift from the rule; needsRelayout() says when they have drifted too
// far (a segment below half its share, or the breaks twice their width), and the owner lays the
// axis out again from the spans and moves its points with remap(), at most once per frame.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Seconds of wall-clock time a recording covers, from <= to.
struct TimeSpan
{
    double from = 0.0;
    double to = 0.0;

    bool operator==(const TimeSpan &) const = default;
};

struct AxisSegment
{
    double timeFrom = 0.0; // first second covered
    double timeTo = 0.0;   // end of the last reading
    double axisFrom = 0.0; // axis coordinate of timeFrom
    double scale = 1.0;    // axis units per second, >= 1

    double axisTo() const { return axisFrom + (timeTo - timeFrom) * scale; }
    bool operator==(const AxisSegment &) const = default;
};

// A tick of the time axis: its axis coordinate, the second it stands for, and its label:
// "HH:MM:SS" (ticks less than a minute apart), "HH:MM" (less than a day) or "YYYY-MM-DD", with
// "\nYYYY-MM-DD" below the time where the date is not plain from the tick before (the first
// tick, the first of a segment, a new day).
struct AxisTick
{
    double at = 0.0;
    int64_t seconds = 0;
    std::string label;
    bool segmentStart = false; // the first second of a segment

    bool operator==(const AxisTick &) const = default;
};

class TimeAxisLayout
{
public:
    // Gaps shorter than this are never compressed: a pause of a few minutes shows as it was.
    static constexpr double kCompressGapS = 600.0;
    // ...nor gaps shorter than this share of all covered time.
    static constexpr double kCompressGapShare = 0.1;
    // The least share of the axis a segment covers: 10 %, but with many segments together at
    // most half of the axis.
    static double minShare(std::size_t segments);
    // The share of the axis each break takes: 3 %, all of them together at most 15 %.
    static double breakShare(std::size_t breaks);

    // The identity layout: no segment, every time is its own coordinate.
    TimeAxisLayout() = default;
    // The layout of the spans of every recording (any order; empty spans count as one second).
    explicit TimeAxisLayout(std::span<const TimeSpan> spans);

    const std::vector<AxisSegment> &segments() const { return m_segments; }
    bool empty() const { return m_segments.empty(); }
    // Axis width of each break (0 without breaks).
    double breakWidth() const { return m_break; }
    // [first segment's start, last segment's end] on the axis; {0, 0} when empty.
    double axisBegin() const;
    double axisEnd() const;

    // Time -> axis: affine within a segment, linear across a break (a shaded span that reaches
    // into a gap ends inside its break), extended at the first and last segment's scale beyond
    // them. Monotone. toTime() is its inverse.
    double toAxis(double seconds) const;
    double toTime(double axis) const;

    // The next reading of a live view, covering `span`, at or after every span so far. Returns
    // false when it started a segment (the axis then breaks before it).
    bool append(TimeSpan span);
    // Whether the shares have drifted from the rule since the layout was made (see above).
    bool needsRelayout() const;

    // Breaks on the axis: [end of the segment before, start of the segment after].
    struct Break
    {
        double axisFrom = 0.0, axisTo = 0.0;
        double timeFrom = 0.0, timeTo = 0.0; // the time left out
    };
    std::vector<Break> breaks() const;

    // The ticks in the visible axis range [lo, hi]: in each visible part of a segment at a round
    // step of time (1, 2, 5, 10, 15, 30 s; 1, 2, 5, 10, 15, 30 min; 1, 2, 3, 6, 12 h; 1, 2, 7, 14,
    // 28 days) at least tickSpacing axis units apart, and at the start of each visible segment.
    // No two labels lie closer than labelSpacing axis units; a segment's start wins over the ticks
    // of its neighbours. The identity layout ticks the range as one segment.
    std::vector<AxisTick> ticks(double lo, double hi, double tickSpacing, double labelSpacing) const;

private:
    std::size_t segmentAtTime(double seconds) const; // last segment starting at or before
    std::size_t segmentAtAxis(double axis) const;

    std::vector<AxisSegment> m_segments;
    double m_break = 0.0;
    double m_covered = 0.0;      // seconds covered by the spans (compression threshold)
    double m_laidOutWidth = 0.0; // axis width when laid out, for needsRelayout()
};
