// A meter on another PC in the live window: readings published over MQTT (by the same
// publisher kelvara-cli monitor uses) against a private mosquitto broker, shown, sounded and
// recorded through the window's level source; the "Remote meter" dialog and its options.
#include "common/MqttTestBroker.h"
#include "core/RecordStore.h"
#include "dataview/LEDFontNum.h"
#include "dataview/ufrmDataView.h"
#include "forms/uPublic.h"
#include "meter/AlarmSound.h"
#include "meter/LevelSourceBanner.h"
#include "meter/ufrmRealTimeMeasure.h"
#include "meter/ufrmRemoteMeter.h"
#include "remote/MqttClient.h"
#include "remote/MqttPublisher.h"
#include "settings/Configuration.h"
#include "settings/uOption.h"
#include "sources/MqttLevelSource.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>
#include <new>

namespace {

class RemoteMeter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (MqttTestBroker::executable().isEmpty())
            GTEST_SKIP() << "mosquitto is not installed (scripts/setup installs it)";
        ASSERT_TRUE(m_dir.isValid());
        TConfiguration::SetFileOverride(m_dir.filePath(QStringLiteral("Config.ini")));
        TPublicHelper::setLocalSeparators(QStringLiteral("."), QStringLiteral(","));
        TOption *option = TOption::Create();
        option->Load();
        option->SetLowdBAlarm(30);
        option->SetHighdBAlarm(45);
        option->SetAlarmSound(true);
        option->Free();
        ASSERT_TRUE(m_broker.start()) << m_broker.error().toStdString();

        MqttPublisherOptions o;
        o.broker.host = QStringLiteral("127.0.0.1");
        o.broker.port = m_broker.port();
        o.name = QStringLiteral("far");
        m_publisher = std::make_unique<MqttPublisher>(o);
        ASSERT_EQ(m_publisher->start(false).status, MqttStartStatus::Started);
        ASSERT_TRUE(QTest::qWaitFor([this] { return m_publisher->isConnected(); }, 10000));

        m_form.reset(TfrmBase::New<TfrmRealTimeMeasure>());
        m_form->SetAlarmSoundPlayer(&m_sounds);
        m_form->resize(900, 600);
    }
    void TearDown() override
    {
        m_form.reset();
        m_publisher.reset();
        TConfiguration::SetFileOverride(QString());
    }

    MqttLevelSourceOptions sourceOptions() const
    {
        MqttLevelSourceOptions o;
        o.broker.host = QStringLiteral("127.0.0.1");
        o.broker.port = m_broker.port();
        o.name = QStringLiteral("far");
        return o;
    }
    void publish(unsigned level, std::uint8_t mode, const QDateTime &taken = QDateTime::currentDateTimeUtc())
    {
        MqttReading r;
        r.level = level;
        r.mode = decodeModeByte(mode);
        r.time = taken;
        m_publisher->publishReading(r);
    }
    // Both subscriptions are in place once the retained availability came through.
    static bool waitSubscribed(MqttLevelSource *source)
    {
        return QTest::qWaitFor([source] { return source->availabilityCount() > 0; }, 10000);
    }

    QTemporaryDir m_dir;
    MqttTestBroker m_broker;
    std::unique_ptr<MqttPublisher> m_publisher;
    std::unique_ptr<TfrmRealTimeMeasure> m_form;
    RecordingAlarmPlayer m_sounds;
    ScopedMessageBoxHook m_boxes;
};

TEST_F(RemoteMeter, LiveWindowShowsSoundsAndRecordsTheRemoteReadings)
{
    auto owned = std::make_unique<MqttLevelSource>(sourceOptions());
    MqttLevelSource *source = owned.get();
    m_form->SetLevelSource(std::move(owned));
    m_form->show();
    ASSERT_TRUE(m_form->Start());
    EXPECT_TRUE(m_form->Measuring());
    QSignalSpy presence(source, &LevelSource::presenceChanged);
    ASSERT_TRUE(waitSubscribed(source));

    // Taken by the remote PC long before they arrive here (a queue emptied after a broker
    // outage, a clock elsewhere): each is recorded with the time it was taken, in local time.
    // (Readings dated further from this PC's clock than a queue keeps them are refused.)
    const QDateTime taken = QDateTime::currentDateTimeUtc().addDays(-3);
    const QList<QDateTime> times{taken, taken.addMSecs(250), taken.addSecs(3600 * 30)};
    publish(653, 0x54, times[0]); // 65.3 dB, 80-130, FAST, C: UNDER, high alarm
    publish(451, 0x21, times[1]); // 45.1 dB, 30-80, SLOW, A, MAX: high alarm
    publish(299, 0x40, times[2]); // 29.9 dB, 30-130, FAST, A: UNDER, low alarm
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_form->DataView()->RecordCount() >= 3; }, 10000));
    const RecordStore &store = m_form->DataView()->Store();
    ASSERT_EQ(store.recordCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const QDateTime local = times[i].toLocalTime();
        EXPECT_EQ(QString::fromLatin1(store.date(size_t(i))), local.toString(QStringLiteral("yyyy-MM-dd")))
            << i;
        // Digits only: the separator is the system's.
        EXPECT_EQ(
            QString::fromLatin1(store.time(size_t(i))).remove(QRegularExpression(QStringLiteral("\\D"))),
            local.toString(QStringLiteral("hhmmss")))
            << i;
    }
    EXPECT_DOUBLE_EQ(store.meaValue(0), 65.3);
    EXPECT_EQ(store.weight(0), "C");
    EXPECT_DOUBLE_EQ(store.meaValue(1), 45.1);
    EXPECT_EQ(store.weight(1), "A");
    EXPECT_DOUBLE_EQ(store.meaValue(2), 29.9);
    EXPECT_EQ(m_sounds.requests, (QStringList{kHighAlarmSound, kHighAlarmSound, kLowAlarmSound}));
    EXPECT_EQ(m_form->ledNum1()->Text(), QStringLiteral("29.9"));
    EXPECT_TRUE(m_form->lblFast()->isVisible());
    EXPECT_TRUE(m_form->lblUnder()->isVisible());
    EXPECT_EQ(m_form->lblWeight()->text(), QStringLiteral("A"));
    EXPECT_TRUE(ShowsRemoteMeter(m_form.get()));

    // The remote meter unplugged and back: presence follows, the window keeps measuring.
    m_publisher->setMeterPresent(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !source->present(); }, 10000));
    m_publisher->setMeterPresent(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return source->present(); }, 10000));
    EXPECT_EQ(presence.size(), 2);
    EXPECT_TRUE(m_form->Measuring());

    // Stopped: nothing more is recorded.
    m_form->Stop();
    EXPECT_FALSE(source->isRunning());
    publish(700, 0x40);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_publisher->pendingCount() == 0; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_form->DataView()->RecordCount(), 3);
    EXPECT_TRUE(m_boxes.calls().isEmpty());
}

// A remote reading that cannot be recorded (out of memory) stops measuring from the event loop,
// not from inside the source's signal, whose client would be destroyed under it; the readings
// so far stay, the user is told once.
TEST_F(RemoteMeter, AReadingThatCannotBeRecordedStopsTheRemoteSourceSafely)
{
    auto owned = std::make_unique<MqttLevelSource>(sourceOptions());
    MqttLevelSource *source = owned.get();
    m_form->SetLevelSource(std::move(owned));
    ASSERT_TRUE(m_form->Start());
    ASSERT_TRUE(waitSubscribed(source));
    int appends = 0;
    const auto previous = TfrmRealTimeMeasure::SetAppendHook([&] {
        if (++appends == 3)
            throw std::bad_alloc();
    });
    for (unsigned level : {600u, 610u, 620u, 630u, 640u})
        publish(level, 0x40);
    const bool stopped = QTest::qWaitFor([&] { return !m_form->Measuring(); }, 10000);
    TfrmRealTimeMeasure::SetAppendHook(previous);
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(source->isRunning());
    EXPECT_EQ(m_form->DataView()->RecordCount(), 2);
    ASSERT_EQ(m_boxes.calls().size(), 1);
    EXPECT_TRUE(
        m_boxes.calls()[0].text.startsWith(QLatin1String("Measuring stopped: there is not enough memory")));
    m_form->DataView()->ClearData();
}

// The band that says which meter the window shows, and in which state its source is, as
// the remote side and the broker come and go; the local meter has none.
TEST_F(RemoteMeter, WindowSaysItShowsARemoteMeterAndInWhichState)
{
    auto banner = [this] { return m_form->findChild<QLabel *>(QStringLiteral("lblRemoteMeter")); };
    EXPECT_EQ(banner(), nullptr) << "the meter on this PC";
    // A name nobody published yet: connected, but nothing heard from the meter.
    MqttLevelSourceOptions options = sourceOptions();
    options.name = QStringLiteral("far");
    m_publisher.reset(); // its retained "offline" stays on the broker
    MqttClient cleaner;  // start from no retained availability at all
    MqttConnectOptions c;
    c.host = QStringLiteral("127.0.0.1");
    c.port = m_broker.port();
    ASSERT_EQ(cleaner.start(c, false).status, MqttStartStatus::Started);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cleaner.isConnected(); }, 10000));
    QSignalSpy cleared(&cleaner, &MqttClient::published);
    cleaner.publish(QStringLiteral("kelvara/far/availability"), QByteArray(), 1, true);
    ASSERT_TRUE(cleared.wait(10000));

    auto owned = std::make_unique<MqttLevelSource>(options);
    MqttLevelSource *source = owned.get();
    m_form->SetLevelSource(std::move(owned));
    m_form->show();
    ASSERT_NE(banner(), nullptr);
    EXPECT_TRUE(banner()->isVisible());
    const QString who =
        QStringLiteral("Remote meter \"far\" (kelvara/far) on MQTT broker ") + m_broker.address();
    EXPECT_EQ(banner()->text(), who + QStringLiteral(": not measuring"));
    ASSERT_TRUE(m_form->Start());
    auto says = [&](const QString &state) {
        return QTest::qWaitFor(
            [&] { return banner() && banner()->text() == who + QStringLiteral(": ") + state; }, 10000);
    };
    EXPECT_TRUE(says(QStringLiteral("connected, waiting for the meter"))) << banner()->text().toStdString();

    MqttPublisherOptions o;
    o.broker = c;
    o.name = QStringLiteral("far");
    m_publisher = std::make_unique<MqttPublisher>(o);
    ASSERT_EQ(m_publisher->start(false).status, MqttStartStatus::Started);
    EXPECT_TRUE(says(QStringLiteral("connected"))) << banner()->text().toStdString();
    const QRgb online = banner()->grab().toImage().pixel(2, 2);
    m_publisher->setMeterPresent(false);
    EXPECT_TRUE(says(QStringLiteral("meter offline"))) << banner()->text().toStdString();
    EXPECT_NE(banner()->grab().toImage().pixel(2, 2), online) << "each state has its colour";
    m_publisher->setMeterPresent(true);
    EXPECT_TRUE(says(QStringLiteral("connected"))) << banner()->text().toStdString();

    // The band stays in full-screen mode, where nothing else tells the two apart.
    m_form->imgFullScreenClick();
    EXPECT_TRUE(banner()->isVisible());
    m_form->imgZoomOutClick();

    m_broker.stop();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return banner()->text().startsWith(who + QStringLiteral(": cannot reach the broker")); },
        10000))
        << banner()->text().toStdString();
    // An unreachable broker is a reason of its own, with why it is gone, and the band says it.
    const LevelSourceStatus lost = source->status();
    EXPECT_EQ(lost.state, LevelSourceState::Away);
    EXPECT_EQ(lost.reason, LevelSourceReason::BrokerUnreachable);
    EXPECT_FALSE(lost.detail.isEmpty());
    EXPECT_TRUE(banner()->text().contains(QStringLiteral(" (") + lost.detail + QLatin1Char(')')))
        << banner()->text().toStdString();
    ASSERT_TRUE(m_broker.start());
    EXPECT_TRUE(QTest::qWaitFor([&] { return source->status().state == LevelSourceState::Reading; }, 30000));
    EXPECT_TRUE(source->status().detail.isEmpty());

    m_form->Stop();
    EXPECT_TRUE(says(QStringLiteral("not measuring")));
    UseLocalMeter(m_form.get());
    EXPECT_EQ(banner(), nullptr);
    EXPECT_TRUE(m_boxes.calls().isEmpty());
}

TEST_F(RemoteMeter, DialogChecksRemembersAndConnects)
{
    // First OK with a bad name: a warning, the dialog stays; then a good one.
    int shown = 0;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<TfrmRemoteMeter *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        ++shown;
        EXPECT_EQ(dialog->edtTopic()->text(), QStringLiteral("kelvara"));
        dialog->edtBroker()->setText(m_broker.address());
        dialog->edtName()->setText(QStringLiteral("far away"));
        dialog->btnOk()->click();
        EXPECT_TRUE(dialog->isVisible());
        dialog->edtName()->setText(QStringLiteral("far"));
        dialog->btnOk()->click();
    });
    ASSERT_TRUE(WatchRemoteMeter(m_form.get(), nullptr));
    EXPECT_EQ(shown, 1);
    ASSERT_EQ(m_boxes.calls().size(), 1);
    EXPECT_EQ(m_boxes.calls().first().flags, MB_ICONWARNING);
    EXPECT_TRUE(m_form->Measuring());
    EXPECT_TRUE(ShowsRemoteMeter(m_form.get()));

    QFile ini(TConfiguration::FilePath());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    EXPECT_TRUE(text.contains("[RemoteMeter]")) << text.constData();
    EXPECT_TRUE(text.contains("Broker=" + m_broker.address().toLatin1())) << text.constData();
    EXPECT_TRUE(text.contains("Name=far")) << text.constData();

    auto *source = qobject_cast<MqttLevelSource *>(m_form->Source());
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(waitSubscribed(source));
    publish(612, 0x40);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_form->DataView()->RecordCount() >= 1; }, 10000));
    EXPECT_EQ(m_form->ledNum1()->Text(), QStringLiteral("61.2"));

    // Back to the meter on this PC only once stopped.
    UseLocalMeter(m_form.get());
    EXPECT_TRUE(ShowsRemoteMeter(m_form.get()));
    m_form->Stop();
    UseLocalMeter(m_form.get());
    EXPECT_FALSE(ShowsRemoteMeter(m_form.get()));

    // The dialog remembers the last remote meter; a broker out of reach leaves the window as
    // it was, with an error box.
    const int closedPort = MqttTestBroker::freePort();
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<TfrmRemoteMeter *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->edtBroker()->text(), m_broker.address());
        EXPECT_EQ(dialog->edtName()->text(), QStringLiteral("far"));
        dialog->edtBroker()->setText(QStringLiteral("127.0.0.1:%1").arg(closedPort));
        dialog->btnOk()->click();
    });
    EXPECT_FALSE(WatchRemoteMeter(m_form.get(), nullptr));
    ASSERT_EQ(m_boxes.calls().size(), 2);
    EXPECT_EQ(m_boxes.calls().last().flags, MB_ICONERROR);
    EXPECT_TRUE(m_boxes.calls().last().text.contains(QStringLiteral("connection refused")))
        << m_boxes.calls().last().text.toStdString();
    EXPECT_FALSE(ShowsRemoteMeter(m_form.get()));
    EXPECT_FALSE(m_form->Measuring());
}

// Find lists the meters on the broker with and without a site; the one chosen is watched
// under its site, and the window shows the last period's levels beside the live level.
TEST_F(RemoteMeter, DialogFindsMetersUnderSitesAndTheWindowShowsTheirPeriodLevels)
{
    MqttPublisherOptions o;
    o.broker.host = QStringLiteral("127.0.0.1");
    o.broker.port = m_broker.port();
    o.site = QStringLiteral("plant-a");
    o.name = QStringLiteral("door-1");
    MqttPublisher sited(o);
    ASSERT_EQ(sited.start(false).status, MqttStartStatus::Started);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sited.isConnected(); }, 10000));

    QStringList found;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<TfrmRemoteMeter *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // A broker out of reach is said so; Find again on the right one.
        const int closedPort = MqttTestBroker::freePort();
        dialog->edtBroker()->setText(QStringLiteral("127.0.0.1:%1").arg(closedPort));
        dialog->btnFind()->click();
        EXPECT_EQ(dialog->lblFindState()->text(),
                  QStringLiteral("Cannot reach the broker 127.0.0.1:%1 (connection refused); still trying")
                      .arg(closedPort));
        dialog->edtBroker()->setText(m_broker.address());
        dialog->btnFind()->click();
        QListWidget *list = dialog->lstMeters();
        EXPECT_TRUE(QTest::qWaitFor([&] { return list->count() >= 2; }, 10000));
        for (int i = 0; i < list->count(); ++i)
            found << list->item(i)->text();
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->text().startsWith(QLatin1String("plant-a/")))
                list->setCurrentRow(i);
        EXPECT_EQ(dialog->edtName()->text(), QStringLiteral("plant-a/door-1"));
        dialog->btnOk()->click();
    });
    ASSERT_TRUE(WatchRemoteMeter(m_form.get(), nullptr));
    found.sort();
    EXPECT_EQ(found, (QStringList{"far (online)", "plant-a/door-1 (online)"}));
    EXPECT_TRUE(m_boxes.calls().isEmpty());

    auto *source = qobject_cast<MqttLevelSource *>(m_form->Source());
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->stateTopic(), QStringLiteral("kelvara/plant-a/door-1/state"));
    ASSERT_TRUE(waitSubscribed(source));
    m_form->show();

    MqttReading r;
    r.level = 655;
    r.mode = decodeModeByte(0x40);
    r.time = QDateTime::currentDateTimeUtc();
    sited.publishReading(r);
    MqttAggregate a;
    a.start = QDateTime::fromString(QStringLiteral("2026-12-14T09:00:00.000Z"), Qt::ISODateWithMs);
    a.end = a.start.addSecs(60);
    a.periodS = 60;
    a.readings = 60;
    a.durationS = 60;
    a.leq = 63.27;
    a.lmax = 70.2;
    sited.publishAggregate(a);
    auto period = [this] { return m_form->findChild<QLabel *>(QStringLiteral("lblRemotePeriod")); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return period() && m_form->DataView()->RecordCount() >= 1; }, 10000));
    EXPECT_EQ(m_form->ledNum1()->Text(), QStringLiteral("65.5"));
    EXPECT_TRUE(period()->isVisible());
    EXPECT_EQ(period()->text(), QStringLiteral("Last period %1 to %2: LAeq 63.3 dB(A), LAmax 70.2 dB(A)")
                                    .arg(a.start.toLocalTime().toString(QStringLiteral("hh:mm:ss")),
                                         a.end.toLocalTime().toString(QStringLiteral("hh:mm:ss"))));
    auto *banner = m_form->findChild<QLabel *>(QStringLiteral("lblRemoteMeter"));
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(
        banner->text().startsWith(QStringLiteral("Remote meter \"plant-a/door-1\" (kelvara/plant-a/door-1)")))
        << banner->text().toStdString();

    m_form->Stop();
    UseLocalMeter(m_form.get());
    EXPECT_EQ(period(), nullptr) << "the period line goes with the band";
    sited.finish(5000);
}

// The period line tells a period its readings cover only in part from a whole one, and gives
// each weighting's unit.
TEST(RemotePeriodLine, SaysWhatThePeriodCoversAndTheWeightingsUnit)
{
    const QDateTime start =
        QDateTime::fromString(QStringLiteral("2026-12-14T00:53:00.000Z"), Qt::ISODateWithMs);
    const QString from = start.toLocalTime().toString(QStringLiteral("hh:mm:ss"));
    const QString to = start.addSecs(60).toLocalTime().toString(QStringLiteral("hh:mm:ss"));
    auto aggregate = [&](bool c, std::size_t readings, double durationS, double leq) {
        MqttAggregate a;
        a.start = start;
        a.end = start.addSecs(60);
        a.periodS = 60;
        a.cWeighting = c;
        a.readings = readings;
        a.durationS = durationS;
        a.leq = leq;
        a.lmax = leq + 2;
        return a;
    };
    struct Case
    {
        const char *name;
        std::vector<MqttAggregate> period;
        QString expected;
    };
    const Case cases[] = {
        {"whole",
         {aggregate(false, 60, 60, 64.3)},
         "Last period %1 to %2: LAeq 64.3 dB(A), LAmax 66.3 dB(A)"},
        {"stopped at 00:53:25 after five readings of 5 s",
         {aggregate(false, 5, 25, 64.3)},
         "Last period %1 to %2 (partial: 0:00:25 of 0:01:00 covered, 5 readings): LAeq 64.3 dB(A), "
         "LAmax 66.3 dB(A)"},
        {"one reading",
         {aggregate(true, 1, 1, 50)},
         "Last period %1 to %2 (partial: 0:00:01 of 0:01:00 covered, 1 reading): LCeq 50.0 dB(C), LCmax 52.0 "
         "dB(C)"},
        {"both weightings share the period",
         {aggregate(false, 30, 30, 60), aggregate(true, 30, 30, 70)},
         "Last period %1 to %2: LAeq 60.0 dB(A), LAmax 62.0 dB(A), LCeq 70.0 dB(C), LCmax 72.0 dB(C)"},
    };
    const RemotePeriodLookup english = [](const QString &, const QString &text) { return text; };
    for (const Case &c : cases)
        EXPECT_EQ(RemotePeriodText(c.period, english), QString(c.expected).arg(from, to)) << c.name;

    const QMap<QString, QString> chinese{{"Message.RemotePeriodLevels", "上一时段 %1 至 %2：%3"},
                                         {"Message.RemotePeriodPartial", "不完整：覆盖 %1 / %2，%3"},
                                         {"Message.RemotePeriodReadingsOne", "%1 个读数"}};
    EXPECT_EQ(
        RemotePeriodText({aggregate(false, 1, 1, 50)},
                         [&](const QString &key, const QString &text) { return chinese.value(key, text); }),
        QStringLiteral(
            "上一时段 %1 至 %2 (不完整：覆盖 0:00:01 / 0:01:00，1 个读数)：LAeq 50.0 dB(A), LAmax 52.0 dB(A)")
            .arg(from, to));
}

} // namespace
