// Cost of the crash journal on the path of a live reading: every reading is appended to the
// record store (the baseline: what a reading costs without a journal) and, journalled, also
// written to the journal file at once (one write() per reading; the sync to the disk runs on
// the journal's own thread every 10 s). Both loops run in the same process over the same
// readings with one append per iteration, as the live window does once a poll reply arrives.
// CPU time is the whole process's (the sync thread included).
#include "core/RecordStore.h"
#include "core/RecordingJournal.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

namespace {

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Figures
{
    double wallUs = 0; // per reading
    double cpuUs = 0;
};

template <class Body> Figures measure(int readings, Body body)
{
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = cpuSeconds();
    for (int i = 0; i < readings; ++i)
        body(i);
    const double cpu = cpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    return {wall * 1e6 / readings, cpu * 1e6 / readings};
}

} // namespace

int main()
{
    constexpr int kReadings = 200000;
    const std::string folder = (std::filesystem::temp_directory_path() / "kelvara-bench-journal").string();
    std::filesystem::remove_all(folder);

    // Texts as the live window stamps them; the time changes every reading.
    char time[16];
    auto reading = [&](int i) {
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", (i / 3600) % 24, (i / 60) % 60, i % 60);
        return RecordReading{40.0 + (i % 700) / 10.0, true, "2026-12-14", time};
    };

    // Warm-up of the allocator and the page cache, then the two loops twice, alternating, so
    // that neither profits from running second.
    Figures bare[2], journalled[2];
    for (int round = 0; round < 2; ++round) {
        {
            RecordStore store;
            store.reserve(kReadings);
            bare[round] = measure(kReadings, [&](int i) { store.append(reading(i)); });
        }
        {
            RecordStore store;
            store.reserve(kReadings);
            RecordingJournal journal;
            if (journal.Begin(folder, JournalKind::Live) != JournalStatus::Ok) {
                std::fprintf(stderr, "bench_journal: cannot create a journal in %s\n", folder.c_str());
                return 1;
            }
            journalled[round] = measure(kReadings, [&](int i) {
                const RecordReading r = reading(i);
                store.append(r);
                journal.AppendReading(r.date, r.time, r.meaValue, r.weightA);
            });
            journal.Remove();
        }
    }
    const Figures &b = bare[1], &j = journalled[1];
    std::printf("live reading, %d readings, one append per iteration:\n", kReadings);
    std::printf("  store append (baseline):     %7.3f us wall  %7.3f us CPU per reading\n", b.wallUs,
                b.cpuUs);
    std::printf("  store append + journal:      %7.3f us wall  %7.3f us CPU per reading\n", j.wallUs,
                j.cpuUs);
    std::printf("  journal cost per reading:    %7.3f us wall  %7.3f us CPU (ratio %.2f wall)\n",
                j.wallUs - b.wallUs, j.cpuUs - b.cpuUs, j.wallUs / b.wallUs);
    std::printf("  at one reading a second the journal takes %.4f%% of the time between readings\n",
                (j.wallUs - b.wallUs) / 1e6 * 100.0);
    std::filesystem::remove_all(folder);
    return 0;
}
