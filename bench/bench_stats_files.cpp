// kelvara-cli stats over many small files: the time per file must not grow with the number of
// files (the record store once reserved exactly what each file needed, so every file copied all
// the records before it: 8,000 files took 7.9 s and 20,000 did not finish in 20 s).
//
// The real program is run, as a user runs it, over 1,000 and over 20,000 files of 10 readings
// each (the first 1,000 are the same files): the baseline is the time per file of the smaller
// run, measured in the same process. Each figure is the best of three runs; CPU time is the
// child's user + system time. Linear means a ratio near 1 (aim <= 1.5).
#include "BenchCommon.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

double childCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Runs kelvara-cli stats over the first `files` files in `folder` (output discarded); the timing
// of the whole process.
Timing runStats(const fs::path &folder, int files)
{
    std::vector<std::string> args{KELVARA_CLI_PATH, "stats"};
    for (int i = 0; i < files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%05d.kvd", i);
        args.emplace_back(name);
    }
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const double cpuBefore = childCpuMs();
    Stopwatch watch;
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(folder.c_str()) != 0 || !freopen("/dev/null", "w", stdout))
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const double wall = watch.wallMs();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_stats_files: kelvara-cli stats failed (status %d)\n", status);
        std::exit(1);
    }
    return {wall, childCpuMs() - cpuBefore};
}

} // namespace

int main()
{
    constexpr int kSmall = 1000;
    constexpr int kLarge = 20000;
    const fs::path folder = fs::temp_directory_path() / ("kelvara-bench-stats-" + std::to_string(getpid()));
    fs::create_directories(folder);
    for (int i = 0; i < kLarge; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%05d.kvd", i);
        std::ofstream out(folder / name, std::ios::binary);
        for (int s = 0; s < 10; ++s)
            out << "2026-12-14,09:" << (10 + i % 50) << ':' << (10 + s) << ',' << (50 + (i + s) % 40)
                << ".5,A\r\n";
    }

    runStats(folder, kSmall); // warm-up: page cache, dynamic loader
    const Timing small = bestOf(3, [&] { return runStats(folder, kSmall); });
    const Timing large = bestOf(3, [&] { return runStats(folder, kLarge); });
    fs::remove_all(folder);

    const Timing smallPerFile{small.wallMs / kSmall, small.cpuMs / kSmall};
    const Timing largePerFile{large.wallMs / kLarge, large.cpuMs / kLarge};
    std::printf("stats of %d files: %.0f ms (cpu %.0f ms); of %d files: %.0f ms (cpu %.0f ms)\n", kSmall,
                small.wallMs, small.cpuMs, kLarge, large.wallMs, large.cpuMs);
    printTimingRatio("stats, per file of 20,000 files", largePerFile, "per file of 1,000 files", smallPerFile,
                     "aim <= 1.5: linear", "ms");
    return 0;
}
