#include "dataview/ChartPlacement.h"

#include <algorithm>
#include <cmath>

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
    if (timeAxis) {
        for (const Recording &r : recordings.recordings()) {
            TimeSpan span{items[r.first].key, items[r.first].key};
            for (uint32_t i = r.first; i < r.first + r.count; ++i) {
                span.from = std::min(span.from, items[i].key);
                span.to = std::max(span.to, items[i].key + r.interval);
            }
            out.spans.push_back(span);
        }
    }
    if (timeAxis)
        std::stable_sort(items.begin(), items.end(),
                         [](const Item &a, const Item &b) { return a.key < b.key; });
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
