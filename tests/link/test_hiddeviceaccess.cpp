// THidDeviceAccess against the simulated backend: which device becomes the meter, writing,
// receiving, the listener across unplug and replug, and the singleton's lifetime.
#include "common/EventWaits.h"
#include "core/MeterProtocol.h"
#include "link/SimulatedMeter.h"
#include "link/uHidDeviceAccess.h"

#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Every test gets a fresh link over its own simulated backend.
class HidDeviceAccessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        THidDeviceAccess::ReleaseInstance();
        HidDeviceBusy = false;
    }

    void TearDown() override
    {
        THidDeviceAccess::ReleaseInstance();
        SetHidBackendFactory(nullptr);
    }

    // Creates the link; `plug` runs on the backend before the link's first enumeration.
    THidDeviceAccess *createLink(const std::function<void(SimulatedMeter &)> &plug)
    {
        SetHidBackendFactory([this, plug]() {
            auto backend = std::make_unique<SimulatedMeter>();
            plug(*backend);
            sim = backend.get();
            return std::unique_ptr<HidBackend>(std::move(backend));
        });
        return THidDeviceAccess::Create();
    }

    static bool writeCommand(THidDeviceAccess *link, MeterCommand code, std::uint8_t parameter = 0)
    {
        const CommandReport report = buildCommand(code, parameter);
        return link->WriteDevice(std::span<const std::uint8_t>(report.data(), report.size()));
    }

    SimulatedMeter *sim = nullptr;
};

TEST_F(HidDeviceAccessTest, ChoosesTheMeterAmongTheDevices)
{
    enum Plug { Meter, Fallback, Keyboard, Other };
    struct Case
    {
        const char *name;
        std::vector<Plug> plugged;
        int chosen; // index into plugged, -1: none
    };
    const Case cases[] = {
        {"nothing plugged in", {}, -1},
        {"keyboard and another device", {Keyboard, Other}, -1},
        {"the meter", {Meter}, 0},
        {"only the fallback device", {Keyboard, Fallback}, 1},
        {"meter before fallback", {Meter, Fallback}, 0},
        {"fallback before meter", {Fallback, Keyboard, Meter}, 2},
        {"two meters: the last one enumerated wins", {Meter, Keyboard, Meter}, 2},
        {"two fallback devices: the first one", {Fallback, Fallback}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        THidDeviceAccess::ReleaseInstance();
        QStringList paths;
        THidDeviceAccess *link = createLink([&](SimulatedMeter &backend) {
            for (Plug p : c.plugged) {
                switch (p) {
                case Meter:
                    paths << backend.plugMeter();
                    break;
                case Fallback:
                    paths << backend.plugFallbackDevice();
                    break;
                case Keyboard:
                    paths << backend.plugKeyboard();
                    break;
                case Other:
                    paths << backend.plugDevice(0x1234, 0x5679, "Near miss");
                    break;
                }
            }
        });
        HidBackendDevice *device = link->HidDevice();
        if (c.chosen < 0) {
            EXPECT_EQ(device, nullptr);
            EXPECT_EQ(link->MeterPresence(), TMeterPresence::Absent);
            EXPECT_FALSE(writeCommand(link, MeterCommand::ReadLevel));
            EXPECT_TRUE(sim->writtenReports().isEmpty());
        } else {
            ASSERT_NE(device, nullptr);
            EXPECT_EQ(device->info().path, paths[c.chosen]);
            EXPECT_EQ(link->MeterPresence(), TMeterPresence::Connected);
            EXPECT_TRUE(writeCommand(link, MeterCommand::ReadLevel));
        }
        link->Free();
    }
}

TEST_F(HidDeviceAccessTest, MeterThatCannotBeOpenedIsToldApartFromNoMeter)
{
    THidDeviceAccess *link = createLink([](SimulatedMeter &backend) {
        backend.setAccessDenied(backend.plugMeter(), true);
        backend.plugKeyboard();
    });
    EXPECT_EQ(link->HidDevice(), nullptr);
    EXPECT_EQ(link->MeterPresence(), TMeterPresence::NoAccess);
    EXPECT_FALSE(writeCommand(link, MeterCommand::ReadLevel));
    ASSERT_EQ(link->UntakenDevices().size(), 1);
    EXPECT_EQ(link->UntakenDevices().first().second, HidOpenStatus::PermissionDenied);
}

TEST_F(HidDeviceAccessTest, ReceiveHoldsTheDataBytesOfTheLatestReport)
{
    THidDeviceAccess *link = createLink([](SimulatedMeter &backend) {
        backend.plugMeter();
        backend.setLevelScript({653});
        backend.setModeByte(0x54);
    });
    int calls = 0;
    THidDeviceAccess *sender = nullptr;
    link->SetOnReadData([&](THidDeviceAccess *s) {
        ++calls;
        sender = s;
    });

    ASSERT_TRUE(writeCommand(link, MeterCommand::ImportRequest));
    ASSERT_TRUE(QTest::qWaitFor([&]() { return calls == 1; }, 1000));
    EXPECT_EQ(sender, link);
    ASSERT_EQ(link->Receive().size(), 64) << "a 65-byte report leaves its 64 data bytes";
    EXPECT_EQ(link->Receive().first(), 239) << "0xEF is stored as 239, not as a negative char";

    ASSERT_TRUE(writeCommand(link, MeterCommand::ReadLevel));
    ASSERT_TRUE(QTest::qWaitFor([&]() { return calls == 2; }, 1000));
    ASSERT_EQ(link->Receive().size(), 64);
    EXPECT_EQ(link->Receive().mid(0, 4), (QList<int>{0x02, 0x8D, 0x54, 0x00})) << "replaced, not appended";

    link->ClearReceive();
    EXPECT_TRUE(link->Receive().isEmpty());
}

TEST_F(HidDeviceAccessTest, WriteDevicePadsOrCutsToTheOutputReportLength)
{
    struct Case
    {
        int outputLength;
        QByteArray given;
    };
    const Case cases[] = {
        {65, QByteArray("\x00\xB3", 2)}, // short buffer: zeros after it
        {80, QByteArray(65, '\x01')},    // longer report: zeros past the 65 bytes
        {9, QByteArray(65, '\x02')},     // shorter report: cut
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.outputLength);
        THidDeviceAccess::ReleaseInstance();
        THidDeviceAccess *link = createLink([&](SimulatedMeter &backend) {
            backend.plugDevice(kFallbackVendorId, kFallbackProductId, "test device", 65, c.outputLength);
        });
        ASSERT_TRUE(link->WriteDevice(c.given));
        ASSERT_EQ(sim->writtenReports().size(), 1);
        QByteArray expected = c.given.left(c.outputLength);
        expected.append(QByteArray(c.outputLength - expected.size(), '\0'));
        EXPECT_EQ(sim->writtenReports().first(), expected);
    }
}

TEST_F(HidDeviceAccessTest, ListenerSurvivesUnplugAndReplug)
{
    QString meterPath;
    THidDeviceAccess *link = createLink([&](SimulatedMeter &backend) {
        backend.plugKeyboard();
        meterPath = backend.plugMeter();
        backend.setLevelScript({500});
    });
    int calls = 0;
    link->SetOnReadData([&](THidDeviceAccess *) { ++calls; });
    ASSERT_TRUE(writeCommand(link, MeterCommand::ReadLevel));
    ASSERT_TRUE(QTest::qWaitFor([&]() { return calls == 1; }, 1000));

    // A reply on its way when the meter goes is lost, not delivered from a dead device.
    ASSERT_TRUE(writeCommand(link, MeterCommand::ReadLevel));
    ASSERT_TRUE(sim->unplug(meterPath));
    EXPECT_EQ(link->HidDevice(), nullptr);
    EXPECT_FALSE(writeCommand(link, MeterCommand::ReadLevel));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim->pendingReplies() == 0; }, 60000));
    EXPECT_EQ(calls, 1);

    // Plugged in again: the same listener gets the replies with nothing set again.
    sim->plugMeter();
    ASSERT_NE(link->HidDevice(), nullptr);
    ASSERT_TRUE(writeCommand(link, MeterCommand::ReadLevel));
    ASSERT_TRUE(QTest::qWaitFor([&]() { return calls == 2; }, 1000));
    EXPECT_EQ(link->Receive().mid(0, 2), (QList<int>{0x01, 0xF4}));

    // Any other device coming or going rebuilds the list and keeps the meter.
    sim->plugFallbackDevice();
    ASSERT_NE(link->HidDevice(), nullptr);
    EXPECT_TRUE(isMeterDevice(link->HidDevice()->info()));
}

TEST_F(HidDeviceAccessTest, IsOneLinkForTheWholeProcessAndLeavesTheBusyFlagToTheWindows)
{
    THidDeviceAccess *first = createLink([](SimulatedMeter &backend) { backend.plugMeter(); });
    int calls = 0;
    first->SetOnReadData([&](THidDeviceAccess *) { ++calls; });
    THidDeviceAccess *second = THidDeviceAccess::Create();
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->Counter(), 2);
    EXPECT_EQ(THidDeviceAccess::GetInstance(faFree)->FreeAction(), faNone) << "the policy cannot be changed";

    first->Free();
    second->Free();
    ASSERT_TRUE(THidDeviceAccess::HasInstance()) << "releases never destroy the link";
    THidDeviceAccess *third = THidDeviceAccess::Create();
    EXPECT_EQ(third, first);
    ASSERT_TRUE(third->OnReadData()) << "the listener slot is as the last window left it";

    EXPECT_FALSE(HidDeviceBusy);
    HidDeviceBusy = true;
    ASSERT_TRUE(writeCommand(third, MeterCommand::ReadLevel));
    ASSERT_TRUE(QTest::qWaitFor([&]() { return calls == 1; }, 1000));
    sim->plugKeyboard();
    EXPECT_TRUE(HidDeviceBusy) << "the link neither reads nor clears the flag";
}

} // namespace
