#include "core/AcousticStats.h"

#include "core/RecordStore.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

constexpr double kLn10Over10 = 0.23025850929940456840; // ln(10) / 10
constexpr int kBuckets = 4096;
// A bucket holding at most this many records is resolved by sorting them; a larger one (levels
// crowded into a narrow band) by another histogram over the bucket's own range.
constexpr std::size_t kCollectMax = 1u << 15;

// The statistics walk their records through one of these: size(), level(i), seconds(i), weight(i).
struct SpanSource
{
    std::span<const LevelRecord> records;
    std::size_t size() const { return records.size(); }
    double level(std::size_t i) const { return records[i].level; }
    double seconds(std::size_t i) const { return records[i].seconds; }
    char weight(std::size_t i) const { return records[i].weight; }
};

struct StoreSource
{
    const RecordStore &store;
    std::span<const double> intervals;
    std::span<const uint32_t> rows; // used when !all
    bool all;
    std::size_t size() const { return all ? std::size_t(store.recordCount()) : rows.size(); }
    std::size_t row(std::size_t i) const { return all ? i : rows[i]; }
    double level(std::size_t i) const { return store.meaValue(row(i)); }
    double seconds(std::size_t i) const
    {
        const int32_t g = store.dataGroupIndex(row(i));
        return g >= 0 && std::size_t(g) < intervals.size() ? intervals[std::size_t(g)] : 1.0;
    }
    char weight(std::size_t i) const
    {
        const std::string_view w = store.weight(row(i));
        return w.size() == 1 && (w[0] == 'A' || w[0] == 'C') ? w[0] : char(0);
    }
};

// LN threshold test without rounding: the running sum "reaches" N % of the duration when
// 100 * sum >= N * duration. Durations are sums of whole seconds, so both sides are exact.
bool reaches(double cum, double nTimesDuration)
{
    return 100.0 * cum >= nTimesDuration;
}

// The level at which the running sum of T, taken over the records with levels in [lo, hi] from
// the highest down and starting at cumBefore, first reaches N % of the duration. The caller
// knows that it does within this range.
template <class Source>
double selectLevel(const Source &src, double lo, double hi, double cumBefore, double nTimesDuration)
{
    const std::size_t n = src.size();
    for (;;) {
        if (lo == hi)
            return lo;
        struct Bucket
        {
            double weight = 0.0;
            std::size_t count = 0;
            double min = 0.0;
            double max = 0.0;
        };
        std::vector<Bucket> buckets(kBuckets);
        // Monotone in the level: equal levels share a bucket, and a bucket's [min, max] holds no
        // level of another bucket.
        const double scale = double(kBuckets) / (hi - lo);
        auto bucketOf = [&](double v) {
            const double b = (v - lo) * scale;
            return b >= double(kBuckets - 1) ? kBuckets - 1 : int(b);
        };
        for (std::size_t i = 0; i < n; ++i) {
            const double v = src.level(i);
            if (v < lo || v > hi)
                continue;
            Bucket &b = buckets[std::size_t(bucketOf(v))];
            if (b.count == 0) {
                b.min = b.max = v;
            } else {
                b.min = std::min(b.min, v);
                b.max = std::max(b.max, v);
            }
            b.weight += src.seconds(i);
            ++b.count;
        }
        int found = -1;
        double cum = cumBefore;
        for (int k = kBuckets - 1; k >= 0; --k) {
            const Bucket &b = buckets[std::size_t(k)];
            if (b.count == 0)
                continue;
            if (reaches(cum + b.weight, nTimesDuration)) {
                found = k;
                break;
            }
            cum += b.weight;
        }
        if (found < 0) {
            // Only rounding could bring us here (the sums are exact): the lowest level present.
            for (const Bucket &b : buckets)
                if (b.count > 0)
                    return b.min;
            return lo;
        }
        const Bucket &b = buckets[std::size_t(found)];
        if (b.min == b.max)
            return b.min;
        if (b.count > kCollectMax) {
            lo = b.min;
            hi = b.max;
            cumBefore = cum;
            continue;
        }
        std::vector<std::pair<double, double>> inside;
        inside.reserve(b.count);
        for (std::size_t i = 0; i < n; ++i) {
            const double v = src.level(i);
            if (v >= b.min && v <= b.max)
                inside.emplace_back(v, src.seconds(i));
        }
        std::sort(inside.begin(), inside.end(),
                  [](const auto &x, const auto &y) { return x.first > y.first; });
        for (const auto &[v, t] : inside) {
            cum += t;
            if (reaches(cum, nTimesDuration))
                return v;
        }
        return inside.empty() ? b.min : inside.back().first;
    }
}

template <class Source> AcousticStats compute(const Source &src)
{
    AcousticStats s;
    const std::size_t n = src.size();
    s.readings = n;
    if (n == 0)
        return s;

    double lmin = src.level(0);
    double lmax = lmin;
    double duration = 0.0;
    double energy = 0.0; // sum of T 10^((L - lmax) / 10) relative to the running highest level
    double niosh = 0.0;  // sum of T 2^((L - 85) / 3) over A-weighted records of 80 dB and more
    double osha = 0.0;   // sum of T 2^((L - 90) / 5) over the same records
    for (std::size_t i = 0; i < n; ++i) {
        const double v = src.level(i);
        const double t = src.seconds(i);
        duration += t;
        if (v > lmax) {
            energy = energy * std::exp((lmax - v) * kLn10Over10) + t;
            lmax = v;
        } else {
            energy += t * std::exp((v - lmax) * kLn10Over10);
        }
        lmin = std::min(lmin, v);
        switch (src.weight(i)) {
        case 'A':
            ++s.aWeighted;
            if (v >= 80.0) {
                niosh += t * std::exp2((v - 85.0) / 3.0);
                osha += t * std::exp2((v - 90.0) / 5.0);
            }
            break;
        case 'C':
            ++s.cWeighted;
            break;
        default:
            ++s.otherWeighted;
            break;
        }
    }
    s.durationS = duration;
    s.lmin = lmin;
    s.lmax = lmax;
    s.leq = lmax + 10.0 * std::log10(energy / duration);
    s.sel = lmax + 10.0 * std::log10(energy);
    if (s.aWeighted > 0) {
        const double nioshDose = 100.0 * niosh / 28800.0;
        const double oshaDose = 100.0 * osha / 28800.0;
        s.nioshDosePct = nioshDose;
        s.oshaDosePct = oshaDose;
        if (nioshDose > 0.0)
            s.nioshTwa = 85.0 + 10.0 * std::log10(nioshDose / 100.0);
        if (oshaDose > 0.0)
            s.oshaTwa = 90.0 + 16.61 * std::log10(oshaDose / 100.0);
    }
    s.l10 = selectLevel(src, lmin, lmax, 0.0, 10.0 * duration);
    s.l50 = selectLevel(src, lmin, lmax, 0.0, 50.0 * duration);
    s.l90 = selectLevel(src, lmin, lmax, 0.0, 90.0 * duration);
    return s;
}

} // namespace

void IntervalTracker::add(std::optional<int64_t> seconds)
{
    if (!seconds)
        return;
    if (m_last && *seconds > *m_last) {
        ++m_steps[*seconds - *m_last];
        ++m_stepCount;
    }
    m_last = seconds;
}

double IntervalTracker::interval() const
{
    if (m_stepCount == 0)
        return 1.0;
    const std::size_t k = (m_stepCount - 1) / 2; // the lower median's place, from 0
    std::size_t seen = 0;
    for (const auto &[step, count] : m_steps) {
        seen += count;
        if (seen > k)
            return double(step);
    }
    return 1.0; // not reached
}

double nominalInterval(const RecordStore &store, int32_t group)
{
    IntervalTracker tracker;
    // Consecutive records mostly share their date: its day is parsed once per change.
    std::string_view lastDate;
    std::optional<int64_t> lastDay;
    bool haveDate = false;
    for (const uint32_t row : store.groupRows(group)) {
        const std::string_view date = store.date(row);
        if (!haveDate || date != lastDate) {
            lastDate = date;
            lastDay = recordDay(date);
            haveDate = true;
        }
        if (!lastDay) {
            tracker.add(std::nullopt);
            continue;
        }
        const auto tod = recordTimeOfDay(store.time(row));
        tracker.add(tod ? std::optional<int64_t>(*lastDay * 86400 + *tod) : std::nullopt);
    }
    return tracker.interval();
}

std::vector<double> nominalIntervals(const RecordStore &store)
{
    std::vector<double> intervals(std::size_t(store.groupCount()), 1.0);
    for (int32_t g = 0; g < store.groupCount(); ++g)
        intervals[std::size_t(g)] = nominalInterval(store, g);
    return intervals;
}

AcousticStats computeAcousticStats(std::span<const LevelRecord> records)
{
    return compute(SpanSource{records});
}

AcousticStats computeAcousticStats(const RecordStore &store, std::span<const double> groupIntervals)
{
    return compute(StoreSource{store, groupIntervals, {}, true});
}

AcousticStats computeAcousticStats(const RecordStore &store, std::span<const double> groupIntervals,
                                   std::span<const uint32_t> rows)
{
    return compute(StoreSource{store, groupIntervals, rows, false});
}
