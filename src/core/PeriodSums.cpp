#include "core/PeriodSums.h"

#include <algorithm>
#include <cmath>

namespace {

double binEnergy(unsigned tenths, int64_t ms)
{
    return double(ms) / 1000.0 * std::pow(10.0, double(tenths) / 100.0);
}

// L10, L50, L90 in whole milliseconds: exact, whatever the order the time was added up in.
void percentiles(const std::vector<LevelBin> &bins, int64_t durationMs, LevelFigures &f)
{
    static constexpr int64_t kNs[3] = {10, 50, 90};
    std::optional<double> *out[3] = {&f.l10, &f.l50, &f.l90};
    int64_t cum = 0;
    int k = 0;
    for (auto it = bins.rbegin(); it != bins.rend() && k < 3; ++it) {
        cum += it->ms;
        while (k < 3 && 100 * cum >= kNs[k] * durationMs)
            *out[k++] = it->tenths / 10.0;
    }
}

} // namespace

std::optional<PeriodSums> PeriodSums::fromParts(uint64_t readings, int64_t durationMs, double energy,
                                                std::vector<LevelBin> histogram)
{
    int64_t total = 0;
    for (std::size_t i = 0; i < histogram.size(); ++i) {
        if (histogram[i].ms <= 0 || (i > 0 && histogram[i].tenths <= histogram[i - 1].tenths))
            return std::nullopt;
        total += histogram[i].ms;
    }
    if (total != durationMs || !std::isfinite(energy) || energy < 0.0 || readings < histogram.size() ||
        (readings > 0) != (durationMs > 0))
        return std::nullopt;
    PeriodSums s;
    s.m_readings = readings;
    s.m_durationMs = durationMs;
    s.m_energy = energy;
    s.m_histogram = std::move(histogram);
    return s;
}

void PeriodSums::add(unsigned tenths, int64_t ms)
{
    if (ms <= 0 || tenths > 65535)
        return;
    ++m_readings;
    m_durationMs += ms;
    m_energy += binEnergy(tenths, ms);
    const auto it = std::lower_bound(m_histogram.begin(), m_histogram.end(), tenths,
                                     [](const LevelBin &b, unsigned t) { return b.tenths < t; });
    if (it != m_histogram.end() && it->tenths == tenths)
        it->ms += ms;
    else
        m_histogram.insert(it, LevelBin{uint16_t(tenths), ms});
}

void PeriodSums::combine(const PeriodSums &other)
{
    m_readings += other.m_readings;
    m_durationMs += other.m_durationMs;
    m_energy += other.m_energy;
    std::vector<LevelBin> merged;
    merged.reserve(m_histogram.size() + other.m_histogram.size());
    auto a = m_histogram.cbegin(), b = other.m_histogram.cbegin();
    while (a != m_histogram.cend() || b != other.m_histogram.cend()) {
        if (b == other.m_histogram.end() || (a != m_histogram.end() && a->tenths < b->tenths)) {
            merged.push_back(*a++);
        } else if (a == m_histogram.end() || b->tenths < a->tenths) {
            merged.push_back(*b++);
        } else {
            merged.push_back(LevelBin{a->tenths, a->ms + b->ms});
            ++a;
            ++b;
        }
    }
    m_histogram = std::move(merged);
}

LevelFigures PeriodSums::figures() const
{
    LevelFigures f;
    if (m_readings == 0 || m_histogram.empty())
        return f;
    f.readings = std::size_t(m_readings);
    f.durationS = durationS();
    f.leq = energyLevel(m_energy, f.durationS);
    f.sel = m_energy > 0.0 ? std::optional<double>(10.0 * std::log10(m_energy)) : std::nullopt;
    f.lmin = m_histogram.front().tenths / 10.0;
    f.lmax = m_histogram.back().tenths / 10.0;
    percentiles(m_histogram, m_durationMs, f);
    return f;
}

DoseFigures PeriodSums::dose() const
{
    std::vector<Sample> samples;
    samples.reserve(m_histogram.size());
    for (const LevelBin &b : m_histogram)
        samples.push_back(Sample{b.tenths / 10.0, double(b.ms) / 1000.0, 'A'});
    return doseFigures(samples);
}

PeriodSumsCombiner::PeriodSumsCombiner() : m_ms(65536, 0) {}

void PeriodSumsCombiner::combine(const PeriodSums &sums)
{
    m_readings += sums.readings();
    m_durationMs += sums.durationMs();
    m_energy += sums.energy();
    for (const LevelBin &b : sums.histogram()) {
        m_ms[b.tenths] += b.ms;
        m_lo = std::min<unsigned>(m_lo, b.tenths);
        m_hi = std::max<unsigned>(m_hi, b.tenths);
    }
}

PeriodSums PeriodSumsCombiner::result() const
{
    std::vector<LevelBin> bins;
    for (unsigned t = m_lo; t <= m_hi && m_lo <= m_hi; ++t)
        if (m_ms[t] > 0)
            bins.push_back(LevelBin{uint16_t(t), m_ms[t]});
    return PeriodSums::fromParts(m_readings, m_durationMs, m_energy, std::move(bins)).value_or(PeriodSums());
}

std::optional<double> energyLevel(double energy, double seconds)
{
    if (!(seconds > 0.0) || !(energy > 0.0) || !std::isfinite(energy))
        return std::nullopt;
    return 10.0 * std::log10(energy / seconds);
}

std::optional<double> ldenOf(const double energy[3], const double seconds[3], const DayPeriods &p)
{
    const double hours[3] = {double(p.evening - p.day), double(p.night - p.evening),
                             double(24 - p.night + p.day)};
    const double penalty[3] = {0.0, 5.0, 10.0};
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        if (!(seconds[i] > 0.0) || !(energy[i] > 0.0))
            return std::nullopt;
        sum += hours[i] * energy[i] / seconds[i] * std::pow(10.0, penalty[i] / 10.0);
    }
    return 10.0 * std::log10(sum / 24.0);
}
