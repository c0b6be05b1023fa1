// Figures with a calibration offset and exclusions (stats --offset 0.3 --exclude ... --exclude
// ...) over 1,000,000 readings of one day at 1 s, against the plain analysis of the same store
// measured in the same run (stats without them: recordings and analyse()).
//
// With an offset and k exclusions the work is, by construction, the analysis as measured (on a
// copy of the readings with the offset added), the analysis with every exclusion (on a copy
// without the excluded readings) and one level-only analysis per exclusion for how much it
// changes Leq: about 2 + k analyses and 2 + k copies. The aim states that bound (k = 2: at most
// 4 analyses' time plus the copies, so at most about 5 times the plain analysis).
//
// The store is filled before any clock starts. Best of 5 runs each, wall and CPU time. Not a
// test: it prints figures and always succeeds.
#include "BenchCommon.h"
#include "core/MeasurementAdjustments.h"
#include "core/RecordStore.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

constexpr int kReadings = 1'000'000;

void fillStore(RecordStore &store)
{
    std::mt19937 rng(35);
    std::normal_distribution<double> walk(0.0, 1.2);
    store.reserve(kReadings);
    const int32_t group = store.addGroup();
    double level = 70.0;
    for (int i = 0; i < kReadings; ++i) {
        // 2026-12-14 from 00:00:00 on, then the next days: 1,000,000 s is 11.6 days.
        const int day = 14 + i / 86400, sec = i % 86400;
        char date[16], time[16];
        std::snprintf(date, sizeof date, "2026-12-%02d", day);
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", sec / 3600, sec / 60 % 60, sec % 60);
        level = std::min(120.0, std::max(30.0, level + walk(rng)));
        store.appendToGroup(
            group, {.meaValue = std::round(level * 10) / 10, .weight = "A", .date = date, .time = time});
    }
}

} // namespace

int main()
{
    RecordStore store;
    fillStore(store);
    std::printf("signing benchmark: %d readings\n", store.recordCount());

    AnalysisOptions options;
    options.intervalS = 3600;
    Analysis plain;
    const Timing plainTime = bestOf(5, [&] {
        const Stopwatch watch;
        plain = analyse(store, StoreRecordings(store), options);
        benchmark::DoNotOptimize(&plain);
        return Timing::of(watch);
    });

    Adjustments adjustments;
    adjustments.offsetTenths = 3;
    std::string error;
    for (const char *range : {"2026-12-15 10:00:00/2026-12-15 10:10:00/knock",
                              "2026-12-20 08:00:00/2026-12-20 12:00:00/road works"})
        adjustments.markers.push_back(*exclusionFromText(range, error));
    AdjustedAnalysis adjusted;
    const Timing adjustedTime = bestOf(5, [&] {
        const Stopwatch watch;
        adjusted = analyseAdjusted(store, adjustments, options);
        benchmark::DoNotOptimize(&adjusted);
        return Timing::of(watch);
    });

    printTimingRatio("offset + 2 exclusions (stats --json)", adjustedTime, "plain stats analysis", plainTime,
                     "aim <= 5: 2 + k analyses and copies");
    std::printf("check: LAeq %.2f as measured %.2f with exclusions (plain %.2f), %zu readings excluded, "
                "changes %.2f and %.2f dB\n",
                *adjusted.asMeasured.a->leq, *adjusted.withExclusions.a->leq, *plain.a->leq,
                adjusted.excludedReadings, adjusted.exclusions[0].laeqChangeDb.value_or(0),
                adjusted.exclusions[1].laeqChangeDb.value_or(0));
    return 0;
}
