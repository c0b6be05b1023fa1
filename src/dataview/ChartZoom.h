#pragma once

// Range arithmetic of the data view chart's zoom and move commands. Pure functions over
// plain ranges so the window only applies their results to its axes.

struct AxisRange
{
    double min = 0.0;
    double max = 0.0;

    double span() const { return max - min; }
    bool operator==(const AxisRange &) const = default;
};

// The chart's zoom by a percentage: 100 keeps the range; above 100 zooms in, below 100
// zooms out. Each end moves inwards by (percent - 100) % of the span, so 120 shows the
// middle 60 % of the span and 80 widens it to 140 %, about the same centre.
AxisRange zoomAxisRange(AxisRange range, double percent);

// ScrollAxis: shifts the range by percent % of its span (positive towards larger values).
// The shift is computed as span / (100 / percent), the way the chart library does it.
AxisRange scrollAxisRange(AxisRange range, double percent);

// The value axis range that shows every level between min and max. When both are equal a
// zero-height range would hide the single flat line, so it is widened by 1 dB either side.
AxisRange valueAxisRange(double min, double max);

// Zoom In and Zoom Out remember the axes as they were before the first zoom since the last
// reset; Reset Zoom gives them back once and forgets them. Moves do not record anything.
template <typename State> class ZoomMemory
{
public:
    // Called before a zoom with the axes' current state; keeps only the first one.
    void recordBeforeZoom(const State &state)
    {
        if (!m_recorded) {
            m_state = state;
            m_recorded = true;
        }
    }
    // Hands out the remembered state and forgets it; false when nothing was recorded.
    bool takeForReset(State &state)
    {
        if (!m_recorded)
            return false;
        state = m_state;
        m_recorded = false;
        return true;
    }
    bool hasRecord() const { return m_recorded; }

private:
    State m_state{};
    bool m_recorded = false;
};
