#include "archive/ArchiveAnalysis.h"

#include "core/PeriodSums.h"
#include "core/RecordStore.h"

#include <QDateTime>
#include <QHash>

#include <map>

namespace {

constexpr qint64 kQuarterMs = 900000;

int64_t floorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Local wall-clock seconds (as record times count them) of UTC milliseconds. The zone's offset
// is looked up once per quarter hour: offsets change only on quarter hours.
class WallClock
{
public:
    explicit WallClock(const QTimeZone &zone) : m_zone(zone) {}
    int64_t seconds(qint64 ms)
    {
        const qint64 quarter = floorDiv(ms, kQuarterMs);
        auto it = m_offsets.constFind(quarter);
        if (it == m_offsets.constEnd())
            it = m_offsets.insert(quarter, m_zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(
                                               quarter * kQuarterMs, QTimeZone::utc())));
        return floorDiv(ms, 1000) + *it;
    }

private:
    QTimeZone m_zone;
    QHash<qint64, int> m_offsets;
};

// 0 day, 1 evening, 2 night, by the hour of a wall time.
int dayPart(int64_t wall, const DayPeriods &p)
{
    const int hour = int(floorDiv(wall, 3600) - floorDiv(wall, 86400) * 24);
    return hour >= p.day && hour < p.evening ? 0 : hour >= p.evening && hour < p.night ? 1 : 2;
}

// The day a wall time counts in for Lden: days begin at the day period's hour.
int64_t ldenDay(int64_t wall, const DayPeriods &p)
{
    return floorDiv(wall - int64_t(p.day) * 3600, 86400) * 86400;
}

struct PartSums
{
    double energy[3] = {0, 0, 0};
    double seconds[3] = {0, 0, 0};
    void add(int part, double e, double s)
    {
        energy[part] += e;
        seconds[part] += s;
    }
    ArchiveDay day(int64_t date, const DayPeriods &p) const
    {
        ArchiveDay d;
        d.date = date;
        d.lday = energyLevel(energy[0], seconds[0]);
        d.levening = energyLevel(energy[1], seconds[1]);
        d.lnight = energyLevel(energy[2], seconds[2]);
        d.lden = ldenOf(energy, seconds, p);
        return d;
    }
};

std::optional<LevelFigures> figuresOf(const PeriodSums &sums)
{
    if (sums.empty())
        return std::nullopt;
    return sums.figures();
}

} // namespace

Outcome<ArchiveAnalysisStatus, QString> analyseArchive(ArchiveDatabase &db, const ArchiveWindow &window,
                                                       const AnalysisOptions &options, ArchiveAnalysis &out)
{
    out = ArchiveAnalysis();
    std::vector<ArchivePeriod> periods;
    if (const auto read = db.periods(window.meter, window.fromMs, window.toMs, periods); !read)
        return {ArchiveAnalysisStatus::ReadFailed, read.reason};
    WallClock clock(window.zone);
    PeriodSumsCombiner combinedA, combinedC;
    PartSums parts;
    std::map<int64_t, std::pair<PeriodSums, PeriodSums>> intervals; // wall start -> A, C
    for (const ArchivePeriod &p : periods) {
        (p.cWeighting ? combinedC : combinedA).combine(p.sums);
        const int64_t wall = clock.seconds(p.startMs);
        if (!p.cWeighting)
            parts.add(dayPart(wall, options.periods), p.sums.energy(), p.sums.durationS());
        if (options.intervalS > 0) {
            if (p.endMs - p.startMs > qint64(options.intervalS) * 1000)
                return {ArchiveAnalysisStatus::IntervalTooShort,
                        QStringLiteral("the stored periods last %1 s, longer than the interval %2: choose a "
                                       "longer interval")
                            .arg((p.endMs - p.startMs) / 1000)
                            .arg(QString::fromStdString(intervalWidthText(options.intervalS)))};
            auto &slot = intervals[floorDiv(wall, options.intervalS) * options.intervalS];
            (p.cWeighting ? slot.second : slot.first).combine(p.sums);
        }
    }
    out.periods = periods.size();

    Analysis &a = out.analysis;
    a.periods = options.periods;
    a.threshold = options.threshold;
    a.intervalS = options.intervalS;
    const PeriodSums sumsA = combinedA.result(), sumsC = combinedC.result();
    a.a = figuresOf(sumsA);
    a.c = figuresOf(sumsC);
    a.readings = std::size_t(sumsA.readings() + sumsC.readings());
    a.durationS = sumsA.durationS() + sumsC.durationS();
    if (a.a) {
        a.lex8h = energyLevel(sumsA.energy(), 28800.0);
        const DoseFigures d = sumsA.dose();
        a.nioshDosePct = d.nioshDosePct;
        a.nioshTwa = d.nioshTwa;
        a.oshaDosePct = d.oshaDosePct;
        a.oshaTwa = d.oshaTwa;
    }
    a.lday = energyLevel(parts.energy[0], parts.seconds[0]);
    a.levening = energyLevel(parts.energy[1], parts.seconds[1]);
    a.lnight = energyLevel(parts.energy[2], parts.seconds[2]);
    a.lden = ldenOf(parts.energy, parts.seconds, options.periods);
    for (const auto &[start, sums] : intervals) {
        IntervalFigures f;
        f.start = start;
        f.a = figuresOf(sums.first);
        f.c = figuresOf(sums.second);
        f.readings = std::size_t(sums.first.readings() + sums.second.readings());
        f.durationS = sums.first.durationS() + sums.second.durationS();
        a.intervals.push_back(f);
    }

    // Events from the stored readings, one recording rule over them as over a file's.
    std::vector<MqttReading> readings;
    if (const auto read = db.readings(window.meter, window.fromMs, window.toMs, readings); !read)
        return {ArchiveAnalysisStatus::ReadFailed, read.reason};
    out.readingsStored = readings.size();
    if (!readings.empty()) {
        RecordStore store;
        const int32_t g = store.addGroup();
        for (const MqttReading &r : readings) {
            const std::string text = formatRecordTime(clock.seconds(r.time.toMSecsSinceEpoch()));
            store.appendToGroup(g, {.meaValue = levelValue(r.level),
                                    .weight = r.mode.cWeighting ? "C" : "A",
                                    .date = std::string_view(text).substr(0, 10),
                                    .time = std::string_view(text).substr(11)});
        }
        AnalysisOptions eventOptions = options;
        eventOptions.intervalS = 0;
        const Analysis fromReadings = analyse(store, StoreRecordings(store), eventOptions);
        a.events = fromReadings.events;
        a.timeAboveS = fromReadings.timeAboveS;
    }

    std::map<int64_t, PartSums> days;
    for (const ArchivePeriod &p : periods) {
        if (p.cWeighting)
            continue;
        const int64_t wall = clock.seconds(p.startMs);
        days[ldenDay(wall, options.periods)].add(dayPart(wall, options.periods), p.sums.energy(),
                                                 p.sums.durationS());
    }
    for (const auto &[date, sums] : days)
        out.days.push_back(sums.day(date, options.periods));
    return {};
}

Outcome<ArchiveAnalysisStatus, QString> archiveDailyLden(ArchiveDatabase &db, const ArchiveWindow &window,
                                                         const DayPeriods &periods,
                                                         std::vector<ArchiveDay> &out)
{
    out.clear();
    std::vector<ArchiveEnergyBucket> buckets;
    if (const auto read =
            db.energyBuckets(window.meter, false, window.fromMs, window.toMs, kQuarterMs, buckets);
        !read)
        return {ArchiveAnalysisStatus::ReadFailed, read.reason};
    WallClock clock(window.zone);
    std::map<int64_t, PartSums> days;
    for (const ArchiveEnergyBucket &b : buckets) {
        const int64_t wall = clock.seconds(b.startMs);
        days[ldenDay(wall, periods)].add(dayPart(wall, periods), b.energy, double(b.durationMs) / 1000.0);
    }
    for (const auto &[date, sums] : days)
        out.push_back(sums.day(date, periods));
    return {};
}
