// Acoustic statistics over 1,000,000 records (the recordings of every group and their intervals,
// then the pooled Leq, Lmin, Lmax, L10/L50/L90, SEL and both doses, as the data view's statistics
// panel computes them) against a bare std::sort of the same levels, measured in the same run.
// kelvara-cli stats and its per-weighting analysis: bench_analysis.
//
// The baseline sorts a copy of the levels in a buffer that was allocated and touched before the
// clock starts (the statistics allocate nothing in proportion to the records either), refilled
// from the store before every run so that each sort sees the same unsorted order. The statistics
// allocate their working memory inside the clock. Best of 7 runs, wall and CPU time. Not a test:
// it prints figures and always succeeds.
#include "BenchCommon.h"
#include "core/AcousticStats.h"
#include "core/RecordStore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

namespace {

constexpr int kRecords = 1'000'000;

// The best of `runs` runs of work, each after an untimed setup.
template <typename Setup, typename Work> Timing bestAfterSetup(int runs, Setup &&setup, Work &&work)
{
    return bestOf(runs, [&] {
        setup();
        const Stopwatch watch;
        work();
        return Timing::of(watch);
    });
}

// A week and a half of readings in three files: 1 s, 2 s and 1 s apart, with pauses between
// recordings, levels on the meter's 0.1-dB grid between 35 and 105 dB, one reading in seven
// C-weighted.
void fillStore(RecordStore &store)
{
    std::mt19937 rng(13);
    store.reserve(kRecords);
    const int sizes[3] = {400'000, 250'000, 350'000};
    const int steps[3] = {1, 2, 1};
    int64_t t = 1'797'000'000;
    int n = 0;
    for (int g = 0; g < 3; ++g) {
        const int32_t group = store.addGroup();
        for (int i = 0; i < sizes[g]; ++i, ++n) {
            t += rng() % 20000 == 0 ? 3600 : steps[g];
            const int64_t days = t / 86400, sec = t % 86400;
            const int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
            const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
            const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
            const int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
            const int64_t y = yoe + era * 400 + (m <= 2);
            char date[48], time[48];
            std::snprintf(date, sizeof date, "%04lld-%02lld-%02lld", (long long)y, (long long)m,
                          (long long)d);
            std::snprintf(time, sizeof time, "%02lld:%02lld:%02lld", (long long)(sec / 3600),
                          (long long)(sec / 60 % 60), (long long)(sec % 60));
            const double level = double(350 + rng() % 701) / 10.0;
            store.appendToGroup(group,
                                {.meaValue = level, .weight = n % 7 ? "A" : "C", .date = date, .time = time});
        }
    }
}

} // namespace

int main()
{
    RecordStore store;
    fillStore(store);
    const auto values = store.values();
    std::printf("acoustic statistics benchmark, %d records in %d groups\n", store.recordCount(),
                store.groupCount());

    std::vector<double, ColumnAllocator<double>> sorted(values.size());
    const Timing sortTime = bestAfterSetup(
        7, [&] { std::memcpy(sorted.data(), values.data(), values.size() * sizeof(double)); },
        [&] {
            std::sort(sorted.begin(), sorted.end());
            benchmark::DoNotOptimize(sorted.data());
        });

    AcousticStats stats;
    const Timing statsTime = bestAfterSetup(
        7, [] {},
        [&] {
            const StoreRecordings recordings(store);
            stats = computeAcousticStats(store, recordings);
            benchmark::DoNotOptimize(&stats);
        });
    std::size_t recordingCount = 0;
    const Timing intervalTime = bestAfterSetup(
        7, [] {},
        [&] {
            const StoreRecordings recordings(store);
            recordingCount = recordings.intervals().size();
            benchmark::DoNotOptimize(&recordingCount);
        });

    std::printf("%-48s %8.2f ms wall %8.2f ms cpu\n", "std::sort of the 1,000,000 levels (baseline)",
                sortTime.wallMs, sortTime.cpuMs);
    std::printf("%-48s %8.2f ms wall %8.2f ms cpu\n", "recordings + all figures", statsTime.wallMs,
                statsTime.cpuMs);
    std::printf("%-48s %8.2f ms wall %8.2f ms cpu\n", "  of which the recordings", intervalTime.wallMs,
                intervalTime.cpuMs);
    std::printf("%-48s %8.2f wall %8.2f cpu  (aim <= 1.5)\n", "ratio statistics / sort",
                statsTime.wallMs / sortTime.wallMs, statsTime.cpuMs / sortTime.cpuMs);
    std::printf("check: %zu recordings, Leq %.2f, L10 %.1f, L50 %.1f, L90 %.1f, sorted median %.1f\n",
                recordingCount, *stats.leq, *stats.l10, *stats.l50, *stats.l90, sorted[sorted.size() / 2]);
    return 0;
}
