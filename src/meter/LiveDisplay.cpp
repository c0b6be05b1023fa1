#include "meter/LiveDisplay.h"

#include "meter/AlarmSound.h"

#include <algorithm>

namespace {

// Whole ticks for a level x tenths of dB above the low bound (x >= 0): x / 10 rounded to
// the nearest whole number, halves to the even neighbour.
int ticksAbove(unsigned x)
{
    const unsigned q = x / 10, r = x % 10;
    if (r > 5 || (r == 5 && q % 2 != 0))
        return int(q + 1);
    return int(q);
}

} // namespace

LiveDisplay liveDisplay(const LevelReply &reply, const LiveDisplayOptions &options)
{
    LiveDisplay d;
    const unsigned received = reply.level;
    if (options.alarmSound) {
        if (qint64(received) > qint64(options.highdBAlarm) * 10)
            d.sounds.append(kHighAlarmSound);
        if (qint64(received) < qint64(options.lowdBAlarm) * 10)
            d.sounds.append(kLowAlarmSound);
    }
    const unsigned v = std::min(received, LiveDisplay::MaxLevel);
    d.levelText = QString::fromStdString(levelText(v));
    d.recordValue = levelValue(v);

    const MeterMode &mode = reply.mode;
    d.aWeighting = !mode.cWeighting;
    d.weightText = mode.cWeighting ? QStringLiteral("C") : QStringLiteral("A");
    d.max = mode.max;
    d.fast = mode.fast;

    const MeasureRange *range = measureRange(mode.rangeIndex);
    if (!range) {
        d.lowText = d.highText = QStringLiteral("--");
        return d;
    }
    d.lowText = QString::number(range->low);
    d.highText = QString::number(range->high);
    const unsigned low = unsigned(range->low) * 10, high = unsigned(range->high) * 10;
    if (v < low) {
        d.under = true;
        d.litTicks = 1;
    } else if (v > high) {
        d.over = true;
        d.litTicks = LiveDisplay::GaugeTicks;
    } else {
        d.litTicks = std::min(ticksAbove(v - low), LiveDisplay::GaugeTicks);
    }
    return d;
}
