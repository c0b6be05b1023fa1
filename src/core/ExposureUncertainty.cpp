#include "core/ExposureUncertainty.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr double kT0Hours = 8.0;

// The standard's Table C.4: c1 u1 in dB by number of samples (rows) and u1 (columns).
constexpr std::array<double, 12> kTableU1 = {0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5, 5.0, 5.5, 6.0};
constexpr std::array<int, 15> kTableN = {3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 16, 18, 20, 25, 30};
constexpr double kTableC4[15][12] = {
    {0.6, 1.6, 3.1, 5.2, 8.0, 11.5, 15.7, 20.6, 26.1, 32.2, 39.0, 46.5},
    {0.4, 0.9, 1.6, 2.5, 3.6, 5.0, 6.7, 8.6, 10.9, 13.4, 16.1, 19.2},
    {0.3, 0.7, 1.2, 1.7, 2.4, 3.3, 4.4, 5.6, 6.9, 8.5, 10.2, 12.1},
    {0.3, 0.6, 0.9, 1.4, 1.9, 2.6, 3.3, 4.2, 5.2, 6.3, 7.6, 8.9},
    {0.2, 0.5, 0.8, 1.2, 1.6, 2.2, 2.8, 3.5, 4.3, 5.1, 6.1, 7.2},
    {0.2, 0.5, 0.7, 1.1, 1.4, 1.9, 2.4, 3.0, 3.6, 4.4, 5.2, 6.1},
    {0.2, 0.4, 0.7, 1.0, 1.3, 1.7, 2.1, 2.6, 3.2, 3.9, 4.6, 5.4},
    {0.2, 0.4, 0.6, 0.9, 1.2, 1.5, 1.9, 2.4, 2.9, 3.5, 4.1, 4.8},
    {0.2, 0.3, 0.5, 0.8, 1.0, 1.3, 1.7, 2.0, 2.5, 2.9, 3.5, 4.0},
    {0.1, 0.3, 0.5, 0.7, 0.9, 1.2, 1.5, 1.8, 2.2, 2.6, 3.0, 3.5},
    {0.1, 0.3, 0.5, 0.6, 0.8, 1.1, 1.3, 1.6, 2.0, 2.3, 2.7, 3.2},
    {0.1, 0.3, 0.4, 0.6, 0.8, 1.0, 1.2, 1.5, 1.8, 2.1, 2.5, 2.9},
    {0.1, 0.3, 0.4, 0.5, 0.7, 0.9, 1.1, 1.4, 1.7, 2.0, 2.3, 2.6},
    {0.1, 0.2, 0.3, 0.5, 0.6, 0.8, 1.0, 1.2, 1.4, 1.7, 2.0, 2.3},
    {0.1, 0.2, 0.3, 0.4, 0.6, 0.7, 0.9, 1.1, 1.3, 1.5, 1.7, 2.0},
};

// One row of the table read at u1 (u1 = 0 gives 0).
double rowAt(std::size_t row, double u1)
{
    if (u1 <= kTableU1[0])
        return kTableC4[row][0] * u1 / kTableU1[0];
    for (std::size_t c = 1; c < kTableU1.size(); ++c)
        if (u1 <= kTableU1[c]) {
            const double f = (u1 - kTableU1[c - 1]) / (kTableU1[c] - kTableU1[c - 1]);
            return kTableC4[row][c - 1] + f * (kTableC4[row][c] - kTableC4[row][c - 1]);
        }
    return kTableC4[row][kTableU1.size() - 1];
}

double energyMean(const std::vector<double> &levels)
{
    // Relative to the highest level, so that no term overflows.
    const double top = *std::max_element(levels.begin(), levels.end());
    double sum = 0.0;
    for (const double l : levels)
        sum += std::pow(10.0, (l - top) / 10.0);
    return top + 10.0 * std::log10(sum / double(levels.size()));
}

double standardDeviation(const std::vector<double> &levels)
{
    if (levels.size() < 2)
        return 0.0;
    double mean = 0.0;
    for (const double l : levels)
        mean += l;
    mean /= double(levels.size());
    double sq = 0.0;
    for (const double l : levels)
        sq += (l - mean) * (l - mean);
    return std::sqrt(sq / double(levels.size() - 1));
}

bool positive(double h)
{
    return std::isfinite(h) && h > 0.0;
}

} // namespace

std::optional<double> instrumentUncertainty(int meterClass)
{
    if (meterClass == 1)
        return 0.7;
    if (meterClass == 2)
        return 1.5;
    return std::nullopt;
}

const char *exposureStrategyKey(ExposureStrategy strategy)
{
    switch (strategy) {
    case ExposureStrategy::TaskBased:
        return "task-based";
    case ExposureStrategy::JobBased:
        return "job-based";
    case ExposureStrategy::FullDay:
        break;
    }
    return "full-day";
}

std::optional<ExposureStrategy> exposureStrategyFromKey(const std::string &key)
{
    for (const ExposureStrategy s :
         {ExposureStrategy::TaskBased, ExposureStrategy::JobBased, ExposureStrategy::FullDay})
        if (key == exposureStrategyKey(s))
            return s;
    return std::nullopt;
}

const char *exposureStatusText(ExposureStatus status)
{
    switch (status) {
    case ExposureStatus::Ok:
        return "done";
    case ExposureStatus::NoSamples:
        return "no samples: every task (or the day) needs at least one measured range";
    case ExposureStatus::TooFewSamples:
        return "too few samples: the job-based strategy needs at least 5, the full-day one at least 3";
    case ExposureStatus::BadDuration:
        return "a duration is not a positive number of hours";
    case ExposureStatus::BadMeterClass:
        return "the meter's class is 1 or 2";
    case ExposureStatus::SpreadTooLarge:
        return "the samples spread by more than 6 dB (beyond the uncertainty table): plan the "
               "measurement anew";
    }
    return "";
}

std::optional<double> samplingContribution(std::size_t samples, double u1)
{
    if (samples < std::size_t(kTableN[0]) || !(u1 >= 0.0) || u1 > kTableU1.back())
        return std::nullopt;
    const int n = int(std::min<std::size_t>(samples, std::size_t(kTableN.back())));
    for (std::size_t r = 0; r < kTableN.size(); ++r) {
        if (kTableN[r] == n)
            return rowAt(r, u1);
        if (kTableN[r] > n) {
            const double f = double(n - kTableN[r - 1]) / double(kTableN[r] - kTableN[r - 1]);
            return rowAt(r - 1, u1) + f * (rowAt(r, u1) - rowAt(r - 1, u1));
        }
    }
    return std::nullopt;
}

ExposureResult exposureUncertainty(const ExposureInput &input)
{
    ExposureResult r;
    const std::optional<double> u2 = instrumentUncertainty(input.meterClass);
    if (!u2) {
        r.status = ExposureStatus::BadMeterClass;
        return r;
    }
    r.u2 = *u2;
    r.u3 = input.microphoneDb;
    const double instrument = r.u2 * r.u2 + r.u3 * r.u3;

    if (input.strategy == ExposureStrategy::TaskBased) {
        if (input.tasks.empty()) {
            r.status = ExposureStatus::NoSamples;
            return r;
        }
        std::vector<double> taskLevels;
        for (const ExposureTask &t : input.tasks) {
            if (t.samplesDb.empty()) {
                r.status = ExposureStatus::NoSamples;
                return r;
            }
            if (!positive(t.hours) || (t.minHours && !(*t.minHours >= 0.0)) ||
                (t.maxHours && !(std::isfinite(*t.maxHours) && *t.maxHours >= t.minHours.value_or(0.0)))) {
                r.status = ExposureStatus::BadDuration;
                return r;
            }
            taskLevels.push_back(energyMean(t.samplesDb));
            r.samples += t.samplesDb.size();
        }
        std::vector<double> contributions;
        for (std::size_t m = 0; m < input.tasks.size(); ++m)
            contributions.push_back(taskLevels[m] + 10.0 * std::log10(input.tasks[m].hours / kT0Hours));
        const double top = *std::max_element(contributions.begin(), contributions.end());
        double sum = 0.0;
        for (const double c : contributions)
            sum += std::pow(10.0, (c - top) / 10.0);
        const double lex = top + 10.0 * std::log10(sum);
        r.lex8h = lex;

        double variance = 0.0;
        for (std::size_t m = 0; m < input.tasks.size(); ++m) {
            const ExposureTask &t = input.tasks[m];
            const double ca = t.hours / kT0Hours * std::pow(10.0, (taskLevels[m] - lex) / 10.0);
            const double ua = standardDeviation(t.samplesDb) / std::sqrt(double(t.samplesDb.size()));
            variance += ca * ca * (ua * ua + instrument);
            if (t.minHours && t.maxHours) {
                const double cb = 4.34 * ca / t.hours;
                const double ub = (*t.maxHours - *t.minHours) / 2.0;
                variance += cb * cb * ub * ub;
            }
        }
        r.combinedU = std::sqrt(variance);
        r.expandedU = kExposureCoverageFactor * *r.combinedU;
        return r;
    }

    if (input.samplesDb.empty()) {
        r.status = ExposureStatus::NoSamples;
        return r;
    }
    if (!positive(input.effectiveHours)) {
        r.status = ExposureStatus::BadDuration;
        return r;
    }
    r.samples = input.samplesDb.size();
    r.lex8h = energyMean(input.samplesDb) + 10.0 * std::log10(input.effectiveHours / kT0Hours);
    const std::size_t needed = input.strategy == ExposureStrategy::JobBased ? 5 : 3;
    if (r.samples < needed) {
        r.status = ExposureStatus::TooFewSamples;
        return r;
    }
    r.u1 = standardDeviation(input.samplesDb);
    r.c1u1 = samplingContribution(r.samples, *r.u1);
    if (!r.c1u1) {
        r.status = ExposureStatus::SpreadTooLarge;
        return r;
    }
    r.combinedU = std::sqrt(*r.c1u1 * *r.c1u1 + instrument);
    r.expandedU = kExposureCoverageFactor * *r.combinedU;
    return r;
}

ResidualCorrection correctForResidual(double measuredDb, double residualDb)
{
    ResidualCorrection c;
    c.levelDb = measuredDb;
    const double d = measuredDb - residualDb;
    // Judged on 0.01 dB, as the figures are given, so that 3.0 is 3 whatever the arithmetic.
    const long long hundredths = std::llround(d * 100.0);
    if (hundredths <= 300) {
        c.upperBound = true;
    } else if (hundredths <= 1000) {
        c.levelDb = measuredDb + 10.0 * std::log10(1.0 - std::pow(10.0, -d / 10.0));
        c.corrected = true;
    }
    return c;
}
