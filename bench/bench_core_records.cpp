// Record store and measurement files with 1,000,000 records, each figure printed beside a bare
// baseline measured in the same run:
//   append     RecordStore::append            vs push_back of a plain struct into a vector
//   save       writeMeasurementFile           vs the same lines in 64 KiB chunks, then a rename
//   open       readMeasurementFile            vs reading the file and splitting 4 fields per line
// plus the memory a million records cost in the store (peak RSS growth while filling it).
// Wall and CPU time are printed side by side, best of three runs each.
#include "BenchCommon.h"
#include "core/MeasurementFile.h"
#include "core/NumberText.h"
#include "core/RecordStore.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kRecords = 1'000'000;

long peakRssKiB()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Wall and CPU time of one run of f.
template <typename F> Timing measure(F &&f)
{
    Stopwatch watch;
    f();
    return Timing::of(watch);
}

// Best of a few runs: the machine is shared, the minimum is the honest cost.
template <typename F> Timing best(int runs, F &&f)
{
    return bestOf(runs, [&] { return measure(f); });
}

double levelOf(int i)
{
    return 30.0 + (static_cast<int64_t>(i) * 7919 % 1000) / 10.0;
}

std::string timeOf(int i)
{
    char b[16];
    std::snprintf(b, sizeof b, "%02d:%02d:%02d", i / 3600 % 24, i / 60 % 60, i % 60);
    return b;
}

struct PlainRecord
{
    double value;
    int32_t group;
    char weight;
    char time[8];
    char date[10];
};

volatile double g_sink;

} // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kelvara_bench_records_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "million.kvd").string();
    const std::string baseFile = (dir / "baseline.kvd").string();

    std::vector<std::string> times;
    times.reserve(86400);
    for (int i = 0; i < 86400; ++i)
        times.push_back(timeOf(i));

    std::printf("%d records\n", kRecords);

    // Memory first, while the process is still small: peak RSS growth while one store fills.
    const long rss0 = peakRssKiB();
    RecordStore store;
    for (int i = 0; i < kRecords; ++i)
        store.append(
            {.meaValue = levelOf(i), .weightA = i % 2 == 0, .date = "2024-05-01", .time = times[i % 86400]});
    const long rss1 = peakRssKiB();
    std::printf("memory   store of %d records: peak RSS +%.1f MB (%.1f bytes per record)\n", kRecords,
                (rss1 - rss0) / 1024.0, (rss1 - rss0) * 1024.0 / kRecords);

    const Timing append = best(3, [&] {
        RecordStore s;
        for (int i = 0; i < kRecords; ++i)
            s.append({.meaValue = levelOf(i),
                      .weightA = i % 2 == 0,
                      .date = "2024-05-01",
                      .time = times[i % 86400]});
        g_sink = s.total();
    });
    const Timing appendBase = best(3, [&] {
        std::vector<PlainRecord> v;
        for (int i = 0; i < kRecords; ++i) {
            PlainRecord r{levelOf(i), 0, i % 2 == 0 ? 'A' : 'C', {}, {}};
            std::memcpy(r.time, times[i % 86400].data(), 8);
            std::memcpy(r.date, "2024-05-01", 10);
            v.push_back(r);
        }
        g_sink = v.back().value;
    });
    printTimingRatio("append 1,000,000 records", append, "push_back of a plain struct", appendBase,
                     "the store's own layout");

    const Timing save = best(3, [&] {
        if (!writeMeasurementFile(file, store))
            std::abort();
    });
    // The same lines (same number formatting) into 64 KiB chunks, each written when full, to a
    // temporary file renamed over the target: what any writer of this format has to do.
    const Timing saveBase = best(3, [&] {
        const std::string temporary = baseFile + ".tmp";
        std::FILE *f = std::fopen(temporary.c_str(), "wb");
        if (!f)
            std::abort();
        std::string buffer;
        buffer.reserve((1 << 16) + 256);
        bool ok = true;
        for (int r = 0; r < store.recordCount() && ok; ++r) {
            appendMeasurementLine(buffer, store.date(r), store.time(r), store.meaValue(r), store.weight(r));
            buffer += "\r\n";
            if (buffer.size() >= (1 << 16)) {
                ok = std::fwrite(buffer.data(), 1, buffer.size(), f) == buffer.size();
                buffer.clear();
            }
        }
        ok = ok && std::fwrite(buffer.data(), 1, buffer.size(), f) == buffer.size();
        ok = std::fclose(f) == 0 && ok;
        if (!ok || std::rename(temporary.c_str(), baseFile.c_str()) != 0)
            std::abort();
    });
    printTimingRatio("save 1,000,000 records", save, "same lines, 64 KiB chunks, rename", saveBase,
                     "the file format's cost");
    std::printf("         file size %.1f MB\n", std::filesystem::file_size(file) / 1e6);

    const Timing open = best(3, [&] {
        RecordStore s;
        const auto r = readMeasurementFile(file, s);
        if (r.status != MeasurementFileStatus::Ok || r.recordsAdded != static_cast<std::size_t>(kRecords))
            std::abort();
        g_sink = s.total();
    });
    const Timing openBase = best(3, [&] {
        std::string bytes(std::filesystem::file_size(file), '\0');
        std::FILE *in = std::fopen(file.c_str(), "rb");
        if (std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size())
            std::abort();
        std::fclose(in);
        struct Fields
        {
            std::string_view date, time;
            double value;
            std::string_view weight;
        };
        std::vector<Fields> rows;
        std::size_t pos = 0;
        while (pos < bytes.size()) {
            std::size_t eol = bytes.find('\n', pos);
            if (eol == std::string::npos)
                eol = bytes.size();
            std::string_view line(bytes.data() + pos, eol - pos);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            std::string_view f[4];
            for (int k = 0; k < 4; ++k) {
                const std::size_t c = k < 3 ? line.find(',') : std::string_view::npos;
                f[k] = line.substr(0, c);
                line = c == std::string_view::npos ? std::string_view() : line.substr(c + 1);
            }
            rows.push_back({f[0], f[1], standardNumberOrZero(f[2]), f[3]});
            pos = eol + 1;
        }
        g_sink = rows.back().value;
    });
    printTimingRatio("open 1,000,000 records", open, "read + split 4 fields per line", openBase,
                     "the reader's checks and the store");
    std::printf("peak RSS of the whole run %.1f MB\n", peakRssKiB() / 1024.0);

    std::filesystem::remove_all(dir);
    return 0;
}
