// The archive's database on both engines: a SQLite file and a throwaway PostgreSQL 15 cluster.
// Schema and migrations, storing each message once, retention, and windows of a day of readings
// whose figures from the stored periods equal the analysis of the raw readings.
#include "archive/ArchiveAnalysis.h"
#include "archive/ArchiveDatabase.h"
#include "common/PostgresTestCluster.h"
#include "core/RecordStore.h"
#include "remote/MqttAggregator.h"

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <memory>
#include <random>

namespace {

enum class Engine { SQLite, PostgreSQL };

class ArchiveEngines : public ::testing::TestWithParam<Engine>
{
protected:
    static void TearDownTestSuite() { s_cluster.reset(); }

    void SetUp() override
    {
        if (GetParam() == Engine::SQLite) {
            m_target = m_dir.filePath(QStringLiteral("archive.db"));
            return;
        }
        if (!s_cluster) {
            s_cluster = std::make_unique<PostgresTestCluster>();
            if (!s_cluster->start()) {
                const QString error = s_cluster->error();
                s_cluster.reset();
                FAIL() << error.toStdString();
            }
        }
        const QString name = QStringLiteral("archive%1").arg(++s_databases);
        ASSERT_TRUE(s_cluster->createDatabase(name)) << s_cluster->error().toStdString();
        m_database = name;
        m_target = s_cluster->url(name);
    }

    // A connection of the test's own, beside the archive's.
    QSqlDatabase rawConnection()
    {
        QSqlDatabase db;
        if (GetParam() == Engine::SQLite) {
            db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
            db.setDatabaseName(m_target);
        } else {
            db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("raw"));
            db.setHostName(s_cluster->folder());
            db.setUserName(PostgresTestCluster::user());
            db.setDatabaseName(m_database);
        }
        EXPECT_TRUE(db.open());
        return db;
    }

    QTemporaryDir m_dir;
    QString m_target;
    QString m_database;
    static inline std::unique_ptr<PostgresTestCluster> s_cluster;
    static inline int s_databases = 0;
};

QDateTime utc(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toUTC();
}

MqttReading reading(unsigned tenths, const QDateTime &time, bool c = false)
{
    MqttReading r;
    r.level = tenths;
    r.time = time;
    r.mode.cWeighting = c;
    return r;
}

std::vector<ArchiveItem> periodItems(const std::vector<MqttAggregate> &aggregates, const ArchiveMeter &meter)
{
    std::vector<ArchiveItem> items;
    for (const MqttAggregate &a : aggregates)
        items.push_back({meter, a, std::nullopt});
    return items;
}

TEST_P(ArchiveEngines, SchemaIsMigratedOnceAndANewerDatabaseIsRefused)
{
    const int latest = ArchiveDatabase::latestSchemaVersion(GetParam() == Engine::PostgreSQL);
    ASSERT_GE(latest, 1);
    {
        ArchiveDatabase db(m_target);
        const auto opened = db.open();
        ASSERT_TRUE(opened) << opened.reason.toStdString();
        EXPECT_EQ(db.schemaVersion(), latest);
    }
    {
        ArchiveDatabase again(m_target);
        ASSERT_TRUE(again.open());
        EXPECT_EQ(again.schemaVersion(), latest);
    }
    {
        QSqlDatabase raw = rawConnection();
        QSqlQuery q(raw);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM schema_version")) && q.next());
        EXPECT_EQ(q.value(0).toInt(), latest) << "each migration applied once";
        ASSERT_TRUE(
            q.exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(latest + 1)));
        raw.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    ArchiveDatabase newer(m_target);
    const auto opened = newer.open();
    EXPECT_EQ(opened.status, ArchiveStatus::SchemaFailed);
    EXPECT_NE(opened.reason.indexOf(QLatin1String("newer")), -1) << opened.reason.toStdString();
}

TEST_P(ArchiveEngines, EachMessageIsStoredOnceAndBothPartsOfARestartedPeriod)
{
    ArchiveDatabase db(m_target);
    ASSERT_TRUE(db.open());
    const ArchiveMeter door{QStringLiteral("plant-a"), QStringLiteral("door-1")};
    const ArchiveMeter gate{QString(), QStringLiteral("gate")};

    MqttAggregator aggregator(60, QTimeZone::utc());
    std::vector<MqttAggregate> periods;
    std::vector<ArchiveItem> readings;
    const QDateTime t0 = utc("2026-12-14T09:00:00.000Z");
    for (int s = 0; s < 600; ++s) {
        const MqttReading r = reading(500 + unsigned(s * 7 % 300), t0.addSecs(s), s % 5 == 0);
        aggregator.add(r, 1.0, periods);
        readings.push_back({door, std::nullopt, r});
    }
    aggregator.closeOpen(periods);
    ASSERT_EQ(periods.size(), 20u); // ten minutes, A and C

    int storedPeriods = 0, storedReadings = 0;
    std::vector<ArchiveItem> batch = periodItems(periods, door);
    batch.insert(batch.end(), readings.begin(), readings.end());
    {
        const auto written = db.storeBatch(batch, storedPeriods, storedReadings);
        ASSERT_TRUE(written) << written.reason.toStdString();
    }
    EXPECT_EQ(storedPeriods, 20);
    EXPECT_EQ(storedReadings, 600);
    // Delivered again (QoS 1 after a lost acknowledgement): nothing new.
    {
        const auto written = db.storeBatch(batch, storedPeriods, storedReadings);
        ASSERT_TRUE(written) << written.reason.toStdString();
    }
    EXPECT_EQ(storedPeriods, 0);
    EXPECT_EQ(storedReadings, 0);

    // A monitor stopped and started within 09:10: the period comes in two parts with different
    // readings, and both count; the same period of another meter is another row.
    MqttAggregator first(60, QTimeZone::utc()), second(60, QTimeZone::utc());
    std::vector<MqttAggregate> parts;
    PeriodSums whole;
    for (int s = 600; s < 660; ++s) {
        (s < 620 ? first : second).add(reading(600 + unsigned(s % 17), t0.addSecs(s)), 1.0, parts);
        whole.add(600 + unsigned(s % 17), 1000);
    }
    first.closeOpen(parts);
    second.closeOpen(parts);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].start, parts[1].start);
    std::vector<ArchiveItem> restarted = periodItems(parts, door);
    restarted.push_back({gate, parts[0], std::nullopt});
    {
        const auto written = db.storeBatch(restarted, storedPeriods, storedReadings);
        ASSERT_TRUE(written) << written.reason.toStdString();
    }
    EXPECT_EQ(storedPeriods, 3);

    std::vector<ArchivePeriod> stored;
    ASSERT_TRUE(
        db.periods(door, t0.addSecs(600).toMSecsSinceEpoch(), t0.addSecs(660).toMSecsSinceEpoch(), stored));
    ASSERT_EQ(stored.size(), 2u);
    PeriodSums combined = stored[0].sums;
    combined.combine(stored[1].sums);
    EXPECT_EQ(combined.histogram(), whole.histogram());
    EXPECT_EQ(combined.readings(), 60u);

    // The stored sums are the published ones, to the last bit of the energy.
    ASSERT_TRUE(db.periods(door, 0, t0.addSecs(600).toMSecsSinceEpoch(), stored));
    ASSERT_EQ(stored.size(), 20u);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const auto it = std::find_if(periods.begin(), periods.end(), [&](const MqttAggregate &a) {
            return a.start.toMSecsSinceEpoch() == stored[i].startMs && a.cWeighting == stored[i].cWeighting;
        });
        ASSERT_NE(it, periods.end());
        EXPECT_EQ(stored[i].sums, *it->sums);
    }

    // Retention drops readings before a time; the periods stay.
    int removed = 0;
    ASSERT_TRUE(db.dropReadingsBefore(t0.addSecs(300).toMSecsSinceEpoch(), removed));
    EXPECT_EQ(removed, 300);
    std::vector<MqttReading> left;
    ASSERT_TRUE(db.readings(door, 0, INT64_MAX, left));
    EXPECT_EQ(left.size(), 300u);
    EXPECT_EQ(left.front().time, t0.addSecs(300));
    ASSERT_TRUE(db.periods(door, 0, INT64_MAX, stored));
    EXPECT_EQ(stored.size(), 22u);
}

// A day of 1 s readings (quiet nights, events every ten minutes), stored as 1-minute periods
// with the readings of one hour. Every window on minute boundaries, from a minute to the day,
// gives from the periods what the analysis gives from the raw readings in it.
TEST_P(ArchiveEngines, AnyWindowGivesTheFiguresOfTheRawReadings)
{
    ArchiveDatabase db(m_target);
    ASSERT_TRUE(db.open());
    const ArchiveMeter meter{QString(), QStringLiteral("m1")};
    const QDateTime t0 = utc("2026-06-02T00:00:00.000Z");
    std::mt19937 random(7);
    std::vector<MqttReading> raw;
    MqttAggregator aggregator(60, QTimeZone::utc());
    std::vector<MqttAggregate> periods;
    std::vector<ArchiveItem> readingItems;
    for (int s = 0; s < 86400; ++s) {
        const int hour = s / 3600;
        const unsigned base = hour < 7 || hour >= 23 ? 380 : hour >= 19 ? 500 : 560;
        const bool event = s % 600 < 20;
        const unsigned tenths = event ? 860 + unsigned(random() % 60) : base + unsigned(random() % 150);
        const MqttReading r = reading(tenths, t0.addSecs(s), hour == 12 && s % 7 == 0);
        raw.push_back(r);
        aggregator.add(r, 1.0, periods);
        if (hour == 10)
            readingItems.push_back({meter, std::nullopt, r});
    }
    aggregator.closeOpen(periods);
    int p = 0, r = 0;
    std::vector<ArchiveItem> items = periodItems(periods, meter);
    items.insert(items.end(), readingItems.begin(), readingItems.end());
    {
        const auto written = db.storeBatch(items, p, r);
        ASSERT_TRUE(written) << written.reason.toStdString();
    }
    ASSERT_EQ(std::size_t(p), periods.size());

    // The analysis of the raw readings of [fromS, toS): times as wall-clock text in UTC.
    auto rawAnalysis = [&](int fromS, int toS, const AnalysisOptions &options) {
        RecordStore store;
        const int32_t g = store.addGroup();
        for (int s = fromS; s < toS; ++s) {
            const std::string text = formatRecordTime(t0.addSecs(s).toSecsSinceEpoch());
            store.appendToGroup(g, {.meaValue = levelValue(raw[std::size_t(s)].level),
                                    .weight = raw[std::size_t(s)].mode.cWeighting ? "C" : "A",
                                    .date = std::string_view(text).substr(0, 10),
                                    .time = std::string_view(text).substr(11)});
        }
        return analyse(store, StoreRecordings(store), options);
    };
    auto expectSame = [](const std::optional<LevelFigures> &got, const std::optional<LevelFigures> &want) {
        ASSERT_EQ(got.has_value(), want.has_value());
        if (!got)
            return;
        EXPECT_EQ(got->readings, want->readings);
        EXPECT_EQ(got->durationS, want->durationS);
        EXPECT_NEAR(*got->leq, *want->leq, 1e-6);
        EXPECT_EQ(*got->lmin, *want->lmin);
        EXPECT_EQ(*got->lmax, *want->lmax);
        EXPECT_EQ(*got->l10, *want->l10);
        EXPECT_EQ(*got->l50, *want->l50);
        EXPECT_EQ(*got->l90, *want->l90);
    };

    std::vector<std::pair<int, int>> windows = {
        {0, 86400}, {12 * 3600, 12 * 3600 + 60}, {10 * 3600, 11 * 3600}};
    for (int i = 0; i < 12; ++i) {
        const int from = int(random() % 1440) * 60;
        windows.push_back({from, std::min(86400, from + (1 + int(random() % 600)) * 60)});
    }
    for (const auto &[from, to] : windows) {
        SCOPED_TRACE(testing::Message() << "window " << from << " s to " << to << " s");
        AnalysisOptions options;
        options.intervalS = 3600;
        ArchiveWindow window;
        window.meter = meter;
        window.fromMs = t0.addSecs(from).toMSecsSinceEpoch();
        window.toMs = t0.addSecs(to).toMSecsSinceEpoch();
        window.zone = QTimeZone::utc();
        ArchiveAnalysis got;
        const auto analysed = analyseArchive(db, window, options, got);
        ASSERT_TRUE(analysed) << analysed.reason.toStdString();
        const Analysis want = rawAnalysis(from, to, options);
        EXPECT_EQ(got.analysis.readings, want.readings);
        expectSame(got.analysis.a, want.a);
        expectSame(got.analysis.c, want.c);
        for (const auto &[g, w] :
             {std::pair{got.analysis.lday, want.lday}, std::pair{got.analysis.levening, want.levening},
              std::pair{got.analysis.lnight, want.lnight}, std::pair{got.analysis.lden, want.lden},
              std::pair{got.analysis.lex8h, want.lex8h},
              std::pair{got.analysis.nioshDosePct, want.nioshDosePct}}) {
            ASSERT_EQ(g.has_value(), w.has_value());
            if (g) {
                EXPECT_NEAR(*g, *w, 1e-6);
            }
        }
        ASSERT_EQ(got.analysis.intervals.size(), want.intervals.size());
        for (std::size_t i = 0; i < want.intervals.size(); ++i) {
            EXPECT_EQ(got.analysis.intervals[i].start, want.intervals[i].start);
            expectSame(got.analysis.intervals[i].a, want.intervals[i].a);
        }
        // Events come from the stored readings (10:00 to 11:00 only).
        if (from >= 10 * 3600 && to <= 11 * 3600) {
            ASSERT_EQ(got.analysis.events.size(), want.events.size());
            for (std::size_t i = 0; i < want.events.size(); ++i) {
                EXPECT_EQ(got.analysis.events[i].start, want.events[i].start);
                EXPECT_EQ(got.analysis.events[i].readings, want.events[i].readings);
                EXPECT_NEAR(got.analysis.events[i].leq, want.events[i].leq, 1e-9);
            }
        }
    }

    // The day's Lden summed by the database in quarter hours is the day's Lden from the periods.
    ArchiveWindow day;
    day.meter = meter;
    day.zone = QTimeZone::utc();
    std::vector<ArchiveDay> days;
    ASSERT_TRUE(archiveDailyLden(db, day, DayPeriods{}, days));
    ArchiveAnalysis whole;
    ASSERT_TRUE(analyseArchive(db, day, AnalysisOptions{}, whole));
    ASSERT_EQ(days.size(), whole.days.size());
    ASSERT_EQ(days.size(), 2u) << "00:00 to 07:00 belongs to the day before";
    for (std::size_t i = 0; i < days.size(); ++i) {
        EXPECT_EQ(days[i].date, whole.days[i].date);
        ASSERT_EQ(days[i].lden.has_value(), whole.days[i].lden.has_value());
        EXPECT_NEAR(days[i].lnight.value_or(0), whole.days[i].lnight.value_or(0), 1e-9);
    }
    EXPECT_FALSE(days[0].lden) << "the day before has only its night";
}

INSTANTIATE_TEST_SUITE_P(Engines, ArchiveEngines, ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         [](const ::testing::TestParamInfo<Engine> &info) {
                             return info.param == Engine::SQLite ? std::string("SQLite")
                                                                 : std::string("PostgreSQL");
                         });

} // namespace
