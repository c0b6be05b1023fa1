// Periods that combine: the sums of readings cut into periods, combined in any order, give the
// analysis' own figures of the readings taken at once.
#include "core/Analysis.h"
#include "core/PeriodSums.h"
#include "core/RecordStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>

namespace {

struct Case
{
    const char *name;
    int count;   // readings, one every stepS seconds from midnight
    int stepS;   // how long each lasts in the analysis (the recording's interval)
    int periodS; // cut into periods of this length
    std::function<unsigned(int, std::mt19937 &)> level; // tenths of dB of reading i
};

std::string timeText(int s)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", s / 3600 % 24, s / 60 % 60, s % 60);
    return text;
}

TEST(PeriodSums, CombinedPeriodsGiveTheAnalysisOfTheRawReadings)
{
    const Case cases[] = {
        {"spread levels, 1 s readings, 1 min periods", 3600, 1, 60,
         [](int, std::mt19937 &g) { return 350 + unsigned(g() % 800); }},
        {"one loud minute in an hour (arithmetic means fail)", 3600, 1, 60,
         [](int i, std::mt19937 &) { return i >= 3540 ? 900u : 500u; }},
        {"percentile boundaries on whole seconds (10 % at the top level exactly)", 100, 1, 7,
         [](int i, std::mt19937 &) {
             return i < 10 ? 800u : i < 50 ? 700u : i < 90 ? 600u : 500u;
         }},
        {"one level only", 600, 1, 60, [](int, std::mt19937 &) { return 654u; }},
        {"a lone reading", 1, 1, 60, [](int, std::mt19937 &) { return 731u; }},
        {"2 s readings crowded in 1 dB, periods cutting readings unevenly", 1000, 2, 45,
         [](int, std::mt19937 &g) { return 650 + unsigned(g() % 10); }},
        {"extremes of the meter's range", 500, 1, 10,
         [](int i, std::mt19937 &) { return i % 2 ? 300u : 1300u; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(42);
        RecordStore store;
        const int32_t g = store.addGroup();
        std::vector<PeriodSums> periods;
        for (int i = 0; i < c.count; ++i) {
            const int s = i * c.stepS;
            const unsigned tenths = c.level(i, random);
            const std::string time = timeText(s);
            store.appendToGroup(
                g, {.meaValue = tenths / 10.0, .weight = "A", .date = "2026-06-02", .time = time});
            if (periods.empty() || s / c.periodS >= int(periods.size()))
                periods.resize(std::size_t(s / c.periodS + 1));
            periods[std::size_t(s / c.periodS)].add(tenths, int64_t(c.stepS) * 1000);
        }
        const StoreRecordings recordings(store);
        const Analysis raw = analyse(store, recordings);
        ASSERT_TRUE(raw.a);

        // In time order, shuffled, and through the combiner: the same sums, the same figures.
        std::shuffle(periods.begin(), periods.end(), random);
        PeriodSums combined;
        PeriodSumsCombiner combiner;
        for (const PeriodSums &p : periods) {
            combined.combine(p);
            combiner.combine(p);
        }
        EXPECT_EQ(combiner.result().histogram(), combined.histogram());
        for (const PeriodSums &sums : {combined, combiner.result()}) {
            const LevelFigures f = sums.figures();
            EXPECT_EQ(f.readings, raw.a->readings);
            EXPECT_EQ(f.durationS, raw.a->durationS);
            EXPECT_NEAR(*f.leq, *raw.a->leq, 1e-9);
            EXPECT_NEAR(*f.sel, *raw.a->sel, 1e-9);
            EXPECT_EQ(*f.lmin, *raw.a->lmin);
            EXPECT_EQ(*f.lmax, *raw.a->lmax);
            EXPECT_EQ(*f.l10, *raw.a->l10);
            EXPECT_EQ(*f.l50, *raw.a->l50);
            EXPECT_EQ(*f.l90, *raw.a->l90);
            const DoseFigures d = sums.dose();
            EXPECT_NEAR(d.nioshDosePct.value_or(-1), raw.nioshDosePct.value_or(-1), 1e-9);
            EXPECT_NEAR(d.oshaDosePct.value_or(-1), raw.oshaDosePct.value_or(-1), 1e-9);
        }
        // Back through fromParts, as a stored row would come: the same value.
        const auto again = PeriodSums::fromParts(combined.readings(), combined.durationMs(),
                                                 combined.energy(), combined.histogram());
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, combined);
    }
}

TEST(PeriodSums, LdenOfADayFromItsPartsEqualsTheAnalysis)
{
    // A day of 1-minute readings, quieter at night: periods summed by part of the day.
    RecordStore store;
    const int32_t g = store.addGroup();
    const DayPeriods parts;
    double energy[3] = {0, 0, 0}, seconds[3] = {0, 0, 0};
    for (int m = 0; m < 1440; ++m) {
        const int hour = m / 60;
        const unsigned tenths = (hour < 7 || hour >= 23) ? 380 + unsigned(m % 37) : 550 + unsigned(m % 113);
        const std::string time = timeText(m * 60);
        store.appendToGroup(g,
                            {.meaValue = tenths / 10.0, .weight = "A", .date = "2026-06-02", .time = time});
        PeriodSums minute;
        minute.add(tenths, 60000);
        const int part = hour >= parts.day && hour < parts.evening     ? 0
                         : hour >= parts.evening && hour < parts.night ? 1
                                                                       : 2;
        energy[part] += minute.energy();
        seconds[part] += minute.durationS();
    }
    const StoreRecordings recordings(store);
    const Analysis raw = analyse(store, recordings);
    ASSERT_TRUE(raw.lden);
    EXPECT_NEAR(*ldenOf(energy, seconds, parts), *raw.lden, 1e-9);
    seconds[1] = 0;
    EXPECT_FALSE(ldenOf(energy, seconds, parts)) << "a part without readings: no Lden";
}

TEST(PeriodSums, SumsThatDoNotHangTogetherAreRefused)
{
    const std::vector<LevelBin> good = {{500, 1000}, {600, 2000}};
    EXPECT_TRUE(PeriodSums::fromParts(2, 3000, 1e6, good));
    EXPECT_TRUE(PeriodSums::fromParts(0, 0, 0, {})) << "an empty period";
    EXPECT_FALSE(PeriodSums::fromParts(2, 3001, 1e6, good)) << "duration is not the histogram's";
    EXPECT_FALSE(PeriodSums::fromParts(1, 3000, 1e6, good)) << "fewer readings than levels";
    EXPECT_FALSE(PeriodSums::fromParts(2, 3000, -1, good));
    EXPECT_FALSE(PeriodSums::fromParts(2, 3000, std::numeric_limits<double>::infinity(), good));
    EXPECT_FALSE(PeriodSums::fromParts(2, 3000, 1e6, {{600, 2000}, {500, 1000}})) << "not ascending";
    EXPECT_FALSE(PeriodSums::fromParts(2, 3000, 1e6, {{500, 3000}, {600, 0}})) << "a level without time";
}

} // namespace
