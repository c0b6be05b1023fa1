#include "core/TimeAxisLayout.h"

#include "core/Analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

double at(const char *date, const char *time)
{
    return double(*recordSeconds(date, time));
}

// The meter's demo log: 12 readings at 2 s across midnight, 6 at 10 s, 4 at 60 s, months apart.
std::vector<TimeSpan> downloadSpans()
{
    return {{at("2024-12-31", "23:59:50"), at("2024-12-31", "23:59:50") + 24},
            {at("2025-03-07", "09:05:00"), at("2025-03-07", "09:05:00") + 60},
            {at("2025-03-10", "14:30:00"), at("2025-03-10", "14:30:00") + 240}};
}

TEST(TimeAxisLayout, CompressesLongGapsAndGivesEverySegmentItsShare)
{
    const double day = at("2026-12-14", "08:00:00");
    struct Case
    {
        const char *name;
        std::vector<TimeSpan> spans;
        std::size_t segments;
        bool identity; // every time is its own coordinate
    };
    const Case cases[] = {
        {"no spans", {}, 0, true},
        {"one recording", {{day, day + 3600}}, 1, true},
        {"a pause of five minutes stays", {{day, day + 3600}, {day + 3900, day + 7200}}, 1, true},
        {"a pause over ten minutes but under a tenth of the day stays",
         {{day, day + 36000}, {day + 37200, day + 72000}},
         1,
         true},
        {"overlapping files join",
         {{day, day + 600}, {day + 300, day + 900}, {day + 900, day + 950}},
         1,
         true},
        {"the meter's download", downloadSpans(), 3, false},
        {"a short recording a day after a long one",
         {{day, day + 36000}, {day + 86400, day + 86410}},
         2,
         false},
        {"lone readings (no length) a month apart",
         {{day, day}, {day + 30 * 86400.0, day + 30 * 86400.0}},
         2,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TimeAxisLayout layout(c.spans);
        ASSERT_EQ(layout.segments().size(), c.segments);
        ASSERT_EQ(layout.breaks().size(), c.segments ? c.segments - 1 : 0);
        for (const TimeSpan &s : c.spans)
            for (double t : {s.from, s.to, (s.from + s.to) / 2}) {
                if (c.identity) {
                    EXPECT_EQ(layout.toAxis(t), t);
                }
                EXPECT_NEAR(layout.toTime(layout.toAxis(t)), t, 1e-6);
            }
        if (c.segments == 0)
            continue;
        EXPECT_EQ(layout.axisBegin(), c.spans.front().from) << "the first segment starts at its own time";
        const double width = layout.axisEnd() - layout.axisBegin();
        for (const AxisSegment &s : layout.segments()) {
            EXPECT_GE(s.scale, 1.0);
            EXPECT_GE((s.axisTo() - s.axisFrom) / width, TimeAxisLayout::minShare(c.segments) - 1e-6);
        }
        for (const TimeAxisLayout::Break &b : layout.breaks()) {
            EXPECT_NEAR((b.axisTo - b.axisFrom) / width, TimeAxisLayout::breakShare(c.segments - 1), 1e-6);
            EXPECT_GT(b.timeTo - b.timeFrom, TimeAxisLayout::kCompressGapS);
        }
    }
}

TEST(TimeAxisLayout, MapsMonotonicallyThroughSegmentsBreaksAndBeyond)
{
    const TimeAxisLayout layout(downloadSpans());
    const auto &s = layout.segments();
    // Strictly increasing over the whole download, the gaps and both ends included; back to the
    // time within the segments (across a break a unit of the axis stands for days).
    double previous = -INFINITY;
    for (double t = s.front().timeFrom - 86400; t <= s.back().timeTo + 86400; t += 997) {
        const double x = layout.toAxis(t);
        EXPECT_GT(x, previous) << t;
        EXPECT_NEAR(layout.toTime(x), t, 1.0);
        previous = x;
    }
    for (const AxisSegment &segment : s)
        for (double t = segment.timeFrom; t <= segment.timeTo; t += 1)
            EXPECT_NEAR(layout.toTime(layout.toAxis(t)), t, 1e-5);
    // A gap maps into its break, half way in time to half way across.
    const TimeAxisLayout::Break b = layout.breaks()[0];
    EXPECT_NEAR(layout.toAxis((b.timeFrom + b.timeTo) / 2), (b.axisFrom + b.axisTo) / 2, 1e-6);
    EXPECT_EQ(layout.toAxis(b.timeFrom), b.axisFrom);
    EXPECT_EQ(layout.toAxis(b.timeTo), b.axisTo);
}

TEST(TimeAxisLayout, AppendsKeepEveryCoordinateAndAskForALayoutWhenTheyDrift)
{
    const double t0 = at("2026-12-14", "08:00:00");
    TimeAxisLayout live;
    EXPECT_TRUE(live.append({t0, t0 + 1}));
    for (int i = 1; i < 100; ++i)
        EXPECT_TRUE(live.append({t0 + i, t0 + i + 1}));
    EXPECT_EQ(live.toAxis(t0 + 50), t0 + 50) << "one segment is the identity";
    EXPECT_FALSE(live.needsRelayout());

    // A pause of an hour starts a segment one break further; nothing placed before moves.
    const double before = live.toAxis(t0 + 99);
    const double t1 = t0 + 100 + 3600;
    EXPECT_FALSE(live.append({t1, t1 + 1}));
    ASSERT_EQ(live.segments().size(), 2u);
    EXPECT_EQ(live.toAxis(t0 + 99), before);
    EXPECT_GT(live.breakWidth(), 0.0);
    EXPECT_TRUE(live.needsRelayout()) << "a segment of one second is far below its share";

    // Laid out again whenever it asks, while the second segment grows reading by reading to a
    // day: a layout lasts while the view grows (a new one each time the axis has doubled at most),
    // and each has every segment at its share.
    std::vector<TimeSpan> spans{{t0, t0 + 100}, {t1, t1 + 1}};
    TimeAxisLayout laid(spans);
    int layouts = 1;
    for (int i = 1; i < 86400; ++i) {
        spans.back().to = t1 + i + 1;
        laid.append({t1 + i, t1 + i + 1});
        if (laid.needsRelayout()) {
            laid = TimeAxisLayout(spans);
            ++layouts;
            EXPECT_FALSE(laid.needsRelayout());
        }
    }
    EXPECT_LE(layouts, 20);
    const double width = laid.axisEnd() - laid.axisBegin();
    for (const AxisSegment &s : laid.segments())
        EXPECT_GE((s.axisTo() - s.axisFrom) / width, TimeAxisLayout::minShare(2) / 2);
}

TEST(TimeAxisLayout, TicksLabelTimesDatesAndEverySegmentStart)
{
    struct Case
    {
        const char *name;
        std::vector<TimeSpan> spans;
        double lo, hi; // visible; both 0: the whole layout
        double tickSpacing, labelSpacing;
        std::vector<std::string> labels;
    };
    const double t = at("2026-12-14", "23:40:00");
    const Case cases[] = {
        {"identity: minutes across midnight, the date on the first and at the new day",
         {},
         t,
         t + 1800,
         500,
         200,
         {"23:40\n2026-12-14", "23:50", "00:00\n2026-12-15", "00:10"}},
        {"identity: seconds", {}, t + 1, t + 30, 9, 5, {"23:40:10\n2026-12-14", "23:40:20", "23:40:30"}},
        {"identity: days", {}, t, t + 5 * 86400, 100000, 50000, {"2026-12-15", "2026-12-17", "2026-12-19"}},
        {"the download: each segment's start with its date, ticks within where they fit",
         downloadSpans(),
         0,
         0,
         45,
         30,
         {"23:59:50\n2024-12-31", "09:05\n2025-03-07", "14:30\n2025-03-10", "14:31", "14:32", "14:33",
          "14:34"}},
        {"the download, narrow: the labels keep apart, starts first",
         downloadSpans(),
         0,
         0,
         45,
         100,
         {"23:59:50\n2024-12-31", "14:30\n2025-03-10", "14:32", "14:34"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TimeAxisLayout layout(c.spans);
        const double lo = c.lo == 0 ? layout.axisBegin() : c.lo;
        const double hi = c.hi == 0 ? layout.axisEnd() : c.hi;
        const std::vector<AxisTick> ticks = layout.ticks(lo, hi, c.tickSpacing, c.labelSpacing);
        std::vector<std::string> labels;
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            labels.push_back(ticks[i].label);
            EXPECT_GE(ticks[i].at, lo);
            EXPECT_LE(ticks[i].at, hi);
            EXPECT_NEAR(layout.toTime(ticks[i].at), double(ticks[i].seconds), 1e-6);
            if (i > 0) {
                EXPECT_GE(ticks[i].at - ticks[i - 1].at, c.labelSpacing);
            }
        }
        EXPECT_EQ(labels, c.labels);
    }
}

} // namespace
