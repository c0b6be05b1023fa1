#pragma once
// Helpers shared by every benchmark: wall and CPU time side by side, ratios printed against a
// baseline measured in the same run, and memory read from /proc in a process of its own.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

// Wall-clock and process CPU time since construction (or the last restart), in milliseconds.
// On a machine shared with other work the CPU time is the steadier of the two; both are printed.
class Stopwatch
{
public:
    Stopwatch() { restart(); }
    void restart()
    {
        m_wall = now(CLOCK_MONOTONIC);
        m_cpu = now(CLOCK_PROCESS_CPUTIME_ID);
    }
    double wallMs() const { return now(CLOCK_MONOTONIC) - m_wall; }
    double cpuMs() const { return now(CLOCK_PROCESS_CPUTIME_ID) - m_cpu; }

private:
    static double now(clockid_t clock)
    {
        timespec ts{};
        clock_gettime(clock, &ts);
        return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
    }
    double m_wall = 0;
    double m_cpu = 0;
};

// One measured figure: wall and CPU milliseconds.
struct Timing
{
    double wallMs = 0;
    double cpuMs = 0;

    static Timing of(const Stopwatch &s) { return {s.wallMs(), s.cpuMs()}; }
    Timing &operator+=(const Timing &o)
    {
        wallMs += o.wallMs;
        cpuMs += o.cpuMs;
        return *this;
    }
};

// The best (lowest wall time) of `runs` runs of f, which returns a Timing.
template <typename F> Timing bestOf(int runs, F &&f)
{
    Timing best{1e300, 1e300};
    for (int i = 0; i < runs; ++i) {
        const Timing t = f();
        if (t.wallMs < best.wallMs)
            best = t;
    }
    return best;
}

// "what  wall UNIT (cpu UNIT) | baseline what  wall UNIT (cpu UNIT) | ratio R (cpu R)  (aim)"
// Figures below 10 get three decimals, so small per-item times keep their digits.
inline void printTimingRatio(const char *what, const Timing &value, const char *baselineWhat,
                             const Timing &baseline, const char *aim, const char *unit)
{
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    auto figure = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, std::abs(v) < 10 ? "%9.3f" : "%9.1f", v);
        return std::string(text);
    };
    std::printf("%-40s %s %s (cpu %s) | baseline %-36s %s %s (cpu %s) | ratio %5.2f (cpu %5.2f)  (%s)\n",
                what, figure(value.wallMs).c_str(), unit, figure(value.cpuMs).c_str(), baselineWhat,
                figure(baseline.wallMs).c_str(), unit, figure(baseline.cpuMs).c_str(),
                ratio(value.wallMs, baseline.wallMs), ratio(value.cpuMs, baseline.cpuMs), aim);
}

// The same in milliseconds, the unit of Timing.
inline void printTimingRatio(const char *what, const Timing &value, const char *baselineWhat,
                             const Timing &baseline, const char *aim)
{
    printTimingRatio(what, value, baselineWhat, baseline, aim, "ms");
}

// Kilobytes of a /proc/self/status line such as "VmRSS:" or "VmHWM:"; -1 where there is none.
inline long procStatusKb(const char *key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0)
            return std::atol(line.c_str() + n);
    return -1;
}

// Runs this benchmark program again with one argument (a fresh process, so that memory figures
// are not inflated by what this process measured before) and returns its exit status.
inline int runSelf(const char *argv0, const char *argument)
{
    const std::string command = std::string("'") + argv0 + "' " + argument;
    std::fflush(stdout);
    return std::system(command.c_str());
}
