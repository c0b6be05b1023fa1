// The local level poller over the simulated backend: the presence sequence with two meters,
// and a meter that comes back held by another program.
#include "common/EventWaits.h"
#include "core/MeterProtocol.h"
#include "link/MeterLease.h"
#include "link/SimulatedMeter.h"
#include "link/uHidDeviceAccess.h"
#include "sources/MeterLevelPoller.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

class PollerTest : public ::testing::Test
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

// The poller's presence as the live window sees it, with two meters. Each step: what
// happens, whether the poller's meter is present afterwards, and whether readings flow.
TEST_F(PollerTest, PollerPresenceSequenceWithTwoMeters)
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
    ASSERT_EQ(poller.startMeter(), MeterAccess::Ok);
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
        LevelSourceState state; // the status afterwards
    } steps[] = {
        {"second meter plugged in", [&] { second = sim->plugMeter(); }, {}, true, LevelSourceState::Reading},
        {"second meter removed", [&] { sim->unplug(second); }, {}, true, LevelSourceState::Reading},
        {"second meter again", [&] { second = sim->plugMeter(); }, {}, true, LevelSourceState::Reading},
        {"first meter removed: the poller moves to the second",
         [&] { sim->unplug(first); },
         {false, true},
         true,
         LevelSourceState::Reading},
        {"second meter removed too",
         [&] { sim->unplug(second); },
         {false, true, false},
         false,
         LevelSourceState::Away},
        {"a meter is back",
         [&] { sim->plugMeter(); },
         {false, true, false, true},
         true,
         LevelSourceState::Reading},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        QCoreApplication::processEvents();
        EXPECT_EQ(presence, step.presence);
        EXPECT_EQ(poller.status().state, step.state);
        if (step.state == LevelSourceState::Away) {
            EXPECT_EQ(poller.status().reason, LevelSourceReason::MeterUnplugged);
        }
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
    EXPECT_EQ(poller.status().state, LevelSourceState::Stopped);
    EXPECT_EQ(poller.startMeter(), MeterAccess::Ok);
    poller.stop();
}

TEST_F(PollerTest, PollerTellsWhenTheMeterComesBackHeldByAnotherProgram)
{
    const QString path = sim->plugMeter();
    MeterLevelPoller poller;
    QSignalSpy errors(&poller, &LevelSource::errorOccurred);
    ASSERT_EQ(poller.startMeter(), MeterAccess::Ok);
    sim->unplug(path);
    const QString again = sim->plugMeter();
    EXPECT_EQ(errors.size(), 0);
    sim->unplug(again);
    // Plugged in while another program already holds it (simulated before the arrival).
    sim->setHeldElsewhere(sim->nextPath(), true);
    sim->plugMeter();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0][0].value<MeterAccess>(), MeterAccess::InUseElsewhere);
    EXPECT_EQ(poller.status(),
              (LevelSourceStatus{LevelSourceState::Refused, LevelSourceReason::MeterInUseElsewhere, {}}));
    poller.stop();
}

// A reply whose level no meter can give (a garbled report) is refused and counted, never a
// reading; the ones around it come through.
TEST_F(PollerTest, RefusesLevelsNoMeterCanGive)
{
    sim->plugMeter();
    sim->setLevelScript({653, 1940, 1941, 65535, 0});
    MeterLevelPoller poller;
    poller.setInterval(2);
    std::vector<unsigned> levels;
    QObject::connect(&poller, &LevelSource::reading,
                     [&](const LevelReply &reply, const QDateTime &) { levels.push_back(reply.level); });
    ASSERT_TRUE(poller.start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return levels.size() >= 3; }, 5000));
    poller.stop();
    EXPECT_EQ(std::vector<unsigned>(levels.begin(), levels.begin() + 3),
              (std::vector<unsigned>{653, 1940, 0}));
    EXPECT_GE(poller.refusedCount(), 2);
}

} // namespace
