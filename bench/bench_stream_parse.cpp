// Parse speed of the meter's stored-data stream, in MB/s, next to a bare loop that only
// reads and sums every byte of the same buffer. The stream is 4 MB of recordings as the
// meter logs them (a header, then pairs of readings a second apart), parsed in 64 KB
// batches into a reading buffer that is emptied after each batch, as the import window
// does between progress updates. Aim: at least 100 MB/s.
#include "BenchCommon.h"
#include "core/StoredDataParser.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr std::size_t StreamBytes = 4u << 20;
constexpr std::size_t BatchBytes = 64u << 10;
constexpr int Rounds = 9; // best of, to see through the noise of a shared machine

std::vector<uint8_t> buildStream()
{
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 40.0);
    std::vector<StoredRecording> recs;
    std::size_t bytes = 0;
    int day = 1;
    while (bytes < StreamBytes) {
        StoredRecording r;
        r.year = 2024, r.month = 1 + (day / 28) % 12, r.day = 1 + day % 28;
        r.hour = 8, r.minute = 0, r.second = 0;
        r.interval = 1;
        r.modeByte = (day % 3 == 0) ? 0x10 : 0x00;
        const std::size_t pairs = std::min<std::size_t>(20000, (StreamBytes - bytes) / 3);
        double level = 650;
        for (std::size_t i = 0; i < pairs * 2; ++i) {
            level = std::clamp(level + noise(rng) * 0.1, 300.0, 1300.0);
            r.levels.push_back(static_cast<unsigned>(level));
        }
        bytes += 9 + pairs * 3;
        recs.push_back(std::move(r));
        ++day;
    }
    std::vector<uint8_t> stream;
    if (encodeStoredLog(recs, stream) != StoredLogStatus::Ok)
        std::fprintf(stderr, "could not build the stream\n");
    return stream;
}

// Best of Rounds by CPU time: on a machine shared with other builds the wall clock mostly
// measures the waits for a core, and a 2 ms baseline fits between them where a 30 ms parse
// cannot, which would skew the ratio. Wall time is printed beside it all the same.
template <typename F> Timing bestRun(F &&run)
{
    Timing best{1e300, 1e300};
    for (int i = 0; i < Rounds; ++i) {
        Stopwatch watch;
        run();
        const Timing t = Timing::of(watch);
        if (t.cpuMs < best.cpuMs)
            best = t;
    }
    return best;
}

} // namespace

int main()
{
    const std::vector<uint8_t> stream = buildStream();
    const double mb = static_cast<double>(stream.size()) / 1e6;

    unsigned long long sum = 0;
    const Timing base = bestRun([&] {
        unsigned long long s = 0;
        for (uint8_t b : stream)
            s += b;
        benchmark::DoNotOptimize(s);
        sum = s;
    });

    uint64_t readings = 0;
    StoredDataStatus status{};
    std::vector<StoredReading> out;
    out.reserve(BatchBytes); // enough for a batch: at most two readings per three bytes
    const Timing parse = bestRun([&] {
        StoredDataParser parser;
        for (std::size_t pos = 0; pos < stream.size(); pos += BatchBytes) {
            out.clear();
            parser.feed(stream.data() + pos, std::min(BatchBytes, stream.size() - pos), out);
            benchmark::DoNotOptimize(out.data());
        }
        status = parser.finish();
        readings = parser.readingCount();
    });

    std::printf("stored-data stream: %.2f MB, %llu readings, ended %s (byte sum %llu)\n", mb,
                static_cast<unsigned long long>(readings),
                status == StoredDataStatus::EndMarker ? "by end marker" : "otherwise", sum);
    std::printf("%-28s %10s %12s %12s\n", "", "MB/s (cpu)", "CPU ms", "wall ms");
    std::printf("%-28s %10.0f %12.2f %12.2f\n", "baseline: read and sum", mb / (base.cpuMs / 1e3), base.cpuMs,
                base.wallMs);
    std::printf("%-28s %10.0f %12.2f %12.2f\n", "parse (64 KB batches)", mb / (parse.cpuMs / 1e3),
                parse.cpuMs, parse.wallMs);
    printTimingRatio("parse 64 KB batches", parse, "read and sum every byte", base, "aim: at least 100 MB/s");
    std::printf("%.1f M readings/s (cpu), %.0f MB/s wall\n",
                static_cast<double>(readings) / (parse.cpuMs / 1e3) / 1e6, mb / (parse.wallMs / 1e3));
    return 0;
}
