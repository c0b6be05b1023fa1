#include "core/Analysis.h"
#include "core/RecordStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int64_t X = kNoTime;

// ---------------------------------------------------------------------------------------------
// An oracle for the recordings rule, written straight from its wording with no cleverness:
// breaks by searching the nearest positive steps outwards, medians by sorting.

std::vector<bool> naiveBreaks(const std::vector<int64_t> &t)
{
    const std::size_t n = t.size();
    std::vector<bool> brk(n, false); // brk[i]: break between reading i - 1 and i
    auto defined = [&](std::size_t s) { return t[s] != X && t[s + 1] != X; };
    auto step = [&](std::size_t s) { return t[s + 1] - t[s]; };
    for (std::size_t s = 0; s + 1 < n; ++s) {
        if (!defined(s) || step(s) < 0) {
            brk[s + 1] = true;
            continue;
        }
        std::optional<int64_t> before, after;
        for (std::size_t k = s; k-- > 0;)
            if (defined(k) && step(k) > 0) {
                before = step(k);
                break;
            }
        for (std::size_t k = s + 1; k + 1 < n; ++k)
            if (defined(k) && step(k) > 0) {
                after = step(k);
                break;
            }
        if (!before && !after)
            continue;
        const int64_t m = before && after ? std::min(*before, *after) : before ? *before : *after;
        brk[s + 1] = step(s) > 3 * m;
    }
    return brk;
}

double lowerMedian(std::vector<int64_t> v)
{
    std::sort(v.begin(), v.end());
    return double(v[(v.size() - 1) / 2]);
}

std::vector<Recording> naiveRecordings(const std::vector<int64_t> &t)
{
    const std::vector<bool> brk = naiveBreaks(t);
    std::vector<Recording> recs;
    std::vector<std::vector<int64_t>> own;
    std::vector<int64_t> all;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (i == 0 || brk[i]) {
            recs.push_back({uint32_t(i), 0, 1.0});
            own.emplace_back();
        } else if (t[i] - t[i - 1] > 0) {
            own.back().push_back(t[i] - t[i - 1]);
            all.push_back(t[i] - t[i - 1]);
        }
        ++recs.back().count;
    }
    for (std::size_t r = 0; r < recs.size(); ++r)
        recs[r].interval = !own[r].empty() ? lowerMedian(own[r]) : !all.empty() ? lowerMedian(all) : 1.0;
    return recs;
}

// Times from steps: start 1000, then each step added; X in the list makes that reading unparsable
// (the next step is then counted from the last reading that had a time).
std::vector<int64_t> timesFrom(std::initializer_list<int64_t> steps)
{
    std::vector<int64_t> t{1000};
    int64_t last = 1000;
    for (const int64_t s : steps) {
        if (s == X) {
            t.push_back(X);
            continue;
        }
        last += s;
        t.push_back(last);
    }
    return t;
}

// Simple repeats: n readings `step` seconds apart, starting `gap` after the previous reading.
void appendRun(std::vector<int64_t> &t, int64_t gap, int n, int64_t step)
{
    int64_t at = t.empty() ? 1'000'000 : t.back() + gap;
    for (int i = 0; i < n; ++i, at += step)
        t.push_back(at);
}

TEST(Recordings, TableOfCases)
{
    struct Case
    {
        const char *name;
        std::vector<int64_t> times;
        std::vector<Recording> expected;
    };
    std::vector<int64_t> download; // the simulated meter's log: 2 s, 10 s and 60 s, days apart
    appendRun(download, 0, 12, 2);
    appendRun(download, 5'700'000, 6, 10);
    appendRun(download, 270'000, 4, 60);
    std::vector<int64_t> twoThenSixty; // a file: 6 readings 2 s apart, then 3 a minute apart
    appendRun(twoThenSixty, 0, 6, 2);
    appendRun(twoThenSixty, 60, 3, 60);
    const Case cases[] = {
        {"simulated download: three recordings lasting 24 + 60 + 240 s",
         download,
         {{0, 12, 2}, {12, 6, 10}, {18, 4, 60}}},
        {"2 s then 60 s: the slow readings are a recording of their own",
         twoThenSixty,
         {{0, 6, 2}, {6, 3, 60}}},
        {"live with +-1 s jitter and a pause of five minutes",
         timesFrom({1, 2, 1, 0, 1, 2, 1, 1, 300, 1, 2, 1, 0, 2}),
         {{0, 9, 1}, {9, 6, 1}}},
        {"a slow recording ends where a fast one starts (the last 60 s step is judged by the 2 s after it)",
         timesFrom({60, 60, 60, 2, 2, 2}),
         {{0, 3, 60}, {3, 4, 2}}},
        {"a lone reading between two breaks takes the group's interval",
         timesFrom({2, 2, 1000, 1000, 2, 2}),
         {{0, 3, 2}, {3, 1, 2}, {4, 3, 2}}},
        {"an unparsable time breaks on both sides; its neighbours' steps still judge each other",
         timesFrom({5, 5, X, 5, 5}),
         {{0, 3, 5}, {3, 1, 5}, {4, 2, 5}}},
        {"a clock set back breaks", timesFrom({1, 1, -3600, 1, 1}), {{0, 3, 1}, {3, 3, 1}}},
        {"steps of 0 never break; no positive step anywhere gives 1 s", timesFrom({0, 0, 0}), {{0, 4, 1}}},
        {"two readings: a step without neighbours is no break", timesFrom({45}), {{0, 2, 45}}},
        {"three times the neighbour is still no break, a second more is",
         timesFrom({10, 30, 10, 31, 10}),
         {{0, 4, 10}, {4, 2, 10}}},
        {"a single reading", {X}, {{0, 1, 1}}},
        {"lower median of an even count", timesFrom({1, 2, 2, 1}), {{0, 5, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const GroupRecordings found = findRecordings(c.times);
        EXPECT_EQ(found.recordings(), c.expected);
        EXPECT_EQ(naiveRecordings(c.times), c.expected) << "the oracle disagrees with the table";
        EXPECT_EQ(found.readingCount(), c.times.size());
    }
}

TEST(Recordings, SimulatedDownloadDurationsAndLookups)
{
    std::vector<int64_t> t;
    appendRun(t, 0, 12, 2);
    appendRun(t, 5'700'000, 6, 10);
    appendRun(t, 270'000, 4, 60);
    const GroupRecordings g = findRecordings(t);
    double total = 0;
    for (std::size_t i = 0; i < t.size(); ++i)
        total += g.durationOf(i);
    EXPECT_EQ(total, 24 + 60 + 240);
    for (std::size_t i = 0; i < t.size(); ++i) {
        EXPECT_EQ(g.startsRecording(i), i == 0 || i == 12 || i == 18) << i;
        EXPECT_EQ(g.recordingOf(i), i < 12 ? 0u : i < 18 ? 1u : 2u) << i;
    }
}

// Random groups with the faults files and meters produce: jitter, pauses, repeated and
// unparsable times, clocks set back, recordings at other intervals.
std::vector<int64_t> randomTimes(std::mt19937 &rng, std::size_t n)
{
    std::vector<int64_t> t;
    int64_t at = 1'700'000'000;
    int64_t interval = 1 + int64_t(rng() % 60);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned r = rng() % 100;
        if (r < 3) {
            t.push_back(X);
            continue;
        }
        if (r < 6)
            interval = 1 + int64_t(rng() % 60);
        if (r < 8)
            at += int64_t(rng() % 10000) - 5000;
        else if (r < 12)
            at += 0;
        else
            at += interval + int64_t(rng() % 3) - 1;
        t.push_back(at);
    }
    return t;
}

TEST(Recordings, AgreesWithTheOracleAndTheTrackerAtEveryLength)
{
    std::mt19937 rng(21);
    for (int round = 0; round < 300; ++round) {
        const std::vector<int64_t> t = randomTimes(rng, 1 + rng() % 80);
        ASSERT_EQ(findRecordings(t).recordings(), naiveRecordings(t)) << "round " << round;

        // The tracker's breaks, as reported so far, equal the rule over the readings so far; a
        // break once reported never goes away.
        BreakTracker tracker;
        std::vector<bool> reported;
        for (std::size_t i = 0; i < t.size(); ++i) {
            const BreakTracker::Added a = tracker.add(t[i]);
            reported.push_back(a.breakBefore);
            if (a.lateBreakBefore) {
                ASSERT_LT(*a.lateBreakBefore, i);
                ASSERT_FALSE(reported[*a.lateBreakBefore]) << "reported twice";
                reported[*a.lateBreakBefore] = true;
            }
            std::vector<bool> expected = naiveBreaks({t.begin(), t.begin() + std::ptrdiff_t(i) + 1});
            expected[0] = false;
            ASSERT_EQ(reported, expected) << "round " << round << " after reading " << i;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Times

TEST(Times, ParseAndFormat)
{
    EXPECT_EQ(recordSeconds("1970-01-01", "00:00:00"), 0);
    EXPECT_EQ(recordSeconds("1970-1-2", "0:0:1"), 86401);
    EXPECT_EQ(recordSeconds("2024-02-29", "7:5:3"), recordSeconds("2024-02-29", "07:05:03"));
    for (const auto &[date, time] :
         std::vector<std::pair<const char *, const char *>>{{"2023-02-29", "00:00:00"},
                                                            {"24-01-01", "00:00:00"},
                                                            {"2024-01-01", "24:00:00"},
                                                            {"2024-01-01", "1:2"},
                                                            {"2024-13-01", "00:00:00"},
                                                            {"", ""},
                                                            {"2024-01-01 ", "00:00:00"}})
        EXPECT_FALSE(recordSeconds(date, time)) << date << " " << time;
    EXPECT_EQ(formatRecordTime(*recordSeconds("2025-3-7", "9:5:0")), "2025-03-07T09:05:00");
    EXPECT_EQ(formatRecordTime(*recordSeconds("1969-12-31", "23:59:59")), "1969-12-31T23:59:59");
    EXPECT_EQ(formatRecordTime(*recordSeconds("2024-02-29", "12:00:00")), "2024-02-29T12:00:00");
    EXPECT_EQ(formatRecordTime(kNoTime), "");
}

TEST(Options, TextForms)
{
    EXPECT_EQ(intervalWidthFromText("15m"), 900);
    EXPECT_EQ(intervalWidthFromText("1d"), 86400);
    EXPECT_FALSE(intervalWidthFromText("2h"));
    EXPECT_FALSE(intervalWidthFromText(""));
    EXPECT_EQ(intervalWidthText(3600), "1h");
    EXPECT_EQ(dayPeriodsFromText("7,19,23"), (DayPeriods{7, 19, 23}));
    EXPECT_EQ(dayPeriodsFromText("6,18,22"), (DayPeriods{6, 18, 22}));
    for (const char *bad : {"7,19", "7,19,24", "19,7,23", "7,7,23", "7,19,23,", "a,b,c", "7, 19,23", ""})
        EXPECT_FALSE(dayPeriodsFromText(bad)) << bad;
}

// ---------------------------------------------------------------------------------------------
// Figures over samples

void expectLevel(std::optional<double> actual, std::optional<double> expected, const char *what)
{
    ASSERT_EQ(actual.has_value(), expected.has_value()) << what;
    if (expected) {
        EXPECT_NEAR(*actual, *expected, 1e-9) << what;
    }
}

TEST(LevelFigures, LnTable)
{
    struct Case
    {
        const char *name;
        std::vector<Sample> samples;
        double l10, l50, l90;
    };
    const Case cases[] = {
        {"ties: L50 reached inside a run of equal levels", {{70, 1}, {60, 1}, {60, 1}, {50, 1}}, 70, 60, 50},
        {"the sum reaching N % exactly counts as reached", {{80, 9}, {70, 1}}, 80, 80, 80},
        {"durations weigh: two loud seconds among a minute are not 10 %", {{90, 2}, {60, 60}}, 60, 60, 60},
        {"order of the input does not matter", {{50, 1}, {60, 1}, {70, 1}, {60, 1}}, 70, 60, 50},
        {"a single reading", {{42.5, 7}}, 42.5, 42.5, 42.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LevelFigures f = levelFigures(c.samples);
        expectLevel(f.l10, c.l10, "L10");
        expectLevel(f.l50, c.l50, "L50");
        expectLevel(f.l90, c.l90, "L90");
    }
}

TEST(LevelFigures, LargeSetsRankLikeASort)
{
    // Above a few thousand readings the levels are ranked by a refined histogram: it must give
    // what a full sort gives, also with levels crowded into a narrow band and ties.
    std::mt19937 rng(5);
    for (int round = 0; round < 4; ++round) {
        std::vector<Sample> samples;
        const std::size_t n = 20000 + rng() % 100000;
        for (std::size_t i = 0; i < n; ++i) {
            const double level = round == 0   ? double(350 + rng() % 701) / 10.0
                                 : round == 1 ? 60.0 + double(rng() % 1000) * 1e-9
                                 : round == 2 ? 20.0 + double(rng()) / 1e7
                                              : (rng() % 2 ? 45.0 : 95.0);
            samples.push_back({level, double(1 + rng() % 3), rng() % 5 ? 'A' : 'C'});
        }
        std::vector<Sample> a;
        std::copy_if(samples.begin(), samples.end(), std::back_inserter(a),
                     [](const Sample &s) { return s.weighting == 'A'; });
        std::sort(a.begin(), a.end(), [](const Sample &x, const Sample &y) { return x.level > y.level; });
        double total = 0;
        for (const Sample &s : a)
            total += s.seconds;
        double expected[3];
        int k = 0;
        double cum = 0;
        for (const Sample &s : a) {
            cum += s.seconds;
            while (k < 3 && 100 * cum >= (k == 0 ? 10 : k == 1 ? 50 : 90) * total)
                expected[k++] = s.level;
        }
        const LevelFigures f = levelFigures(samples, 'A');
        EXPECT_EQ(f.readings, a.size());
        EXPECT_EQ(f.durationS, total);
        EXPECT_EQ(f.l10, expected[0]) << round;
        EXPECT_EQ(f.l50, expected[1]) << round;
        EXPECT_EQ(f.l90, expected[2]) << round;
    }
}

TEST(LevelFigures, EnergyFiguresAndEmptySets)
{
    const LevelFigures f =
        levelFigures(std::vector<Sample>{{60, 1}, {60, 1}, {60, 1}, {60, 1}, {90, 1, 'C'}}, 'A');
    EXPECT_EQ(f.readings, 4u);
    EXPECT_EQ(f.durationS, 4);
    expectLevel(f.leq, 60, "Leq");
    expectLevel(f.sel, 60 + 10 * std::log10(4.0), "SEL");
    expectLevel(f.lmin, 60, "Lmin");
    expectLevel(f.lmax, 60, "Lmax");
    // One reading 2000 dB above the others neither overflows nor loses the quiet ones' time.
    const LevelFigures wide = levelFigures(std::vector<Sample>{{-1000, 1}, {1000, 1}});
    expectLevel(wide.leq, 1000 - 10 * std::log10(2.0), "Leq over a huge span");
    // Samples from the network that are not numbers are left out, not sorted into the figures.
    const LevelFigures bad = levelFigures(
        std::vector<Sample>{{std::nan(""), 1}, {70, 1}, {HUGE_VAL, 1}, {80, 0}, {80, std::nan("")}, {50, 1}});
    EXPECT_EQ(bad.readings, 2u);
    expectLevel(bad.lmax, 70, "Lmax without the bad samples");
    expectLevel(bad.l90, 50, "L90 without the bad samples");
    const LevelFigures none = levelFigures(std::vector<Sample>{{60, 1, 'A'}}, 'C');
    EXPECT_EQ(none.readings, 0u);
    EXPECT_FALSE(none.leq || none.lmin || none.lmax || none.l10 || none.l50 || none.l90 || none.sel);
}

// ---------------------------------------------------------------------------------------------
// The whole analysis of a store

struct Rec
{
    double level;
    const char *weight;
    const char *date;
    const char *time;
};

RecordStore storeOf(const std::vector<std::vector<Rec>> &groups)
{
    RecordStore store;
    for (const auto &records : groups) {
        const int32_t g = store.addGroup();
        for (const Rec &r : records)
            store.appendToGroup(g, {.meaValue = r.level, .weight = r.weight, .date = r.date, .time = r.time});
    }
    return store;
}

// The simulated meter's log as the import view stores it: a street at night (A, 2 s, across
// midnight), a workshop (C, 10 s), an office (A, 60 s).
RecordStore simulatedDownload()
{
    std::vector<Rec> g;
    const double street[] = {52.3, 54.7, 58.1, 61.2, 65.5, 70.2, 68.8, 64.0, 59.7, 56.0, 54.8, 53.1};
    const char *streetTimes[][2] = {
        {"2024-12-31", "23:59:50"}, {"2024-12-31", "23:59:52"}, {"2024-12-31", "23:59:54"},
        {"2024-12-31", "23:59:56"}, {"2024-12-31", "23:59:58"}, {"2025-01-01", "00:00:00"},
        {"2025-01-01", "00:00:02"}, {"2025-01-01", "00:00:04"}, {"2025-01-01", "00:00:06"},
        {"2025-01-01", "00:00:08"}, {"2025-01-01", "00:00:10"}, {"2025-01-01", "00:00:12"}};
    for (int i = 0; i < 12; ++i)
        g.push_back({street[i], "A", streetTimes[i][0], streetTimes[i][1]});
    const double workshop[] = {87.4, 91.2, 95.5, 100.3, 96.8, 92.1};
    const char *workshopTimes[] = {"09:05:00", "09:05:10", "09:05:20", "09:05:30", "09:05:40", "09:05:50"};
    for (int i = 0; i < 6; ++i)
        g.push_back({workshop[i], "C", "2025-03-07", workshopTimes[i]});
    const double office[] = {41.2, 39.8, 45.5, 47.0};
    const char *officeTimes[] = {"14:30:00", "14:31:00", "14:32:00", "14:33:00"};
    for (int i = 0; i < 4; ++i)
        g.push_back({office[i], "A", "2025-03-10", officeTimes[i]});
    return storeOf({g});
}

TEST(Analysis, SimulatedDownloadByWeighting)
{
    const RecordStore store = simulatedDownload();
    const StoreRecordings recordings(store);
    const Analysis a = analyse(store, recordings);
    // Hand-computed: A = 12 x 2 s + 4 x 60 s, C = 6 x 10 s.
    EXPECT_EQ(a.readings, 22u);
    EXPECT_EQ(a.durationS, 324);
    ASSERT_TRUE(a.a && a.c);
    EXPECT_EQ(a.a->readings, 16u);
    EXPECT_EQ(a.a->durationS, 264);
    EXPECT_NEAR(*a.a->leq, 53.7957, 1e-4);
    EXPECT_NEAR(*a.a->sel, 78.0118, 1e-4);
    EXPECT_EQ(a.a->lmin, 39.8);
    EXPECT_EQ(a.a->lmax, 70.2);
    EXPECT_EQ(a.a->l10, 47.0);
    EXPECT_EQ(a.a->l50, 45.5);
    EXPECT_EQ(a.a->l90, 39.8);
    EXPECT_EQ(a.c->readings, 6u);
    EXPECT_EQ(a.c->durationS, 60);
    EXPECT_NEAR(*a.c->leq, 95.7479, 1e-4);
    EXPECT_NEAR(*a.c->sel, 113.5294, 1e-4);
    EXPECT_EQ(a.c->l10, 100.3);
    EXPECT_EQ(a.c->l50, 95.5);
    EXPECT_EQ(a.c->l90, 87.4);
    EXPECT_NEAR(*a.lex8h, 33.4178, 1e-4);
    EXPECT_EQ(a.otherWeighted, 0u);
    // The street lies in the night, the office in the day, nothing in the evening: no Lden.
    ASSERT_TRUE(a.lnight && a.lday);
    EXPECT_NEAR(*a.lnight,
                10 * std::log10(std::pow(10, 5.23) + std::pow(10, 5.47) + std::pow(10, 5.81) +
                                std::pow(10, 6.12) + std::pow(10, 6.55) + std::pow(10, 7.02) +
                                std::pow(10, 6.88) + std::pow(10, 6.40) + std::pow(10, 5.97) +
                                std::pow(10, 5.60) + std::pow(10, 5.48) + std::pow(10, 5.31)) -
                    10 * std::log10(12.0),
                1e-9);
    EXPECT_FALSE(a.levening);
    EXPECT_FALSE(a.lden);
    // The workshop is one event above 85 dB.
    ASSERT_EQ(a.events.size(), 1u);
    const Event &e = a.events[0];
    EXPECT_EQ(formatRecordTime(e.start), "2025-03-07T09:05:00");
    EXPECT_EQ(e.weighting, 'C');
    EXPECT_EQ(e.readings, 6u);
    EXPECT_EQ(e.durationS, 60);
    EXPECT_EQ(e.lmax, 100.3);
    EXPECT_NEAR(e.leq, 95.7479, 1e-4);
    EXPECT_NEAR(e.sel, 113.5294, 1e-4);
    EXPECT_EQ(e.firstRow, 12u);
    EXPECT_EQ(e.lastRow, 17u);
    EXPECT_EQ(a.timeAboveS, 60);
    // Pooled over both weightings (what the statistics used to show) the durations give the
    // figures an engineer computes by hand: Leq 88.4 and SEL 113.5, not 90.1 and 106.5.
    std::vector<Sample> all;
    for (int32_t r = 0; r < store.recordCount(); ++r)
        all.push_back({store.meaValue(std::size_t(r)), recordings.durationOf(std::size_t(r))});
    EXPECT_NEAR(*levelFigures(all).leq, 88.425, 1e-3);
    EXPECT_NEAR(*levelFigures(all).sel, 113.531, 1e-3);
}

TEST(Analysis, ExposureTable)
{
    // LEX,8h normalises the A-weighted energy to 8 hours; C-weighted readings do not count.
    // An exposure value is reached at or above it: 8 h at exactly 85 or 87 reach that value
    // although the sum of 480 readings' energy need not come out at exactly 85 or 87.
    struct Case
    {
        const char *name;
        double level;
        int hours;
        std::optional<double> lex;
        ExposureBand band;
    };
    const Case cases[] = {
        {"8 h at 85 dB(A) is 85", 85, 8, 85, ExposureBand::UpperAction},
        {"4 h at 88 is 3 dB less than 8 h", 88, 4, 88 - 10 * std::log10(2.0), ExposureBand::LowerAction},
        {"1 h at 94", 94, 1, 94 - 10 * std::log10(8.0), ExposureBand::LowerAction},
        {"16 h at 80 exceeds 80", 80, 16, 80 + 10 * std::log10(2.0), ExposureBand::LowerAction},
        {"8 h at 87 reaches the limit", 87, 8, 87, ExposureBand::Limit},
        {"8 h at 80 reaches the lower action value", 80, 8, 80, ExposureBand::LowerAction},
        {"8 h at 79.9 is below it", 79.9, 8, 79.9, ExposureBand::BelowLowerAction},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One reading a minute, on a day that starts at midnight.
        RecordStore store;
        const int32_t g = store.addGroup();
        for (int m = 0; m < c.hours * 60; ++m) {
            char time[16];
            std::snprintf(time, sizeof time, "%02d:%02d:00", m / 60, m % 60);
            store.appendToGroup(g, {.meaValue = c.level, .weight = "A", .date = "2025-06-02", .time = time});
            store.appendToGroup(g, {.meaValue = 120, .weight = "C", .date = "2025-06-02", .time = time});
        }
        // A C reading shares each A reading's time (a step of 0 s): one recording of 60 s readings.
        const Analysis a = analyse(store, StoreRecordings(store));
        ASSERT_TRUE(a.lex8h);
        EXPECT_NEAR(*a.lex8h, *c.lex, 1e-9);
        EXPECT_EQ(exposureBand(*a.lex8h), c.band);
    }
}

TEST(Analysis, DayEveningNightTable)
{
    // One reading per hour of one day, level by period; the periods' lengths weigh Lden.
    struct Case
    {
        const char *name;
        DayPeriods periods;
        double day, evening, night; // levels in each period
        double lden;
    };
    auto lden = [](double td, double te, double tn, double ld, double le, double ln) {
        return 10 * std::log10((td * std::pow(10, ld / 10) + te * std::pow(10, (le + 5) / 10) +
                                tn * std::pow(10, (ln + 10) / 10)) /
                               24);
    };
    const Case cases[] = {
        {"defaults 7/19/23 with one level everywhere", {}, 60, 60, 60, lden(12, 4, 8, 60, 60, 60)},
        {"defaults with quieter evenings and nights", {}, 65, 60, 50, lden(12, 4, 8, 65, 60, 50)},
        {"periods 7/20/22: 13, 2 and 9 hours", {7, 20, 22}, 65, 60, 50, lden(13, 2, 9, 65, 60, 50)},
        {"periods 6/18/22", {6, 18, 22}, 70, 55, 45, lden(12, 4, 8, 70, 55, 45)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordStore store;
        const int32_t g = store.addGroup();
        for (int h = 0; h < 24; ++h) {
            const double level = h >= c.periods.day && h < c.periods.evening     ? c.day
                                 : h >= c.periods.evening && h < c.periods.night ? c.evening
                                                                                 : c.night;
            char time[16];
            std::snprintf(time, sizeof time, "%d:30:00", h);
            store.appendToGroup(g, {.meaValue = level, .weight = "A", .date = "2025-6-2", .time = time});
        }
        store.appendToGroup(g, {.meaValue = 140, .weight = "C", .date = "2025-6-2", .time = "23:40:00"});
        AnalysisOptions options;
        options.periods = c.periods;
        const Analysis a = analyse(store, StoreRecordings(store), options);
        EXPECT_NEAR(*a.lday, c.day, 1e-9);
        EXPECT_NEAR(*a.levening, c.evening, 1e-9);
        EXPECT_NEAR(*a.lnight, c.night, 1e-9);
        ASSERT_TRUE(a.lden);
        EXPECT_NEAR(*a.lden, c.lden, 1e-9);
        EXPECT_EQ(a.periods, c.periods);
    }
}

TEST(Analysis, EventsTable)
{
    const char *d = "2025-06-02";
    struct Case
    {
        const char *name;
        std::vector<std::vector<Rec>> groups;
        double threshold;
        // start, weighting, readings, duration, lmax
        std::vector<std::tuple<std::string, char, std::size_t, double, double>> events;
    };
    const Case cases[] = {
        {"at the threshold counts, below ends the event",
         {{{84.9, "A", d, "10:00:00"},
           {85.0, "A", d, "10:00:01"},
           {90, "A", d, "10:00:02"},
           {84.9, "A", d, "10:00:03"},
           {86, "A", d, "10:00:04"}}},
         85,
         {{"2025-06-02T10:00:01", 'A', 2, 2, 90}, {"2025-06-02T10:00:04", 'A', 1, 1, 86}}},
        {"a change of weighting ends the event; C runs are events too",
         {{{90, "A", d, "10:00:00"},
           {90, "A", d, "10:00:01"},
           {95, "C", d, "10:00:02"},
           {96, "C", d, "10:00:03"}}},
         85,
         {{"2025-06-02T10:00:00", 'A', 2, 2, 90}, {"2025-06-02T10:00:02", 'C', 2, 2, 96}}},
        {"a recording break ends the event; each reading lasts its own recording's interval",
         {{{90, "A", d, "10:00:00"},
           {90, "A", d, "10:00:10"},
           {90, "A", d, "10:00:20"},
           {91, "A", d, "11:00:00"},
           {91, "A", d, "11:00:02"},
           {91, "A", d, "11:00:04"}}},
         85,
         {{"2025-06-02T10:00:00", 'A', 3, 30, 90}, {"2025-06-02T11:00:00", 'A', 3, 6, 91}}},
        {"groups never join; another weighting is never an event",
         {{{90, "A", d, "10:00:00"}, {90, "A", d, "10:00:01"}},
          {{90, "A", d, "10:00:02"}, {99, "", d, "10:00:03"}}},
         85,
         {{"2025-06-02T10:00:00", 'A', 2, 2, 90}, {"2025-06-02T10:00:02", 'A', 1, 1, 90}}},
        {"a settable threshold",
         {{{70, "A", d, "10:00:00"}, {60, "A", d, "10:00:01"}}},
         65,
         {{"2025-06-02T10:00:00", 'A', 1, 1, 70}}},
        {"nothing above", {{{70, "A", d, "10:00:00"}}}, 85, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RecordStore store = storeOf(c.groups);
        AnalysisOptions options;
        options.threshold = c.threshold;
        const Analysis a = analyse(store, StoreRecordings(store), options);
        ASSERT_EQ(a.events.size(), c.events.size());
        double above = 0;
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            const auto &[start, weighting, readings, duration, lmax] = c.events[i];
            EXPECT_EQ(formatRecordTime(a.events[i].start), start);
            EXPECT_EQ(a.events[i].weighting, weighting);
            EXPECT_EQ(a.events[i].readings, readings);
            EXPECT_EQ(a.events[i].durationS, duration);
            EXPECT_EQ(a.events[i].lmax, lmax);
            above += duration;
        }
        EXPECT_EQ(a.timeAboveS, above);
        EXPECT_EQ(a.threshold, c.threshold);
    }
}

TEST(Analysis, EventOverARowSubsetSplitsWhereARowIsLeftOut)
{
    const char *d = "2025-06-02";
    const RecordStore store = storeOf({{{90, "A", d, "10:00:00"},
                                        {91, "A", d, "10:00:01"},
                                        {92, "A", d, "10:00:02"},
                                        {93, "A", d, "10:00:03"}}});
    const StoreRecordings recordings(store);
    const uint32_t rows[] = {3, 0, 1}; // any order; row 2 left out
    const Analysis a = analyse(store, recordings, rows);
    ASSERT_EQ(a.events.size(), 2u);
    EXPECT_EQ(a.events[0].readings, 2u);
    EXPECT_EQ(a.events[0].firstRow, 0u);
    EXPECT_EQ(a.events[0].lastRow, 1u);
    EXPECT_EQ(a.events[1].firstRow, 3u);
    EXPECT_EQ(a.readings, 3u);
}

TEST(Analysis, IntervalTables)
{
    // Two files over the same minutes, the second out of time order, plus a reading without a
    // time (counted in the whole, in no interval) and a reading in the next day's first minute.
    const char *d = "2025-06-02";
    const RecordStore store = storeOf({
        {{60, "A", d, "10:00:50"},
         {70, "A", d, "10:00:55"},
         {80, "C", d, "10:01:00"},
         {50, "A", d, "10:01:05"}},
        {{40, "A", d, "10:01:30"},
         {40, "A", d, "10:01:40"},
         {40, "A", d, "bad"},
         {65, "A", d, "10:00:10"},
         {65, "A", "2025-06-03", "00:00:00"}},
    });
    const StoreRecordings recordings(store);
    AnalysisOptions options;
    options.intervalS = 60;
    const Analysis a = analyse(store, recordings, options);
    ASSERT_EQ(a.intervals.size(), 3u);
    EXPECT_EQ(formatRecordTime(a.intervals[0].start), "2025-06-02T10:00:00");
    EXPECT_EQ(formatRecordTime(a.intervals[1].start), "2025-06-02T10:01:00");
    EXPECT_EQ(formatRecordTime(a.intervals[2].start), "2025-06-03T00:00:00");
    // 10:00: 60 and 70 (5 s each) of file 1, 65 of file 2 (its lone reading takes the group's 10 s).
    EXPECT_EQ(a.intervals[0].readings, 3u);
    EXPECT_EQ(a.intervals[0].durationS, 20);
    ASSERT_TRUE(a.intervals[0].a);
    EXPECT_FALSE(a.intervals[0].c);
    EXPECT_EQ(a.intervals[0].a->lmin, 60);
    EXPECT_EQ(a.intervals[0].a->lmax, 70);
    EXPECT_NEAR(*a.intervals[0].a->leq, 10 * std::log10((5 * 1e6 + 5 * 1e7 + 10 * std::pow(10, 6.5)) / 20),
                1e-9);
    EXPECT_EQ(a.intervals[0].a->l50, 65);
    // 10:01: 80 C and 50 A of file 1, 40 and 40 of file 2.
    EXPECT_EQ(a.intervals[1].readings, 4u);
    ASSERT_TRUE(a.intervals[1].a && a.intervals[1].c);
    EXPECT_EQ(a.intervals[1].c->readings, 1u);
    EXPECT_EQ(a.intervals[1].c->leq, 80);
    EXPECT_EQ(a.intervals[1].a->readings, 3u);
    EXPECT_EQ(a.intervals[2].readings, 1u);
    std::size_t inIntervals = 0;
    for (const IntervalFigures &i : a.intervals)
        inIntervals += i.readings;
    EXPECT_EQ(inIntervals, a.readings - 1);

    // Widths are clock intervals from midnight: 15 min puts 10:00:10 and 10:01:40 together.
    options.intervalS = 900;
    const Analysis q = analyse(store, recordings, options);
    ASSERT_EQ(q.intervals.size(), 2u);
    EXPECT_EQ(formatRecordTime(q.intervals[0].start), "2025-06-02T10:00:00");
    EXPECT_EQ(q.intervals[0].readings, 7u);
    // An unknown width gives no table.
    options.intervalS = 120;
    EXPECT_TRUE(analyse(store, recordings, options).intervals.empty());
}

TEST(Analysis, EmptyStoreAndOtherWeightings)
{
    const RecordStore empty;
    const Analysis e = analyse(empty, StoreRecordings(empty));
    EXPECT_EQ(e.readings, 0u);
    EXPECT_FALSE(e.a || e.c || e.lex8h || e.nioshDosePct || e.lday || e.lden);
    EXPECT_TRUE(e.events.empty());

    const RecordStore other = storeOf({{{70, "", "x", "y"}, {71, "Z", "x", "y"}}});
    const Analysis o = analyse(other, StoreRecordings(other));
    EXPECT_EQ(o.readings, 2u);
    EXPECT_EQ(o.otherWeighted, 2u);
    EXPECT_EQ(o.durationS, 2);
    EXPECT_FALSE(o.a || o.c || o.nioshDosePct);
}

TEST(Analysis, DoseKeepsItsDefinition)
{
    // One hour at 91 dB(A) and one at 79 dB(A) (below 80: no dose), a C reading never counts.
    RecordStore store;
    const int32_t g = store.addGroup();
    store.appendToGroup(g, {.meaValue = 91, .weight = "A", .date = "2025-6-2", .time = "10:00:00"});
    store.appendToGroup(g, {.meaValue = 79, .weight = "A", .date = "2025-6-2", .time = "11:00:00"});
    store.appendToGroup(g, {.meaValue = 120, .weight = "C", .date = "2025-6-2", .time = "12:00:00"});
    const Analysis a = analyse(store, StoreRecordings(store));
    const double niosh = 100.0 * 3600 * std::exp2((91 - 85) / 3.0) / 28800;
    const double osha = 100.0 * 3600 * std::exp2((91 - 90) / 5.0) / 28800;
    EXPECT_NEAR(*a.nioshDosePct, niosh, 1e-9);
    EXPECT_NEAR(*a.oshaDosePct, osha, 1e-9);
    EXPECT_NEAR(*a.nioshTwa, 85 + 10 * std::log10(niosh / 100), 1e-9);
    EXPECT_NEAR(*a.oshaTwa, 90 + 16.61 * std::log10(osha / 100), 1e-9);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The whole analysis against figures of each set computed one by one

namespace {

enum class Levels { OnGrid, SomeOffGrid, FarApart };
enum class Layout { Files, Interleaved, ClockSetBack };

// Two groups of readings a second or two apart with pauses, A and C mixed. Levels on the meter's
// 0.1-dB grid, or with some off it (an edited file), or some thousands of dB apart. Files: one
// group after the other; Interleaved: readings appended to the two groups in turn (neither
// group's rows are one run); ClockSetBack: the second group starts before the first (the
// readings' intervals do not run forward in group order).
RecordStore randomStore(std::mt19937 &rng, Levels levels, Layout layout)
{
    RecordStore store;
    const int32_t groups[2] = {store.addGroup(), store.addGroup()};
    int64_t at[2] = {1'748'858'400, layout == Layout::ClockSetBack ? 1'748'850'000 : 1'748'870'000};
    double level[2] = {60, 70};
    auto next = [&](int g) {
        const unsigned r = rng() % 100;
        at[g] += r < 2 ? 600 + int64_t(rng() % 3600) : 1 + int64_t(rng() % 2);
        level[g] = std::clamp(level[g] + double(int(rng() % 41) - 20) / 10.0, 30.0, 120.0);
        double v = std::round(level[g] * 10) / 10;
        if (levels == Levels::SomeOffGrid && r % 7 == 0)
            v += 0.05 * double(1 + rng() % 3);
        if (levels == Levels::FarApart && r % 11 == 0)
            v += r % 2 ? 1500 : -1500;
        const std::string when = formatRecordTime(at[g]);
        store.appendToGroup(groups[g], {.meaValue = v,
                                        .weight = rng() % 4 ? "A" : "C",
                                        .date = std::string_view(when).substr(0, 10),
                                        .time = std::string_view(when).substr(11)});
    };
    for (int i = 0; i < 3000; ++i) {
        if (layout == Layout::Interleaved) {
            next(0);
            next(1);
        } else {
            next(0);
        }
    }
    if (layout != Layout::Interleaved)
        for (int i = 0; i < 3000; ++i)
            next(1);
    return store;
}

void expectSameFigures(const std::optional<LevelFigures> &actual, const LevelFigures &expected,
                       const std::string &what)
{
    SCOPED_TRACE(what);
    ASSERT_EQ(actual.has_value(), expected.readings > 0);
    if (!actual)
        return;
    EXPECT_EQ(actual->readings, expected.readings);
    EXPECT_EQ(actual->durationS, expected.durationS);
    EXPECT_EQ(actual->lmin, expected.lmin);
    EXPECT_EQ(actual->lmax, expected.lmax);
    // LN exactly as a sort of the set ranks them, whatever the levels.
    EXPECT_EQ(actual->l10, expected.l10);
    EXPECT_EQ(actual->l50, expected.l50);
    EXPECT_EQ(actual->l90, expected.l90);
    EXPECT_NEAR(*actual->leq, *expected.leq, 1e-9);
    EXPECT_NEAR(*actual->sel, *expected.sel, 1e-9);
}

} // namespace

TEST(Analysis, AgreesWithEachSetRankedOnItsOwn)
{
    struct Case
    {
        const char *name;
        Levels levels;
        Layout layout;
    };
    const Case cases[] = {
        {"levels on the grid, two files", Levels::OnGrid, Layout::Files},
        {"some levels off the grid", Levels::SomeOffGrid, Layout::Files},
        {"levels 3000 dB apart", Levels::FarApart, Layout::Files},
        {"groups appended in turn", Levels::OnGrid, Layout::Interleaved},
        {"off the grid, groups appended in turn", Levels::SomeOffGrid, Layout::Interleaved},
        {"second group's clock set back", Levels::OnGrid, Layout::ClockSetBack},
        {"off the grid, clock set back", Levels::SomeOffGrid, Layout::ClockSetBack},
    };
    std::mt19937 rng(31);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RecordStore store = randomStore(rng, c.levels, c.layout);
        const StoreRecordings recordings(store);

        // Rows know their recording and position in the group as each group's own rule says.
        for (int32_t g = 0; g < store.groupCount(); ++g) {
            const auto rows = store.groupRows(g);
            const GroupRecordings own = findRecordings(store, g);
            const std::vector<int64_t> seconds = groupSeconds(store, g);
            const uint32_t first = recordings.recordingOfRow(rows[0]);
            for (std::size_t p = 0; p < rows.size(); ++p) {
                ASSERT_EQ(recordings.positionOfRow(rows[p]), p);
                ASSERT_EQ(recordings.recordingOfRow(rows[p]) - first, own.recordingOf(p));
                ASSERT_EQ(recordings.seconds(rows[p]), seconds[p]);
            }
        }

        AnalysisOptions options;
        options.intervalS = 300;
        const Analysis a = analyse(store, recordings, options);
        std::vector<Sample> all;
        std::map<int64_t, std::vector<Sample>> byInterval;
        for (std::size_t row = 0; row < std::size_t(store.recordCount()); ++row) {
            const Sample s{store.meaValue(row), recordings.durationOf(row), store.weight(row)[0]};
            all.push_back(s);
            byInterval[recordings.seconds(row) / 300 * 300].push_back(s);
        }
        expectSameFigures(a.a, levelFigures(all, 'A'), "A");
        expectSameFigures(a.c, levelFigures(all, 'C'), "C");
        const DoseFigures dose = doseFigures(all);
        EXPECT_NEAR(*a.nioshDosePct, *dose.nioshDosePct, 1e-9 * *dose.nioshDosePct);
        EXPECT_NEAR(*a.oshaDosePct, *dose.oshaDosePct, 1e-9 * *dose.oshaDosePct);

        ASSERT_EQ(a.intervals.size(), byInterval.size());
        std::size_t k = 0;
        for (const auto &[start, samples] : byInterval) {
            const IntervalFigures &in = a.intervals[k++];
            ASSERT_EQ(in.start, start);
            EXPECT_EQ(in.readings, samples.size());
            expectSameFigures(in.a, levelFigures(samples, 'A'), "interval A " + formatRecordTime(start));
            expectSameFigures(in.c, levelFigures(samples, 'C'), "interval C " + formatRecordTime(start));
        }
    }
}
