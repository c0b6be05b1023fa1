#include "remote/MqttAggregator.h"

#include "core/AcousticStats.h"
#include "core/MeterProtocol.h"

#include <algorithm>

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

double MqttAggregator::measuredInterval() const
{
    // The lower median of the positive steps between the period's readings; 1 s without any.
    std::vector<qint64> steps;
    for (std::size_t i = 1; i < m_samples.size(); ++i)
        if (m_samples[i].ms > m_samples[i - 1].ms)
            steps.push_back(m_samples[i].ms - m_samples[i - 1].ms);
    if (steps.empty())
        return 1.0;
    const auto mid = steps.begin() + std::ptrdiff_t((steps.size() - 1) / 2);
    std::nth_element(steps.begin(), mid, steps.end());
    return double(*mid) / 1000.0;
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
    const double measured = measure ? measuredInterval() : 0.0;

    for (const bool c : {false, true}) {
        std::vector<LevelRecord> records;
        for (const Sample &s : m_samples)
            if (s.cWeighting == c)
                records.push_back(
                    LevelRecord{levelValue(s.level), s.durationS > 0.0 ? s.durationS : measured, 'A'});
        if (records.empty())
            continue;
        const AcousticStats stats = computeAcousticStats(records);
        MqttAggregate a;
        a.start = QDateTime::fromMSecsSinceEpoch(m_startMs, QTimeZone::utc());
        a.end = QDateTime::fromMSecsSinceEpoch(m_endMs, QTimeZone::utc());
        a.periodS = m_periodS;
        a.cWeighting = c;
        a.readings = stats.readings;
        a.durationS = stats.durationS;
        a.leq = stats.leq.value_or(0.0);
        a.lmin = stats.lmin.value_or(0.0);
        a.lmax = stats.lmax.value_or(0.0);
        a.l10 = stats.l10.value_or(0.0);
        a.l50 = stats.l50.value_or(0.0);
        a.l90 = stats.l90.value_or(0.0);
        closed.push_back(a);
    }
    m_samples.clear();
}
