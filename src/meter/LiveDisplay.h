#pragma once
// What the live window shows, sounds and records for one level reply: a pure function of the
// reply and the alarm options, so that every rule of the display is tested without a window.
#include "core/MeterProtocol.h"

#include <QString>
#include <QStringList>

// The options the display reads (TOption's AlarmSound, LowdBAlarm, HighdBAlarm).
struct LiveDisplayOptions
{
    bool alarmSound = false;
    int lowdBAlarm = 30;  // whole dB
    int highdBAlarm = 45; // whole dB
};

struct LiveDisplay
{
    // Number of ticks on the gauge's arc.
    static constexpr int GaugeTicks = 50;
    // Levels above this (tenths of dB) are shown and recorded as this.
    static constexpr unsigned MaxLevel = 1400;

    QString levelText;        // standard form ("65.3"); the window localises it
    double recordValue = 0.0; // the level as recorded, capped like the text
    bool aWeighting = true;
    QString weightText; // "A" or "C"
    QString lowText;    // the range's bounds as whole numbers, "--" for a range without entry
    QString highText;
    bool under = false; // below the range's low bound
    bool over = false;  // above its high bound
    bool max = false;
    bool fast = false;  // SLOW when false
    int litTicks = 0;   // 0 to GaugeTicks
    QStringList sounds; // alarm sound files to request, in order

    bool operator==(const LiveDisplay &) const = default;
};

// The display of one reply:
// - alarms compare the level as received (before the cap) with the whole-dB thresholds x 10:
//   above the high threshold requests kHighAlarmSound, below the low one kLowAlarmSound;
// - the level is capped at 140.0 dB for the text and the record;
// - lit ticks: (level - low bound) rounded to whole dB with halves to the even neighbour, at
//   most GaugeTicks (ranges wider than 50 dB would light more ticks than the arc has); one
//   tick and UNDER below the range, all ticks and OVER above it;
// - a range index without a table entry shows "--" for both bounds, no UNDER or OVER and an
//   empty gauge.
LiveDisplay liveDisplay(const LevelReply &reply, const LiveDisplayOptions &options);
