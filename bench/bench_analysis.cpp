// The analysis of kelvara-cli stats --interval 1h (recordings and their intervals, per-weighting
// figures with L10/L50/L90, dose, LEX,8h, day/evening/night levels, events above 85 dB and the
// hourly table) over 5,000,000 readings, against a bare std::sort of the same levels measured in
// the same run. Aim: no slower than the sort (LN are counted from a 0.1-dB histogram, so the
// analysis sorts nothing).
//
// The readings: five files of a million each, recordings of a few hours at 1 s or 2 s with pauses
// between them (now and then one at 60 s), one recording in seven C-weighted, levels a random
// walk on the meter's 0.1-dB grid between 30 and 120 dB, so that events are runs of readings as
// in a real measurement. The store is filled before any clock starts; the files' reading is not
// part of either figure.
//
// The baseline sorts a copy of the levels in a buffer allocated with the store's column allocator
// and touched before the clock starts, refilled before every run so that each sort sees the same
// order. The analysis allocates its own working memory inside the clock, with the same allocator.
// Best of 5 runs each, the two taking turns, wall and CPU time. Not a test: it prints figures
// and always succeeds.
#include "BenchCommon.h"
#include "core/Analysis.h"
#include "core/RecordStore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kFiles = 5;
constexpr int kPerFile = 1'000'000;

void civil(int64_t t, char *date, std::size_t dateSize, char *time, std::size_t timeSize)
{
    const int64_t days = t / 86400, sec = t % 86400;
    const int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = yoe + era * 400 + (m <= 2);
    std::snprintf(date, dateSize, "%04lld-%02lld-%02lld", (long long)y, (long long)m, (long long)d);
    std::snprintf(time, timeSize, "%02lld:%02lld:%02lld", (long long)(sec / 3600), (long long)(sec / 60 % 60),
                  (long long)(sec % 60));
}

void fillStore(RecordStore &store)
{
    std::mt19937 rng(21);
    std::normal_distribution<double> walk(0.0, 1.2);
    store.reserve(std::size_t(kFiles) * kPerFile);
    int64_t t = 1'797'000'000;
    double level = 60.0;
    for (int f = 0; f < kFiles; ++f) {
        const int32_t group = store.addGroup();
        int left = 0;
        int64_t step = 1;
        const char *weight = "A";
        for (int i = 0; i < kPerFile; ++i) {
            if (left == 0) {
                // A new recording: after a pause, at its own interval and weighting.
                left = 3600 + int(rng() % 20000);
                step = rng() % 10 == 0 ? 60 : rng() % 3 == 0 ? 2 : 1;
                weight = rng() % 7 == 0 ? "C" : "A";
                t += 600 + rng() % 7200;
            }
            --left;
            t += step;
            level = std::clamp(level + walk(rng), 30.0, 120.0);
            char date[48], time[48];
            civil(t, date, sizeof date, time, sizeof time);
            store.appendToGroup(
                group,
                {.meaValue = std::round(level * 10.0) / 10.0, .weight = weight, .date = date, .time = time});
        }
    }
}

} // namespace

int main()
{
    RecordStore store;
    fillStore(store);
    const auto values = store.values();
    std::printf("analysis benchmark: %d readings in %d files\n", store.recordCount(), store.groupCount());

    std::vector<double, ColumnAllocator<double>> sorted(values.size());
    std::memcpy(sorted.data(), values.data(), values.size() * sizeof(double));

    AnalysisOptions options;
    options.intervalS = 3600;
    options.threshold = 85.0;
    Analysis analysis;
    Timing sortTime{1e300, 1e300}, analysisTime{1e300, 1e300}, recordingsTime;
    // The two alternate, so that on a shared machine both see the same moments' load.
    for (int run = 0; run < 5; ++run) {
        std::memcpy(sorted.data(), values.data(), values.size() * sizeof(double));
        const Stopwatch sortWatch;
        std::sort(sorted.begin(), sorted.end());
        benchmark::DoNotOptimize(sorted.data());
        const Timing sorting = Timing::of(sortWatch);
        if (sorting.wallMs < sortTime.wallMs)
            sortTime = sorting;

        const Stopwatch watch;
        const StoreRecordings recordings(store);
        const Timing found = Timing::of(watch);
        analysis = analyse(store, recordings, options);
        benchmark::DoNotOptimize(&analysis);
        const Timing all = Timing::of(watch);
        if (all.wallMs < analysisTime.wallMs) {
            analysisTime = all;
            recordingsTime = found;
        }
    }

    printTimingRatio("stats --interval 1h + events", analysisTime, "std::sort of the levels", sortTime,
                     "aim <= 1");
    std::printf("  of which the recordings of every file   %9.1f ms (cpu %9.1f)\n", recordingsTime.wallMs,
                recordingsTime.cpuMs);
    std::printf("check: %zu readings, %zu A, %zu C, LAeq %.2f, LA10 %.1f, LA50 %.1f, LA90 %.1f, LCeq %.2f, "
                "LEX,8h %.2f, Lden %.2f, %zu events (%.0f s), %zu hours, sorted median %.1f\n",
                analysis.readings, analysis.a ? analysis.a->readings : 0,
                analysis.c ? analysis.c->readings : 0, analysis.a ? *analysis.a->leq : 0.0,
                analysis.a ? *analysis.a->l10 : 0.0, analysis.a ? *analysis.a->l50 : 0.0,
                analysis.a ? *analysis.a->l90 : 0.0, analysis.c ? *analysis.c->leq : 0.0,
                analysis.lex8h.value_or(0), analysis.lden.value_or(0), analysis.events.size(),
                analysis.timeAboveS, analysis.intervals.size(), sorted[sorted.size() / 2]);
    return 0;
}
