// The meter lease over the simulated backend: why a meter cannot be taken, that everything is
// given back on every way out, and that a device change which leaves the meter in place
// changes nothing.
#include "common/EventWaits.h"
#include "core/MeterProtocol.h"
#include "link/MeterLease.h"
#include "link/SimulatedMeter.h"
#include "link/uHidDeviceAccess.h"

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

} // namespace
