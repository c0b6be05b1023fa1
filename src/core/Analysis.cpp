#include "core/Analysis.h"

#include "core/RecordStore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <utility>

namespace {

// ---------------------------------------------------------------------------------------------
// Calendar

// Reads 1 to maxDigits decimal digits at text[pos], advancing pos.
bool readDigits(std::string_view text, std::size_t &pos, int maxDigits, int &out)
{
    int value = 0;
    int digits = 0;
    while (pos < text.size() && digits < maxDigits && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++digits;
    }
    out = value;
    return digits > 0;
}

bool expect(std::string_view text, std::size_t &pos, char c)
{
    if (pos >= text.size() || text[pos] != c)
        return false;
    ++pos;
    return true;
}

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool isLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int64_t floorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// ---------------------------------------------------------------------------------------------
// Levels

constexpr double kLn10Over10 = 0.23025850929940456840; // ln(10) / 10
constexpr double kNs[3] = {10.0, 50.0, 90.0};
constexpr int kBuckets = 4096;
// Sets this small are ranked by sorting them; larger ones by a weighted histogram refined on the
// few buckets that hold the wanted levels.
constexpr std::size_t kSortMax = 4096;
// A bucket holding at most this many readings is resolved by sorting them; a larger one (levels
// crowded into a narrow band) by another histogram over the bucket's own range.
constexpr std::size_t kCollectMax = 1u << 15;

struct LevelDuration
{
    double level;
    double seconds;
};

// The level sum reaches N % of the duration: 100 sum >= N duration, exact for whole seconds.
bool reaches(double cum, double nTimesDuration)
{
    return 100.0 * cum >= nTimesDuration;
}

// L10, L50, L90 of pairs sorted by level, highest first.
void rankSorted(std::span<const LevelDuration> sorted, double duration, std::optional<double> out[3])
{
    double cum = 0.0;
    int k = 0;
    for (const LevelDuration &p : sorted) {
        cum += p.seconds;
        while (k < 3 && reaches(cum, kNs[k] * duration))
            out[k++] = p.level;
        if (k == 3)
            return;
    }
    // Only rounding of fractional durations could leave one unset: the lowest level.
    for (; k < 3; ++k)
        out[k] = sorted.back().level;
}

void sortDescending(std::vector<LevelDuration> &v)
{
    std::sort(v.begin(), v.end(),
              [](const LevelDuration &x, const LevelDuration &y) { return x.level > y.level; });
}

// The statistics read their readings through a source: size(), include(i), level(i), seconds(i).
struct PairSource
{
    std::span<const LevelDuration> pairs;
    std::size_t size() const { return pairs.size(); }
    bool include(std::size_t) const { return true; }
    double level(std::size_t i) const { return pairs[i].level; }
    double seconds(std::size_t i) const { return pairs[i].seconds; }
};

struct SampleSource
{
    std::span<const Sample> samples;
    char weighting; // 0: every sample
    std::size_t size() const { return samples.size(); }
    // Samples from outside (the network) may carry any double: one that is not a finite level or
    // a positive duration is left out rather than poisoning every figure or the sort.
    bool include(std::size_t i) const
    {
        const Sample &s = samples[i];
        return (weighting == 0 || s.weighting == weighting) && std::isfinite(s.level) &&
               std::isfinite(s.seconds) && s.seconds > 0.0;
    }
    double level(std::size_t i) const { return samples[i].level; }
    double seconds(std::size_t i) const { return samples[i].seconds; }
};

// The level at which the running sum of T, over the included readings with levels in [lo, hi]
// taken from the highest down and starting at cumBefore, first reaches N % of the duration. The
// caller knows that it does within this range.
template <class Source>
double selectLevel(const Source &src, double lo, double hi, double cumBefore, double nTimesDuration)
{
    const std::size_t n = src.size();
    struct Bucket
    {
        double weight = 0.0;
        std::size_t count = 0;
        double min = 0.0;
        double max = 0.0;
    };
    std::vector<Bucket> buckets;
    for (;;) {
        if (lo == hi)
            return lo;
        buckets.assign(kBuckets, Bucket{});
        // Monotone in the level: equal levels share a bucket, and a bucket's [min, max] holds no
        // level of another bucket.
        const double scale = double(kBuckets) / (hi - lo);
        for (std::size_t i = 0; i < n; ++i) {
            if (!src.include(i))
                continue;
            const double v = src.level(i);
            if (v < lo || v > hi)
                continue;
            const double x = (v - lo) * scale;
            // (Written so that a level that is not a number cannot index outside the buckets.)
            Bucket &b = buckets[!(x < double(kBuckets - 1)) ? kBuckets - 1 : std::size_t(x)];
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
            // Only rounding could bring us here: the lowest level present.
            for (const Bucket &b : buckets)
                if (b.count > 0)
                    return b.min;
            return lo;
        }
        const Bucket b = buckets[std::size_t(found)];
        if (b.min == b.max)
            return b.min;
        if (b.count > kCollectMax) {
            lo = b.min;
            hi = b.max;
            cumBefore = cum;
            continue;
        }
        std::vector<LevelDuration> inside;
        inside.reserve(b.count);
        for (std::size_t i = 0; i < n; ++i) {
            if (!src.include(i))
                continue;
            const double v = src.level(i);
            if (v >= b.min && v <= b.max)
                inside.push_back({v, src.seconds(i)});
        }
        sortDescending(inside);
        for (const LevelDuration &p : inside) {
            cum += p.seconds;
            if (reaches(cum, nTimesDuration))
                return p.level;
        }
        return inside.empty() ? b.min : inside.back().level;
    }
}

// L10, L50, L90 of the included readings with levels in [lo, hi] and the given duration: one
// histogram pass finds the bucket of each; a bucket of one level is the answer, any other is
// resolved by selectLevel() within it. Levels on the meter's 0.1-dB grid need the one pass only.
template <class Source>
void selectLevels(const Source &src, double lo, double hi, double duration, std::optional<double> out[3])
{
    if (lo == hi) {
        for (int k = 0; k < 3; ++k)
            out[k] = lo;
        return;
    }
    struct Bucket
    {
        double weight = 0.0;
        double min = 0.0;
        double max = 0.0;
        bool used = false;
    };
    std::vector<Bucket> buckets(kBuckets);
    const double scale = double(kBuckets) / (hi - lo);
    const std::size_t n = src.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (!src.include(i))
            continue;
        const double v = src.level(i);
        const double x = (v - lo) * scale;
        Bucket &b = buckets[!(x < double(kBuckets - 1)) ? kBuckets - 1 : std::size_t(x)];
        if (!b.used) {
            b.min = b.max = v;
            b.used = true;
        } else {
            b.min = std::min(b.min, v);
            b.max = std::max(b.max, v);
        }
        b.weight += src.seconds(i);
    }
    double cum = 0.0;
    int k = 0;
    for (int j = kBuckets - 1; j >= 0 && k < 3; --j) {
        const Bucket &b = buckets[std::size_t(j)];
        if (!b.used)
            continue;
        while (k < 3 && reaches(cum + b.weight, kNs[k] * duration)) {
            out[k] = b.min == b.max ? b.min : selectLevel(src, b.min, b.max, cum, kNs[k] * duration);
            ++k;
        }
        cum += b.weight;
    }
    // Only rounding could leave one unset: the lowest level present.
    for (; k < 3; ++k)
        out[k] = lo;
}

// Running sums of one set of readings; energies relative to a reference level fixed beforehand.
struct Accumulator
{
    std::size_t readings = 0;
    double duration = 0.0;
    double energy = 0.0; // sum T 10^((L - ref) / 10)
    double min = 0.0;
    double max = 0.0;

    void add(double level, double seconds, double relEnergy)
    {
        if (readings == 0) {
            min = max = level;
        } else {
            min = std::min(min, level);
            max = std::max(max, level);
        }
        ++readings;
        duration += seconds;
        energy += seconds * relEnergy;
    }
};

// NIOSH and OSHA dose sums over A-weighted readings of 80 dB and more.
struct DoseAccumulator
{
    std::size_t aWeighted = 0;
    double niosh = 0.0; // sum T 2^((L - 85) / 3)
    double osha = 0.0;  // sum T 2^((L - 90) / 5)

    void add(double level, double seconds)
    {
        ++aWeighted;
        if (level >= 80.0) {
            niosh += seconds * std::exp2((level - 85.0) / 3.0);
            osha += seconds * std::exp2((level - 90.0) / 5.0);
        }
    }
    DoseFigures result() const
    {
        DoseFigures d;
        if (aWeighted == 0)
            return d;
        const double nioshDose = 100.0 * niosh / 28800.0;
        const double oshaDose = 100.0 * osha / 28800.0;
        d.nioshDosePct = nioshDose;
        d.oshaDosePct = oshaDose;
        if (nioshDose > 0.0)
            d.nioshTwa = 85.0 + 10.0 * std::log10(nioshDose / 100.0);
        if (oshaDose > 0.0)
            d.oshaTwa = 90.0 + 16.61 * std::log10(oshaDose / 100.0);
        return d;
    }
};

double relEnergy(double level, double ref)
{
    return std::exp((level - ref) * kLn10Over10);
}

std::optional<double> levelOf(double energy, double seconds, double ref)
{
    if (!(energy > 0.0) || !(seconds > 0.0))
        return std::nullopt;
    return ref + 10.0 * std::log10(energy / seconds);
}

// Figures of an accumulated set; LN from the source (its included readings are the set).
template <class Source> LevelFigures figuresOf(const Accumulator &acc, double ref, const Source &src)
{
    LevelFigures f;
    f.readings = acc.readings;
    f.durationS = acc.duration;
    if (acc.readings == 0)
        return f;
    f.lmin = acc.min;
    f.lmax = acc.max;
    f.leq = levelOf(acc.energy, acc.duration, ref);
    f.sel = levelOf(acc.energy, 1.0, ref);
    std::optional<double> *ln[3] = {&f.l10, &f.l50, &f.l90};
    if (acc.readings <= kSortMax) {
        std::vector<LevelDuration> sorted;
        sorted.reserve(acc.readings);
        for (std::size_t i = 0; i < src.size(); ++i)
            if (src.include(i))
                sorted.push_back({src.level(i), src.seconds(i)});
        sortDescending(sorted);
        std::optional<double> out[3];
        rankSorted(sorted, acc.duration, out);
        for (int k = 0; k < 3; ++k)
            *ln[k] = out[k];
    } else {
        std::optional<double> out[3];
        selectLevels(src, acc.min, acc.max, acc.duration, out);
        for (int k = 0; k < 3; ++k)
            *ln[k] = out[k];
    }
    return f;
}

// Figures of a set held as pairs (reordered in place).
LevelFigures figuresOfPairs(std::vector<LevelDuration> &pairs)
{
    if (pairs.empty())
        return {};
    double ref = pairs.front().level;
    bool equal = true; // every reading lasts as long (one recording in the set: the common case)
    for (const LevelDuration &p : pairs) {
        ref = std::max(ref, p.level);
        equal = equal && p.seconds == pairs.front().seconds;
    }
    Accumulator acc;
    for (const LevelDuration &p : pairs)
        acc.add(p.level, p.seconds, relEnergy(p.level, ref));
    if (!equal)
        return figuresOf(acc, ref, PairSource{pairs});

    // m readings of one duration d: the sum reaches N % after k readings when 100 k d >= N m d,
    // so LN is the k-th highest level with k = ceil(N m / 100); selected, not sorted.
    LevelFigures f;
    f.readings = acc.readings;
    f.durationS = acc.duration;
    f.lmin = acc.min;
    f.lmax = acc.max;
    f.leq = levelOf(acc.energy, acc.duration, ref);
    f.sel = levelOf(acc.energy, 1.0, ref);
    std::optional<double> *ln[3] = {&f.l10, &f.l50, &f.l90};
    const auto higher = [](const LevelDuration &x, const LevelDuration &y) { return x.level > y.level; };
    const std::size_t m = pairs.size();
    auto from = pairs.begin();
    for (int k = 0; k < 3; ++k) {
        const std::size_t rank = (std::size_t(kNs[k]) * m + 99) / 100; // from 1
        const auto nth = pairs.begin() + std::ptrdiff_t(rank - 1);
        if (nth >= from) {
            std::nth_element(from, nth, pairs.end(), higher);
            from = nth + 1;
        }
        *ln[k] = nth->level;
    }
    return f;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Times

std::optional<int64_t> recordDay(std::string_view date)
{
    std::size_t pos = 0;
    int y = 0, m = 0, d = 0;
    if (!readDigits(date, pos, 4, y) || pos != 4 || !expect(date, pos, '-') || !readDigits(date, pos, 2, m) ||
        !expect(date, pos, '-') || !readDigits(date, pos, 2, d) || pos != date.size())
        return std::nullopt;
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1)
        return std::nullopt;
    const int last = kDays[m - 1] + (m == 2 && isLeap(y) ? 1 : 0);
    if (d > last)
        return std::nullopt;
    return daysFromCivil(y, unsigned(m), unsigned(d));
}

std::optional<int32_t> recordTimeOfDay(std::string_view time)
{
    std::size_t pos = 0;
    int h = 0, m = 0, s = 0;
    if (!readDigits(time, pos, 2, h) || !expect(time, pos, ':') || !readDigits(time, pos, 2, m) ||
        !expect(time, pos, ':') || !readDigits(time, pos, 2, s) || pos != time.size())
        return std::nullopt;
    if (h > 23 || m > 59 || s > 59)
        return std::nullopt;
    return h * 3600 + m * 60 + s;
}

std::optional<int64_t> recordSeconds(std::string_view date, std::string_view time)
{
    const auto day = recordDay(date);
    if (!day)
        return std::nullopt;
    const auto tod = recordTimeOfDay(time);
    if (!tod)
        return std::nullopt;
    return *day * 86400 + *tod;
}

std::string formatRecordTime(int64_t seconds)
{
    if (seconds == kNoTime)
        return {};
    const int64_t days = floorDiv(seconds, 86400);
    const int64_t sec = seconds - days * 86400;
    // Civil date of a day number.
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = yoe + era * 400 + (m <= 2);
    char text[160];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", (long long)y, (long long)m,
                  (long long)d, (long long)(sec / 3600), (long long)(sec / 60 % 60), (long long)(sec % 60));
    return text;
}

namespace {

template <class Out> void fillGroupSeconds(const RecordStore &store, int32_t group, Out &seconds)
{
    const auto rows = store.groupRows(group);
    seconds.clear();
    seconds.reserve(rows.size());
    // Consecutive records mostly share their date: its day is parsed once per change.
    std::string_view lastDate;
    std::optional<int64_t> lastDay;
    bool haveDate = false;
    for (const uint32_t row : rows) {
        const std::string_view date = store.date(row);
        if (!haveDate || date != lastDate) {
            lastDate = date;
            lastDay = recordDay(date);
            haveDate = true;
        }
        const auto tod = lastDay ? recordTimeOfDay(store.time(row)) : std::nullopt;
        seconds.push_back(tod ? *lastDay * 86400 + *tod : kNoTime);
    }
}

} // namespace

std::vector<int64_t> groupSeconds(const RecordStore &store, int32_t group)
{
    std::vector<int64_t> seconds;
    fillGroupSeconds(store, group, seconds);
    return seconds;
}

// ---------------------------------------------------------------------------------------------
// Recordings

std::size_t GroupRecordings::recordingOf(std::size_t i) const
{
    const auto it = std::upper_bound(m_recordings.begin(), m_recordings.end(), i,
                                     [](std::size_t v, const Recording &r) { return v < r.first; });
    return std::size_t(it - m_recordings.begin()) - 1;
}

bool GroupRecordings::startsRecording(std::size_t i) const
{
    return m_recordings[recordingOf(i)].first == i;
}

BreakTracker::Added BreakTracker::add(int64_t seconds)
{
    Added added;
    if (m_count > 0) {
        if (seconds == kNoTime || m_last == kNoTime) {
            added.breakBefore = true;
        } else {
            const int64_t step = seconds - m_last;
            if (step < 0) {
                added.breakBefore = true;
            } else if (step > 0) {
                if (m_lastPositive > 0) {
                    // The last positive step now has one after it: its m can only get smaller.
                    const int64_t m = m_positiveBefore > 0 ? std::min(m_positiveBefore, step) : step;
                    if (!m_lastPositiveBreaks && m_lastPositive > 3 * m) {
                        added.lateBreakBefore = m_lastPositiveAt;
                    }
                    // Its own m is the last positive step until a later one arrives.
                    added.breakBefore = step > 3 * m_lastPositive;
                }
                m_positiveBefore = m_lastPositive;
                m_lastPositive = step;
                m_lastPositiveAt = m_count;
                m_lastPositiveBreaks = added.breakBefore;
            }
        }
    }
    m_last = seconds;
    ++m_count;
    return added;
}

GroupRecordings findRecordings(std::span<const int64_t> seconds)
{
    GroupRecordings result;
    const std::size_t n = seconds.size();
    result.m_readings = n;
    if (n == 0)
        return result;

    // Breaks, by the same one pass as the tracker (breakBefore[i]: the step into reading i).
    std::vector<uint8_t> breakBefore(n, 0);
    BreakTracker tracker;
    for (std::size_t i = 0; i < n; ++i) {
        const BreakTracker::Added a = tracker.add(seconds[i]);
        breakBefore[i] = a.breakBefore;
        if (a.lateBreakBefore)
            breakBefore[*a.lateBreakBefore] = 1;
    }

    // Recordings, with their positive steps gathered in order: recording r's steps are
    // steps[stepStart[r], stepStart[r + 1]).
    std::vector<int64_t> steps;
    std::vector<std::size_t> stepStart;
    for (std::size_t i = 0; i < n; ++i) {
        if (i == 0 || breakBefore[i]) {
            result.m_recordings.push_back({uint32_t(i), 0, 1.0});
            stepStart.push_back(steps.size());
        } else if (seconds[i] - seconds[i - 1] > 0) {
            steps.push_back(seconds[i] - seconds[i - 1]);
        }
        ++result.m_recordings.back().count;
    }
    stepStart.push_back(steps.size());

    // Lower medians; nth_element keeps each recording's steps inside its own range, so the whole
    // list still holds the group's steps for the fallback.
    bool needFallback = false;
    for (std::size_t r = 0; r < result.m_recordings.size(); ++r) {
        const auto first = steps.begin() + std::ptrdiff_t(stepStart[r]);
        const auto last = steps.begin() + std::ptrdiff_t(stepStart[r + 1]);
        if (first == last) {
            needFallback = true;
            continue;
        }
        const auto mid = first + (last - first - 1) / 2;
        std::nth_element(first, mid, last);
        result.m_recordings[r].interval = double(*mid);
    }
    if (needFallback) {
        double fallback = 1.0;
        if (!steps.empty()) {
            const auto mid = steps.begin() + std::ptrdiff_t((steps.size() - 1) / 2);
            std::nth_element(steps.begin(), mid, steps.end());
            fallback = double(*mid);
        }
        for (std::size_t r = 0; r < result.m_recordings.size(); ++r)
            if (stepStart[r] == stepStart[r + 1])
                result.m_recordings[r].interval = fallback;
    }
    return result;
}

GroupRecordings findRecordings(const RecordStore &store, int32_t group)
{
    return findRecordings(groupSeconds(store, group));
}

StoreRecordings::StoreRecordings(const RecordStore &store)
{
    const std::size_t rows = std::size_t(store.recordCount());
    m_seconds.assign(rows, kNoTime);
    m_recordingOfRow.assign(rows, 0);
    m_positionOfRow.assign(rows, 0);
    std::vector<int64_t> seconds;
    for (int32_t g = 0; g < store.groupCount(); ++g) {
        fillGroupSeconds(store, g, seconds);
        GroupRecordings recordings = findRecordings(seconds);
        const auto groupRows = store.groupRows(g);
        const uint32_t base = uint32_t(m_intervals.size());
        m_firstRecording.push_back(base);
        for (std::size_t r = 0; r < recordings.recordings().size(); ++r) {
            const Recording &rec = recordings.recordings()[r];
            m_intervals.push_back(rec.interval);
            for (uint32_t p = rec.first; p < rec.first + rec.count; ++p) {
                const uint32_t row = groupRows[p];
                m_seconds[row] = seconds[p];
                m_recordingOfRow[row] = base + uint32_t(r);
                m_positionOfRow[row] = p;
            }
        }
        m_groups.push_back(std::move(recordings));
    }
}

int32_t StoreRecordings::groupOfRecording(uint32_t recording) const
{
    const auto it = std::upper_bound(m_firstRecording.begin(), m_firstRecording.end(), recording);
    return int32_t(it - m_firstRecording.begin()) - 1;
}

// ---------------------------------------------------------------------------------------------
// Figures

LevelFigures levelFigures(std::span<const Sample> samples)
{
    return levelFigures(samples, 0);
}

// The figures of every reading a source includes; energies are summed relative to the loudest
// reading, so that long recordings of loud levels keep their precision.
template <class Source>
static LevelFigures figuresOfSource(const Source &src)
{
    std::optional<double> ref;
    for (std::size_t i = 0; i < src.size(); ++i)
        if (src.include(i))
            ref = ref ? std::max(*ref, src.level(i)) : src.level(i);
    if (!ref)
        return {};
    Accumulator acc;
    for (std::size_t i = 0; i < src.size(); ++i)
        if (src.include(i))
            acc.add(src.level(i), src.seconds(i), relEnergy(src.level(i), *ref));
    return figuresOf(acc, *ref, src);
}

LevelFigures levelFigures(std::span<const Sample> samples, char weighting)
{
    return figuresOfSource(SampleSource{samples, weighting});
}

DoseFigures doseFigures(std::span<const Sample> samples)
{
    DoseAccumulator dose;
    for (const Sample &s : samples)
        if (s.weighting == 'A')
            dose.add(s.level, s.seconds);
    return dose.result();
}

// ---------------------------------------------------------------------------------------------
// Options as text

std::optional<int> intervalWidthFromText(std::string_view text)
{
    static constexpr std::pair<std::string_view, int> kNames[] = {
        {"1m", 60}, {"5m", 300}, {"15m", 900}, {"1h", 3600}, {"1d", 86400}};
    for (const auto &[name, seconds] : kNames)
        if (text == name)
            return seconds;
    return std::nullopt;
}

std::string intervalWidthText(int seconds)
{
    switch (seconds) {
    case 60:
        return "1m";
    case 300:
        return "5m";
    case 900:
        return "15m";
    case 3600:
        return "1h";
    case 86400:
        return "1d";
    default:
        return {};
    }
}

std::optional<DayPeriods> dayPeriodsFromText(std::string_view text)
{
    int hours[3] = {0, 0, 0};
    std::size_t pos = 0;
    for (int k = 0; k < 3; ++k) {
        if (k > 0 && !expect(text, pos, ','))
            return std::nullopt;
        if (!readDigits(text, pos, 2, hours[k]))
            return std::nullopt;
    }
    if (pos != text.size())
        return std::nullopt;
    const DayPeriods periods{hours[0], hours[1], hours[2]};
    if (!periods.valid())
        return std::nullopt;
    return periods;
}

// ---------------------------------------------------------------------------------------------
// The whole analysis

namespace {

char weightCode(std::string_view w)
{
    return w.size() == 1 && (w[0] == 'A' || w[0] == 'C') ? w[0] : char(0);
}

// The readings of an analysis in group order, then position: order[i] is a store row.
struct OrderedSource
{
    std::span<const double> values;
    const StoreRecordings &recordings;
    std::span<const uint32_t> order;
    std::span<const char> codes; // weighting code of order[i]
    char weighting;
    std::size_t size() const { return order.size(); }
    bool include(std::size_t i) const { return codes[i] == weighting; }
    double level(std::size_t i) const { return values[order[i]]; }
    double seconds(std::size_t i) const { return recordings.durationOf(order[i]); }
};

struct OpenEvent
{
    Event event;
    double energy = 0.0;
    uint32_t recording = 0;
    uint32_t lastPosition = 0;
};

Analysis analyseOrdered(const RecordStore &store, const StoreRecordings &recordings,
                        std::span<const uint32_t> order, const AnalysisOptions &options)
{
    Analysis out;
    out.periods = options.periods.valid() ? options.periods : DayPeriods{};
    out.threshold = options.threshold;
    out.intervalS = std::find(std::begin(kIntervalWidths), std::end(kIntervalWidths), options.intervalS) !=
                            std::end(kIntervalWidths)
                        ? options.intervalS
                        : 0;
    const std::size_t n = order.size();
    out.readings = n;
    if (n == 0)
        return out;

    const std::span<const double> values = store.values();
    double ref = values[order[0]];
    std::vector<char> codes(n);
    for (std::size_t i = 0; i < n; ++i) {
        ref = std::max(ref, values[order[i]]);
        codes[i] = weightCode(store.weight(order[i]));
    }

    const DayPeriods &p = out.periods;
    Accumulator accA, accC, period[3]; // period: day, evening, night (A only)
    DoseAccumulator dose;
    std::optional<OpenEvent> open;
    auto closeEvent = [&] {
        if (!open)
            return;
        Event &e = open->event;
        e.leq = *levelOf(open->energy, e.durationS, ref);
        e.sel = *levelOf(open->energy, 1.0, ref);
        out.timeAboveS += e.durationS;
        out.events.push_back(e);
        open.reset();
    };

    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t row = order[i];
        const double level = values[row];
        const double seconds = recordings.durationOf(row);
        const char code = codes[i];
        const double e = relEnergy(level, ref);
        out.durationS += seconds;
        if (code == 'A') {
            accA.add(level, seconds, e);
            dose.add(level, seconds);
            const int64_t t = recordings.seconds(row);
            if (t != kNoTime) {
                const int hour = int((t - floorDiv(t, 86400) * 86400) / 3600);
                const int k = hour >= p.day && hour < p.evening     ? 0
                              : hour >= p.evening && hour < p.night ? 1
                                                                    : 2;
                period[k].add(level, seconds, e);
            }
        } else if (code == 'C') {
            accC.add(level, seconds, e);
        } else {
            ++out.otherWeighted;
        }

        if (code != 0 && level >= options.threshold) {
            const uint32_t recording = recordings.recordingOfRow(row);
            const uint32_t position = recordings.positionOfRow(row);
            if (open && (open->recording != recording || open->lastPosition + 1 != position ||
                         open->event.weighting != code))
                closeEvent();
            if (!open) {
                open.emplace();
                open->event.start = recordings.seconds(row);
                open->event.weighting = code;
                open->event.group = recordings.groupOfRecording(recording);
                open->event.firstRow = row;
                open->event.lmax = level;
                open->recording = recording;
            }
            Event &ev = open->event;
            ++ev.readings;
            ev.durationS += seconds;
            ev.lmax = std::max(ev.lmax, level);
            ev.lastRow = row;
            open->energy += seconds * e;
            open->lastPosition = position;
        } else {
            closeEvent();
        }
    }
    closeEvent();

    if (accA.readings > 0) {
        out.a = figuresOf(accA, ref, OrderedSource{values, recordings, order, codes, 'A'});
        out.lex8h = levelOf(accA.energy, 28800.0, ref);
        const DoseFigures d = dose.result();
        out.nioshDosePct = d.nioshDosePct;
        out.nioshTwa = d.nioshTwa;
        out.oshaDosePct = d.oshaDosePct;
        out.oshaTwa = d.oshaTwa;
    }
    if (accC.readings > 0)
        out.c = figuresOf(accC, ref, OrderedSource{values, recordings, order, codes, 'C'});

    out.lday = levelOf(period[0].energy, period[0].duration, ref);
    out.levening = levelOf(period[1].energy, period[1].duration, ref);
    out.lnight = levelOf(period[2].energy, period[2].duration, ref);
    if (out.lday && out.levening && out.lnight) {
        const double td = p.evening - p.day, te = p.night - p.evening, tn = 24 - p.night + p.day;
        const double sum = td * std::pow(10.0, (*out.lday - ref) / 10.0) +
                           te * std::pow(10.0, (*out.levening + 5.0 - ref) / 10.0) +
                           tn * std::pow(10.0, (*out.lnight + 10.0 - ref) / 10.0);
        out.lden = ref + 10.0 * std::log10(sum / 24.0);
    }

    if (out.intervalS > 0) {
        const int64_t width = out.intervalS;
        // Readings in interval order: the order itself when its times run forward (one recording
        // after another), otherwise sorted by interval.
        std::vector<std::pair<int64_t, uint32_t>> keyed; // (interval, index into order)
        bool ordered = true;
        int64_t lastKey = INT64_MIN;
        for (std::size_t i = 0; i < n; ++i) {
            const int64_t t = recordings.seconds(order[i]);
            if (t == kNoTime)
                continue;
            const int64_t key = floorDiv(t, width);
            ordered = ordered && key >= lastKey;
            lastKey = key;
        }
        if (!ordered) {
            for (std::size_t i = 0; i < n; ++i) {
                const int64_t t = recordings.seconds(order[i]);
                if (t != kNoTime)
                    keyed.emplace_back(floorDiv(t, width), uint32_t(i));
            }
            std::sort(keyed.begin(), keyed.end());
        }
        std::vector<LevelDuration> inA, inC;
        IntervalFigures current;
        bool have = false;
        auto flush = [&] {
            if (!have)
                return;
            if (!inA.empty())
                current.a = figuresOfPairs(inA);
            if (!inC.empty())
                current.c = figuresOfPairs(inC);
            out.intervals.push_back(std::move(current));
            current = IntervalFigures{};
            inA.clear();
            inC.clear();
            have = false;
        };
        auto add = [&](int64_t key, std::size_t i) {
            if (have && key * width != current.start)
                flush();
            if (!have) {
                current.start = key * width;
                have = true;
            }
            const uint32_t row = order[i];
            const double seconds = recordings.durationOf(row);
            ++current.readings;
            current.durationS += seconds;
            if (codes[i] == 'A')
                inA.push_back({values[row], seconds});
            else if (codes[i] == 'C')
                inC.push_back({values[row], seconds});
        };
        if (ordered) {
            for (std::size_t i = 0; i < n; ++i) {
                const int64_t t = recordings.seconds(order[i]);
                if (t != kNoTime)
                    add(floorDiv(t, width), i);
            }
        } else {
            for (const auto &[key, i] : keyed)
                add(key, i);
        }
        flush();
    }
    return out;
}

} // namespace

Analysis analyse(const RecordStore &store, const StoreRecordings &recordings, const AnalysisOptions &options)
{
    std::vector<uint32_t> order;
    order.reserve(std::min(std::size_t(store.recordCount()), recordings.rowCount()));
    for (int32_t g = 0; g < store.groupCount() && g < recordings.groupCount(); ++g)
        for (const uint32_t row : store.groupRows(g))
            if (row < recordings.rowCount())
                order.push_back(row);
    return analyseOrdered(store, recordings, order, options);
}

Analysis analyse(const RecordStore &store, const StoreRecordings &recordings, std::span<const uint32_t> rows,
                 const AnalysisOptions &options)
{
    std::vector<uint32_t> order;
    order.reserve(rows.size());
    const std::size_t limit = std::min(std::size_t(store.recordCount()), recordings.rowCount());
    for (const uint32_t row : rows)
        if (row < limit)
            order.push_back(row);
    // Store-wide recording numbers run group by group, so (recording, position) is group order.
    auto key = [&](uint32_t row) {
        return (uint64_t(recordings.recordingOfRow(row)) << 32) | recordings.positionOfRow(row);
    };
    std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) { return key(x) < key(y); });
    return analyseOrdered(store, recordings, order, options);
}

bool exposureValueReached(double lex8h, double value)
{
    return std::round(lex8h * 100.0) >= std::round(value * 100.0);
}

ExposureBand exposureBand(double lex8h)
{
    if (exposureValueReached(lex8h, kLexLimit))
        return ExposureBand::Limit;
    if (exposureValueReached(lex8h, kLexUpperAction))
        return ExposureBand::UpperAction;
    if (exposureValueReached(lex8h, kLexLowerAction))
        return ExposureBand::LowerAction;
    return ExposureBand::BelowLowerAction;
}
