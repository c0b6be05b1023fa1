#include "core/TimeAxisLayout.h"

#include "core/Analysis.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// A span of no length still covers a second, so that a lone reading gets a width.
constexpr double kLeastSpanS = 1.0;

struct Run
{
    double from, to;
};

} // namespace

double TimeAxisLayout::minShare(std::size_t segments)
{
    return segments == 0 ? 0.0 : std::min(0.1, 0.5 / double(segments));
}

double TimeAxisLayout::breakShare(std::size_t breaks)
{
    return breaks == 0 ? 0.0 : std::min(0.03, 0.15 / double(breaks));
}

TimeAxisLayout::TimeAxisLayout(std::span<const TimeSpan> spans)
{
    // Joined runs of covered time, in order.
    std::vector<TimeSpan> sorted(spans.begin(), spans.end());
    std::erase_if(sorted, [](const TimeSpan &s) { return !std::isfinite(s.from) || !std::isfinite(s.to); });
    if (sorted.empty())
        return;
    std::sort(sorted.begin(), sorted.end(),
              [](const TimeSpan &a, const TimeSpan &b) { return a.from < b.from; });
    std::vector<Run> runs;
    for (const TimeSpan &s : sorted) {
        const double to = std::max(s.to, s.from + kLeastSpanS);
        if (!runs.empty() && s.from <= runs.back().to)
            runs.back().to = std::max(runs.back().to, to);
        else
            runs.push_back({s.from, to});
    }
    for (const Run &r : runs)
        m_covered += r.to - r.from;

    // Segments: runs joined across the gaps that are not compressed.
    const double compress = std::max(kCompressGapS, kCompressGapShare * m_covered);
    std::vector<Run> segments;
    for (const Run &r : runs) {
        if (!segments.empty() && r.from - segments.back().to <= compress)
            segments.back().to = r.to;
        else
            segments.push_back(r);
    }

    // The axis width W: the k shortest segments are stretched to m W each, the others keep their
    // length, the breaks take b W each: W = (sum of the unstretched) / (1 - k m - breaks b). The
    // k that agrees with itself (the stretched ones shorter than m W, the others not) exists for
    // some k < n because n m + breaks b < 1.
    const std::size_t n = segments.size();
    const double m = minShare(n);
    const double b = breakShare(n - 1);
    std::vector<double> lengths(n);
    for (std::size_t i = 0; i < n; ++i)
        lengths[i] = segments[i].to - segments[i].from;
    std::vector<double> ascending = lengths;
    std::sort(ascending.begin(), ascending.end());
    double unstretched = 0.0;
    for (double d : ascending)
        unstretched += d;
    double width = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        width = unstretched / (1.0 - double(k) * m - double(n - 1) * b);
        const bool shorterStretched = k == 0 || ascending[k - 1] < m * width;
        if (shorterStretched && ascending[k] >= m * width)
            break;
        unstretched -= ascending[k];
    }
    m_break = n > 1 ? b * width : 0.0;
    double axis = segments.front().from;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = lengths[i];
        const double w = std::max(d, m * width);
        m_segments.push_back({segments[i].from, segments[i].to, axis, w / d});
        axis += w + m_break;
    }
    m_laidOutWidth = axisEnd() - axisBegin();
}

double TimeAxisLayout::axisBegin() const
{
    return m_segments.empty() ? 0.0 : m_segments.front().axisFrom;
}

double TimeAxisLayout::axisEnd() const
{
    return m_segments.empty() ? 0.0 : m_segments.back().axisTo();
}

std::size_t TimeAxisLayout::segmentAtTime(double seconds) const
{
    const auto it = std::upper_bound(m_segments.begin(), m_segments.end(), seconds,
                                     [](double t, const AxisSegment &s) { return t < s.timeFrom; });
    return it == m_segments.begin() ? 0 : std::size_t(std::prev(it) - m_segments.begin());
}

std::size_t TimeAxisLayout::segmentAtAxis(double axis) const
{
    const auto it = std::upper_bound(m_segments.begin(), m_segments.end(), axis,
                                     [](double x, const AxisSegment &s) { return x < s.axisFrom; });
    return it == m_segments.begin() ? 0 : std::size_t(std::prev(it) - m_segments.begin());
}

double TimeAxisLayout::toAxis(double seconds) const
{
    if (m_segments.empty() || std::isnan(seconds))
        return seconds;
    const std::size_t i = segmentAtTime(seconds);
    const AxisSegment &s = m_segments[i];
    if (seconds <= s.timeTo || i + 1 == m_segments.size())
        return s.axisFrom + (seconds - s.timeFrom) * s.scale;
    const AxisSegment &next = m_segments[i + 1];
    return s.axisTo() + (seconds - s.timeTo) / (next.timeFrom - s.timeTo) * (next.axisFrom - s.axisTo());
}

double TimeAxisLayout::toTime(double axis) const
{
    if (m_segments.empty() || std::isnan(axis))
        return axis;
    const std::size_t i = segmentAtAxis(axis);
    const AxisSegment &s = m_segments[i];
    if (axis <= s.axisTo() || i + 1 == m_segments.size())
        return s.timeFrom + (axis - s.axisFrom) / s.scale;
    const AxisSegment &next = m_segments[i + 1];
    return s.timeTo + (axis - s.axisTo()) / (next.axisFrom - s.axisTo()) * (next.timeFrom - s.timeTo);
}

bool TimeAxisLayout::append(TimeSpan span)
{
    const double to = std::max(span.to, span.from + kLeastSpanS);
    if (m_segments.empty()) {
        m_segments.push_back({span.from, to, span.from, 1.0});
        m_covered = to - span.from;
        m_laidOutWidth = to - span.from;
        return true;
    }
    AxisSegment &last = m_segments.back();
    m_covered += std::max(0.0, to - std::max(span.from, last.timeTo));
    if (span.from - last.timeTo <= std::max(kCompressGapS, kCompressGapShare * m_covered)) {
        last.timeTo = std::max(last.timeTo, to);
        return true;
    }
    if (m_break == 0.0) // the first break: its width as a fresh layout would give it now
        m_break = breakShare(1) * (axisEnd() - axisBegin());
    m_segments.push_back({span.from, to, last.axisTo() + m_break, 1.0});
    return false;
}

bool TimeAxisLayout::needsRelayout() const
{
    const std::size_t n = m_segments.size();
    if (n < 2)
        return false;
    const double width = axisEnd() - axisBegin();
    if (width > 2.0 * m_laidOutWidth)
        return true;
    const double share = minShare(n) / 2.0;
    for (const AxisSegment &s : m_segments)
        if (s.axisTo() - s.axisFrom < share * width)
            return true;
    const double b = breakShare(n - 1) * width;
    return m_break < b / 2.0 || m_break > b * 2.0;
}

std::vector<TimeAxisLayout::Break> TimeAxisLayout::breaks() const
{
    std::vector<Break> out;
    for (std::size_t i = 1; i < m_segments.size(); ++i) {
        const AxisSegment &a = m_segments[i - 1];
        const AxisSegment &b = m_segments[i];
        out.push_back({a.axisTo(), b.axisFrom, a.timeTo, b.timeFrom});
    }
    return out;
}

std::vector<AxisTick> TimeAxisLayout::ticks(double lo, double hi, double tickSpacing,
                                            double labelSpacing) const
{
    static constexpr double kSteps[] = {1,     2,     5,      10,     15,      30,     60,    120,
                                        300,   600,   900,    1800,   3600,    7200,   10800, 21600,
                                        43200, 86400, 172800, 604800, 1209600, 2419200};
    struct Candidate
    {
        double at;
        int64_t seconds;
        double step; // the step of its segment's ticks: the form of its label
        bool start;
    };
    if (!(lo < hi) || !(tickSpacing > 0.0))
        return {};
    labelSpacing = std::max(labelSpacing, 0.0);
    // The visible parts of the segments (the whole range for the identity layout).
    std::vector<AxisSegment> parts;
    if (m_segments.empty()) {
        parts.push_back({lo, hi, lo, 1.0});
    } else {
        for (std::size_t i = segmentAtAxis(lo); i < m_segments.size() && m_segments[i].axisFrom <= hi; ++i)
            if (m_segments[i].axisTo() >= lo)
                parts.push_back(m_segments[i]);
    }
    std::vector<Candidate> starts, inner;
    for (const AxisSegment &s : parts) {
        const double from = std::max(s.timeFrom, s.timeFrom + (lo - s.axisFrom) / s.scale);
        const double to = std::min(s.timeTo, s.timeFrom + (hi - s.axisFrom) / s.scale);
        const double least = tickSpacing / s.scale;
        double step = kSteps[std::size(kSteps) - 1];
        for (double candidate : kSteps)
            if (candidate >= least) {
                step = candidate;
                break;
            }
        if (!m_segments.empty() && s.axisFrom >= lo)
            starts.push_back({s.axisFrom, int64_t(std::floor(s.timeFrom)), step, true});
        for (double t = std::ceil(from / step) * step; t <= to; t += step)
            inner.push_back({s.axisFrom + (t - s.timeFrom) * s.scale, int64_t(t), step, false});
    }

    // Labels apart: segment starts first, then the other ticks (in order) where they leave room.
    std::vector<Candidate> kept;
    for (const Candidate &c : starts)
        if (kept.empty() || c.at - kept.back().at >= labelSpacing)
            kept.push_back(c);
    const std::size_t startCount = kept.size();
    for (const Candidate &c : inner) {
        const auto first = kept.begin(), last = kept.begin() + std::ptrdiff_t(startCount);
        const auto after =
            std::lower_bound(first, last, c.at, [](const Candidate &k, double x) { return k.at < x; });
        const bool roomAfter = after == last || after->at - c.at >= labelSpacing;
        const bool roomBefore = after == first || c.at - std::prev(after)->at >= labelSpacing;
        const bool roomAfterInner = kept.size() == startCount || c.at - kept.back().at >= labelSpacing;
        if (roomAfter && roomBefore && roomAfterInner)
            kept.push_back(c);
    }
    std::sort(kept.begin(), kept.end(), [](const Candidate &a, const Candidate &b) { return a.at < b.at; });

    std::vector<AxisTick> out;
    out.reserve(kept.size());
    std::string lastDate;
    for (const Candidate &c : kept) {
        const std::string text = formatRecordTime(c.seconds); // YYYY-MM-DDTHH:MM:SS
        const std::string date = text.substr(0, 10);
        std::string label;
        if (c.step >= 86400) {
            label = date;
        } else {
            const bool seconds = c.step < 60 || c.seconds % 60 != 0;
            label = text.substr(11, seconds ? 8 : 5);
            if (c.start || date != lastDate)
                label += "\n" + date;
        }
        lastDate = date;
        out.push_back({c.at, c.seconds, std::move(label), c.start});
    }
    return out;
}
