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
        if (level >= 80.0)
            addFactors(seconds, std::exp2((level - 85.0) / 3.0), std::exp2((level - 90.0) / 5.0));
    }
    // A reading of 80 dB or more whose 2^((L - 85) / 3) and 2^((L - 90) / 5) are known; the
    // caller counts it in aWeighted.
    void addFactors(double seconds, double nioshFactor, double oshaFactor)
    {
        niosh += seconds * nioshFactor;
        osha += seconds * oshaFactor;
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

// The figures of an accumulated set but its LN.
LevelFigures energyFigures(const Accumulator &acc, double ref)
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
    return f;
}

// Figures of an accumulated set; LN from the source (its included readings are the set).
template <class Source> LevelFigures figuresOf(const Accumulator &acc, double ref, const Source &src)
{
    LevelFigures f = energyFigures(acc, ref);
    if (acc.readings == 0)
        return f;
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
    LevelFigures f = energyFigures(acc, ref);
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
    int h = 0, m = 0, s = 0;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (time.size() == 8 && time[2] == ':' && time[5] == ':' && digit(time[0]) && digit(time[1]) &&
        digit(time[3]) && digit(time[4]) && digit(time[6]) && digit(time[7])) {
        // "hh:mm:ss", what the meter and the files write: read without the general scanner.
        h = (time[0] - '0') * 10 + (time[1] - '0');
        m = (time[3] - '0') * 10 + (time[4] - '0');
        s = (time[6] - '0') * 10 + (time[7] - '0');
    } else {
        std::size_t pos = 0;
        if (!readDigits(time, pos, 2, h) || !expect(time, pos, ':') || !readDigits(time, pos, 2, m) ||
            !expect(time, pos, ':') || !readDigits(time, pos, 2, s) || pos != time.size())
            return std::nullopt;
    }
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

// recordSeconds() of each of the rows, written to out[0, rows.size()).
void fillSeconds(const RecordStore &store, std::span<const uint32_t> rows, int64_t *out)
{
    // Consecutive records mostly share their date: its day is parsed once per change.
    std::string_view lastDate;
    std::optional<int64_t> lastDay;
    bool haveDate = false;
    // A time that differs from the one before only in its last digit (readings a second or a
    // few apart) is that time plus the difference of the digits.
    std::string_view lastTime;
    std::optional<int32_t> lastTod;
    for (const uint32_t row : rows) {
        const std::string_view date = store.date(row);
        if (!haveDate || date != lastDate) {
            lastDate = date;
            lastDay = recordDay(date);
            haveDate = true;
        }
        if (!lastDay) {
            *out++ = kNoTime;
            continue;
        }
        const std::string_view time = store.time(row);
        if (lastTod && time.size() == 8 && lastTime.size() == 8 && time.compare(0, 7, lastTime, 0, 7) == 0 &&
            time[7] >= '0' && time[7] <= '9')
            lastTod = *lastTod + (time[7] - lastTime[7]);
        else
            lastTod = recordTimeOfDay(time);
        lastTime = time;
        *out++ = lastTod ? *lastDay * 86400 + *lastTod : kNoTime;
    }
}

// Whether the rows (ascending) are one run of consecutive rows.
bool contiguous(std::span<const uint32_t> rows)
{
    return rows.empty() || std::size_t(rows.back() - rows.front()) + 1 == rows.size();
}

} // namespace

std::vector<int64_t> groupSeconds(const RecordStore &store, int32_t group)
{
    const auto rows = store.groupRows(group);
    std::vector<int64_t> seconds(rows.size());
    fillSeconds(store, rows, seconds.data());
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

namespace {

// The lower median of a recording's positive steps, gathered one by one. While they are all
// equal (one interval, the common case) only the value and the count are kept.
class StepMedian
{
public:
    void clear()
    {
        m_steps.clear();
        m_count = 0;
    }
    void add(int64_t step)
    {
        if (m_count == 0 || (m_steps.empty() && step == m_first)) {
            m_first = step;
            ++m_count;
            return;
        }
        if (m_steps.empty())
            m_steps.assign(m_count, m_first);
        m_steps.push_back(step);
        ++m_count;
    }
    bool empty() const { return m_count == 0; }
    double median()
    {
        if (m_steps.empty())
            return double(m_first);
        const auto mid = m_steps.begin() + std::ptrdiff_t((m_steps.size() - 1) / 2);
        std::nth_element(m_steps.begin(), mid, m_steps.end());
        return double(*mid);
    }

private:
    int64_t m_first = 0;
    std::size_t m_count = 0;
    std::vector<int64_t, ColumnAllocator<int64_t>> m_steps; // all of them once two differ
};

} // namespace

GroupRecordings findRecordings(std::span<const int64_t> seconds)
{
    GroupRecordings result;
    const std::size_t n = seconds.size();
    result.m_readings = n;
    if (n == 0)
        return result;

    // Breaks, by the same one pass as the tracker: the position of each recording's first
    // reading. A late break lies behind at most the breaks reported since its step (only zero
    // steps and breaks follow a group's last positive step), so it is put in place from the end.
    std::vector<uint32_t> starts{0};
    BreakTracker tracker;
    for (std::size_t i = 0; i < n; ++i) {
        const BreakTracker::Added a = tracker.add(seconds[i]);
        if (a.lateBreakBefore) {
            const auto late = uint32_t(*a.lateBreakBefore);
            auto at = starts.end();
            while (*(at - 1) > late)
                --at;
            if (*(at - 1) != late)
                starts.insert(at, late);
        }
        if (a.breakBefore)
            starts.push_back(uint32_t(i));
    }

    // Each recording's interval: the lower median of its own positive steps. Those without one
    // are marked 0 and take the group's median below.
    result.m_recordings.reserve(starts.size());
    StepMedian steps;
    bool needFallback = false;
    for (std::size_t r = 0; r < starts.size(); ++r) {
        const std::size_t first = starts[r];
        const std::size_t end = r + 1 < starts.size() ? starts[r + 1] : n;
        steps.clear();
        for (std::size_t i = first + 1; i < end; ++i)
            if (seconds[i] - seconds[i - 1] > 0)
                steps.add(seconds[i] - seconds[i - 1]);
        needFallback = needFallback || steps.empty();
        result.m_recordings.push_back(
            {uint32_t(first), uint32_t(end - first), steps.empty() ? 0.0 : steps.median()});
    }
    if (needFallback) {
        // The group's positive steps that are no break: those inside its recordings.
        steps.clear();
        for (const Recording &rec : result.m_recordings)
            for (std::size_t i = rec.first + 1; i < rec.first + rec.count; ++i)
                if (seconds[i] - seconds[i - 1] > 0)
                    steps.add(seconds[i] - seconds[i - 1]);
        const double fallback = steps.empty() ? 1.0 : steps.median();
        for (Recording &rec : result.m_recordings)
            if (rec.interval == 0.0)
                rec.interval = fallback;
    }
    return result;
}

GroupRecordings findRecordings(const RecordStore &store, int32_t group)
{
    return findRecordings(groupSeconds(store, group));
}

StoreRecordings::StoreRecordings(const RecordStore &store)
{
    // Every row belongs to exactly one group, so each column is written once per row below.
    const std::size_t rows = std::size_t(store.recordCount());
    bool allRuns = true;
    for (int32_t g = 0; g < store.groupCount() && allRuns; ++g)
        allRuns = contiguous(store.groupRows(g));
    m_seconds.resize(rows);
    m_recordingOfRow.resize(rows);
    if (!allRuns)
        m_positionOfRow.resize(rows);
    m_groups.reserve(std::size_t(store.groupCount()));
    std::vector<int64_t> scattered; // the times of a group whose rows are not one run
    for (int32_t g = 0; g < store.groupCount(); ++g) {
        const auto groupRows = store.groupRows(g);
        // A group of consecutive rows (a file, a download) has its times in place, in group
        // order; any other is gathered in order and scattered to its rows afterwards.
        const bool inPlace = contiguous(groupRows);
        std::span<const int64_t> seconds;
        if (inPlace && !groupRows.empty()) {
            fillSeconds(store, groupRows, m_seconds.data() + groupRows.front());
            seconds = {m_seconds.data() + groupRows.front(), groupRows.size()};
        } else {
            scattered.resize(groupRows.size());
            fillSeconds(store, groupRows, scattered.data());
            seconds = scattered;
        }
        GroupRecordings recordings = findRecordings(seconds);
        const uint32_t base = uint32_t(m_intervals.size());
        m_firstRecording.push_back(base);
        for (std::size_t r = 0; r < recordings.recordings().size(); ++r) {
            const Recording &rec = recordings.recordings()[r];
            m_intervals.push_back(rec.interval);
            m_places.push_back({groupRows[rec.first], rec.first});
            if (inPlace) {
                const std::size_t row = groupRows.front() + std::size_t(rec.first);
                std::fill_n(m_recordingOfRow.begin() + std::ptrdiff_t(row), rec.count, base + uint32_t(r));
                if (!allRuns)
                    std::iota(m_positionOfRow.begin() + std::ptrdiff_t(row),
                              m_positionOfRow.begin() + std::ptrdiff_t(row + rec.count), rec.first);
                continue;
            }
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
template <class Source> static LevelFigures figuresOfSource(const Source &src)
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
//
// One pass over the readings in group order sums every figure at once: the sets of each
// weighting, the dose, the day periods, the events and (when the readings' times run forward)
// the interval table. LN come from a histogram of the levels in 0.1-dB steps, which the meter's
// readings all lie on, so no reading is sorted; a set that holds a level off that grid (a file
// edited by hand, another instrument) is ranked by the exact selection that levelFigures() uses,
// so its figures are the same, only slower.

namespace {

char weightCode(std::string_view w)
{
    return w.size() == 1 && (w[0] == 'A' || w[0] == 'C') ? w[0] : char(0);
}

// What the sums take from a level, relative to the loudest reading of the analysis. A level on
// the meter's 0.1-dB grid (the double that "65.3" reads as) takes its energy and dose factors
// from tables made once per analysis, one entry per 0.1-dB step from the quietest reading to the
// loudest: the very values the formulas give for that level, for one exp() per step instead of
// one per reading. Any other level, and every level when the readings span more than kMaxSpan,
// is computed.
class LevelScale
{
public:
    // 2000 dB: no energy relative to the loudest reading within it comes near underflow.
    static constexpr int32_t kMaxSpan = 20000;
    // step() of a level that is not in the tables.
    static constexpr int32_t kNoStep = -1;

    // min and max: the quietest and the loudest level of the analysis.
    LevelScale(double min, double max) : m_ref(max)
    {
        if (!(std::fabs(min) < 1e8 && std::fabs(max) < 1e8))
            return;
        const auto lo = int32_t(std::floor(min * 10.0));
        const auto hi = int32_t(std::ceil(max * 10.0));
        if (hi - lo > kMaxSpan)
            return;
        m_lo = lo;
        for (int32_t t = lo; t <= hi; ++t) {
            const double level = double(t) / 10.0;
            m_level.push_back(level);
            m_energy.push_back(relEnergy(level, m_ref));
        }
        m_stepOffset = double(lo) - 0.5;
        m_stepLimit = double(m_level.size());
        m_levels = m_level.data();
        m_doseFrom = std::max(0, 800 - lo); // the step of 80 dB
        for (std::size_t i = std::size_t(m_doseFrom); i < m_level.size(); ++i) {
            m_niosh.push_back(std::exp2((m_level[i] - 85.0) / 3.0));
            m_osha.push_back(std::exp2((m_level[i] - 90.0) / 5.0));
        }
    }

    // Not copied: m_levels points into the object's own table.
    LevelScale(const LevelScale &) = delete;
    LevelScale &operator=(const LevelScale &) = delete;

    double ref() const { return m_ref; }
    bool hasTables() const { return !m_level.empty(); }
    std::size_t steps() const { return m_level.size(); }
    // The step of a level of the analysis in the tables, kNoStep when it has none. Levels on the
    // grid are told by the table itself: no division per reading.
    int32_t step(double level) const
    {
        // level * 10 - lo is at least 0 (but for rounding) for every level of the analysis.
        const double x = level * 10.0 - m_stepOffset;
        if (!(x >= 0.0 && x < m_stepLimit))
            return kNoStep;
        const auto i = int32_t(x);
        return m_levels[i] == level ? i : kNoStep;
    }
    double level(int32_t step) const { return m_level[std::size_t(step)]; }

    double energy(double level, int32_t step) const
    {
        return step != kNoStep ? m_energy[std::size_t(step)] : relEnergy(level, m_ref);
    }
    void addDose(DoseAccumulator &dose, double level, int32_t step, double seconds) const
    {
        if (step == kNoStep) {
            dose.add(level, seconds);
            return;
        }
        ++dose.aWeighted;
        if (step >= m_doseFrom)
            dose.addFactors(seconds, m_niosh[std::size_t(step - m_doseFrom)],
                            m_osha[std::size_t(step - m_doseFrom)]);
    }

private:
    double m_ref;
    int32_t m_lo = 0;
    int32_t m_doseFrom = 0;
    std::vector<double> m_level, m_energy, m_niosh, m_osha; // per step
    // step() without a look at the vectors: lo - 0.5, the number of steps, m_level's array.
    double m_stepOffset = 0.0;
    double m_stepLimit = 0.0;
    const double *m_levels = nullptr;
};

// Seconds per 0.1-dB step of a LevelScale: LN are read from the loudest step down, with no sort.
// It remembers the steps it holds, so that emptying it costs only those.
class TenthsHistogram
{
public:
    explicit TenthsHistogram(const LevelScale &scale) : m_scale(scale), m_seconds(scale.steps(), 0.0) {}

    bool empty() const { return m_top < m_bottom; }
    void add(int32_t step, double seconds)
    {
        m_seconds[std::size_t(step)] += seconds;
        m_top = std::max(m_top, step);
        m_bottom = std::min(m_bottom, step);
    }
    // L10, L50, L90 by the rule of rankSorted() of the readings held, whose durations add up to
    // duration. Readings of one level are one step here; with whole seconds the sums are exact
    // and the result is the sort's to the bit.
    void rank(double duration, std::optional<double> out[3]) const
    {
        double cum = 0.0;
        int k = 0;
        for (int32_t i = m_top; i >= m_bottom && k < 3; --i) {
            const double w = m_seconds[std::size_t(i)];
            if (w == 0.0)
                continue;
            cum += w;
            while (k < 3 && reaches(cum, kNs[k] * duration))
                out[k++] = m_scale.level(i);
        }
        // Only rounding of fractional durations could leave one unset: the lowest level.
        for (; k < 3; ++k)
            out[k] = m_scale.level(m_bottom);
    }
    // Appends the steps held, one (level, seconds) pair each.
    void appendPairs(std::vector<LevelDuration> &pairs) const
    {
        for (int32_t i = m_bottom; i <= m_top; ++i)
            if (const double w = m_seconds[std::size_t(i)]; w != 0.0)
                pairs.push_back({m_scale.level(i), w});
    }
    void clear()
    {
        if (!empty())
            std::fill(m_seconds.begin() + m_bottom, m_seconds.begin() + m_top + 1, 0.0);
        m_top = INT32_MIN;
        m_bottom = INT32_MAX;
    }

private:
    const LevelScale &m_scale;
    std::vector<double> m_seconds;
    int32_t m_top = INT32_MIN, m_bottom = INT32_MAX;
};

// The order in which an analysis reads its rows: a list, or (for a store whose groups are runs
// of rows one after the other, the common case) the rows 0, 1, 2, ... themselves.
struct RowsInOrder
{
    std::size_t count = 0;
    std::size_t size() const { return count; }
    uint32_t operator[](std::size_t i) const { return uint32_t(i); }
};

// The readings of one weighting of an analysis, for the exact selection of LN.
template <class Order> struct OrderedSource
{
    const RecordStore &store;
    const StoreRecordings &recordings;
    const Order &order;
    char weighting;
    std::size_t size() const { return order.size(); }
    bool include(std::size_t i) const { return weightCode(store.weight(order[i])) == weighting; }
    double level(std::size_t i) const { return store.values()[order[i]]; }
    double seconds(std::size_t i) const { return recordings.durationOf(order[i]); }
};

// One reading as the sums see it.
struct Reading
{
    uint32_t row = 0;
    char code = 0; // 'A', 'C', or 0 for any other weighting
    double level = 0.0;
    int32_t step = LevelScale::kNoStep; // in the scale's tables
    double seconds = 0.0;
    double energy = 0.0; // relative to the analysis's loudest reading
    int64_t time = kNoTime;
};

template <class Order>
Reading readingAt(const RecordStore &store, const StoreRecordings &recordings, const LevelScale &scale,
                  const Order &order, std::size_t i)
{
    Reading r;
    r.row = order[i];
    r.code = weightCode(store.weight(r.row));
    r.level = store.values()[r.row];
    r.step = scale.step(r.level);
    r.seconds = recordings.durationOf(r.row);
    r.energy = scale.energy(r.level, r.step);
    r.time = recordings.seconds(r.row);
    return r;
}

// Which day period (0 day, 1 evening, 2 night) a time falls in. The current day is kept, so that
// the readings of one day need no division.
class PeriodClock
{
public:
    explicit PeriodClock(const DayPeriods &p)
        : m_evening(p.evening * 3600), m_night(p.night * 3600), m_day(p.day * 3600)
    {
    }
    int periodOf(int64_t t)
    {
        if (t < m_dayStart || t >= m_dayStart + 86400)
            m_dayStart = floorDiv(t, 86400) * 86400;
        const int64_t s = t - m_dayStart;
        return s >= m_day && s < m_evening ? 0 : s >= m_evening && s < m_night ? 1 : 2;
    }

private:
    int64_t m_evening, m_night, m_day;
    int64_t m_dayStart = INT64_MAX - 86400; // no day yet
};

// The figures of the whole set, summed as the readings pass.
struct WholeSums
{
    WholeSums(const LevelScale &scale, const DayPeriods &periods)
        : m_scale(scale), histA(scale), histC(scale), clock(periods)
    {
    }

    void add(const Reading &r)
    {
        const bool onGrid = r.step != LevelScale::kNoStep;
        if (r.code == 'A') {
            a.add(r.level, r.seconds, r.energy);
            m_scale.addDose(dose, r.level, r.step, r.seconds);
            if (r.time != kNoTime)
                period[clock.periodOf(r.time)].add(r.level, r.seconds, r.energy);
            if (onGrid)
                histA.add(r.step, r.seconds);
            else
                ++offGridA;
        } else if (r.code == 'C') {
            c.add(r.level, r.seconds, r.energy);
            if (onGrid)
                histC.add(r.step, r.seconds);
            else
                ++offGridC;
        } else {
            ++other;
        }
    }

    const LevelScale &m_scale;
    Accumulator a, c, period[3]; // period: day, evening, night (A only)
    DoseAccumulator dose;
    TenthsHistogram histA, histC; // the levels on the grid
    std::size_t offGridA = 0, offGridC = 0;
    std::size_t other = 0;
    PeriodClock clock;
};

// Events as the readings pass in group order: runs of consecutive readings of one recording
// with one weighting (A or C) at or above the threshold.
class EventFinder
{
public:
    EventFinder(const StoreRecordings &recordings, double threshold, double ref, Analysis &out)
        : m_recordings(recordings), m_threshold(threshold), m_ref(ref), m_out(out)
    {
    }

    void add(const Reading &r)
    {
        if (r.code == 0 || !(r.level >= m_threshold)) {
            close();
            return;
        }
        const uint32_t recording = m_recordings.recordingOfRow(r.row);
        const uint32_t position = m_recordings.positionOfRow(r.row);
        if (m_open &&
            (m_recording != recording || m_lastPosition + 1 != position || m_event.weighting != r.code))
            close();
        if (!m_open) {
            m_open = true;
            m_event = Event{};
            m_event.start = r.time;
            m_event.weighting = r.code;
            m_event.group = m_recordings.groupOfRecording(recording);
            m_event.firstRow = r.row;
            m_event.lmax = r.level;
            m_energy = 0.0;
            m_recording = recording;
        }
        ++m_event.readings;
        m_event.durationS += r.seconds;
        m_event.lmax = std::max(m_event.lmax, r.level);
        m_event.lastRow = r.row;
        m_energy += r.seconds * r.energy;
        m_lastPosition = position;
    }

    void close()
    {
        if (!m_open)
            return;
        m_event.leq = *levelOf(m_energy, m_event.durationS, m_ref);
        m_event.sel = *levelOf(m_energy, 1.0, m_ref);
        m_out.timeAboveS += m_event.durationS;
        m_out.events.push_back(m_event);
        m_open = false;
    }

private:
    const StoreRecordings &m_recordings;
    double m_threshold;
    double m_ref;
    Analysis &m_out;
    bool m_open = false;
    Event m_event;
    double m_energy = 0.0;
    uint32_t m_recording = 0;
    uint32_t m_lastPosition = 0;
};

// The interval table, built from readings handed over in the order of their intervals.
class IntervalTable
{
public:
    IntervalTable(int64_t width, const LevelScale &scale, std::vector<IntervalFigures> &out)
        : m_width(width), m_scale(scale), m_out(out), m_a(scale), m_c(scale)
    {
    }

    // The interval (its first second / width) that holds time t; the current one is kept, so
    // that the readings of one interval need no division.
    int64_t keyOf(int64_t t)
    {
        if (t < m_keyStart || t >= m_keyStart + m_width) {
            m_key = floorDiv(t, m_width);
            m_keyStart = m_key * m_width;
        }
        return m_key;
    }
    // The reading is in interval `key`, which is not below the interval of the one before.
    void add(int64_t key, const Reading &r)
    {
        if (m_have && key * m_width != m_current.start)
            flush();
        if (!m_have) {
            m_current.start = key * m_width;
            m_have = true;
        }
        ++m_current.readings;
        m_current.durationS += r.seconds;
        if (r.code == 'A')
            m_a.add(r);
        else if (r.code == 'C')
            m_c.add(r);
    }
    void flush()
    {
        if (!m_have)
            return;
        if (m_a.acc.readings > 0)
            m_current.a = m_a.finish(m_scale);
        if (m_c.acc.readings > 0)
            m_current.c = m_c.finish(m_scale);
        m_out.push_back(std::move(m_current));
        m_current = IntervalFigures{};
        m_have = false;
    }
    // Forgets every interval, those in the table included.
    void clear()
    {
        m_out.clear();
        m_a.reset();
        m_c.reset();
        m_current = IntervalFigures{};
        m_have = false;
    }

private:
    // The readings of one weighting in the current interval.
    struct Set
    {
        explicit Set(const LevelScale &scale) : grid(scale) {}
        void add(const Reading &r)
        {
            acc.add(r.level, r.seconds, r.energy);
            if (r.step != LevelScale::kNoStep)
                grid.add(r.step, r.seconds);
            else
                offGrid.push_back({r.level, r.seconds});
        }
        void reset()
        {
            acc = Accumulator{};
            grid.clear();
            offGrid.clear();
        }
        // The set's figures; empties it.
        LevelFigures finish(const LevelScale &scale)
        {
            LevelFigures f;
            if (!scale.hasTables()) {
                // Levels too far apart for relative energies of one reference: each interval
                // sums its own relative to its loudest reading (every reading is in offGrid).
                f = figuresOfPairs(offGrid);
            } else {
                f = energyFigures(acc, scale.ref());
                std::optional<double> ln[3];
                if (offGrid.empty()) {
                    grid.rank(acc.duration, ln);
                } else {
                    grid.appendPairs(offGrid);
                    sortDescending(offGrid);
                    rankSorted(offGrid, acc.duration, ln);
                }
                f.l10 = ln[0];
                f.l50 = ln[1];
                f.l90 = ln[2];
            }
            reset();
            return f;
        }
        Accumulator acc;
        TenthsHistogram grid;
        std::vector<LevelDuration> offGrid;
    };

    int64_t m_width;
    const LevelScale &m_scale;
    std::vector<IntervalFigures> &m_out;
    Set m_a, m_c;
    IntervalFigures m_current;
    bool m_have = false;
    int64_t m_key = 0;
    int64_t m_keyStart = INT64_MAX - 86400; // no interval yet
};

// An analysis with its options settled and no reading yet.
Analysis emptyAnalysis(const AnalysisOptions &options, std::size_t readings)
{
    Analysis out;
    out.periods = options.periods.valid() ? options.periods : DayPeriods{};
    out.threshold = options.threshold;
    out.intervalS = std::find(std::begin(kIntervalWidths), std::end(kIntervalWidths), options.intervalS) !=
                            std::end(kIntervalWidths)
                        ? options.intervalS
                        : 0;
    out.readings = readings;
    return out;
}

// The scale of the levels from the quietest to the loudest reading of the analysis.
template <class Order> LevelScale scaleOf(const RecordStore &store, const Order &order)
{
    const std::span<const double> values = store.values();
    double min = values[order[0]], max = min;
    for (std::size_t i = 1; i < order.size(); ++i) {
        const double v = values[order[i]];
        min = std::min(min, v);
        max = std::max(max, v);
    }
    return LevelScale(min, max);
}

LevelScale scaleOf(const RecordStore &store, const RowsInOrder &order)
{
    // Every record: the store keeps these two.
    if (order.size() == std::size_t(store.recordCount()))
        return LevelScale(store.minValue(), store.maxValue());
    return scaleOf<RowsInOrder>(store, order);
}

// The interval table of readings whose times do not run forward: sorted by interval first.
template <class Order>
void sortedIntervals(const RecordStore &store, const StoreRecordings &recordings, const LevelScale &scale,
                     const Order &order, IntervalTable &table)
{
    table.clear();
    std::vector<std::pair<int64_t, uint32_t>> keyed; // (interval, index into order)
    for (std::size_t i = 0; i < order.size(); ++i) {
        const int64_t t = recordings.seconds(order[i]);
        if (t != kNoTime)
            keyed.emplace_back(table.keyOf(t), uint32_t(i));
    }
    std::sort(keyed.begin(), keyed.end());
    for (const auto &[key, i] : keyed)
        table.add(key, readingAt(store, recordings, scale, order, i));
    table.flush();
}

// The figures of one weighting: LN from the histogram, or by exact selection over the readings
// when one of them lies off the grid.
template <class Order>
LevelFigures weightingFigures(const Accumulator &acc, const TenthsHistogram &hist, std::size_t offGrid,
                              double ref, const OrderedSource<Order> &src)
{
    if (offGrid > 0)
        return figuresOf(acc, ref, src);
    LevelFigures f = energyFigures(acc, ref);
    std::optional<double> ln[3];
    hist.rank(acc.duration, ln);
    f.l10 = ln[0];
    f.l50 = ln[1];
    f.l90 = ln[2];
    return f;
}

void dayEveningNight(Analysis &out, const Accumulator period[3], double ref)
{
    const DayPeriods &p = out.periods;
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
}

template <class Order>
void finishFigures(Analysis &out, const WholeSums &sums, double ref, const RecordStore &store,
                   const StoreRecordings &recordings, const Order &order)
{
    out.otherWeighted = sums.other;
    if (sums.a.readings > 0) {
        out.a = weightingFigures(sums.a, sums.histA, sums.offGridA, ref,
                                 OrderedSource<Order>{store, recordings, order, 'A'});
        out.lex8h = levelOf(sums.a.energy, 28800.0, ref);
        const DoseFigures d = sums.dose.result();
        out.nioshDosePct = d.nioshDosePct;
        out.nioshTwa = d.nioshTwa;
        out.oshaDosePct = d.oshaDosePct;
        out.oshaTwa = d.oshaTwa;
    }
    if (sums.c.readings > 0)
        out.c = weightingFigures(sums.c, sums.histC, sums.offGridC, ref,
                                 OrderedSource<Order>{store, recordings, order, 'C'});
    dayEveningNight(out, sums.period, ref);
}

// The one pass over the readings in order. Flattened, so that the per-reading steps are inlined
// into the loop whatever the compiler's size heuristics say and a reading goes from step to step
// in registers (a third of the pass's time otherwise). False when the readings' intervals did not
// run forward: the interval table is then still to be built.
template <class Order>
[[gnu::flatten]] bool passOverReadings(const RecordStore &store, const StoreRecordings &recordings,
                                       const LevelScale &scale, const Order &order, Analysis &out,
                                       WholeSums &sums, EventFinder &events, IntervalTable &intervals)
{
    // The interval table is built in this pass while the readings' intervals run forward (one
    // recording after another); otherwise again afterwards, sorted by interval.
    bool intervalsInOrder = out.intervalS > 0;
    int64_t lastKey = INT64_MIN;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Reading r = readingAt(store, recordings, scale, order, i);
        out.durationS += r.seconds;
        sums.add(r);
        events.add(r);
        if (intervalsInOrder && r.time != kNoTime) {
            const int64_t key = intervals.keyOf(r.time);
            intervalsInOrder = key >= lastKey;
            lastKey = key;
            if (intervalsInOrder)
                intervals.add(key, r);
        }
    }
    events.close();
    if (intervalsInOrder)
        intervals.flush();
    return intervalsInOrder || out.intervalS == 0;
}

// The analysis of the rows in order[0, size()), which is group order.
template <class Order>
Analysis analyseOrdered(const RecordStore &store, const StoreRecordings &recordings, const Order &order,
                        const AnalysisOptions &options)
{
    Analysis out = emptyAnalysis(options, order.size());
    if (order.size() == 0)
        return out;
    const LevelScale scale = scaleOf(store, order);
    WholeSums sums(scale, out.periods);
    EventFinder events(recordings, out.threshold, scale.ref(), out);
    IntervalTable intervals(out.intervalS > 0 ? out.intervalS : 1, scale, out.intervals);
    if (!passOverReadings(store, recordings, scale, order, out, sums, events, intervals))
        sortedIntervals(store, recordings, scale, order, intervals);
    finishFigures(out, sums, scale.ref(), store, recordings, order);
    return out;
}

} // namespace

Analysis analyse(const RecordStore &store, const StoreRecordings &recordings, const AnalysisOptions &options)
{
    const std::size_t limit = std::min(std::size_t(store.recordCount()), recordings.rowCount());
    const int32_t groups = std::min(store.groupCount(), recordings.groupCount());
    // Groups that are runs of rows one after the other (files opened one by one, a live or
    // download view) need no list of rows.
    std::size_t next = 0;
    bool runs = true;
    for (int32_t g = 0; g < groups && runs; ++g) {
        const auto rows = store.groupRows(g);
        runs = rows.empty() || (rows.front() == next && contiguous(rows) && rows.back() < limit);
        next += rows.size();
    }
    if (runs)
        return analyseOrdered(store, recordings, RowsInOrder{next}, options);

    std::vector<uint32_t> order;
    order.reserve(limit);
    for (int32_t g = 0; g < groups; ++g)
        for (const uint32_t row : store.groupRows(g))
            if (row < limit)
                order.push_back(row);
    return analyseOrdered(store, recordings, std::span<const uint32_t>(order), options);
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
    return analyseOrdered(store, recordings, std::span<const uint32_t>(order), options);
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
