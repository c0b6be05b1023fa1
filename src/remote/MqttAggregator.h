// Interval levels of the published readings: the readings are gathered into periods of a
// fixed length aligned to the local clock, and each period that ends gives one MqttAggregate
// per weighting present, which the stores downstream need no decibel arithmetic for.
//
// Periods: a period of P seconds starts at local midnight of the reading's own date plus a
// whole number of P, counted in real seconds (so a day with a clock change still has its
// periods from its midnight); the last period of a day ends at the next local midnight. A
// period holds exactly the readings added whose time lies in [start, end).
//
// Figures per period and weighting: each reading lasts the poll interval it was taken at (the
// duration given to add()); readings taken as fast as the meter answers (duration 0) last the
// interval the recording rule of the analysis core (findRecordings) gives them within their
// period, with their times in milliseconds. Leq, Lmin, Lmax and L10/L50/L90 are the analysis
// core's levelFigures() over those durations.
//
// When a period ends: at the first reading of a later period, or when closeDue() is told the
// clock has passed its end, or at closeOpen() (the monitor's end: the period so far, with its
// shorter duration). A reading that arrives after its period was closed by the clock (it was
// taken just before the end and reached the monitor just after) is counted as late and left out
// of every aggregate, so that no period is published twice; a reading more than a period
// before the last end closed means the clock was set back, and starts afresh.
//
// Plain object, one thread.
#pragma once

#include "remote/MqttMessages.h"

#include <QDateTime>
#include <QTimeZone>

#include <cstdint>
#include <vector>

// The period of periodS seconds (1..86400) that holds time, aligned as above in zone.
void mqttPeriodOf(const QDateTime &time, int periodS, const QTimeZone &zone, QDateTime &start,
                  QDateTime &end);

class MqttAggregator
{
public:
    explicit MqttAggregator(int periodS, const QTimeZone &zone = QTimeZone::systemTimeZone());

    int periodS() const { return m_periodS; }

    // Adds one published reading that lasts durationS seconds (0: taken as fast as the meter
    // answers). Appends to closed the aggregates of a period this reading ended.
    void add(const MqttReading &reading, double durationS, std::vector<MqttAggregate> &closed);
    // Ends the open period if now (UTC) is at or past its end.
    void closeDue(const QDateTime &now, std::vector<MqttAggregate> &closed);
    // Ends the open period whatever the time.
    void closeOpen(std::vector<MqttAggregate> &closed);

    // End of the open period; invalid when none is open.
    QDateTime openEnd() const;
    // Readings left out because their period had been closed already.
    std::uint64_t lateCount() const { return m_late; }

private:
    struct Sample
    {
        qint64 ms = 0;      // the reading's time, ms since the epoch
        unsigned level = 0; // tenths of dB
        bool cWeighting = false;
        double durationS = 0.0;
    };
    void open(qint64 ms);
    void close(std::vector<MqttAggregate> &closed);
    // How long each reading of the open period lasts when taken at interval 0.
    std::vector<double> measuredDurations() const;

    int m_periodS;
    QTimeZone m_zone;
    bool m_open = false;
    qint64 m_startMs = 0;
    qint64 m_endMs = 0;
    bool m_closedAny = false;
    qint64 m_closedUntilMs = 0; // end of the last period closed
    std::vector<Sample> m_samples;
    std::uint64_t m_late = 0;
};
