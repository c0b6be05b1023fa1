// Memory of the unattended recorder over simulated weeks: readings at 1 Hz go through a
// DayRecorder (gaps, day ends, summaries, the journal) for many days in simulated time, and the
// process's resident memory is read at the end of each day. The recorder must not grow with the
// days it has recorded (aim: under 1 MiB per day). The baseline is the same loop that makes the
// same readings and writes the same lines without the recorder, in a fresh process of its own.
//
// The storage under both keeps no file contents (it counts bytes), so the figures are the
// recorder's own memory, not a file system's; the real folder's cost per reading is the
// journal benchmark's.
#include "BenchCommon.h"

#include "core/DayRecorder.h"
#include "core/MeasurementFile.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kDays = 21;
constexpr int64_t kDayMs = 86400000;

// Counts what is written; summaries are kept (one small file a day, as on the disk).
class CountingStorage : public RecorderStorage
{
public:
    uint64_t bytes = 0;
    std::map<std::string, std::string> summaries;

    std::vector<std::string> list() override
    {
        std::vector<std::string> names;
        for (const auto &[name, text] : summaries)
            names.push_back(name);
        return names;
    }
    Outcome<RecorderIoStatus> read(const std::string &name, std::string &out) override
    {
        const auto it = summaries.find(name);
        if (it == summaries.end())
            return Outcome<RecorderIoStatus>::failure(RecorderIoStatus::NotFound, "no such file");
        out = it->second;
        return {};
    }
    Outcome<RecorderIoStatus> append(const std::string &, std::string_view text) override
    {
        bytes += text.size();
        return {};
    }
    Outcome<RecorderIoStatus> replace(const std::string &name, std::string_view text) override
    {
        bytes += text.size();
        summaries[name] = std::string(text);
        return {};
    }
    std::optional<Space> space() override { return Space{uint64_t(1) << 40, uint64_t(2) << 40}; }
    Outcome<RecorderIoStatus> journalAppend(const RecorderReading &) override
    {
        bytes += 28;
        return {};
    }
    void journalRestart() override {}
    std::vector<RecorderReading> journalLeftovers() override { return {}; }
    void journalLeftoversDone() override {}
};

// One simulated day of readings; every hour the meter is unplugged for 5 minutes.
template <class Take> void simulateDay(int day, int64_t base, Take take)
{
    for (int64_t s = 0; s < 86400; ++s) {
        const int64_t t = base + day * kDayMs + s * 1000;
        const bool plugged = s % 3600 >= 300;
        take(t, s + int64_t(day) * 86400, plugged, int32_t(500 + s % 400));
    }
}

int runMemory(bool withRecorder)
{
    const int64_t base = 1780000000000; // 2026-05-28
    CountingStorage storage;
    DayRecorderOptions options;
    options.meterName = "bench";
    options.figuresIntervalMs = 0; // the figures read the day's file, which this storage does not keep
    options.localOffset = [](int64_t) { return 3600; };
    DayRecorder recorder(storage, options);
    if (withRecorder && !recorder.start(base, 0))
        return 1;
    std::string line;
    bool wasPlugged = true;
    Stopwatch watch;
    std::vector<long> rss;
    for (int day = 0; day < kDays; ++day) {
        simulateDay(day, base, [&](int64_t t, int64_t mono, bool plugged, int32_t tenths) {
            const int64_t monoMs = mono * 1000;
            if (!withRecorder) {
                // The baseline: the reading's line made and counted as written.
                if (plugged) {
                    line.clear();
                    appendMeasurementLine(line, "2026-05-28", "12:00:00", tenths / 10.0, "A");
                    storage.bytes += line.size() + 2;
                }
                return;
            }
            if (plugged != wasPlugged)
                recorder.meterState(plugged ? RecorderMeterState::Present : RecorderMeterState::Unplugged, t,
                                    monoMs);
            wasPlugged = plugged;
            if (plugged)
                recorder.reading({t, tenths, 'A'}, monoMs);
            recorder.tick(t, monoMs);
        });
        rss.push_back(procStatusKb("VmRSS:"));
    }
    if (withRecorder && !recorder.stop(base + kDays * kDayMs, int64_t(kDays) * kDayMs))
        return 1;
    const double wall = watch.wallMs(), cpu = watch.cpuMs();
    // Growth per day after the first two (the allocator's and the first day's warm-up).
    const double perDayKiB = double(rss.back() - rss[1]) / double(kDays - 2);
    std::printf("%-22s %d simulated days at 1 Hz: RSS %ld KiB after day 2, %ld KiB after day %d: "
                "%+.1f KiB per day; %.0f ms (cpu %.0f ms) per day; %.1f MB written\n",
                withRecorder ? "recorder" : "baseline (no recorder)", kDays, rss[1], rss.back(), kDays,
                perDayKiB, wall / kDays, cpu / kDays, double(storage.bytes) / 1e6);
    if (withRecorder)
        std::printf("%-22s %s\n", "",
                    perDayKiB < 1024.0 ? "aim met: under 1 MiB per day" : "AIM MISSED: 1 MiB per day");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "baseline") == 0)
        return runMemory(false);
    if (argc > 1 && std::strcmp(argv[1], "recorder") == 0)
        return runMemory(true);
    // Each in a fresh process, so that neither measures the other's memory.
    const int a = runSelf(argv[0], "baseline");
    const int b = runSelf(argv[0], "recorder");
    return a == 0 && b == 0 ? 0 : 1;
}
