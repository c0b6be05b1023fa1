// Offset and exclusions applied before the analysis: with neither the figures are today's bit
// for bit; with them they equal the analysis of a file that never held the excluded lines,
// levels shifted by the offset.
#include "core/MeasurementAdjustments.h"
#include "core/MeasurementFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void expectSameFigures(const std::optional<LevelFigures> &x, const std::optional<LevelFigures> &y)
{
    ASSERT_EQ(bool(x), bool(y));
    if (!x)
        return;
    EXPECT_EQ(x->readings, y->readings);
    EXPECT_EQ(x->durationS, y->durationS);
    EXPECT_EQ(x->leq, y->leq);
    EXPECT_EQ(x->lmin, y->lmin);
    EXPECT_EQ(x->lmax, y->lmax);
    EXPECT_EQ(x->l10, y->l10);
    EXPECT_EQ(x->l50, y->l50);
    EXPECT_EQ(x->l90, y->l90);
    EXPECT_EQ(x->sel, y->sel);
}

// Every figure, compared exactly (EXPECT_EQ on doubles: not one bit may differ).
void expectSameAnalysis(const Analysis &x, const Analysis &y)
{
    EXPECT_EQ(x.readings, y.readings);
    EXPECT_EQ(x.durationS, y.durationS);
    expectSameFigures(x.a, y.a);
    expectSameFigures(x.c, y.c);
    EXPECT_EQ(x.otherWeighted, y.otherWeighted);
    EXPECT_EQ(x.nioshDosePct, y.nioshDosePct);
    EXPECT_EQ(x.nioshTwa, y.nioshTwa);
    EXPECT_EQ(x.oshaDosePct, y.oshaDosePct);
    EXPECT_EQ(x.oshaTwa, y.oshaTwa);
    EXPECT_EQ(x.lex8h, y.lex8h);
    EXPECT_EQ(x.lday, y.lday);
    EXPECT_EQ(x.levening, y.levening);
    EXPECT_EQ(x.lnight, y.lnight);
    EXPECT_EQ(x.lden, y.lden);
    EXPECT_EQ(x.timeAboveS, y.timeAboveS);
    ASSERT_EQ(x.events.size(), y.events.size());
    for (std::size_t i = 0; i < x.events.size(); ++i) {
        EXPECT_EQ(x.events[i].start, y.events[i].start);
        EXPECT_EQ(x.events[i].readings, y.events[i].readings);
        EXPECT_EQ(x.events[i].durationS, y.events[i].durationS);
        EXPECT_EQ(x.events[i].leq, y.events[i].leq);
        EXPECT_EQ(x.events[i].lmax, y.events[i].lmax);
    }
    ASSERT_EQ(x.intervals.size(), y.intervals.size());
    for (std::size_t i = 0; i < x.intervals.size(); ++i) {
        EXPECT_EQ(x.intervals[i].start, y.intervals[i].start);
        EXPECT_EQ(x.intervals[i].durationS, y.intervals[i].durationS);
        expectSameFigures(x.intervals[i].a, y.intervals[i].a);
        expectSameFigures(x.intervals[i].c, y.intervals[i].c);
    }
}

struct Line
{
    std::string date, time;
    double level;
    const char *weight;
};

// A morning at one reading a second, A-weighted, with a knock on the microphone at 10:00:20
// (three readings at 110 dB), a C-weighted stretch just under the event threshold, a second
// file, and a line whose time does not parse.
std::vector<std::vector<Line>> morning()
{
    std::vector<Line> first, second;
    for (int s = 0; s < 60; ++s) {
        char t[16];
        std::snprintf(t, sizeof t, "10:00:%02d", s);
        const double level = s >= 20 && s < 23 ? 110.0 : 60.0 + (s % 7) * 0.5;
        first.push_back({"2026-12-14", t, level, "A"});
    }
    for (int m = 1; m < 40; ++m) {
        char t[16];
        std::snprintf(t, sizeof t, "10:%02d:00", m);
        first.push_back({"2026-12-14", t, m >= 10 && m < 14 ? 84.8 : 70.0, m < 20 ? "C" : "A"});
    }
    first.push_back({"2026-12-14", "99:99:99", 65.0, "A"});
    for (int s = 0; s < 30; s += 2) {
        char t[16];
        std::snprintf(t, sizeof t, "12:00:%02d", s);
        second.push_back({"2026-12-14", t, 55.0 + s * 0.1, "A"});
    }
    return {first, second};
}

// The store of those lines, offset added, lines for which drop() holds left out: the oracle
// works on the lines' text, not on the code under test.
template <class Drop>
RecordStore storeOf(const std::vector<std::vector<Line>> &groups, double offset, Drop drop)
{
    RecordStore store;
    for (const auto &lines : groups) {
        const int32_t g = store.addGroup();
        for (const Line &l : lines)
            if (!drop(l))
                store.appendToGroup(
                    g, {.meaValue = l.level + offset, .weight = l.weight, .date = l.date, .time = l.time});
    }
    return store;
}

Marker exclusion(const char *from, const char *to)
{
    std::string error;
    const auto m = exclusionFromText(std::string(from) + "/" + to + "/test", error);
    EXPECT_TRUE(m) << error;
    return *m;
}

} // namespace

TEST(Adjustments, NoOffsetNoExclusionIsTodaysAnalysis)
{
    AnalysisOptions options;
    options.intervalS = 60;
    for (const char *file : {"live_session.kvd", "imported_session.kvd"}) {
        SCOPED_TRACE(file);
        RecordStore store;
        ASSERT_TRUE(readMeasurementFile(std::string(KELVARA_FIXTURES) + "/kvd/" + file, store));
        const AdjustedAnalysis adjusted = analyseAdjusted(store, {}, options);
        expectSameAnalysis(adjusted.asMeasured, analyse(store, StoreRecordings(store), options));
        expectSameAnalysis(adjusted.withExclusions, adjusted.asMeasured);
        EXPECT_TRUE(adjusted.exclusions.empty());
    }
    const RecordStore store = storeOf(morning(), 0.0, [](const Line &) { return false; });
    expectSameAnalysis(analyseAdjusted(store, {}, options).asMeasured,
                       analyse(store, StoreRecordings(store), options));
}

TEST(Adjustments, ExclusionsEqualTheFileWithoutThoseLines)
{
    struct Case
    {
        const char *name;
        int offsetTenths;
        std::vector<std::pair<std::string, std::string>> ranges; // [from, to) as "HH:MM:SS" of 2026-12-14
    };
    const Case cases[] = {
        {"the knock", 0, {{"10:00:20", "10:00:23"}}},
        {"the knock, offset +0.3 (the C stretch becomes an event)", 3, {{"10:00:20", "10:00:23"}}},
        {"offset -1.2, no exclusion", -12, {}},
        {"half a recording: its end becomes a break", 0, {{"10:00:30", "10:05:00"}}},
        {"two ranges, one across both files, one holding nothing",
         0,
         {{"10:00:20", "10:00:23"}, {"10:30:00", "12:00:10"}, {"23:00:00", "23:30:00"}}},
    };
    AnalysisOptions options;
    options.intervalS = 300;
    const auto lines = morning();
    const RecordStore source = storeOf(lines, 0.0, [](const Line &) { return false; });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Adjustments adj;
        adj.offsetTenths = c.offsetTenths;
        for (const auto &[from, to] : c.ranges)
            adj.markers.push_back(exclusion(("2026-12-14 " + from).c_str(), ("2026-12-14 " + to).c_str()));
        // A marker that does not exclude changes nothing.
        adj.markers.push_back({"welding", "", *localDateTimeFromText("2026-12-14 10:00:00"),
                               *localDateTimeFromText("2026-12-14 11:00:00"), false});
        const double offset = c.offsetTenths / 10.0;
        auto excluded = [&](const Line &l) {
            for (const auto &[from, to] : c.ranges)
                if (l.time.size() == 8 && l.time[0] != '9' && l.time >= from && l.time < to)
                    return true;
            return false;
        };
        const RecordStore without = storeOf(lines, offset, excluded);
        const RecordStore shifted = storeOf(lines, offset, [](const Line &) { return false; });
        const AdjustedAnalysis a = analyseAdjusted(source, adj, options);
        expectSameAnalysis(a.withExclusions, analyse(without, StoreRecordings(without), options));
        expectSameAnalysis(a.asMeasured, analyse(shifted, StoreRecordings(shifted), options));
        EXPECT_EQ(a.excludedReadings, std::size_t(source.recordCount() - without.recordCount()));
        ASSERT_EQ(a.exclusions.size(), c.ranges.size());
        // Each exclusion's own effect: the LAeq without only its lines, less the LAeq as measured.
        for (std::size_t i = 0; i < c.ranges.size(); ++i) {
            const auto &range = c.ranges[i];
            const auto &from = range.first; // a lambda may not capture a structured binding (C++20)
            const auto &to = range.second;
            const RecordStore alone = storeOf(lines, offset, [&](const Line &l) {
                return l.time.size() == 8 && l.time[0] != '9' && l.time >= from && l.time < to;
            });
            EXPECT_EQ(a.exclusions[i].readings, std::size_t(source.recordCount() - alone.recordCount()));
            const Analysis ref = analyse(alone, StoreRecordings(alone), options);
            EXPECT_EQ(a.exclusions[i].laeqChangeDb, *ref.a->leq - *a.asMeasured.a->leq);
        }
    }
    // The knock dominates the morning's LAeq: leaving it out lowers it by many decibels, and the
    // line whose time does not parse stays in every figure.
    Adjustments knock;
    knock.markers.push_back(exclusion("2026-12-14 10:00:20", "2026-12-14 10:00:23"));
    const AdjustedAnalysis k = analyseAdjusted(source, knock, options);
    EXPECT_LT(*k.exclusions[0].laeqChangeDb, -10.0);
    EXPECT_EQ(k.withExclusions.readings, std::size_t(source.recordCount()) - 3);
    // With +0.3 dB the C stretch at 84.8 reaches the 85 dB threshold: events follow the offset.
    Adjustments up;
    up.offsetTenths = 3;
    EXPECT_EQ(analyseAdjusted(source, {}, options).asMeasured.events.size(), 1u); // the knock
    EXPECT_EQ(analyseAdjusted(source, up, options).asMeasured.events.size(), 2u);
}

TEST(Adjustments, ExclusionText)
{
    std::string error;
    const auto m = exclusionFromText("2026-12-14 10:00:20/2026-12-14 10:00:23/door slam / cough", error);
    ASSERT_TRUE(m);
    EXPECT_EQ(localDateTimeText(m->start), "2026-12-14 10:00:20");
    EXPECT_EQ(localDateTimeText(m->end), "2026-12-14 10:00:23");
    EXPECT_EQ(m->reason, "door slam / cough");
    EXPECT_TRUE(m->exclude);
    EXPECT_TRUE(exclusionFromText("2026-12-14 10:00:20/2026-12-14 10:00:23", error));
    for (const char *bad :
         {"2026-12-14 10:00:20", "2026-12-14 10:00:23/2026-12-14 10:00:20",
          "2026-12-14 10:00:20/2026-12-14 10:00:20", "2026-12-14T10:00:20/2026-12-14 10:00:23",
          "2026-02-30 10:00:20/2026-03-01 10:00:23", "2026-12-14 10:0:20/2026-12-14 10:00:23"}) {
        error.clear();
        EXPECT_FALSE(exclusionFromText(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}
