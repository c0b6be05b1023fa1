/*
 * Checks the pure axis arithmetic of the chart zoom helpers and the one-slot memory behind zoom
 * reset. The percentage tests are table driven: each case gives a range, a percent and the
 * expected range. Results are compared to within 1e-9 so floating rounding does not fail a case.
 * The memory test fixes the order a chart follows: record before each zoom, then take the record
 * on reset.
 */
#include "dataview/ChartZoom.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct RangeCase
{
    const char *what;
    AxisRange before;
    double percent;
    AxisRange after;
};

void expectRange(const AxisRange &actual, const AxisRange &expected, const char *what)
{
    EXPECT_NEAR(actual.min, expected.min, 1e-9) << what;
    EXPECT_NEAR(actual.max, expected.max, 1e-9) << what;
}

TEST(ChartZoom, ZoomByPercentage)
{
    // Each end moves inward by (percent - 100) % of the span. 120 on {0,100} moves each end 20,
    // giving {20,80}. 80 on {20,80} moves each end out by 12, giving {8,92}.
    const RangeCase cases[] = {
        {"zoom in keeps the middle 60 %", {0, 100}, 120, {20, 80}},
        {"zoom out after zoom in widens to 140 %", {20, 80}, 80, {8, 92}},
        {"zoom out from the start", {0, 100}, 80, {-20, 120}},
        {"initial value axis, negative start", {-20, 50}, 120, {-6, 36}},
        {"100 % keeps the range", {3, 7}, 100, {3, 7}},
        {"a flat range stays flat", {65.3, 65.3}, 120, {65.3, 65.3}},
    };
    for (const auto &c : cases)
        expectRange(zoomAxisRange(c.before, c.percent), c.after, c.what);
}

TEST(ChartZoom, ScrollByPercentage)
{
    // The whole range shifts by percent of its span: {40,90} has span 50, so -10 shifts it by -5
    // to {35,85}.
    const RangeCase cases[] = {
        {"move right on the bottom axis", {0, 100}, 10, {10, 110}},
        {"move left on the bottom axis", {0, 100}, -10, {-10, 90}},
        {"move up lowers the value range", {40, 90}, -10, {35, 85}},
        {"move down raises the value range", {40, 90}, 10, {45, 95}},
        {"zero percent is no move", {40, 90}, 0, {40, 90}},
        {"a flat range does not move", {5, 5}, 10, {5, 5}},
    };
    for (const auto &c : cases)
        expectRange(scrollAxisRange(c.before, c.percent), c.after, c.what);
}

TEST(ChartZoom, ZoomInThenOutThenResetRestoresTheFirstRecord)
{
    ZoomMemory<AxisRange> memory;
    AxisRange axis{0, 100};

    AxisRange restored;
    EXPECT_FALSE(memory.takeForReset(restored)) << "reset without a zoom does nothing";

    axis = scrollAxisRange(axis, 10); // moves are not recorded
    EXPECT_FALSE(memory.hasRecord());

    memory.recordBeforeZoom(axis);
    axis = zoomAxisRange(axis, 120);
    memory.recordBeforeZoom(axis); // second zoom keeps the first record
    axis = zoomAxisRange(axis, 80);

    ASSERT_TRUE(memory.takeForReset(restored));
    // The scroll to {10,110} happened before the first record, so that range is what reset gives
    // back.
    EXPECT_EQ(restored, (AxisRange{10, 110}));
    EXPECT_FALSE(memory.takeForReset(restored)) << "a reset forgets the record";
}

TEST(ChartZoom, ValueAxisPadsASingleLevel)
{
    EXPECT_EQ(valueAxisRange(30, 45), (AxisRange{30, 45}));
    // A zero-width range is widened on both sides so the axis still has a span.
    const AxisRange flat = valueAxisRange(65.3, 65.3);
    EXPECT_LT(flat.min, 65.3);
    EXPECT_GT(flat.max, 65.3);
    EXPECT_GT(valueAxisRange(0, 0).span(), 0.0);
}

} // namespace
