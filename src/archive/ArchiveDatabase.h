// The archive's database: the periods (and, when asked, the readings) that monitors publish,
// in an embedded SQLite file or on a PostgreSQL server, through Qt SQL's QSQLITE and QPSQL
// drivers. The tables come from one versioned SQL file per engine (schema/*.sql): opening
// applies every migration the database has not had yet, each in one transaction.
//
// Target: a file path (SQLite; created when missing) or "postgresql://[USER[:PASSWORD]@][HOST]
// [:PORT]/DBNAME[?host=/socket/folder&sslmode=...]" (libpq's URI form; the host may be a Unix
// socket folder given as ?host=). The password is handed to the driver and never shown: every
// text this class gives back names the target through displayTarget().
//
// Storing is idempotent: a period is keyed by meter, weighting, start and a digest of its sums,
// a reading by meter and time, and a row already there is left as it is (INSERT ... ON CONFLICT
// DO NOTHING), so a message delivered twice is stored once. Writes go in batches, one
// transaction each (storeBatch()).
//
// One thread: the one that opened it (Qt SQL connections are bound to their thread).
#pragma once

#include "core/Outcome.h"
#include "core/PeriodSums.h"
#include "remote/MqttMessages.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

enum class ArchiveStatus {
    Ok,
    NoDriver,     // Qt's SQL driver for the engine is not installed
    CannotOpen,   // the file or the server refused, or is not there
    SchemaFailed, // a migration failed, or the database is of a newer version of this program
    WriteFailed,  // the connection was lost or the engine refused the batch
    ReadFailed,
    BadTarget, // neither a usable file path nor a postgresql:// URI
};

// A meter as the topics name it: SITE may be empty.
struct ArchiveMeter
{
    QString site;
    QString name;
    bool operator==(const ArchiveMeter &) const = default;
};

// One message to store: a period (aggregate) or a reading of one meter.
struct ArchiveItem
{
    ArchiveMeter meter;
    std::optional<MqttAggregate> period; // with sums
    std::optional<MqttReading> reading;
};

// One stored period as the queries give it back.
struct ArchivePeriod
{
    qint64 startMs = 0, endMs = 0;
    int periodS = 0;
    bool cWeighting = false;
    PeriodSums sums;
};

// A sum of periods of one weighting over a stretch of time (for day-part energies).
struct ArchiveEnergyBucket
{
    qint64 startMs = 0; // the bucket's first millisecond (UTC)
    double energy = 0.0;
    int64_t durationMs = 0;
};

class ArchiveDatabase
{
public:
    explicit ArchiveDatabase(const QString &target);
    ~ArchiveDatabase();
    ArchiveDatabase(const ArchiveDatabase &) = delete;
    ArchiveDatabase &operator=(const ArchiveDatabase &) = delete;

    // True for a postgresql:// (or postgres://) target.
    static bool isPostgresTarget(const QString &target);
    // The target with any password replaced by "***".
    QString displayTarget() const;
    bool isPostgres() const { return m_postgres; }

    // Connects and brings the schema up to date. May be called again after a failure.
    Outcome<ArchiveStatus, QString> open();
    void close();
    bool isOpen() const;
    // The schema version the database is at (0 before open()).
    int schemaVersion() const { return m_version; }
    // The newest version the schema files give.
    static int latestSchemaVersion(bool postgres);

    // Stores the items in one transaction. stored: how many new rows (periods and readings)
    // went in; the rest were there already. A period without sums is refused by the caller.
    // On failure nothing of the batch is kept and the connection may have to be opened again
    // (connectionAlive() tells).
    Outcome<ArchiveStatus, QString> storeBatch(const std::vector<ArchiveItem> &items, int &storedPeriods,
                                               int &storedReadings);
    // Whether the server still answers (a trivial query).
    bool connectionAlive();
    // Deletes the readings taken before beforeMs (UTC); periods stay.
    Outcome<ArchiveStatus, QString> dropReadingsBefore(qint64 beforeMs, int &removed);

    // The periods of a meter whose start lies in [fromMs, toMs), by start.
    Outcome<ArchiveStatus, QString> periods(const ArchiveMeter &meter, qint64 fromMs, qint64 toMs,
                                            std::vector<ArchivePeriod> &out);
    // The readings of a meter taken in [fromMs, toMs), by time.
    Outcome<ArchiveStatus, QString> readings(const ArchiveMeter &meter, qint64 fromMs, qint64 toMs,
                                             std::vector<MqttReading> &out);
    // Energy and duration of the periods of one weighting, summed by the engine per bucket of
    // bucketMs (periods counted in the bucket that holds their start), by bucket.
    Outcome<ArchiveStatus, QString> energyBuckets(const ArchiveMeter &meter, bool cWeighting, qint64 fromMs,
                                                  qint64 toMs, qint64 bucketMs,
                                                  std::vector<ArchiveEnergyBucket> &out);
    // Every meter in the archive.
    Outcome<ArchiveStatus, QString> meters(std::vector<ArchiveMeter> &out);

    // Histogram as stored: "tenths:ms" pairs, ascending, separated by spaces.
    static QByteArray histogramText(const std::vector<LevelBin> &bins);
    static bool parseHistogramText(const QByteArray &text, std::vector<LevelBin> &bins);

private:
    Outcome<ArchiveStatus, QString> migrate();
    Outcome<ArchiveStatus, QString> failure(ArchiveStatus status, const QString &what,
                                            const QString &error) const;
    // The meter's id, inserting it when new; -1 on failure (error set).
    qint64 meterId(const ArchiveMeter &meter, QString &error);
    // The meter's id if it is in the archive, else -1.
    qint64 findMeter(const ArchiveMeter &meter, QString &error);

    QString m_target;
    QString m_connection; // Qt SQL connection name, unique per object
    bool m_postgres = false;
    int m_version = 0;
    QHash<QString, qint64> m_meterIds; // "site/name"
};
