// The simulated meter: its answers to each command, byte for byte through the protocol
// codec, and its plugging behaviour.
#include "core/MeterProtocol.h"
#include "core/StoredDataParser.h"
#include "link/SimulatedMeter.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

QByteArray command(MeterCommand code, std::uint8_t parameter = 0)
{
    const CommandReport report = buildCommand(code, parameter);
    return QByteArray(reinterpret_cast<const char *>(report.data()), static_cast<qsizetype>(report.size()));
}

std::vector<std::uint8_t> bytesOf(const QByteArray &data)
{
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

// A simulated meter plugged in and taken, with every input report collected.
class SimulatedMeterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        path = sim.plugMeter();
        device = takeMeter();
        ASSERT_TRUE(device);
        device->setReading(true);
        QObject::connect(device.get(), &HidBackendDevice::inputReport,
                         [this](std::uint8_t, const QByteArray &data) { replies.append(data); });
    }

    std::unique_ptr<HidBackendDevice> takeMeter()
    {
        for (const HidDeviceInfo &info : sim.enumerate()) {
            if (info.path == path)
                return sim.take(info);
        }
        return nullptr;
    }

    // Writes a command and waits for the answer (or for silence: the wait times out).
    bool ask(MeterCommand code, std::uint8_t parameter = 0, int timeoutMs = 200)
    {
        const qsizetype before = replies.size();
        EXPECT_TRUE(device->write(command(code, parameter)));
        return QTest::qWaitFor([&]() { return replies.size() > before; }, timeoutMs);
    }

    SimulatedMeter sim;
    QString path;
    std::unique_ptr<HidBackendDevice> device;
    QList<QByteArray> replies;
};

TEST_F(SimulatedMeterTest, ReadLevelAnswersScriptedLevelsWithTheModeSetBySetMode)
{
    sim.setLevelScript({653, 0, 1300});
    ASSERT_FALSE(ask(MeterCommand::SetMode, 0x34)) << "SetMode is not answered";
    EXPECT_EQ(sim.modeByte(), 0x34);

    std::vector<unsigned> levels;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(ask(MeterCommand::ReadLevel));
        ASSERT_EQ(replies.last().size(), 64);
        const auto data = bytesOf(replies.last());
        const auto reply = decodeLevelReply(data.data(), data.size());
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->modeByte, 0x34);
        levels.push_back(reply->level);
    }
    EXPECT_EQ(levels, (std::vector<unsigned>{653, 0, 1300, 653}))
        << "the script is answered in order, then again";
}

TEST_F(SimulatedMeterTest, NoiseCurveStaysNearItsMean)
{
    sim.setLevelMean(72.0);
    double sum = 0;
    const int n = 200;
    for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(ask(MeterCommand::ReadLevel));
        const auto data = bytesOf(replies.last());
        const double dB = decodeLevelReply(data.data(), data.size())->level / 10.0;
        EXPECT_GT(dB, 72.0 - 15.0);
        EXPECT_LT(dB, 72.0 + 15.0);
        sum += dB;
    }
    EXPECT_NEAR(sum / n, 72.0, 3.0);
}

TEST_F(SimulatedMeterTest, AnswersArriveThroughTheEventLoopNeverInsideWrite)
{
    for (int delay : {0, 30}) {
        sim.setReplyDelayMs(delay);
        const qsizetype before = replies.size();
        ASSERT_TRUE(device->write(command(MeterCommand::ReadLevel)));
        EXPECT_EQ(replies.size(), before) << "delay " << delay;
        EXPECT_TRUE(QTest::qWaitFor([&]() { return replies.size() == before + 1; }, 1000))
            << "delay " << delay;
    }
}

TEST_F(SimulatedMeterTest, DownloadDeliversTheStoredLogBlockByBlockThenFallsSilent)
{
    sim.setStoredLog(SimulatedMeter::demoLog());
    ASSERT_TRUE(ask(MeterCommand::ImportRequest));
    EXPECT_TRUE(isImportReady(reinterpret_cast<const uint8_t *>(replies.last().constData()), 64));
    EXPECT_EQ(static_cast<std::uint8_t>(replies.last()[0]), 0xEF);

    std::vector<std::uint8_t> stream;
    while (ask(MeterCommand::ReadBlock, 0, 100))
        stream.insert(stream.end(), replies.last().begin(), replies.last().begin() + 8);
    EXPECT_EQ(stream, SimulatedMeter::demoLog());
    EXPECT_EQ(sim.blocksSent(), static_cast<int>(stream.size() / 8));

    // What the meter sent decodes into the recordings it was built from.
    const auto readings = parseStoredData(stream.data(), stream.size());
    std::vector<unsigned> expected;
    for (const StoredRecording &recording : SimulatedMeter::demoRecordings())
        expected.insert(expected.end(), recording.levels.begin(), recording.levels.end());
    ASSERT_EQ(readings.size(), expected.size());
    for (std::size_t i = 0; i < readings.size(); ++i)
        EXPECT_EQ(readings[i].level, expected[i]) << i;

    // A new request starts the log again.
    ASSERT_TRUE(ask(MeterCommand::ImportRequest));
    ASSERT_TRUE(ask(MeterCommand::ReadBlock));
    EXPECT_EQ(bytesOf(replies.last().left(8)), std::vector<std::uint8_t>(stream.begin(), stream.begin() + 8));
}

TEST_F(SimulatedMeterTest, RefusalSilenceAndShortReplies)
{
    sim.setStoredLog(SimulatedMeter::demoLog());

    sim.setRefuseImport(true);
    ASSERT_TRUE(ask(MeterCommand::ImportRequest));
    EXPECT_NE(static_cast<std::uint8_t>(replies.last()[0]), 0xEF);
    sim.setRefuseImport(false);

    sim.setSilentAfterBlocks(2);
    ASSERT_TRUE(ask(MeterCommand::ImportRequest));
    EXPECT_TRUE(ask(MeterCommand::ReadBlock));
    EXPECT_TRUE(ask(MeterCommand::ReadBlock));
    EXPECT_FALSE(ask(MeterCommand::ReadBlock, 0, 100)) << "silent after 2 blocks";
    sim.setSilentAfterBlocks(-1);

    sim.setAnswering(false);
    EXPECT_FALSE(ask(MeterCommand::ReadLevel, 0, 100));
    EXPECT_FALSE(ask(MeterCommand::ImportRequest, 0, 100));
    sim.setAnswering(true);

    sim.setReplyDataSize(7);
    ASSERT_TRUE(ask(MeterCommand::ReadLevel));
    EXPECT_EQ(replies.last().size(), 7);
    const auto data = bytesOf(replies.last());
    EXPECT_FALSE(decodeLevelReply(data.data(), data.size())) << "a 7-byte reply is no LevelReply";
}

TEST_F(SimulatedMeterTest, WritesArePaddedToTheOutputReportLength)
{
    ASSERT_TRUE(device->write(QByteArray("\x00\xB3", 2)));
    ASSERT_EQ(sim.writtenReports().size(), 1);
    EXPECT_EQ(sim.writtenReports().last(), command(MeterCommand::ReadLevel));
    EXPECT_TRUE(QTest::qWaitFor([&]() { return !replies.isEmpty(); }, 200))
        << "the padded command is understood";
}

TEST_F(SimulatedMeterTest, PluggingUnpluggingAndAccess)
{
    QSignalSpy changes(&sim, &HidBackend::deviceChange);
    QSignalSpy removed(device.get(), &HidBackendDevice::removed);

    const QString keyboard = sim.plugKeyboard();
    const QString fallback = sim.plugFallbackDevice();
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(sim.enumerate().size(), 3);

    HidOpenStatus status = HidOpenStatus::Ok;
    EXPECT_FALSE(takeMeter()) << "a taken device cannot be taken twice";
    EXPECT_FALSE(sim.take(sim.enumerate().at(0), &status));
    EXPECT_EQ(status, HidOpenStatus::Busy);

    sim.setAccessDenied(fallback, true);
    EXPECT_FALSE(sim.take(sim.enumerate().at(2), &status));
    EXPECT_EQ(status, HidOpenStatus::PermissionDenied);

    ASSERT_TRUE(sim.unplug(path));
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(changes.count(), 3);
    EXPECT_FALSE(device->write(command(MeterCommand::ReadLevel))) << "an unplugged device fails every write";
    EXPECT_FALSE(sim.unplug(path));

    HidDeviceInfo gone;
    gone.path = path;
    EXPECT_FALSE(sim.take(gone, &status));
    EXPECT_EQ(status, HidOpenStatus::NotFound);

    // Releasing the taken device makes a replugged meter available again.
    device.reset();
    path = sim.plugMeter();
    device = takeMeter();
    EXPECT_TRUE(device);
}

} // namespace
