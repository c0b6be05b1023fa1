// Takes the messages an MQTT subscription to PREFIX/# delivers and stores the periods (and, when
// asked, the readings) in the archive's database, without losing any it accepted.
//
// Topics: PREFIX/NAME/KIND or PREFIX/SITE/NAME/KIND with KIND "aggregate" (a period) or
// "state" (a reading); NAME and SITE as the monitor writes them. Anything else under the prefix
// (availability, other programs' topics) is passed over; a message on those topics that does
// not parse, or a period without energy and histogram (a monitor too old to send them: its
// periods cannot be combined), is counted as refused and named once on the log.
//
// Every accepted message waits in memory until a transaction that holds it has committed.
// Batches are written every flushIntervalMs or once batchLimit messages wait. When a write
// fails and the database no longer answers, the writer closes it and opens it again with
// backoff (1 s doubling to 30 s), keeping what waits; a batch the live database refuses is
// written item by item and the items it refuses are dropped, counted and reported, so that one
// bad row cannot block the rest. The broker's session (persistent, QoS 1) covers the time the
// archive itself is away; what waits here when the process ends unwritten is reported by
// pendingCount().
//
// Plain QObject on the thread that owns the database.
#pragma once

#include "archive/ArchiveDatabase.h"

#include <QObject>
#include <QString>

#include <deque>
#include <functional>

class QTimer;

struct ArchiveWriterOptions
{
    QString prefix = QStringLiteral("kelvara");
    bool readings = false;     // store readings too
    int keepReadingsDays = 0;  // > 0: readings older than this many days are deleted (hourly)
    int flushIntervalMs = 200; // how long an accepted message may wait before its batch is written
    int batchLimit = 2000;     // a batch is written at once when this many messages wait
};

class ArchiveWriter : public QObject
{
    Q_OBJECT
public:
    // The database must have been opened (the writer reopens it after a loss).
    ArchiveWriter(ArchiveDatabase *database, const ArchiveWriterOptions &options, QObject *parent = nullptr);

    // One message as the subscription delivered it.
    void add(const QString &topic, const QByteArray &payload);
    // Writes what waits now; false when something is left waiting (database away).
    bool flush();

    std::size_t pendingCount() const { return m_pending.size(); }
    quint64 storedPeriods() const { return m_storedPeriods; }
    quint64 storedReadings() const { return m_storedReadings; }
    quint64 duplicates() const { return m_duplicates; } // delivered again, stored once
    quint64 refused() const { return m_refused; }
    quint64 droppedByDatabase() const { return m_droppedByDatabase; }
    quint64 readingsRemoved() const { return m_readingsRemoved; }

    // The meter and kind of a topic under the prefix; false for anything the writer passes over.
    static bool parseTopic(const QString &prefix, const QString &topic, ArchiveMeter &meter, bool &aggregate);

signals:
    // After each committed batch that stored new periods or readings.
    void stored(quint64 periods, quint64 readings);
    // A message for the log (refused messages, the database lost and back).
    void notice(const QString &text);

private:
    void scheduleFlush();
    void reopenLater();
    void dropOldReadings();

    ArchiveDatabase *m_db;
    ArchiveWriterOptions m_options;
    std::deque<ArchiveItem> m_pending;
    QTimer *m_flushTimer;
    QTimer *m_reopenTimer;
    QTimer *m_retentionTimer;
    int m_reopenDelayMs = 1000;
    bool m_databaseLost = false;
    bool m_refusedReported = false;
    quint64 m_storedPeriods = 0, m_storedReadings = 0, m_duplicates = 0, m_refused = 0,
            m_droppedByDatabase = 0, m_readingsRemoved = 0;
};
