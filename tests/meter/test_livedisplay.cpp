// The live display's rules, without a window: what one level reply shows, sounds and records.
#include "meter/AlarmSound.h"
#include "meter/LiveDisplay.h"

#include <gtest/gtest.h>

namespace {

LevelReply reply(unsigned level, std::uint8_t modeByte)
{
    return {.level = level, .modeByte = modeByte, .mode = decodeModeByte(modeByte)};
}

TEST(LiveDisplay, ShowsSoundsAndRecordsEachReading)
{
    struct Case
    {
        unsigned level;
        std::uint8_t mode;
        const char *led;
        bool fast, max;
        const char *weight, *low, *high;
        bool under, over;
        int ticks;
        QStringList sounds;
    } cases[] = {
        // 30-130 .. 80-130; FAST 0x40, C 0x10, MAX 0x20; alarm band 30 to 45 dB
        {653, 0x54, "65.3", true, false, "C", "80", "130", true, false, 1, {kHighAlarmSound}},
        // Shown and recorded capped at 140.0; the alarm compares the level as received.
        {1523, 0x40, "140.0", true, false, "A", "30", "130", false, true, 50, {kHighAlarmSound}},
        {450, 0x00, "45.0", false, false, "A", "30", "130", false, false, 15, {}},
        {451, 0x00, "45.1", false, false, "A", "30", "130", false, false, 15, {kHighAlarmSound}},
        {299, 0x00, "29.9", false, false, "A", "30", "130", true, false, 1, {kLowAlarmSound}},
        {300, 0x00, "30.0", false, false, "A", "30", "130", false, false, 0, {}},
        {5, 0x00, "0.5", false, false, "A", "30", "130", true, false, 1, {kLowAlarmSound}},
        {0, 0x00, "0.0", false, false, "A", "30", "130", true, false, 1, {kLowAlarmSound}},
        // Halves go to the even neighbour: 25.5 lights 26, 24.5 lights 24.
        {555, 0x01, "55.5", false, false, "A", "30", "80", false, false, 26, {kHighAlarmSound}},
        {545, 0x01, "54.5", false, false, "A", "30", "80", false, false, 24, {kHighAlarmSound}},
        // Ranges wider than the 50 ticks of the arc light at most 50.
        {1300, 0x00, "130.0", false, false, "A", "30", "130", false, false, 50, {kHighAlarmSound}},
        {1301, 0x00, "130.1", false, false, "A", "30", "130", false, true, 50, {kHighAlarmSound}},
        {1000, 0x31, "100.0", false, true, "C", "30", "80", false, true, 50, {kHighAlarmSound}},
        {65535, 0x04, "140.0", false, false, "A", "80", "130", false, true, 50, {kHighAlarmSound}},
        // A range index without a table entry: no bounds, no marks, an empty gauge.
        {400, 0x27, "40.0", false, true, "A", "--", "--", false, false, 0, {}},
        {200, 0x0F, "20.0", false, false, "A", "--", "--", false, false, 0, {kLowAlarmSound}},
    };
    const LiveDisplayOptions options{.alarmSound = true, .lowdBAlarm = 30, .highdBAlarm = 45};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        const LiveDisplay d = liveDisplay(reply(c.level, c.mode), options);
        EXPECT_EQ(d.levelText, QLatin1String(c.led));
        EXPECT_EQ(d.fast, c.fast);
        EXPECT_EQ(d.max, c.max);
        EXPECT_EQ(d.weightText, QLatin1String(c.weight));
        EXPECT_EQ(d.aWeighting, c.weight[0] == 'A');
        EXPECT_EQ(d.lowText, QLatin1String(c.low));
        EXPECT_EQ(d.highText, QLatin1String(c.high));
        EXPECT_EQ(d.under, c.under);
        EXPECT_EQ(d.over, c.over);
        EXPECT_EQ(d.litTicks, c.ticks);
        EXPECT_EQ(d.sounds, c.sounds);
        EXPECT_DOUBLE_EQ(d.recordValue, std::min(c.level, 1400u) / 10.0);
    }
}

TEST(LiveDisplay, AlarmsFollowTheOptions)
{
    struct Case
    {
        LiveDisplayOptions options;
        unsigned level;
        QStringList sounds;
    } cases[] = {
        {{.alarmSound = false, .lowdBAlarm = 30, .highdBAlarm = 45}, 900, {}},
        {{.alarmSound = false, .lowdBAlarm = 30, .highdBAlarm = 45}, 100, {}},
        {{.alarmSound = true, .lowdBAlarm = 50, .highdBAlarm = 60}, 499, {kLowAlarmSound}},
        {{.alarmSound = true, .lowdBAlarm = 50, .highdBAlarm = 60}, 500, {}},
        {{.alarmSound = true, .lowdBAlarm = 50, .highdBAlarm = 60}, 600, {}},
        {{.alarmSound = true, .lowdBAlarm = 50, .highdBAlarm = 60}, 601, {kHighAlarmSound}},
        // A band the wrong way round sounds both, high first.
        {{.alarmSound = true, .lowdBAlarm = 60, .highdBAlarm = 50}, 550, {kHighAlarmSound, kLowAlarmSound}},
        // Thresholds beyond any level: the products do not overflow.
        {{.alarmSound = true, .lowdBAlarm = -2147483647, .highdBAlarm = 2147483647}, 65535, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(liveDisplay(reply(c.level, 0x00), c.options).sounds, c.sounds);
    }
}

} // namespace
