// The hidapi backend where no device can be relied on: report lengths from descriptors,
// the reasons take() gives, and the link over it with no meter.
#include "meter/link/HidapiBackend.h"
#include "meter/link/uHidDeviceAccess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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

} // namespace
