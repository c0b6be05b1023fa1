#include "remote/MqttAggregator.h"

#include "core/Analysis.h"
#include "core/MeterProtocol.h"

#include <algorithm>
#include <cmath>

namespace {

qint64 startOfDayMs(const QDate &date, const QTimeZone &zone)
{
    return date.startOfDay(zone).toMSecsSinceEpoch();
}

} // namespace

void mqttPeriodOf(const QDateTime &time, int periodS, const QTimeZone &zone, QDateTime &start, QDateTime &end)
{
    const qint64 periodMs = qint64(std::clamp(periodS, 1, 86400)) * 1000;
    const qint64 t = time.toMSecsSinceEpoch();
    const QDate date = QDateTime::fromMSecsSinceEpoch(t, zone).date();
    const qint64 midnight = startOfDayMs(date, zone);
    const qint64 nextMidnight = startOfDayMs(date.addDays(1), zone);
    const qint64 index = (t - midnight) / periodMs; // t >= midnight: t lies on this local date
    const qint64 s = midnight + index * periodMs;
    const qint64 e = std::min(s + periodMs, nextMidnight);
    start = QDateTime::fromMSecsSinceEpoch(s, QTimeZone::utc());
    end = QDateTime::fromMSecsSinceEpoch(e, QTimeZone::utc());
}

MqttAggregator::MqttAggregator(int periodS, const QTimeZone &zone)
    : m_periodS(std::clamp(periodS, 1, 86400)), m_zone(zone.isValid() ? zone : QTimeZone::systemTimeZone())
{
}

QDateTime MqttAggregator::openEnd() const
{
    return m_open ? QDateTime::fromMSecsSinceEpoch(m_endMs, QTimeZone::utc()) : QDateTime();
}

void MqttAggregator::open(qint64 ms)
{
    QDateTime start, end;
    mqttPeriodOf(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()), m_periodS, m_zone, start, end);
    m_startMs = start.toMSecsSinceEpoch();
    m_endMs = end.toMSecsSinceEpoch();
    m_open = true;
    m_samples.clear();
}

void MqttAggregator::add(const MqttReading &reading, double durationS, std::vector<MqttAggregate> &closed)
{
    if (!reading.time.isValid())
        return;
    const qint64 t = reading.time.toMSecsSinceEpoch();
    const qint64 periodMs = qint64(m_periodS) * 1000;
    // Taken before the end of a period that is closed already: late, unless the clock was set
    // back by more than a period.
    if (m_closedAny && t < m_closedUntilMs && t >= m_closedUntilMs - periodMs && (!m_open || t < m_startMs)) {
        ++m_late;
        return;
    }
    if (m_open && (t < m_startMs || t >= m_endMs))
        close(closed);
    if (!m_open)
        open(t);
    m_samples.push_back(Sample{t, reading.level, reading.mode.cWeighting, std::max(0.0, durationS)});
}

void MqttAggregator::closeDue(const QDateTime &now, std::vector<MqttAggregate> &closed)
{
    if (m_open && now.isValid() && now.toMSecsSinceEpoch() >= m_endMs)
        close(closed);
}

void MqttAggregator::closeOpen(std::vector<MqttAggregate> &closed)
{
    if (m_open)
        close(closed);
}

std::vector<double> MqttAggregator::measuredDurations() const
{
    // The recording rule of the analysis, over the readings' times in milliseconds (readings
    // taken as fast as the meter answers are far less than a second apart); without a single
    // positive step the rule's own fallback of one second applies.
    std::vector<int64_t> ms;
    ms.reserve(m_samples.size());
    bool anyStep = false;
    for (const Sample &s : m_samples) {
        anyStep = anyStep || (!ms.empty() && s.ms > ms.back());
        ms.push_back(s.ms);
    }
    std::vector<double> durations(m_samples.size(), 1.0);
    if (!anyStep)
        return durations;
    const GroupRecordings recordings = findRecordings(ms);
    for (const Recording &r : recordings.recordings())
        for (uint32_t i = r.first; i < r.first + r.count; ++i)
            durations[i] = r.interval / 1000.0;
    return durations;
}

void MqttAggregator::close(std::vector<MqttAggregate> &closed)
{
    m_open = false;
    m_closedAny = true;
    m_closedUntilMs = m_endMs;
    if (m_samples.empty())
        return;

    // Readings taken as fast as the meter answered last the interval of their recording.
    const bool measure =
        std::any_of(m_samples.begin(), m_samples.end(), [](const Sample &s) { return s.durationS <= 0.0; });
    const std::vector<double> measured = measure ? measuredDurations() : std::vector<double>();
    std::vector<::Sample> samples;
    samples.reserve(m_samples.size());
    for (std::size_t i = 0; i < m_samples.size(); ++i) {
        const Sample &s = m_samples[i];
        samples.push_back(::Sample{levelValue(s.level), s.durationS > 0.0 ? s.durationS : measured[i],
                                   s.cWeighting ? 'C' : 'A'});
    }
    for (const bool c : {false, true}) {
        const LevelFigures f = levelFigures(samples, c ? 'C' : 'A');
        if (f.readings == 0)
            continue;
        MqttAggregate a;
        a.start = QDateTime::fromMSecsSinceEpoch(m_startMs, QTimeZone::utc());
        a.end = QDateTime::fromMSecsSinceEpoch(m_endMs, QTimeZone::utc());
        a.periodS = m_periodS;
        a.cWeighting = c;
        a.readings = f.readings;
        a.durationS = f.durationS;
        a.leq = f.leq.value_or(0.0);
        a.lmin = f.lmin.value_or(0.0);
        a.lmax = f.lmax.value_or(0.0);
        a.l10 = f.l10.value_or(0.0);
        a.l50 = f.l50.value_or(0.0);
        a.l90 = f.l90.value_or(0.0);
        PeriodSums sums;
        for (const ::Sample &s : samples)
            if (s.weighting == (c ? 'C' : 'A'))
                sums.add(unsigned(std::lround(s.level * 10.0)), std::llround(s.seconds * 1000.0));
        a.sums = std::move(sums);
        closed.push_back(a);
    }
    m_samples.clear();
}
