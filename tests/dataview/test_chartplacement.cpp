#include "dataview/ChartPlacement.h"

#include <gtest/gtest.h>

namespace {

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

} // namespace
