#pragma once
// The readings of one weighting over a period, kept in a form that combines with other periods
// without loss: levels of different periods can never be averaged, but their sums can be added.
//
//   readings    how many readings went in
//   duration    sum T, whole milliseconds (a reading lasts its poll interval or its recording's
//               interval, both whole milliseconds)
//   energy      sum T 10^(L/10), T in seconds: the exposure relative to the reference level
//               (20 uPa squared times seconds); Leq = 10 lg(energy / duration)
//   histogram   milliseconds spent at each level, in the meter's 0.1 dB steps; only levels that
//               occur, ascending
//
// Combining two periods adds the counts, the durations, the energies and the histograms bin by
// bin: the combination of any set of periods equals the sums of all their readings taken at
// once (the duration and histogram exactly, the energy to the rounding of a double). Lmin, Lmax
// and L10/L50/L90 then come from the histogram by the analysis' rule (core/Analysis.h: levels in
// descending order, the first at which the running time reaches N % of the duration), so they
// are exactly the figures of the readings themselves; Leq comes from the energy.
//
// Levels are tenths of dB as the meter sends them (0..65535). A level above about 3000 dB would
// make the energy infinite; the meter's range ends at 130 dB.
// Standard C++ only; plain values, any thread.

#include "core/Analysis.h"

#include <cstdint>
#include <optional>
#include <vector>

struct LevelBin
{
    uint16_t tenths = 0; // the level, tenths of dB
    int64_t ms = 0;      // time spent at it, > 0

    bool operator==(const LevelBin &) const = default;
};

class PeriodSums
{
public:
    PeriodSums() = default;
    // Sums as they travel (a message, a database row). False (nothing set) when they do not
    // hang together: a histogram not ascending, a bin without time, a duration that is not the
    // histogram's total, a negative or non-finite energy, fewer readings than bins.
    static std::optional<PeriodSums> fromParts(uint64_t readings, int64_t durationMs, double energy,
                                               std::vector<LevelBin> histogram);

    // One reading of `tenths` lasting `ms` milliseconds (ms <= 0: left out).
    void add(unsigned tenths, int64_t ms);
    void combine(const PeriodSums &other);

    bool empty() const { return m_readings == 0; }
    uint64_t readings() const { return m_readings; }
    int64_t durationMs() const { return m_durationMs; }
    double durationS() const { return double(m_durationMs) / 1000.0; }
    double energy() const { return m_energy; }
    const std::vector<LevelBin> &histogram() const { return m_histogram; }

    // The analysis' figures of the readings: leq from the energy, lmin, lmax and LN from the
    // histogram, sel = 10 lg(energy). All empty when there is no reading.
    LevelFigures figures() const;
    // NIOSH and OSHA dose and TWA of these readings (taken as A-weighted).
    DoseFigures dose() const;

    bool operator==(const PeriodSums &) const = default;

private:
    uint64_t m_readings = 0;
    int64_t m_durationMs = 0;
    double m_energy = 0.0;
    std::vector<LevelBin> m_histogram;
};

// Combines many periods at a cost in proportion to their bins (a year of minutes), with one
// bin per possible level in memory (512 KiB).
class PeriodSumsCombiner
{
public:
    PeriodSumsCombiner();
    void combine(const PeriodSums &sums);
    PeriodSums result() const;

private:
    uint64_t m_readings = 0;
    int64_t m_durationMs = 0;
    double m_energy = 0.0;
    std::vector<int64_t> m_ms; // by level in tenths
    unsigned m_lo = 65535, m_hi = 0;
};

// 10 lg(energy / seconds), the level of an energy over a time; empty for no time.
std::optional<double> energyLevel(double energy, double seconds);

// Lden of one day from the energies and durations (seconds) of its day, evening and night
// readings, with the periods' lengths in hours as the analysis takes them; empty unless all
// three parts hold readings.
std::optional<double> ldenOf(const double energy[3], const double seconds[3], const DayPeriods &periods);
