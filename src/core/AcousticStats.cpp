#include "core/AcousticStats.h"

#include "core/RecordStore.h"

#include <algorithm>
#include <cmath>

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

// The level figures of f into s (the dose and the weighting counts are the caller's).
static void setLevelFigures(AcousticStats &s, const LevelFigures &f)
{
    s.readings = f.readings;
    s.durationS = f.durationS;
    s.leq = f.leq;
    s.lmin = f.lmin;
    s.lmax = f.lmax;
    s.l10 = f.l10;
    s.l50 = f.l50;
    s.l90 = f.l90;
    s.sel = f.sel;
}

AcousticStats computeAcousticStats(std::span<const LevelRecord> records)
{
    std::vector<Sample> samples;
    samples.reserve(records.size());
    AcousticStats s;
    for (const LevelRecord &r : records) {
        samples.push_back({r.level, r.seconds, r.weight});
        switch (r.weight) {
        case 'A':
            ++s.aWeighted;
            break;
        case 'C':
            ++s.cWeighted;
            break;
        default:
            ++s.otherWeighted;
            break;
        }
    }
    const LevelFigures f = levelFigures(samples);
    const DoseFigures d = doseFigures(samples);
    setLevelFigures(s, f);
    s.nioshDosePct = d.nioshDosePct;
    s.nioshTwa = d.nioshTwa;
    s.oshaDosePct = d.oshaDosePct;
    s.oshaTwa = d.oshaTwa;
    return s;
}

namespace {

// The pooled figures, and the dose and the weighting counts from the analysis.
AcousticStats storeStats(const RecordStore &store, const StoreRecordings &recordings,
                         std::optional<std::span<const uint32_t>> rows)
{
    const LevelFigures f = pooledFigures(store, recordings, rows);
    const Analysis a = rows ? analyse(store, recordings, *rows) : analyse(store, recordings);
    AcousticStats s;
    setLevelFigures(s, f);
    s.nioshDosePct = a.nioshDosePct;
    s.nioshTwa = a.nioshTwa;
    s.oshaDosePct = a.oshaDosePct;
    s.oshaTwa = a.oshaTwa;
    s.aWeighted = a.a ? a.a->readings : 0;
    s.cWeighted = a.c ? a.c->readings : 0;
    s.otherWeighted = a.otherWeighted;
    return s;
}

} // namespace

AcousticStats computeAcousticStats(const RecordStore &store, const StoreRecordings &recordings)
{
    return storeStats(store, recordings, std::nullopt);
}

AcousticStats computeAcousticStats(const RecordStore &store, const StoreRecordings &recordings,
                                   std::span<const uint32_t> rows)
{
    return storeStats(store, recordings, rows);
}

AcousticStats computeAcousticStats(const RecordStore &store, std::span<const double>)
{
    return computeAcousticStats(store, StoreRecordings(store));
}

AcousticStats computeAcousticStats(const RecordStore &store, std::span<const double>,
                                   std::span<const uint32_t> rows)
{
    return computeAcousticStats(store, StoreRecordings(store), rows);
}
