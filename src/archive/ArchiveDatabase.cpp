#include "archive/ArchiveDatabase.h"

#include <QAtomicInt>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>
#include <QUrl>
#include <QUrlQuery>

#include <charconv>
#include <functional>

// The schema files are compiled into this static library; a program that links it keeps them
// only when something asks for them.
static void initArchiveResources()
{
    Q_INIT_RESOURCE(archive);
}

namespace {

QAtomicInt g_connections;

QString schemaFile(bool postgres)
{
    static const bool initialised = (initArchiveResources(), true);
    (void)initialised;
    return postgres ? QStringLiteral(":/archive/schema/postgresql.sql")
                    : QStringLiteral(":/archive/schema/sqlite.sql");
}

struct Migration
{
    int version = 0;
    QStringList statements;
};

// The "-- version N" sections of a schema file, in order; statements end with ';' at a line end.
std::vector<Migration> migrationsOf(const QByteArray &text)
{
    static const QRegularExpression header(QStringLiteral("^--\\s*version\\s+(\\d+)\\s*$"));
    std::vector<Migration> out;
    QString statement;
    for (const QByteArray &raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const QRegularExpressionMatch m = header.match(line);
        if (m.hasMatch()) {
            out.push_back(Migration{m.captured(1).toInt(), {}});
            continue;
        }
        if (out.empty() || line.isEmpty() || line.startsWith(QLatin1String("--")))
            continue;
        statement += line + QLatin1Char('\n');
        if (line.endsWith(QLatin1Char(';'))) {
            out.back().statements << statement.trimmed();
            statement.clear();
        }
    }
    return out;
}

// Qt SQL binds a null QString as NULL: a meter without a site has the empty site.
QString siteOf(const ArchiveMeter &m)
{
    return m.site.isEmpty() ? QStringLiteral("") : m.site;
}

QString meterKey(const ArchiveMeter &m)
{
    return m.site + QLatin1Char('/') + m.name;
}

// A digest of a period's sums: the same message twice gives the same digest.
QString contentDigest(const PeriodSums &sums)
{
    char energy[32];
    const auto end = std::to_chars(energy, energy + sizeof energy, sums.energy());
    QByteArray text = QByteArray::number(qulonglong(sums.readings())) + ' ' +
                      QByteArray::number(qlonglong(sums.durationMs())) + ' ' +
                      QByteArray(energy, int(end.ptr - energy)) + ' ' +
                      ArchiveDatabase::histogramText(sums.histogram());
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex().left(20));
}

} // namespace

ArchiveDatabase::ArchiveDatabase(const QString &target)
    : m_target(target),
      m_connection(QStringLiteral("kelvara-archive-%1").arg(g_connections.fetchAndAddOrdered(1))),
      m_postgres(isPostgresTarget(target))
{
}

ArchiveDatabase::~ArchiveDatabase()
{
    close();
    QSqlDatabase::removeDatabase(m_connection);
}

bool ArchiveDatabase::isPostgresTarget(const QString &target)
{
    return target.startsWith(QLatin1String("postgresql://")) ||
           target.startsWith(QLatin1String("postgres://"));
}

QString ArchiveDatabase::displayTarget() const
{
    if (!m_postgres)
        return m_target;
    QUrl url(m_target);
    if (!url.password().isEmpty())
        url.setPassword(QStringLiteral("***"));
    return url.toString();
}

Outcome<ArchiveStatus, QString> ArchiveDatabase::failure(ArchiveStatus status, const QString &what,
                                                         const QString &error) const
{
    return {status, QStringLiteral("%1 %2: %3").arg(what, displayTarget(), error.trimmed())};
}

bool ArchiveDatabase::isOpen() const
{
    return QSqlDatabase::contains(m_connection) && QSqlDatabase::database(m_connection, false).isOpen();
}

void ArchiveDatabase::close()
{
    if (QSqlDatabase::contains(m_connection))
        QSqlDatabase::database(m_connection, false).close();
    m_meterIds.clear();
}

Outcome<ArchiveStatus, QString> ArchiveDatabase::open()
{
    close();
    const QString driver = m_postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(driver))
        return {ArchiveStatus::NoDriver, QStringLiteral("Qt's %1 driver is not installed (Debian: %2)")
                                             .arg(driver, m_postgres ? QStringLiteral("libqt6sql6-psql")
                                                                     : QStringLiteral("libqt6sql6-sqlite"))};
    QSqlDatabase db = QSqlDatabase::contains(m_connection) ? QSqlDatabase::database(m_connection, false)
                                                           : QSqlDatabase::addDatabase(driver, m_connection);
    if (m_postgres) {
        const QUrl url(m_target, QUrl::StrictMode);
        const QString name = url.path().mid(1);
        if (!url.isValid() || name.isEmpty() || name.contains(QLatin1Char('/')))
            return {ArchiveStatus::BadTarget,
                    QStringLiteral("%1 is not a postgresql://[USER@][HOST][:PORT]/DBNAME address")
                        .arg(displayTarget())};
        db.setDatabaseName(name);
        QStringList options;
        QString host = url.host();
        for (const auto &[key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
            if (key == QLatin1String("host"))
                host = value;
            else
                options << key + QLatin1Char('=') + value;
        }
        db.setHostName(host);
        if (url.port() > 0)
            db.setPort(url.port());
        db.setUserName(url.userName());
        db.setPassword(url.password());
        options << QStringLiteral("connect_timeout=10");
        db.setConnectOptions(options.join(QLatin1Char(';')));
    } else {
        if (m_target.isEmpty())
            return {ArchiveStatus::BadTarget, QStringLiteral("no database file given")};
        db.setDatabaseName(m_target);
        // Another process (stats, the data view) may read while the archive writes.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    }
    if (!db.open())
        return failure(ArchiveStatus::CannotOpen, QStringLiteral("cannot open"), db.lastError().text());
    if (!m_postgres) {
        // Write-ahead log: readers do not block the writer; every commit reaches the disk.
        QSqlQuery q(db);
        for (const char *pragma :
             {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON"})
            if (!q.exec(QString::fromLatin1(pragma)))
                return failure(ArchiveStatus::CannotOpen, QStringLiteral("cannot open"),
                               q.lastError().text());
    }
    return migrate();
}

int ArchiveDatabase::latestSchemaVersion(bool postgres)
{
    QFile file(schemaFile(postgres));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const std::vector<Migration> migrations = migrationsOf(file.readAll());
    return migrations.empty() ? 0 : migrations.back().version;
}

Outcome<ArchiveStatus, QString> ArchiveDatabase::migrate()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QFile file(schemaFile(m_postgres));
    if (!file.open(QIODevice::ReadOnly))
        return {ArchiveStatus::SchemaFailed,
                QStringLiteral("the schema file %1 is missing").arg(file.fileName())};
    const std::vector<Migration> migrations = migrationsOf(file.readAll());
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")))
        return failure(ArchiveStatus::SchemaFailed, QStringLiteral("cannot set up"), q.lastError().text());
    m_version = 0;
    if (q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) && q.next())
        m_version = q.value(0).toInt();
    const int latest = migrations.empty() ? 0 : migrations.back().version;
    if (m_version > latest)
        return {ArchiveStatus::SchemaFailed,
                QStringLiteral(
                    "%1 is at schema version %2, newer than this program's %3: use a newer kelvara-cli")
                    .arg(displayTarget())
                    .arg(m_version)
                    .arg(latest)};
    for (const Migration &m : migrations) {
        if (m.version <= m_version)
            continue;
        if (!db.transaction())
            return failure(ArchiveStatus::SchemaFailed, QStringLiteral("cannot migrate"),
                           db.lastError().text());
        for (const QString &statement : m.statements) {
            if (!q.exec(statement)) {
                const QString error = q.lastError().text();
                db.rollback();
                return failure(ArchiveStatus::SchemaFailed,
                               QStringLiteral("migration to version %1 failed on").arg(m.version), error);
            }
        }
        q.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
        q.addBindValue(m.version);
        if (!q.exec() || !db.commit()) {
            const QString error = q.lastError().text() + db.lastError().text();
            db.rollback();
            return failure(ArchiveStatus::SchemaFailed, QStringLiteral("cannot migrate"), error);
        }
        m_version = m.version;
    }
    return {};
}

qint64 ArchiveDatabase::findMeter(const ArchiveMeter &meter, QString &error)
{
    const auto cached = m_meterIds.constFind(meterKey(meter));
    if (cached != m_meterIds.constEnd())
        return *cached;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT id FROM meters WHERE site = ? AND name = ?"));
    q.addBindValue(siteOf(meter));
    q.addBindValue(meter.name);
    if (!q.exec()) {
        error = q.lastError().text();
        return -1;
    }
    if (!q.next())
        return -1;
    const qint64 id = q.value(0).toLongLong();
    m_meterIds.insert(meterKey(meter), id);
    return id;
}

qint64 ArchiveDatabase::meterId(const ArchiveMeter &meter, QString &error)
{
    const qint64 found = findMeter(meter, error);
    if (found >= 0 || !error.isEmpty())
        return found;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("INSERT INTO meters (site, name) VALUES (?, ?) ON CONFLICT DO NOTHING"));
    q.addBindValue(siteOf(meter));
    q.addBindValue(meter.name);
    if (!q.exec()) {
        error = q.lastError().text();
        return -1;
    }
    const qint64 id = findMeter(meter, error);
    if (id < 0 && error.isEmpty())
        error = QStringLiteral("the meter's row did not appear");
    return id;
}

namespace {

// Rows go in many to a statement: one round trip to a server per chunk, not per row.
constexpr int kRowsPerStatement = 100;

// "INSERT INTO table (columns) VALUES (?, ...), ... ON CONFLICT DO NOTHING" for `rows` rows.
QString multiRowInsert(const QString &head, int columns, int rows)
{
    QString tuple = QStringLiteral("(?");
    for (int c = 1; c < columns; ++c)
        tuple += QStringLiteral(", ?");
    tuple += QLatin1Char(')');
    QStringList tuples;
    for (int r = 0; r < rows; ++r)
        tuples << tuple;
    return head + QStringLiteral(" VALUES ") + tuples.join(QStringLiteral(", ")) +
           QStringLiteral(" ON CONFLICT DO NOTHING");
}

// Inserts rows [0, count) through bindRow(i, query), kRowsPerStatement at a time. Returns the
// rows the engine added (the others were there), or -1 with error set.
int insertRows(QSqlDatabase &db, const QString &head, int columns, int count,
               const std::function<void(int, QSqlQuery &)> &bindRow, QString &error)
{
    int added = 0;
    QSqlQuery full(db), rest(db);
    bool fullPrepared = false;
    for (int first = 0; first < count; first += kRowsPerStatement) {
        const int rows = std::min(kRowsPerStatement, count - first);
        QSqlQuery &q = rows == kRowsPerStatement ? full : rest;
        if (rows == kRowsPerStatement ? !fullPrepared : true) {
            if (!q.prepare(multiRowInsert(head, columns, rows))) {
                error = q.lastError().text();
                return -1;
            }
            fullPrepared = fullPrepared || rows == kRowsPerStatement;
        }
        for (int i = first; i < first + rows; ++i)
            bindRow(i, q);
        if (!q.exec()) {
            error = q.lastError().text();
            return -1;
        }
        added += std::max(0, q.numRowsAffected());
    }
    return added;
}

} // namespace

Outcome<ArchiveStatus, QString> ArchiveDatabase::storeBatch(const std::vector<ArchiveItem> &items,
                                                            int &storedPeriods, int &storedReadings)
{
    storedPeriods = storedReadings = 0;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.isOpen())
        return {ArchiveStatus::WriteFailed, QStringLiteral("%1 is not open").arg(displayTarget())};
    if (!db.transaction())
        return failure(ArchiveStatus::WriteFailed, QStringLiteral("cannot write to"), db.lastError().text());
    // Ids of meters inserted in this transaction are forgotten if it is rolled back.
    const QHash<QString, qint64> knownIds = m_meterIds;
    auto fail = [&](const QString &error) {
        db.rollback();
        m_meterIds = knownIds;
        storedPeriods = storedReadings = 0;
        return failure(ArchiveStatus::WriteFailed, QStringLiteral("cannot write to"), error);
    };
    std::vector<std::pair<qint64, const MqttAggregate *>> periods;
    std::vector<std::pair<qint64, const MqttReading *>> readings;
    for (const ArchiveItem &item : items) {
        QString error;
        const qint64 id = meterId(item.meter, error);
        if (id < 0)
            return fail(error);
        if (item.period && item.period->sums)
            periods.push_back({id, &*item.period});
        if (item.reading)
            readings.push_back({id, &*item.reading});
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QString error;
    storedPeriods = insertRows(
        db,
        QStringLiteral(
            "INSERT INTO periods (meter_id, weighting, start_ms, end_ms, period_s, readings, duration_ms, "
            "energy, leq, lmin, lmax, l10, l50, l90, histogram, content, stored_ms)"),
        17, int(periods.size()),
        [&](int i, QSqlQuery &q) {
            const MqttAggregate &a = *periods[std::size_t(i)].second;
            const PeriodSums &s = *a.sums;
            for (const QVariant &v :
                 {QVariant(periods[std::size_t(i)].first),
                  QVariant(a.cWeighting ? QStringLiteral("C") : QStringLiteral("A")),
                  QVariant(a.start.toMSecsSinceEpoch()), QVariant(a.end.toMSecsSinceEpoch()),
                  QVariant(a.periodS), QVariant(qlonglong(s.readings())), QVariant(qlonglong(s.durationMs())),
                  QVariant(s.energy()), QVariant(a.leq), QVariant(a.lmin), QVariant(a.lmax), QVariant(a.l10),
                  QVariant(a.l50), QVariant(a.l90),
                  QVariant(QString::fromLatin1(histogramText(s.histogram()))), QVariant(contentDigest(s)),
                  QVariant(now)})
                q.addBindValue(v);
        },
        error);
    if (storedPeriods < 0)
        return fail(error);
    storedReadings = insertRows(
        db,
        QStringLiteral(
            "INSERT INTO readings (meter_id, time_ms, level, weighting, range_index, fast, max_hold, "
            "stored_ms)"),
        8, int(readings.size()),
        [&](int i, QSqlQuery &q) {
            const MqttReading &r = *readings[std::size_t(i)].second;
            for (const QVariant &v : {QVariant(readings[std::size_t(i)].first),
                                      QVariant(r.time.toMSecsSinceEpoch()), QVariant(int(r.level)),
                                      QVariant(r.mode.cWeighting ? QStringLiteral("C") : QStringLiteral("A")),
                                      QVariant(r.mode.rangeIndex), QVariant(r.mode.fast ? 1 : 0),
                                      QVariant(r.mode.max ? 1 : 0), QVariant(now)})
                q.addBindValue(v);
        },
        error);
    if (storedReadings < 0)
        return fail(error);
    if (!db.commit())
        return fail(db.lastError().text());
    return {};
}

bool ArchiveDatabase::connectionAlive()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.isOpen())
        return false;
    QSqlQuery q(db);
    return q.exec(QStringLiteral("SELECT 1")) && q.next();
}

Outcome<ArchiveStatus, QString> ArchiveDatabase::dropReadingsBefore(qint64 beforeMs, int &removed)
{
    removed = 0;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("DELETE FROM readings WHERE time_ms < ?"));
    q.addBindValue(beforeMs);
    if (!q.exec())
        return failure(ArchiveStatus::WriteFailed, QStringLiteral("cannot drop old readings from"),
                       q.lastError().text());
    removed = q.numRowsAffected();
    return {};
}

Outcome<ArchiveStatus, QString> ArchiveDatabase::periods(const ArchiveMeter &meter, qint64 fromMs,
                                                         qint64 toMs, std::vector<ArchivePeriod> &out)
{
    out.clear();
    QString error;
    const qint64 id = findMeter(meter, error);
    if (id < 0)
        return error.isEmpty() ? Outcome<ArchiveStatus, QString>{}
                               : failure(ArchiveStatus::ReadFailed, QStringLiteral("cannot read"), error);
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral(
        "SELECT start_ms, end_ms, period_s, weighting, readings, duration_ms, energy, histogram "
        "FROM periods WHERE meter_id = ? AND start_ms >= ? AND start_ms < ? ORDER BY start_ms"));
    q.addBindValue(id);
    q.addBindValue(fromMs);
    q.addBindValue(toMs);
    if (!q.exec())
        return failure(ArchiveStatus::ReadFailed, QStringLiteral("cannot read"), q.lastError().text());
    std::vector<LevelBin> bins;
    while (q.next()) {
        ArchivePeriod p;
        p.startMs = q.value(0).toLongLong();
        p.endMs = q.value(1).toLongLong();
        p.periodS = q.value(2).toInt();
        p.cWeighting = q.value(3).toString() == QLatin1String("C");
        if (!parseHistogramText(q.value(7).toByteArray(), bins))
            return {ArchiveStatus::ReadFailed,
                    QStringLiteral("%1: a stored histogram does not read back").arg(displayTarget())};
        const auto sums = PeriodSums::fromParts(q.value(4).toULongLong(), q.value(5).toLongLong(),
                                                q.value(6).toDouble(), std::move(bins));
        if (!sums)
            return {ArchiveStatus::ReadFailed,
                    QStringLiteral("%1: a stored period's sums do not agree").arg(displayTarget())};
        p.sums = *sums;
        out.push_back(std::move(p));
    }
    return {};
}

Outcome<ArchiveStatus, QString> ArchiveDatabase::readings(const ArchiveMeter &meter, qint64 fromMs,
                                                          qint64 toMs, std::vector<MqttReading> &out)
{
    out.clear();
    QString error;
    const qint64 id = findMeter(meter, error);
    if (id < 0)
        return error.isEmpty() ? Outcome<ArchiveStatus, QString>{}
                               : failure(ArchiveStatus::ReadFailed, QStringLiteral("cannot read"), error);
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT time_ms, level, weighting, range_index, fast, max_hold FROM readings "
                             "WHERE meter_id = ? AND time_ms >= ? AND time_ms < ? ORDER BY time_ms"));
    q.addBindValue(id);
    q.addBindValue(fromMs);
    q.addBindValue(toMs);
    if (!q.exec())
        return failure(ArchiveStatus::ReadFailed, QStringLiteral("cannot read"), q.lastError().text());
    while (q.next()) {
        MqttReading r;
        r.time = QDateTime::fromMSecsSinceEpoch(q.value(0).toLongLong(), QTimeZone::utc());
        r.level = q.value(1).toUInt();
        r.mode.cWeighting = q.value(2).toString() == QLatin1String("C");
        r.mode.rangeIndex = q.value(3).toInt();
        r.mode.fast = q.value(4).toInt() != 0;
        r.mode.max = q.value(5).toInt() != 0;
        out.push_back(r);
    }
    return {};
}

Outcome<ArchiveStatus, QString> ArchiveDatabase::energyBuckets(const ArchiveMeter &meter, bool cWeighting,
                                                               qint64 fromMs, qint64 toMs, qint64 bucketMs,
                                                               std::vector<ArchiveEnergyBucket> &out)
{
    out.clear();
    QString error;
    const qint64 id = findMeter(meter, error);
    if (id < 0)
        return error.isEmpty() ? Outcome<ArchiveStatus, QString>{}
                               : failure(ArchiveStatus::ReadFailed, QStringLiteral("cannot read"), error);
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    // Whole-number division in both engines (start_ms is never negative for a real period).
    const QString bucket = QStringLiteral("(start_ms / %1)").arg(bucketMs);
    q.prepare(QStringLiteral("SELECT %1, SUM(energy), SUM(duration_ms) FROM periods WHERE meter_id = ? AND "
                             "weighting = ? AND start_ms >= ? AND start_ms < ? GROUP BY %1 ORDER BY %1")
                  .arg(bucket));
    q.addBindValue(id);
    q.addBindValue(cWeighting ? QStringLiteral("C") : QStringLiteral("A"));
    q.addBindValue(fromMs);
    q.addBindValue(toMs);
    if (!q.exec())
        return failure(ArchiveStatus::ReadFailed, QStringLiteral("cannot read"), q.lastError().text());
    while (q.next())
        out.push_back({q.value(0).toLongLong() * bucketMs, q.value(1).toDouble(), q.value(2).toLongLong()});
    return {};
}

Outcome<ArchiveStatus, QString> ArchiveDatabase::meters(std::vector<ArchiveMeter> &out)
{
    out.clear();
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.exec(QStringLiteral("SELECT site, name FROM meters ORDER BY site, name")))
        return failure(ArchiveStatus::ReadFailed, QStringLiteral("cannot read"), q.lastError().text());
    while (q.next())
        out.push_back({q.value(0).toString(), q.value(1).toString()});
    return {};
}

QByteArray ArchiveDatabase::histogramText(const std::vector<LevelBin> &bins)
{
    QByteArray out;
    out.reserve(qsizetype(bins.size() * 10));
    for (const LevelBin &b : bins) {
        if (!out.isEmpty())
            out += ' ';
        out += QByteArray::number(b.tenths);
        out += ':';
        out += QByteArray::number(qlonglong(b.ms));
    }
    return out;
}

bool ArchiveDatabase::parseHistogramText(const QByteArray &text, std::vector<LevelBin> &bins)
{
    bins.clear();
    const char *p = text.constData();
    const char *end = p + text.size();
    while (p < end) {
        unsigned tenths = 0;
        long long ms = 0;
        auto r = std::from_chars(p, end, tenths);
        if (r.ec != std::errc() || r.ptr == end || *r.ptr != ':' || tenths > 65535)
            return false;
        r = std::from_chars(r.ptr + 1, end, ms);
        if (r.ec != std::errc())
            return false;
        bins.push_back(LevelBin{uint16_t(tenths), int64_t(ms)});
        p = r.ptr;
        if (p < end && *p++ != ' ')
            return false;
    }
    return true;
}
