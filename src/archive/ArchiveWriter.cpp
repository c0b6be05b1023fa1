#include "archive/ArchiveWriter.h"

#include <QDateTime>
#include <QTimer>

namespace {
constexpr int kReopenDelayMaxMs = 30000;
constexpr int kRetentionEveryMs = 3600 * 1000;
} // namespace

ArchiveWriter::ArchiveWriter(ArchiveDatabase *database, const ArchiveWriterOptions &options, QObject *parent)
    : QObject(parent), m_db(database), m_options(options), m_flushTimer(new QTimer(this)),
      m_reopenTimer(new QTimer(this)), m_retentionTimer(new QTimer(this))
{
    m_flushTimer->setSingleShot(true);
    connect(m_flushTimer, &QTimer::timeout, this, [this] { flush(); });
    m_reopenTimer->setSingleShot(true);
    connect(m_reopenTimer, &QTimer::timeout, this, [this] {
        const auto opened = m_db->open();
        if (!opened) {
            reopenLater();
            return;
        }
        m_databaseLost = false;
        m_reopenDelayMs = 1000;
        emit notice(QStringLiteral("the database %1 is back; writing %2 waiting messages")
                        .arg(m_db->displayTarget())
                        .arg(m_pending.size()));
        flush();
    });
    if (m_options.readings && m_options.keepReadingsDays > 0) {
        connect(m_retentionTimer, &QTimer::timeout, this, &ArchiveWriter::dropOldReadings);
        m_retentionTimer->start(kRetentionEveryMs);
        QTimer::singleShot(0, this, &ArchiveWriter::dropOldReadings);
    }
}

bool ArchiveWriter::parseTopic(const QString &prefix, const QString &topic, ArchiveMeter &meter,
                               bool &aggregate)
{
    if (!topic.startsWith(prefix + QLatin1Char('/')))
        return false;
    const QStringList levels = topic.mid(prefix.size() + 1).split(QLatin1Char('/'));
    if (levels.size() < 2 || levels.size() > 3)
        return false;
    const QString &kind = levels.last();
    if (kind != QLatin1String("aggregate") && kind != QLatin1String("state"))
        return false;
    const QString &name = levels[levels.size() - 2];
    const QString site = levels.size() == 3 ? levels[0] : QString();
    if (!isMqttUsableName(name) || (!site.isEmpty() && !isMqttUsableName(site)) ||
        (levels.size() == 3 && site.isEmpty()))
        return false;
    meter = {site, name};
    aggregate = kind == QLatin1String("aggregate");
    return true;
}

void ArchiveWriter::add(const QString &topic, const QByteArray &payload)
{
    ArchiveMeter meter;
    bool aggregate = false;
    if (!parseTopic(m_options.prefix, topic, meter, aggregate))
        return;
    if (!aggregate && !m_options.readings)
        return;
    ArchiveItem item;
    item.meter = meter;
    bool ok = false;
    if (aggregate) {
        MqttAggregate a;
        ok = parseMqttAggregateJson(payload, a) && a.sums.has_value();
        if (ok)
            item.period = std::move(a);
    } else {
        MqttReading r;
        ok = parseMqttReadingJson(payload, r);
        if (ok)
            item.reading = r;
    }
    if (!ok) {
        ++m_refused;
        if (!m_refusedReported) {
            m_refusedReported = true;
            emit notice(
                QStringLiteral("refused a message on %1 (not a reading, or a period without energy and "
                               "histogram); further ones are only counted")
                    .arg(topic));
        }
        return;
    }
    m_pending.push_back(std::move(item));
    scheduleFlush();
}

void ArchiveWriter::scheduleFlush()
{
    if (m_databaseLost)
        return;
    if (int(m_pending.size()) >= m_options.batchLimit)
        QTimer::singleShot(0, this, [this] { flush(); });
    else if (!m_flushTimer->isActive())
        m_flushTimer->start(m_options.flushIntervalMs);
}

void ArchiveWriter::reopenLater()
{
    m_reopenTimer->start(m_reopenDelayMs);
    m_reopenDelayMs = std::min(m_reopenDelayMs * 2, kReopenDelayMaxMs);
}

bool ArchiveWriter::flush()
{
    while (!m_pending.empty() && !m_databaseLost) {
        const std::size_t n = std::min<std::size_t>(m_pending.size(), std::size_t(m_options.batchLimit));
        const std::vector<ArchiveItem> batch(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(n));
        int periods = 0, readings = 0;
        const auto written = m_db->storeBatch(batch, periods, readings);
        bool lost = false;
        if (written) {
            m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(n));
            m_duplicates += quint64(n) - quint64(periods + readings);
        } else if (!m_db->connectionAlive()) {
            lost = true;
            emit notice(written.reason);
        } else {
            // The database answers but refused the batch: item by item, so that only the rows
            // it refuses are lost (and said so).
            periods = readings = 0;
            for (std::size_t i = 0; i < n && !lost; ++i) {
                int p = 0, r = 0;
                const auto one = m_db->storeBatch({m_pending.front()}, p, r);
                if (!one && !m_db->connectionAlive()) {
                    lost = true; // the rest waits
                    break;
                }
                if (!one) {
                    ++m_droppedByDatabase;
                    emit notice(QStringLiteral("the database refused a message: %1").arg(one.reason));
                } else if (p + r == 0) {
                    ++m_duplicates;
                }
                periods += p;
                readings += r;
                m_pending.pop_front();
            }
        }
        m_storedPeriods += quint64(periods);
        m_storedReadings += quint64(readings);
        if (periods + readings > 0)
            emit stored(m_storedPeriods, m_storedReadings);
        if (lost) {
            m_databaseLost = true;
            m_db->close();
            emit notice(QStringLiteral("lost the database %1; %2 messages wait until it is back")
                            .arg(m_db->displayTarget())
                            .arg(m_pending.size()));
            reopenLater();
            return false;
        }
    }
    return m_pending.empty();
}

void ArchiveWriter::dropOldReadings()
{
    if (m_databaseLost || !m_db->isOpen())
        return;
    const qint64 before = QDateTime::currentMSecsSinceEpoch() - qint64(m_options.keepReadingsDays) * 86400000;
    int removed = 0;
    const auto dropped = m_db->dropReadingsBefore(before, removed);
    if (!dropped)
        emit notice(dropped.reason);
    m_readingsRemoved += quint64(removed);
}
