#include "dataview/ChartPlacement.h"

#include <algorithm>
#include <cmath>
#include <limits>

bool isRecordingBreak(std::optional<int64_t> before, std::optional<int64_t> after, double interval)
{
    if (!before || !after)
        return false;
    const int64_t step = *after - *before;
    return step < 0 || double(step) > kBreakIntervals * interval;
}

bool LinePlacer::add(const TimedRow &reading, std::vector<PlacedPoint> &out)
{
    // The step to this reading counts already: the second reading of a download ten seconds
    // apart is no break.
    m_tracker.add(reading.seconds);
    const double t = m_tracker.interval();
    double key = 0.0;
    if (m_timeAxis) {
        if (reading.seconds)
            key = double(*reading.seconds);
        else
            key = m_lastKey ? *m_lastKey + t : m_fallbackStart + double(m_count) * t;
        if (m_lastKey && key < *m_lastKey)
            return false;
        if (m_lastKey && key - *m_lastKey > kBreakIntervals * t)
            out.push_back({(*m_lastKey + key) / 2.0, kBreakRow});
    } else {
        key = double(m_count);
        if (isRecordingBreak(m_lastSeconds, reading.seconds, t))
            out.push_back({key - 0.5, kBreakRow});
        if (reading.seconds)
            m_lastSeconds = reading.seconds;
    }
    out.push_back({key, reading.row});
    m_lastKey = key;
    ++m_count;
    return true;
}

GroupPlacement placeGroup(const std::vector<TimedRow> &readings, bool timeAxis, double fallbackStart)
{
    GroupPlacement g;
    LinePlacer &p = g.placer;
    p = LinePlacer(timeAxis, fallbackStart);
    for (const TimedRow &r : readings)
        p.m_tracker.add(r.seconds);
    const double t = p.m_tracker.interval();
    g.interval = t;
    const std::size_t n = readings.size();
    p.m_count = n;
    g.points.reserve(n + n / 64 + 1);
    if (n == 0)
        return g;

    if (!timeAxis) {
        std::optional<int64_t> last;
        for (std::size_t i = 0; i < n; ++i) {
            if (isRecordingBreak(last, readings[i].seconds, t))
                g.points.push_back({double(i) - 0.5, kBreakRow});
            g.points.push_back({double(i), readings[i].row});
            if (readings[i].seconds)
                last = readings[i].seconds;
        }
        p.m_lastKey = double(n - 1);
        p.m_lastSeconds = last;
        return g;
    }

    std::vector<PlacedPoint> placed(n);
    std::size_t first = n;
    for (std::size_t i = 0; i < n; ++i)
        if (readings[i].seconds) {
            first = i;
            break;
        }
    double previous = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double key;
        if (first == n)
            key = fallbackStart + double(i) * t;
        else if (i < first)
            key = double(*readings[first].seconds) - double(first - i) * t;
        else if (readings[i].seconds)
            key = double(*readings[i].seconds);
        else
            key = previous + t;
        placed[i] = {key, readings[i].row};
        previous = key;
    }
    const auto byKey = [](const PlacedPoint &a, const PlacedPoint &b) { return a.key < b.key; };
    if (!std::is_sorted(placed.begin(), placed.end(), byKey))
        std::stable_sort(placed.begin(), placed.end(), byKey);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && placed[i].key - placed[i - 1].key > kBreakIntervals * t)
            g.points.push_back({(placed[i - 1].key + placed[i].key) / 2.0, kBreakRow});
        g.points.push_back(placed[i]);
    }
    p.m_lastKey = placed.back().key;
    return g;
}

const char *timeAxisFormat(double spanSeconds)
{
    if (spanSeconds <= 2.0 * 86400.0)
        return "hh:mm:ss\nyyyy-MM-dd";
    return "yyyy-MM-dd\nhh:mm";
}

AxisRange wheelZoomRange(AxisRange range, double anchor, double steps)
{
    const double factor = std::pow(0.85, steps);
    return {anchor + (range.min - anchor) * factor, anchor + (range.max - anchor) * factor};
}

AxisRange dragPanRange(AxisRange pressRange, double from, double to)
{
    const double d = from - to;
    return {pressRange.min + d, pressRange.max + d};
}

RecordingPlacement placeRecordings(std::span<const uint32_t> rows, std::span<const int64_t> seconds,
                                   const GroupRecordings &recordings, bool timeAxis, double fallbackStart)
{
    RecordingPlacement out;
    const std::size_t n = rows.size();
    if (n == 0)
        return out;
    struct Item
    {
        double key;
        uint32_t position;
    };
    std::vector<Item> items(n);
    double last = fallbackStart;
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        double key = double(i);
        if (timeAxis) {
            if (seconds[i] != kNoTime)
                key = double(seconds[i]);
            else
                key = any ? last + recordings.durationOf(i) : fallbackStart;
            last = key;
            any = true;
        }
        items[i] = {key, uint32_t(i)};
    }
    if (timeAxis)
        std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.key < b.key; });
    out.points.reserve(n + recordings.recordings().size());
    // Joined: b follows a in its recording.
    auto joined = [&](const Item &a, const Item &b) {
        return b.position == a.position + 1 && !recordings.startsRecording(b.position);
    };
    for (std::size_t k = 0; k < n; ++k) {
        if (k > 0 && !joined(items[k - 1], items[k])) {
            out.points.push_back({items[k].key, kBreakRow});
            ++out.breaks;
        }
        out.points.push_back({items[k].key, rows[items[k].position]});
        const bool before = k > 0 && joined(items[k - 1], items[k]);
        const bool after = k + 1 < n && joined(items[k], items[k + 1]);
        if (!before && !after)
            out.dots.push_back({items[k].key, rows[items[k].position]});
    }
    return out;
}
