#include "dataview/ChartZoom.h"

AxisRange zoomAxisRange(AxisRange range, double percent)
{
    const double d = range.span() * (percent - 100.0) / 100.0;
    return {range.min + d, range.max - d};
}

AxisRange scrollAxisRange(AxisRange range, double percent)
{
    if (percent == 0.0)
        return range;
    const double d = range.span() / (100.0 / percent);
    return {range.min + d, range.max + d};
}

AxisRange valueAxisRange(double min, double max)
{
    if (min == max)
        return {min - 1.0, max + 1.0};
    return {min, max};
}
