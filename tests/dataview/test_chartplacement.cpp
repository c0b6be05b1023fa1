#include "dataview/ChartPlacement.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

std::vector<TimedRow> timed(const std::vector<std::optional<int64_t>> &seconds)
{
    std::vector<TimedRow> out;
    for (std::size_t i = 0; i < seconds.size(); ++i)
        out.push_back({uint32_t(i), seconds[i]});
    return out;
}

constexpr auto none = std::nullopt;

} // namespace

void PrintTo(const PlacedPoint &p, std::ostream *os)
{
    *os << "{" << p.key << ", " << (p.row == kBreakRow ? std::string("break") : std::to_string(p.row)) << "}";
}

namespace {

TEST(ChartPlacement, ARecordingEndsWhereTimeStepsBackOrJumpsBeyondThreeIntervals)
{
    struct Case
    {
        std::optional<int64_t> before, after;
        double interval;
        bool breaks;
    };
    const Case cases[] = {
        {100, 101, 1, false}, {100, 103, 1, false},  {100, 104, 1, true},
        {100, 100, 1, false}, {100, 99, 1, true},    {100, 130, 10, false},
        {100, 131, 10, true}, {none, 500, 1, false}, {100, none, 1, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isRecordingBreak(c.before, c.after, c.interval), c.breaks)
            << (c.before ? *c.before : -1) << " -> " << (c.after ? *c.after : -1) << " at " << c.interval;
}

TEST(ChartPlacement, WholeGroupOnBothAxes)
{
    struct Case
    {
        const char *name;
        std::vector<std::optional<int64_t>> seconds;
        bool timeAxis;
        std::vector<PlacedPoint> points;
    };
    const uint32_t B = kBreakRow;
    const Case cases[] = {
        {"index axis: X is the position, the break sits halfway",
         {1000, 1001, 1002, 5000, 5001},
         false,
         {{0, 0}, {1, 1}, {2, 2}, {2.5, B}, {3, 3}, {4, 4}}},
        {"index axis: a clock stepping back ends a recording; an unparsable time judges nothing",
         {1000, 1001, none, 900, 901},
         false,
         {{0, 0}, {1, 1}, {2, 2}, {2.5, B}, {3, 3}, {4, 4}}},
        {"time axis: X is the time, the break halfway in time",
         {1000, 1001, 1002, 5000, 5001},
         true,
         {{1000, 0}, {1001, 1}, {1002, 2}, {3001, B}, {5000, 3}, {5001, 4}}},
        {"time axis: recordings out of order are ordered by time",
         {5000, 5010, 1000, 1010},
         true, // interval 10: the gap of 3990 s breaks
         {{1000, 2}, {1010, 3}, {3005, B}, {5000, 0}, {5010, 1}}},
        {"time axis: readings without a time follow the reading before, or precede the first",
         {none, none, 100, none, 102, 103}, // steps 2 and 1: interval 1
         true,
         {{98, 0}, {99, 1}, {100, 2}, {101, 3}, {102, 4}, {103, 5}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const GroupPlacement g = placeGroup(timed(c.seconds), c.timeAxis, 0);
        EXPECT_EQ(g.points, c.points);
    }
    // No time at all: one interval apart from the fallback start.
    EXPECT_EQ(placeGroup(timed({none, none}), true, 7000).points,
              (std::vector<PlacedPoint>{{7000, 0}, {7001, 1}}));
}

TEST(ChartPlacement, ReadingsPlacedOneByOneContinueAWholeGroup)
{
    const std::vector<std::optional<int64_t>> seconds = {0, 10, 20, 30, 40, 100, 110, none, 130, 500};
    for (const bool timeAxis : {false, true}) {
        SCOPED_TRACE(timeAxis ? "time axis" : "index axis");
        std::vector<PlacedPoint> one;
        LinePlacer placer(timeAxis, 0);
        for (const TimedRow &r : timed(seconds))
            ASSERT_TRUE(placer.add(r, one));
        // With the interval settled (10 s from the second reading on) both give the same line.
        EXPECT_EQ(one, placeGroup(timed(seconds), timeAxis, 0).points);

        // The first 5 as a whole group, the rest appended.
        GroupPlacement g = placeGroup(timed({0, 10, 20, 30, 40}), timeAxis, 0);
        for (const TimedRow &r : timed(seconds))
            if (r.row >= 5) {
                ASSERT_TRUE(g.placer.add(r, g.points));
            }
        EXPECT_EQ(g.points, one);
    }
    // On the time axis a reading before the end of the line asks for the whole group again.
    LinePlacer placer(true, 0);
    std::vector<PlacedPoint> out;
    ASSERT_TRUE(placer.add({0, 100}, out));
    EXPECT_FALSE(placer.add({1, 50}, out));
    EXPECT_EQ(out.size(), 1u);
}

TEST(ChartPlacement, WheelKeepsTheCoordinateUnderTheMouseAndDragMovesIt)
{
    const AxisRange r{0, 100};
    const AxisRange in = wheelZoomRange(r, 50, 1);
    EXPECT_DOUBLE_EQ(in.min, 7.5);
    EXPECT_DOUBLE_EQ(in.max, 92.5);
    const AxisRange edge = wheelZoomRange(r, 100, 2);
    EXPECT_DOUBLE_EQ(edge.max, 100);
    EXPECT_NEAR(edge.span(), 100 * 0.85 * 0.85, 1e-12);
    const AxisRange back = wheelZoomRange(in, 50, -1);
    EXPECT_NEAR(back.min, 0, 1e-12);
    EXPECT_NEAR(back.max, 100, 1e-12);

    // The coordinate 30 was under the mouse at the press, and the mouse moved to where 20 was.
    EXPECT_EQ(dragPanRange(r, 30, 20), (AxisRange{10, 110}));
    EXPECT_EQ(dragPanRange(r, 20, 30), (AxisRange{-10, 90}));
}

TEST(ChartPlacement, TimeLabelsShowSecondsUpToTwoDays)
{
    EXPECT_STREQ(timeAxisFormat(60), "hh:mm:ss\nyyyy-MM-dd");
    EXPECT_STREQ(timeAxisFormat(2 * 86400), "hh:mm:ss\nyyyy-MM-dd");
    EXPECT_STREQ(timeAxisFormat(7 * 86400), "yyyy-MM-dd\nhh:mm");
}

} // namespace
