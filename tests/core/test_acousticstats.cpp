#include "core/AcousticStats.h"
#include "core/RecordStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

struct Rec
{
    double level;
    const char *weight;
    const char *date;
    const char *time;
};

// A store with one group per list, records in list order.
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

void expectNear(const std::optional<double> &actual, std::optional<double> expected, const char *what)
{
    ASSERT_EQ(actual.has_value(), expected.has_value()) << what;
    if (expected) {
        EXPECT_NEAR(*actual, *expected, 1e-9 * std::max(1.0, std::fabs(*expected))) << what;
    }
}

struct Expected
{
    double duration;
    double leq, lmin, lmax, l10, l50, l90, sel;
    std::optional<double> nioshDose, nioshTwa, oshaDose, oshaTwa;
};

constexpr auto none = std::nullopt;

double lg(double x)
{
    return std::log10(x);
}

TEST(AcousticStats, HandComputedCases)
{
    const char *d = "2026-12-14";
    struct Case
    {
        const char *name;
        std::vector<std::vector<Rec>> groups;
        std::vector<double> intervals;
        Expected e;
    };
    const double nioshAt90 = 100.0 * std::pow(2.0, 5.0 / 3.0) / 28800.0; // one second at 90 dB(A)
    const double oshaAt90 = 100.0 / 28800.0;
    const Case cases[] = {
        {"equal levels: every LN is the level, SEL adds 10 lg of the 4 s, no dose below 80 dB",
         {{{60, "A", d, "10:00:00"},
           {60, "A", d, "10:00:01"},
           {60, "A", d, "10:00:02"},
           {60, "A", d, "10:00:03"}}},
         {1},
         {4, 60, 60, 60, 60, 60, 60, 60 + 10 * lg(4), 0.0, none, 0.0, none}},
        {"one loud second among nine quiet ones: L10 is the loud one, the dose counts only it",
         {{{50, "A", d, "10:00:00"},
           {50, "A", d, "10:00:01"},
           {50, "A", d, "10:00:02"},
           {50, "A", d, "10:00:03"},
           {90, "A", d, "10:00:04"},
           {50, "A", d, "10:00:05"},
           {50, "A", d, "10:00:06"},
           {50, "A", d, "10:00:07"},
           {50, "A", d, "10:00:08"},
           {50, "A", d, "10:00:09"}}},
         {1},
         {10, 10 * lg((9e5 + 1e9) / 10), 50, 90, 90, 50, 50, 10 * lg(9e5 + 1e9), nioshAt90,
          85 + 10 * lg(nioshAt90 / 100), oshaAt90, 90 + 16.61 * lg(oshaAt90 / 100)}},
        {"two groups, 1 s and 10 s: the 10-s records weigh ten times as much in every figure",
         {{{60, "A", d, "10:00:00"}, {60, "A", d, "10:00:01"}, {60, "A", d, "10:00:02"}},
          {{70, "A", d, "11:00:00"}, {80, "A", d, "11:00:10"}}},
         {1, 10},
         // Highest first: 80 (10 s), 70 (20 s), 60 (21, 22, 23 s); 10 %, 50 %, 90 % of 23 s.
         {23, 10 * lg((3e6 + 1e8 + 1e9) / 23), 60, 80, 80, 70, 60, 10 * lg(3e6 + 1e8 + 1e9),
          100 * 10 * std::pow(2.0, -5.0 / 3.0) / 28800, 85 + 10 * lg(10 * std::pow(2.0, -5.0 / 3.0) / 28800),
          100 * 10 * std::pow(2.0, -2.0) / 28800, 90 + 16.61 * lg(10 * std::pow(2.0, -2.0) / 28800)}},
        {"a gap of 97 s between two recordings: the interval stays 1 s and the gap lasts nothing",
         {{{40, "A", d, "10:00:00"},
           {40, "A", d, "10:00:01"},
           {40, "A", d, "10:00:02"},
           {40, "A", d, "10:00:03"},
           {70, "A", d, "10:01:40"},
           {70, "A", d, "10:01:41"}}},
         {1},
         {6, 10 * lg((4e4 + 2e7) / 6), 40, 70, 70, 40, 40, 10 * lg(4e4 + 2e7), 0.0, none, 0.0, none}},
        {"C-weighted records count in Leq and the levels but not in the dose (L50: the first second "
         "already makes half of the two)",
         {{{90, "A", d, "10:00:00"}, {100, "C", d, "10:00:01"}}},
         {1},
         {2, 10 * lg((1e9 + 1e10) / 2), 90, 100, 100, 100, 90, 10 * lg(1e9 + 1e10), nioshAt90,
          85 + 10 * lg(nioshAt90 / 100), oshaAt90, 90 + 16.61 * lg(oshaAt90 / 100)}},
        {"only C-weighted records: no dose at all",
         {{{90, "C", d, "10:00:00"}, {90, "C", d, "10:00:01"}}},
         {1},
         {2, 90, 90, 90, 90, 90, 90, 90 + 10 * lg(2), none, none, none, none}},
        {"unparsable dates and times break the recordings around them: no step is left, every record "
         "lasts 1 s (the former group interval was 2 s, from steps across the unparsable records)",
         {{{60, "A", d, "10:00:00"},
           {60, "A", d, "soon"},
           {60, "A", d, "10:00:04"},
           {60, "A", "2026-13-01", "10:00:05"},
           {60, "A", d, "10:0:6"}}},
         {2},
         {5, 60, 60, 60, 60, 60, 60, 60 + 10 * lg(5), 0.0, none, 0.0, none}},
        {"no parsable time at all: 1 s",
         {{{60, "A", "", ""}, {60, "A", "x", "y"}}},
         {1},
         {2, 60, 60, 60, 60, 60, 60, 60 + 10 * lg(2), 0.0, none, 0.0, none}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RecordStore store = storeOf(c.groups);
        EXPECT_EQ(nominalIntervals(store), c.intervals);
        const AcousticStats s = computeAcousticStats(store, StoreRecordings(store));
        std::size_t n = 0;
        for (const auto &g : c.groups)
            n += g.size();
        EXPECT_EQ(s.readings, n);
        EXPECT_DOUBLE_EQ(s.durationS, c.e.duration);
        expectNear(s.leq, c.e.leq, "leq");
        expectNear(s.lmin, c.e.lmin, "lmin");
        expectNear(s.lmax, c.e.lmax, "lmax");
        expectNear(s.l10, c.e.l10, "l10");
        expectNear(s.l50, c.e.l50, "l50");
        expectNear(s.l90, c.e.l90, "l90");
        expectNear(s.sel, c.e.sel, "sel");
        expectNear(s.nioshDosePct, c.e.nioshDose, "niosh dose");
        expectNear(s.nioshTwa, c.e.nioshTwa, "niosh twa");
        expectNear(s.oshaDosePct, c.e.oshaDose, "osha dose");
        expectNear(s.oshaTwa, c.e.oshaTwa, "osha twa");
    }
}

TEST(AcousticStats, EmptySetHasNoFigures)
{
    const RecordStore store;
    const AcousticStats s = computeAcousticStats(store, StoreRecordings(store));
    EXPECT_EQ(s.readings, 0u);
    EXPECT_EQ(s.durationS, 0.0);
    EXPECT_FALSE(s.leq || s.lmin || s.lmax || s.l10 || s.l50 || s.l90 || s.sel || s.nioshDosePct ||
                 s.nioshTwa || s.oshaDosePct || s.oshaTwa);
}

TEST(AcousticStats, IntervalIsTheLowerMedianOfPositiveSteps)
{
    struct Case
    {
        std::vector<std::optional<int64_t>> times;
        double interval;
    };
    const Case cases[] = {
        {{}, 1},
        {{100}, 1},
        {{100, 101, 103}, 1},                       // steps 1, 2: the lower of the middle two
        {{0, 2, 4, 9, 14}, 2},                      // 2, 2, 5, 5
        {{10, 10, 5, 7}, 2},                        // 0 and -5 are not positive: only 2 is left
        {{0, std::nullopt, 3, std::nullopt, 6}, 3}, // the unparsable records are skipped over
        {{0, 60, 120, 121}, 60},                    // 60, 60, 1
    };
    for (const Case &c : cases) {
        IntervalTracker t;
        for (const auto &s : c.times)
            t.add(s);
        EXPECT_EQ(t.interval(), c.interval) << ::testing::PrintToString(c.times.size());
    }
}

TEST(AcousticStats, RecordSecondsReadsPaddedAndUnpaddedTextsAndRefusesTheRest)
{
    EXPECT_EQ(recordSeconds("1970-01-01", "00:00:00"), 0);
    EXPECT_EQ(recordSeconds("1970-1-2", "0:0:1"), 86401);
    EXPECT_EQ(recordSeconds("2000-03-01", "00:00:00").value() - recordSeconds("2000-2-28", "0:00:00").value(),
              2 * 86400); // 2000 is a leap year
    EXPECT_EQ(recordDay("2025-12-14").value() - recordDay("2025-12-13").value(), 1);
    EXPECT_EQ(recordDay("2026-12-14").value(), 20801);
    EXPECT_EQ(recordSeconds("2026-12-14", "23:59:59").value() + 1, recordSeconds("2026-12-15", "0:0:0"));
    for (const auto &[date, time] :
         std::vector<std::pair<const char *, const char *>>{{"26-12-14", "10:00:00"},
                                                            {"2026-02-29", "10:00:00"},
                                                            {"2026-00-10", "10:00:00"},
                                                            {"2026-12-32", "10:00:00"},
                                                            {"2026/12/14", "10:00:00"},
                                                            {"2026-12-14x", "10:00:00"},
                                                            {"2026-12-14", "24:00:00"},
                                                            {"2026-12-14", "10:60:00"},
                                                            {"2026-12-14", "10:00:60"},
                                                            {"2026-12-14", "10.00.00"},
                                                            {"2026-12-14", "10:00"},
                                                            {"2026-12-14", "100:0:0"},
                                                            {"2026-12-14", ""},
                                                            {"", "10:00:00"}})
        EXPECT_FALSE(recordSeconds(date, time)) << date << " " << time;
    EXPECT_TRUE(recordSeconds("2024-02-29", "7:5:3"));
}

// The definitions written out plainly: steps sorted for the former group interval, records
// sorted for LN, pow() for every record, each lasting durations[row].
struct Plain
{
    std::vector<double> intervals;
    double duration = 0, leq = 0, lmin = 0, lmax = 0, l10 = 0, l50 = 0, l90 = 0, sel = 0;
    std::optional<double> niosh, nioshTwa, osha, oshaTwa;
};

Plain plainStats(const RecordStore &store, const std::vector<uint32_t> &rows,
                 const std::vector<double> &durations)
{
    Plain p;
    for (int32_t g = 0; g < store.groupCount(); ++g) {
        std::vector<int64_t> steps;
        std::optional<int64_t> last;
        for (const uint32_t r : store.groupRows(g)) {
            const auto t = recordSeconds(store.date(r), store.time(r));
            if (!t)
                continue;
            if (last && *t - *last > 0)
                steps.push_back(*t - *last);
            last = t;
        }
        std::sort(steps.begin(), steps.end());
        p.intervals.push_back(steps.empty() ? 1.0 : double(steps[(steps.size() - 1) / 2]));
    }
    std::vector<std::pair<double, double>> byLevel;
    double energy = 0, niosh = 0, osha = 0;
    bool anyA = false;
    p.lmin = 1e300;
    p.lmax = -1e300;
    for (const uint32_t r : rows) {
        const double l = store.meaValue(r);
        const double t = durations[r];
        p.duration += t;
        energy += t * std::pow(10.0, l / 10.0);
        p.lmin = std::min(p.lmin, l);
        p.lmax = std::max(p.lmax, l);
        byLevel.emplace_back(l, t);
        if (store.weight(r) == "A") {
            anyA = true;
            if (l >= 80) {
                niosh += t / (28800.0 / std::pow(2.0, (l - 85) / 3));
                osha += t / (28800.0 / std::pow(2.0, (l - 90) / 5));
            }
        }
    }
    p.leq = 10 * std::log10(energy / p.duration);
    p.sel = 10 * std::log10(energy);
    std::sort(byLevel.begin(), byLevel.end(), [](auto a, auto b) { return a.first > b.first; });
    auto ln = [&](double n) {
        double cum = 0;
        for (const auto &[l, t] : byLevel) {
            cum += t;
            if (cum >= n / 100.0 * p.duration)
                return l;
        }
        return byLevel.back().first;
    };
    p.l10 = ln(10);
    p.l50 = ln(50);
    p.l90 = ln(90);
    if (anyA) {
        p.niosh = 100 * niosh;
        p.osha = 100 * osha;
        if (niosh > 0)
            p.nioshTwa = 85 + 10 * std::log10(*p.niosh / 100);
        if (osha > 0)
            p.oshaTwa = 90 + 16.61 * std::log10(*p.osha / 100);
    }
    return p;
}

// Random groups of random size, interval, gaps, clock steps back, unparsable texts, weightings and
// levels (on the meter's 0.1-dB grid or anywhere, or crowded into a narrow band so that the
// statistical levels need more than one histogram), over all records and over random subsets.
TEST(AcousticStats, AgreesWithAPlainDoublePrecisionLoopOnRandomData)
{
    std::mt19937_64 rng(20261214);
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        RecordStore store;
        const int groups = 1 + int(rng() % 4);
        const int kind = trial % 3;
        for (int gi = 0; gi < groups; ++gi) {
            const int32_t g = store.addGroup();
            const std::size_t n = trial == 38 ? 120000 : 1 + rng() % 3000;
            const int64_t step = 1 + int64_t(rng() % 10);
            int64_t t = 1'700'000'000 + int64_t(rng() % 10'000'000);
            for (std::size_t i = 0; i < n; ++i) {
                const unsigned r = unsigned(rng() % 1000);
                t += r < 5 ? int64_t(rng() % 5000) : r < 8 ? -int64_t(rng() % 100) : step;
                const int64_t days = t / 86400, sec = t % 86400;
                // Civil date of `days` (from days since 1970) for the text.
                const int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
                const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
                const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
                const int64_t dd = doy - (153 * mp + 2) / 5 + 1, mm = mp < 10 ? mp + 3 : mp - 9;
                const int64_t yy = yoe + era * 400 + (mm <= 2);
                char date[16], time[16];
                std::snprintf(date, sizeof date, r % 2 ? "%04lld-%02lld-%02lld" : "%04lld-%lld-%lld",
                              (long long)yy, (long long)mm, (long long)dd);
                std::snprintf(time, sizeof time, "%lld:%02lld:%lld", (long long)(sec / 3600),
                              (long long)(sec / 60 % 60), (long long)(sec % 60));
                if (r >= 990)
                    std::snprintf(time, sizeof time, "--");
                double level = 0;
                if (kind == 0)
                    level = double(300 + rng() % 800) / 10.0;
                else if (kind == 1)
                    level = 20.0 + std::uniform_real_distribution<double>(0, 100)(rng);
                else
                    level = rng() % 100 == 0 ? double(rng() % 140) : 85.0 + double(rng() % 1000) * 1e-9;
                const char *weight = r % 7 == 0 ? "C" : r % 53 == 0 ? "" : "A";
                store.appendToGroup(g, {.meaValue = level, .weight = weight, .date = date, .time = time});
            }
        }
        std::vector<uint32_t> all(std::size_t(store.recordCount()));
        for (std::size_t i = 0; i < all.size(); ++i)
            all[i] = uint32_t(i);
        std::vector<uint32_t> subset;
        for (uint32_t r : all)
            if (rng() % 3 == 0)
                subset.push_back(r);
        if (subset.empty())
            subset.push_back(0);

        // Durations come from the recordings rule (tested against its own oracle in
        // test_analysis); this test checks the figures computed over them.
        const StoreRecordings recordings(store);
        std::vector<double> durations(all.size());
        for (const uint32_t r : all)
            durations[r] = recordings.durationOf(r);
        std::vector<uint32_t> aRows;
        std::copy_if(all.begin(), all.end(), std::back_inserter(aRows),
                     [&](uint32_t r) { return store.weight(r) == "A"; });
        AnalysisOptions hourly;
        hourly.intervalS = 3600;
        const Analysis analysis = analyse(store, recordings, hourly);
        ASSERT_TRUE(analysis.a);
        // Every hour's A-weighted figures against the plain loop over that hour's rows (hours of
        // one recording take the path for equal durations, the others the general one).
        for (const IntervalFigures &hour : analysis.intervals) {
            std::vector<uint32_t> rows;
            for (const uint32_t r : aRows) {
                const int64_t t = recordings.seconds(r);
                if (t != kNoTime && t >= hour.start && t < hour.start + 3600)
                    rows.push_back(r);
            }
            ASSERT_EQ(hour.a.has_value(), !rows.empty());
            if (rows.empty())
                continue;
            const Plain ph = plainStats(store, rows, durations);
            EXPECT_EQ(hour.a->readings, rows.size());
            EXPECT_DOUBLE_EQ(hour.a->durationS, ph.duration);
            expectNear(hour.a->leq, ph.leq, "hour leq");
            EXPECT_EQ(hour.a->lmin, ph.lmin);
            EXPECT_EQ(hour.a->lmax, ph.lmax);
            EXPECT_EQ(hour.a->l10, ph.l10);
            EXPECT_EQ(hour.a->l50, ph.l50);
            EXPECT_EQ(hour.a->l90, ph.l90);
        }
        const Plain pa = plainStats(store, aRows, durations);
        EXPECT_DOUBLE_EQ(analysis.a->durationS, pa.duration);
        expectNear(analysis.a->leq, pa.leq, "A leq");
        expectNear(analysis.a->sel, pa.sel, "A sel");
        EXPECT_EQ(analysis.a->l10, pa.l10);
        EXPECT_EQ(analysis.a->l50, pa.l50);
        EXPECT_EQ(analysis.a->l90, pa.l90);
        expectNear(analysis.nioshDosePct, pa.niosh, "A niosh");

        const std::vector<double> intervals = nominalIntervals(store);
        for (const auto *rows : {&all, &subset}) {
            const Plain p = plainStats(store, *rows, durations);
            EXPECT_EQ(intervals, p.intervals);
            const AcousticStats s = rows == &all ? computeAcousticStats(store, recordings)
                                                 : computeAcousticStats(store, recordings, *rows);
            EXPECT_EQ(s.readings, rows->size());
            EXPECT_DOUBLE_EQ(s.durationS, p.duration);
            expectNear(s.leq, p.leq, "leq");
            expectNear(s.sel, p.sel, "sel");
            EXPECT_EQ(s.lmin, p.lmin);
            EXPECT_EQ(s.lmax, p.lmax);
            EXPECT_EQ(s.l10, p.l10);
            EXPECT_EQ(s.l50, p.l50);
            EXPECT_EQ(s.l90, p.l90);
            expectNear(s.nioshDosePct, p.niosh, "niosh");
            expectNear(s.oshaDosePct, p.osha, "osha");
            expectNear(s.nioshTwa, p.nioshTwa, "niosh twa");
            expectNear(s.oshaTwa, p.oshaTwa, "osha twa");
        }
    }
}

TEST(AcousticStats, LevelsFarOutsideTheMetersRangeNeitherOverflowNorVanish)
{
    const LevelRecord loud[] = {{4000.0, 1.0, 'C'}, {4000.0, 1.0, 'C'}};
    const AcousticStats a = computeAcousticStats(loud);
    EXPECT_NEAR(*a.leq, 4000.0, 1e-9);
    EXPECT_NEAR(*a.sel, 4000.0 + 10 * std::log10(2.0), 1e-9);
    const LevelRecord quiet[] = {{-4000.0, 3.0, 'C'}};
    const AcousticStats b = computeAcousticStats(quiet);
    EXPECT_NEAR(*b.leq, -4000.0, 1e-9);
}

} // namespace
