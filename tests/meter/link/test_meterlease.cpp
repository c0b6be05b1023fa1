// The meter lease and the local level poller over the simulated backend: why a meter cannot
// be taken, that everything is given back on every way out, that a device change which
// leaves the meter in place changes nothing, and the presence sequence with two meters.
#include "common/EventWaits.h"
#include "core/MeterProtocol.h"
#include "meter/link/MeterLease.h"
#include "meter/link/MeterLevelPoller.h"
#include "meter/link/SimulatedMeter.h"
#include "meter/link/uHidDeviceAccess.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

class LeaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        THidDeviceAccess::ReleaseInstance();
        HidDeviceBusy = false;
        SetHidBackendFactory([this]() {
            auto backend = std::make_unique<SimulatedMeter>();
            sim = backend.get();
            return std::unique_ptr<HidBackend>(std::move(backend));
        });
        link = THidDeviceAccess::Create();
    }

    void TearDown() override
    {
        EXPECT_FALSE(HidDeviceBusy);
        EXPECT_FALSE(static_cast<bool>(link->OnReadData()));
        link->Free();
        THidDeviceAccess::ReleaseInstance();
        SetHidBackendFactory(nullptr);
    }

    SimulatedMeter *sim = nullptr;
    THidDeviceAccess *link = nullptr;
};

TEST_F(LeaseTest, SaysWhyTheMeterCannotBeTakenAndTakesNothingThen)
{
    enum Setup { Nothing, Keyboard, MeterDenied, FallbackDenied, MeterBusyHere, MeterHeldElsewhere, Meter };
    struct Case
    {
        const char *name;
        Setup setup;
        MeterAccess expected;
    } cases[] = {
        {"nothing plugged in", Nothing, MeterAccess::Absent},
        {"only a keyboard", Keyboard, MeterAccess::Absent},
        {"meter without permission", MeterDenied, MeterAccess::NoAccess},
        {"fallback device without permission", FallbackDenied, MeterAccess::NoAccess},
        {"another window measures", MeterBusyHere, MeterAccess::BusyHere},
        {"another program holds the lock", MeterHeldElsewhere, MeterAccess::InUseElsewhere},
        {"meter free", Meter, MeterAccess::Ok},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim->unplugAll();
        sim->plugKeyboard();
        if (c.setup == MeterDenied || c.setup == FallbackDenied) {
            // Listed but not openable: udev gives the node to root only.
            sim->setAccessDenied(sim->nextPath(), true);
            if (c.setup == MeterDenied)
                sim->plugMeter();
            else
                sim->plugFallbackDevice();
        } else if (c.setup != Nothing && c.setup != Keyboard) {
            const QString path = sim->plugMeter();
            sim->setHeldElsewhere(path, c.setup == MeterHeldElsewhere);
        }
        HidDeviceBusy = c.setup == MeterBusyHere;
        {
            MeterLease lease;
            EXPECT_EQ(lease.acquire(), c.expected);
            EXPECT_EQ(lease.held(), c.expected == MeterAccess::Ok);
            EXPECT_EQ(HidDeviceBusy, c.setup == MeterBusyHere || c.expected == MeterAccess::Ok);
            EXPECT_EQ(static_cast<bool>(link->OnReadData()), c.expected == MeterAccess::Ok);
            if (c.expected != MeterAccess::Ok) {
                EXPECT_FALSE(lease.send(MeterCommand::ReadLevel));
                EXPECT_STRNE(meterAccessText(c.expected), "");
            }
        } // the destructor gives back whatever was taken
        EXPECT_EQ(HidDeviceBusy, c.setup == MeterBusyHere);
        EXPECT_FALSE(static_cast<bool>(link->OnReadData()));
        HidDeviceBusy = false;
    }
    EXPECT_NE(QString::fromLatin1(meterAccessText(MeterAccess::NoAccess)).indexOf("70-kelvara-meter.rules"),
              -1)
        << "the no-access text names the udev rule";
}

TEST_F(LeaseTest, RepliesFlowWhileHeldAndStopAtRelease)
{
    sim->plugMeter();
    sim->setLevelScript({653});
    MeterLease lease;
    QSignalSpy replies(&lease, &MeterLease::replyReceived);
    ASSERT_EQ(lease.acquire(), MeterAccess::Ok);
    EXPECT_EQ(lease.acquire(), MeterAccess::Ok) << "taking it twice is fine";
    ASSERT_TRUE(lease.send(MeterCommand::ReadLevel));
    ASSERT_TRUE(replies.wait(2000));
    const auto reply =
        decodeLevelReply(reinterpret_cast<const std::uint8_t *>(replies[0][0].toByteArray().constData()),
                         std::size_t(replies[0][0].toByteArray().size()));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->level, 653u);

    // A reply already on its way when the lease is released reaches nobody.
    ASSERT_TRUE(lease.send(MeterCommand::ReadLevel));
    lease.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim->pendingReplies() == 0; }, 60000));
    EXPECT_EQ(replies.size(), 1);
    EXPECT_FALSE(lease.send(MeterCommand::ReadLevel));
}

TEST_F(LeaseTest, DeviceChangesThatLeaveTheMeterInPlaceChangeNothing)
{
    const QString meterPath = sim->plugMeter();
    link->Refresh();
    HidBackendDevice *meter = link->HidDevice();
    ASSERT_NE(meter, nullptr);
    sim->setReplyDelayMs(30);
    sim->setLevelScript({700});

    MeterLease lease;
    QSignalSpy replies(&lease, &MeterLease::replyReceived);
    QSignalSpy removed(&lease, &MeterLease::meterRemoved);
    ASSERT_EQ(lease.acquire(), MeterAccess::Ok);
    ASSERT_TRUE(lease.send(MeterCommand::ReadLevel));

    // While the reply is on its way: a mouse comes and goes, a second meter comes and goes,
    // and a udev "change" event re-enumerates an unchanged set.
    const QString mouse = sim->plugDevice(0x046D, 0xC077, QStringLiteral("Mouse"), 5, 0);
    sim->unplug(mouse);
    const QString second = sim->plugMeter();
    EXPECT_EQ(link->HidDevice(), meter) << "the current meter stays while it is plugged in";
    sim->unplug(second);
    link->Refresh();
    EXPECT_EQ(link->HidDevice(), meter) << "the same device object: handle and reader kept";
    ASSERT_TRUE(replies.wait(2000)) << "the reply in flight arrived";
    EXPECT_EQ(removed.size(), 0);
    EXPECT_TRUE(lease.send(MeterCommand::ReadLevel));

    sim->unplug(meterPath);
    EXPECT_EQ(removed.size(), 1) << "told once, though the device reports removal and is destroyed";
    EXPECT_FALSE(lease.send(MeterCommand::ReadLevel));
}

// The poller's presence as the live window sees it, with two meters. Each step: what
// happens, whether the poller's meter is present afterwards, and whether readings flow.
TEST_F(LeaseTest, PollerPresenceSequenceWithTwoMeters)
{
    const QString first = sim->plugMeter();
    sim->setLevelScript({600});
    MeterLevelPoller poller;
    poller.setInterval(2);
    QList<bool> presence;
    int readings = 0;
    QObject::connect(&poller, &LevelSource::presenceChanged, [&](bool present) { presence << present; });
    QObject::connect(&poller, &LevelSource::reading, [&](const LevelReply &reply, const QDateTime &pcTime) {
        EXPECT_EQ(reply.level, 600u);
        EXPECT_TRUE(pcTime.isValid());
        ++readings;
    });
    ASSERT_EQ(poller.start(), MeterAccess::Ok);
    auto readingsFlow = [&] {
        const int before = readings;
        return QTest::qWaitFor([&] { return readings > before; }, 2000);
    };
    ASSERT_TRUE(readingsFlow());

    QString second;
    struct Step
    {
        const char *name;
        std::function<void()> act;
        QList<bool> presence; // presenceChanged() so far
        bool flowing;
    } steps[] = {
        {"second meter plugged in", [&] { second = sim->plugMeter(); }, {}, true},
        {"second meter removed", [&] { sim->unplug(second); }, {}, true},
        {"second meter again", [&] { second = sim->plugMeter(); }, {}, true},
        {"first meter removed: the poller moves to the second",
         [&] { sim->unplug(first); },
         {false, true},
         true},
        {"second meter removed too", [&] { sim->unplug(second); }, {false, true, false}, false},
        {"a meter is back", [&] { sim->plugMeter(); }, {false, true, false, true}, true},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        QCoreApplication::processEvents();
        EXPECT_EQ(presence, step.presence);
        if (step.flowing) {
            EXPECT_TRUE(readingsFlow());
        } else {
            const int before = readings;
            ASSERT_TRUE(waitForTimerTicks(2, 10)); // polls without a meter
            EXPECT_EQ(readings, before);
            EXPECT_TRUE(poller.isRunning()) << "polling goes on without a meter";
        }
    }

    // Stop is final: nothing of the stopped run arrives afterwards.
    poller.stop();
    const int atStop = readings;
    ASSERT_TRUE(waitForTimerTicks(2, 10)); // the stopped poller's turns
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim->pendingReplies() == 0; }, 60000));
    EXPECT_EQ(readings, atStop);
    EXPECT_EQ(poller.start(), MeterAccess::Ok);
    poller.stop();
}

// A reply whose level no meter can give (a garbled report) is refused and counted, never a
// reading; the ones around it come through.
TEST_F(LeaseTest, PollerRefusesLevelsNoMeterCanGive)
{
    sim->plugMeter();
    sim->setLevelScript({653, 1940, 1941, 65535, 0});
    MeterLevelPoller poller;
    poller.setInterval(2);
    std::vector<unsigned> levels;
    QObject::connect(&poller, &LevelSource::reading,
                     [&](const LevelReply &reply, const QDateTime &) { levels.push_back(reply.level); });
    ASSERT_EQ(poller.start(), MeterAccess::Ok);
    ASSERT_TRUE(QTest::qWaitFor([&] { return levels.size() >= 3; }, 5000));
    poller.stop();
    EXPECT_EQ(std::vector<unsigned>(levels.begin(), levels.begin() + 3),
              (std::vector<unsigned>{653, 1940, 0}));
    EXPECT_GE(poller.refusedCount(), 2);
}

TEST_F(LeaseTest, PollerTellsWhenTheMeterComesBackHeldByAnotherProgram)
{
    const QString path = sim->plugMeter();
    MeterLevelPoller poller;
    QSignalSpy errors(&poller, &LevelSource::errorOccurred);
    ASSERT_EQ(poller.start(), MeterAccess::Ok);
    sim->unplug(path);
    const QString again = sim->plugMeter();
    EXPECT_EQ(errors.size(), 0);
    sim->unplug(again);
    // Plugged in while another program already holds it (simulated before the arrival).
    sim->setHeldElsewhere(sim->nextPath(), true);
    sim->plugMeter();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0][0].value<MeterAccess>(), MeterAccess::InUseElsewhere);
    poller.stop();
}

} // namespace
