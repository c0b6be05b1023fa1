// The real hidapi backend: report lengths from descriptors, the reasons take() gives, and
// the link, the lease and the download over it, run against a fake hid_* layer (FakeHidapi)
// with a fake meter behind it, as a stock Linux desktop presents one.
#include "FakeHidapi.h"
#include "WithoutPermissionOverride.h"
#include "core/MeterProtocol.h"
#include "core/StoredDataParser.h"
#include "link/HidapiBackend.h"
#include "link/MeterDownload.h"
#include "link/MeterLease.h"
#include "link/uHidDeviceAccess.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(HidReportDescriptor, LengthsIncludeTheReportIdByte)
{
    struct Case
    {
        const char *name;
        std::vector<std::uint8_t> descriptor;
        HidReportLayout expected;
    };
    const Case cases[] = {
        {"vendor page, unnumbered 64-byte input and output (like the meter)",
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,  // usage page FF00, usage 1, collection
          0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,  // logical 0..255, size 8
          0x95, 0x40, 0x09, 0x01, 0x81, 0x02,        // count 64, input
          0x95, 0x40, 0x09, 0x01, 0x91, 0x02, 0xC0}, // count 64, output, end
         {65, 65, false}},
        {"numbered reports: the longest one counts",
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75,
          0x08, 0x85, 0x01, 0x95, 0x08, 0x81, 0x02,  // ID 1: 8 bytes in
          0x85, 0x02, 0x95, 0x20, 0x81, 0x02,        // ID 2: 32 bytes in
          0x85, 0x03, 0x95, 0x10, 0x91, 0x02, 0xC0}, // ID 3: 16 bytes out
         {33, 17, true}},
        {"bit fields add up per report (a keyboard)",
         {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, // 8 modifier bits
          0x75, 0x08, 0x95, 0x01, 0x81, 0x01,                                     // reserved byte
          0x75, 0x01, 0x95, 0x05, 0x91, 0x02, 0x75, 0x03, 0x95, 0x01, 0x91, 0x01, // 5 LED bits + pad
          0x75, 0x08, 0x95, 0x06, 0x81, 0x00, 0xC0},                              // 6 key bytes
         {9, 2, false}},
        {"push and pop restore the report size",
         {0x75, 0x08, 0x95, 0x04, 0xA4, 0x75, 0x10, 0x81, 0x02, 0xB4, 0x81, 0x02},
         {13, 0, false}},
        {"truncated in the middle of an item",
         {0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x96, 0x40},
         {65, 0, false}},
        {"long item skipped, then a truncated long item",
         {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0xFE},
         {0, 0, false}},
        {"empty", {}, {0, 0, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HidReportLayout layout = parseHidReportDescriptor(c.descriptor.data(), c.descriptor.size());
        EXPECT_EQ(layout.inputReportLength, c.expected.inputReportLength);
        EXPECT_EQ(layout.outputReportLength, c.expected.outputReportLength);
        EXPECT_EQ(layout.numbered, c.expected.numbered);
    }
}

TEST(HidapiBackend, TakeTellsAbsentFromNotPermitted)
{
    HidapiBackend backend;
    HidOpenStatus status = HidOpenStatus::Ok;
    HidDeviceInfo info;
    info.vendorId = kMeterVendorId;
    info.productId = kMeterProductId;
    info.path = QStringLiteral("/dev/hidraw-that-does-not-exist");
    EXPECT_FALSE(backend.take(info, &status));
    EXPECT_EQ(status, HidOpenStatus::NotFound);

    QTemporaryDir dir;
    info.path = dir.filePath(QStringLiteral("hidraw0"));
    QFile node(info.path);
    ASSERT_TRUE(node.open(QIODevice::WriteOnly));
    node.close();
    ASSERT_TRUE(node.setPermissions(QFileDevice::Permissions()));
    if (::geteuid() != 0) {
        EXPECT_FALSE(backend.take(info, &status));
        EXPECT_EQ(status, HidOpenStatus::PermissionDenied);
        return;
    }
    // Root opens any node: ask as an ordinary user, in a child process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HidOpenStatus childStatus = HidOpenStatus::Ok;
        const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        const bool taken = dropped && backend.take(info, &childStatus) != nullptr;
        ::_exit(!dropped ? 2 : (!taken && childStatus == HidOpenStatus::PermissionDenied) ? 0 : 1);
    }
    int result = 0;
    ASSERT_EQ(::waitpid(child, &result, 0), child);
    ASSERT_TRUE(WIFEXITED(result));
    if (WEXITSTATUS(result) == 2)
        GTEST_SKIP() << "cannot drop root privileges here";
    EXPECT_EQ(WEXITSTATUS(result), 0) << "a node this user may not open is PermissionDenied";
}

TEST(HidapiBackend, LinkWithoutAMeterSaysSo)
{
    if (!QDir(QStringLiteral("/dev")).entryList({QStringLiteral("hidraw*")}, QDir::System).isEmpty())
        GTEST_SKIP() << "HID devices are present on this machine";
    THidDeviceAccess::ReleaseInstance();
    SetHidBackendFactory(nullptr); // the real backend
    THidDeviceAccess *link = THidDeviceAccess::Create();
    ASSERT_NE(dynamic_cast<HidapiBackend *>(link->HidCtrl()), nullptr);
    EXPECT_TRUE(link->HidCtrl()->enumerate().isEmpty());
    EXPECT_EQ(link->HidDevice(), nullptr);
    EXPECT_EQ(link->MeterPresence(), TMeterPresence::Absent);
    const std::uint8_t readLevel[] = {0x00, 0xB3};
    EXPECT_FALSE(link->WriteDevice(readLevel));
    THidDeviceAccess::ReleaseInstance();
}

// ---------------------------------------------------------------------------------------
// The link, the lease and the download over the real backend and the fake layer.

class RealBackend : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        fakehid::reset(m_root.path());
        setHidrawSysfsRoot(fakehid::sysfsRoot());
        THidDeviceAccess::ReleaseInstance();
        SetHidBackendFactory(nullptr); // the real backend
        HidDeviceBusy = false;
    }

    void TearDown() override
    {
        if (m_link)
            m_link->Free();
        THidDeviceAccess::ReleaseInstance();
        setHidrawSysfsRoot(QString());
        fakehid::reset(m_root.path());
        EXPECT_FALSE(HidDeviceBusy);
    }

    THidDeviceAccess *link()
    {
        if (!m_link)
            m_link = THidDeviceAccess::Create();
        return m_link;
    }

    // What the udev monitor does on a plug or unplug (no udev daemon runs here).
    void deviceEvent() { emit link()->HidCtrl()->deviceChange(); }

    // A log of `blocks` whole blocks, the last ones carrying the end marker.
    static std::vector<std::uint8_t> logOfBlocks(std::size_t blocks)
    {
        StoredRecording rec;
        rec.year = 2025;
        rec.month = 6;
        rec.day = 1;
        rec.interval = 1;
        // 9 header bytes + 3 bytes per pair + the end marker, padded to whole blocks.
        const std::size_t pairs = (blocks * 8 - 10) / 3;
        for (std::size_t i = 0; i < 2 * pairs; ++i)
            rec.levels.push_back(400 + unsigned(i % 600));
        std::vector<std::uint8_t> out;
        EXPECT_EQ(encodeStoredLog({rec}, out), StoredLogStatus::Ok);
        EXPECT_EQ(dataBlockCount(out.size()), blocks);
        return out;
    }

    static DownloadResult runDownload(MeterDownload &download, int timeoutMs = 20000)
    {
        QSignalSpy finished(&download, &MeterDownload::finished);
        EXPECT_EQ(download.start(), MeterAccess::Ok);
        EXPECT_TRUE(finished.size() == 1 || finished.wait(timeoutMs));
        return download.result();
    }

    QTemporaryDir m_root;
    THidDeviceAccess *m_link = nullptr;
};

TEST_F(RealBackend, AWriteNeverWaitsForTheReader)
{
    const QString meter = fakehid::plugMeter();
    fakehid::MeterBehaviour behaviour;
    behaviour.replyDelayUs = 3000;
    fakehid::setMeterBehaviour(behaviour);
    MeterLease lease;
    ASSERT_EQ(lease.acquire(), MeterAccess::Ok);
    QSignalSpy replies(&lease, &MeterLease::replyReceived);
    constexpr int kWrites = 20;
    for (int i = 0; i < kWrites; ++i) {
        // The reader waits for input now; the write must go out at once, not after the wait.
        ASSERT_TRUE(QTest::qWaitFor([&] { return fakehid::readerWaiting(meter); }, 2000));
        ASSERT_TRUE(lease.send(MeterCommand::ReadLevel));
        ASSERT_TRUE(QTest::qWaitFor([&] { return replies.size() == i + 1; }, 2000));
    }
    EXPECT_EQ(fakehid::writesDuringReadWait(), kWrites);
    EXPECT_EQ(fakehid::openCount(meter), 2) << "one handle for the reader, one for writes";
}

TEST_F(RealBackend, OtherDevicesComingAndGoingMidDownloadLoseNoBlock)
{
    const QString meter = fakehid::plugMeter();
    fakehid::MeterBehaviour behaviour;
    behaviour.replyDelayUs = 1000;
    behaviour.log = logOfBlocks(60);
    fakehid::setMeterBehaviour(behaviour);
    ASSERT_NE(link()->HidDevice(), nullptr);
    HidBackendDevice *device = link()->HidDevice();

    MeterDownload download;
    download.setLimits({5000, 30, 3});
    QString mouse, secondMeter;
    QObject::connect(&download, &MeterDownload::blockReceived, [&](const QByteArray &, std::size_t count) {
        // Each event arrives while the next block's reply is on its way.
        switch (count) {
        case 10:
            mouse = fakehid::plug(0x046D, 0xC077, QStringLiteral("Mouse"));
            deviceEvent();
            break;
        case 20:
            fakehid::unplug(mouse);
            deviceEvent();
            break;
        case 30:
            deviceEvent(); // a udev "change" event: the same devices
            break;
        case 40:
            secondMeter = fakehid::plugMeter();
            deviceEvent();
            break;
        case 50:
            fakehid::unplug(secondMeter);
            deviceEvent();
            break;
        }
    });
    const DownloadResult result = runDownload(download);
    EXPECT_EQ(result.ending, DownloadEnding::Complete);
    EXPECT_EQ(result.blocks, 60u);
    EXPECT_EQ(download.stream(), behaviour.log);
    EXPECT_EQ(link()->HidDevice(), device) << "the meter's device object was kept";
    EXPECT_EQ(fakehid::openCount(meter), 2) << "the meter was never reopened";
}

TEST_F(RealBackend, SeveralMetersTheLastOneEnumeratedServes)
{
    const QString first = fakehid::plugMeter();
    const QString second = fakehid::plugMeter();
    fakehid::MeterBehaviour behaviour;
    behaviour.log = logOfBlocks(5);
    fakehid::setMeterBehaviour(behaviour);
    ASSERT_NE(link()->HidDevice(), nullptr);
    EXPECT_EQ(link()->HidDevice()->info().path, second);
    EXPECT_EQ(link()->Devices().size(), 2);

    MeterDownload download;
    download.setLimits({5000, 20, 3});
    EXPECT_EQ(runDownload(download).ending, DownloadEnding::Complete);
    EXPECT_EQ(download.stream(), behaviour.log);
    EXPECT_EQ(fakehid::writeCount(first), 0);
    EXPECT_EQ(fakehid::writeCount(second), 7) << "ImportRequest, five answered ReadBlock and one unanswered";
}

TEST_F(RealBackend, UnpluggedMidDownloadEndsAtOnceKeepingWhatArrived)
{
    fakehid::plugMeter();
    fakehid::MeterBehaviour behaviour;
    behaviour.log = logOfBlocks(40);
    behaviour.unplugAfterBlocks = 7;
    fakehid::setMeterBehaviour(behaviour);
    MeterDownload download;
    download.setLimits({5000, 60000, 3}); // the idle rule cannot end it: only the unplug does
    const DownloadResult result = runDownload(download);
    EXPECT_EQ(result.ending, DownloadEnding::MeterRemoved);
    EXPECT_EQ(result.blocks, 7u);
    EXPECT_FALSE(result.endMarkerSeen);
    EXPECT_TRUE(std::equal(download.stream().begin(), download.stream().end(), behaviour.log.begin()));
}

TEST_F(RealBackend, PermissionRefusedIsNoAccessNotAbsence)
{
    const QString meter = fakehid::plugMeter();
    ASSERT_TRUE(QFile::setPermissions(meter, QFileDevice::Permissions()));
    WithoutPermissionOverride asUser;
    if (!asUser.active())
        GTEST_SKIP() << "cannot give up the permission override here";
    EXPECT_EQ(link()->HidDevice(), nullptr);
    EXPECT_EQ(link()->MeterPresence(), TMeterPresence::NoAccess);
    MeterLease lease;
    EXPECT_EQ(lease.acquire(), MeterAccess::NoAccess);

    // The udev rule is installed and udev re-applies permissions ("change" event): the next
    // enumeration takes the meter.
    ASSERT_TRUE(QFile::setPermissions(meter, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                 QFileDevice::ReadOther | QFileDevice::WriteOther));
    deviceEvent();
    EXPECT_NE(link()->HidDevice(), nullptr);
    EXPECT_EQ(lease.acquire(), MeterAccess::Ok);
}

TEST_F(RealBackend, MeterLockedByAnotherProcessIsInUseElsewhere)
{
    const QString meter = fakehid::plugMeter();
    ASSERT_NE(link()->HidDevice(), nullptr);
    int locked[2], release[2];
    ASSERT_EQ(::pipe(locked), 0);
    ASSERT_EQ(::pipe(release), 0);
    const QByteArray path = meter.toLocal8Bit();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another program holding the meter: only async-signal-safe calls after fork().
        const int fd = ::open(path.constData(), O_RDWR);
        const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
        [[maybe_unused]] auto w = ::write(locked[1], &ok, 1);
        char byte;
        [[maybe_unused]] auto r = ::read(release[0], &byte, 1);
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(locked[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    {
        MeterLease lease;
        EXPECT_EQ(lease.acquire(), MeterAccess::InUseElsewhere);
        EXPECT_FALSE(HidDeviceBusy) << "a refused lease takes nothing";
        MeterDownload download;
        EXPECT_EQ(download.start(), MeterAccess::InUseElsewhere);
        EXPECT_EQ(fakehid::writeCount(meter), 0) << "nothing was sent to a meter held elsewhere";
    }
    const char go = 1;
    ASSERT_EQ(::write(release[1], &go, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (int fd : {locked[0], locked[1], release[0], release[1]})
        ::close(fd);

    MeterLease lease;
    EXPECT_EQ(lease.acquire(), MeterAccess::Ok) << "free again once the other program has gone";
    // While held, this program's lock keeps another from taking it.
    const int other = ::open(path.constData(), O_RDWR);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    lease.release();
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "released with the lease";
    ::close(other);
}

} // namespace
