#include "link/HidapiBackend.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <hidapi/hidapi.h>
#include <libudev.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kPollIntervalMs = 2000;
// The reader looks at its stop flag this often; nothing else waits for it (writes go through
// a handle of their own), so it only bounds how long closing a device takes.
constexpr int kReadSliceMs = 50;

QString &sysfsRoot()
{
    static QString root = QStringLiteral("/sys");
    return root;
}

bool hidapiReady()
{
    static const bool ready = hid_init() == 0;
    return ready;
}

QString fromWide(const wchar_t *text)
{
    return text ? QString::fromWCharArray(text) : QString();
}

// /sys/class/hidraw/<node>/device/report_descriptor for a path /dev/hidrawN.
HidReportLayout layoutOfNode(const QString &path)
{
    const QString node = QFileInfo(path).fileName();
    QFile file(QStringLiteral("%1/class/hidraw/%2/device/report_descriptor").arg(sysfsRoot(), node));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.read(4096); // HID descriptors are at most 4096 bytes
    return parseHidReportDescriptor(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                    static_cast<std::size_t>(bytes.size()));
}

} // namespace

void setHidrawSysfsRoot(const QString &root)
{
    sysfsRoot() = root.isEmpty() ? QStringLiteral("/sys") : root;
}

HidReportLayout parseHidReportDescriptor(const std::uint8_t *descriptor, std::size_t size)
{
    struct Globals
    {
        std::uint32_t reportSize = 0;
        std::uint32_t reportCount = 0;
        std::uint32_t reportId = 0;
    };
    Globals globals;
    std::vector<Globals> stack;
    // Bits per (report ID) of input and output reports.
    std::map<std::uint32_t, std::uint64_t> inputBits, outputBits;
    bool numbered = false;

    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t prefix = descriptor[i];
        if (prefix == 0xFE) { // long item: 0xFE, data size, tag, data
            if (i + 1 >= size)
                break;
            i += 3 + descriptor[i + 1];
            continue;
        }
        static constexpr std::size_t kDataSizes[4] = {0, 1, 2, 4};
        const std::size_t dataSize = kDataSizes[prefix & 0x03];
        if (i + 1 + dataSize > size)
            break;
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < dataSize; ++k)
            value |= static_cast<std::uint32_t>(descriptor[i + 1 + k]) << (8 * k);
        const std::uint8_t tag = prefix & 0xFC;
        const std::uint64_t bits = std::uint64_t(globals.reportSize) * globals.reportCount;
        switch (tag) {
        case 0x80: // Input
            inputBits[globals.reportId] += bits;
            break;
        case 0x90: // Output
            outputBits[globals.reportId] += bits;
            break;
        case 0x74: // Report Size
            globals.reportSize = value;
            break;
        case 0x94: // Report Count
            globals.reportCount = value;
            break;
        case 0x84: // Report ID
            globals.reportId = value;
            numbered = true;
            break;
        case 0xA4: // Push
            if (stack.size() < 64)
                stack.push_back(globals);
            break;
        case 0xB4: // Pop
            if (!stack.empty()) {
                globals = stack.back();
                stack.pop_back();
            }
            break;
        default:
            break;
        }
        i += 1 + dataSize;
    }

    auto longest = [](const std::map<std::uint32_t, std::uint64_t> &reports) {
        std::uint64_t best = 0;
        for (const auto &[id, bits] : reports)
            best = std::max(best, (bits + 7) / 8);
        // Cap absurd declarations: a report never exceeds what the kernel allows.
        return best == 0 ? 0 : static_cast<int>(std::min<std::uint64_t>(best, 16384) + 1);
    };
    return {longest(inputBits), longest(outputBits), numbered};
}

// One opened hidraw device, with two hidapi handles: the reader thread waits for input on
// its own handle while the GUI thread writes through the other, so a write never waits for
// the reader (a hidapi handle must not be used by two threads at once: each call rewrites the
// handle's error text). The platform hands every input report to every open file of the node;
// the write handle's copies are never read and the kernel drops them once its queue is full.
// A third descriptor, opened first to tell "no permission" from "gone", carries the
// exclusive-use lock (flock) while an exchange holds it.
class HidapiDevice : public HidBackendDevice
{
public:
    HidapiDevice(HidapiBackend *backend, int lockFd, hid_device *readHandle, hid_device *writeHandle,
                 const HidDeviceInfo &info, bool numbered)
        : m_backend(backend), m_lockFd(lockFd), m_readHandle(readHandle), m_writeHandle(writeHandle),
          m_info(info), m_numbered(numbered)
    {
        // The link lives until the process ends; its readers must not outlive the event loop.
        if (QCoreApplication *app = QCoreApplication::instance())
            connect(app, &QCoreApplication::aboutToQuit, this, [this]() { stopReader(); });
    }

    ~HidapiDevice() override
    {
        stopReader();
        hid_close(m_readHandle);
        hid_close(m_writeHandle);
        ::close(m_lockFd); // gives up the lock, if held
        if (m_backend)
            m_backend->released(m_info.path);
    }

    const HidDeviceInfo &info() const override { return m_info; }

    bool write(const QByteArray &report) override
    {
        if (m_failed)
            return false;
        QByteArray bytes = report;
        if (m_info.outputReportLength > 0)
            bytes.resize(m_info.outputReportLength, '\0');
        if (bytes.isEmpty())
            return false;
        const int written =
            hid_write(m_writeHandle, reinterpret_cast<const unsigned char *>(bytes.constData()),
                      static_cast<size_t>(bytes.size()));
        return written >= 0;
    }

    void setReading(bool on) override
    {
        if (on == isReading())
            return;
        if (on && !m_failed)
            startReader();
        else
            stopReader();
    }

    bool isReading() const override { return m_reader.joinable(); }

    HidLockStatus lockExclusive() override
    {
        int result;
        do {
            result = ::flock(m_lockFd, LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        // Only a lock held elsewhere refuses: where the file system cannot lock at all, the
        // meter stays usable as it was without the lock.
        return result != 0 && errno == EWOULDBLOCK ? HidLockStatus::HeldElsewhere : HidLockStatus::Locked;
    }

    void unlockExclusive() override { ::flock(m_lockFd, LOCK_UN); }

private:
    void startReader()
    {
        m_stop = false;
        m_reader = std::thread([this]() { readLoop(); });
    }

    void stopReader()
    {
        m_stop = true;
        if (m_reader.joinable())
            m_reader.join();
    }

    void readLoop()
    {
        const int length = m_info.inputReportLength > 1 ? m_info.inputReportLength : 65;
        std::vector<unsigned char> buffer(static_cast<std::size_t>(length));
        while (!m_stop) {
            // The wait (poll() inside hidapi) holds nothing that a write needs.
            const int n = hid_read_timeout(m_readHandle, buffer.data(), buffer.size(), kReadSliceMs);
            if (n < 0) {
                // A read error means the device is gone (unplugged, or its node was removed).
                QMetaObject::invokeMethod(
                    this, [this]() { fail(); }, Qt::QueuedConnection);
                return;
            }
            if (n == 0)
                continue;
            std::uint8_t reportId = 0;
            const unsigned char *data = buffer.data();
            int count = n;
            if (m_numbered) {
                reportId = buffer[0];
                ++data;
                --count;
            }
            QByteArray payload(reinterpret_cast<const char *>(data), count);
            QMetaObject::invokeMethod(
                this,
                [this, reportId, payload]() {
                    if (isReading())
                        emit inputReport(reportId, payload);
                },
                Qt::QueuedConnection);
        }
    }

    void fail()
    {
        if (m_failed)
            return;
        m_failed = true;
        stopReader();
        emit removed();
        if (m_backend)
            m_backend->scheduleDeviceChange();
    }

    QPointer<HidapiBackend> m_backend;
    int m_lockFd;
    hid_device *m_readHandle;  // the reader thread's only
    hid_device *m_writeHandle; // the GUI thread's only
    HidDeviceInfo m_info;
    bool m_numbered;
    bool m_failed = false;
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
};

HidapiBackend::HidapiBackend(QObject *parent) : HidBackend(parent)
{
    hidapiReady();
    m_changeTimer = new QTimer(this);
    m_changeTimer->setSingleShot(true);
    // udev sends add/remove/bind events in bursts; one re-enumeration after the burst.
    m_changeTimer->setInterval(100);
    connect(m_changeTimer, &QTimer::timeout, this, [this]() {
        m_lastSeen.clear();
        for (const HidDeviceInfo &info : enumerate())
            m_lastSeen.append(
                QStringLiteral("%1 %2 %3").arg(info.path).arg(info.vendorId).arg(info.productId));
        emit deviceChange();
    });
    setupMonitor();
}

HidapiBackend::~HidapiBackend()
{
    if (m_notifier)
        m_notifier->setEnabled(false);
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
}

void HidapiBackend::setupMonitor()
{
    // A running udev daemon keeps its control socket here; without it the "udev" netlink
    // group never carries events.
    const bool udevDaemon = ::access("/run/udev/control", F_OK) == 0;
    if (udevDaemon) {
        m_udev = udev_new();
        if (m_udev)
            m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
        if (m_monitor && (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "hidraw", nullptr) < 0 ||
                          udev_monitor_enable_receiving(m_monitor) < 0)) {
            udev_monitor_unref(m_monitor);
            m_monitor = nullptr;
        }
    }
    if (m_monitor) {
        m_notifier = new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &HidapiBackend::onMonitorReadable);
        return;
    }
    for (const HidDeviceInfo &info : enumerate())
        m_lastSeen.append(QStringLiteral("%1 %2 %3").arg(info.path).arg(info.vendorId).arg(info.productId));
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(kPollIntervalMs);
    connect(m_pollTimer, &QTimer::timeout, this, &HidapiBackend::pollDevices);
    m_pollTimer->start();
}

void HidapiBackend::onMonitorReadable()
{
    // Drain every pending event; the content does not matter, the link re-enumerates.
    while (udev_device *device = udev_monitor_receive_device(m_monitor))
        udev_device_unref(device);
    scheduleDeviceChange();
}

void HidapiBackend::pollDevices()
{
    QStringList seen;
    for (const HidDeviceInfo &info : enumerate())
        seen.append(QStringLiteral("%1 %2 %3").arg(info.path).arg(info.vendorId).arg(info.productId));
    if (seen != m_lastSeen) {
        m_lastSeen = seen;
        emit deviceChange();
    }
}

void HidapiBackend::scheduleDeviceChange()
{
    m_changeTimer->start();
}

void HidapiBackend::released(const QString &path)
{
    m_taken.remove(path);
}

QList<HidDeviceInfo> HidapiBackend::enumerate()
{
    QList<HidDeviceInfo> list;
    if (!hidapiReady())
        return list;
    hid_device_info *all = hid_enumerate(0, 0);
    QSet<QString> paths;
    for (hid_device_info *d = all; d; d = d->next) {
        HidDeviceInfo info;
        info.path = QString::fromLocal8Bit(d->path ? d->path : "");
        // One entry per node: hidapi may list a node once per top-level collection.
        if (info.path.isEmpty() || paths.contains(info.path))
            continue;
        paths.insert(info.path);
        info.vendorId = d->vendor_id;
        info.productId = d->product_id;
        info.product = fromWide(d->product_string);
        info.manufacturer = fromWide(d->manufacturer_string);
        info.serial = fromWide(d->serial_number);
        const HidReportLayout layout = layoutOfNode(info.path);
        info.inputReportLength = layout.inputReportLength;
        info.outputReportLength = layout.outputReportLength;
        list.append(info);
    }
    hid_free_enumeration(all);
    return list;
}

std::unique_ptr<HidBackendDevice> HidapiBackend::take(const HidDeviceInfo &info, HidOpenStatus *status)
{
    auto report = [status](HidOpenStatus s) {
        if (status)
            *status = s;
    };
    if (m_taken.contains(info.path)) {
        report(HidOpenStatus::Busy);
        return nullptr;
    }
    // Ask the node itself first: hidapi does not tell "no permission" from "gone".
    const QByteArray path = info.path.toLocal8Bit();
    const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM)
            report(HidOpenStatus::PermissionDenied);
        else if (error == ENOENT || error == ENODEV || error == ENXIO)
            report(HidOpenStatus::NotFound);
        else
            report(HidOpenStatus::Failed);
        return nullptr;
    }
    hid_device *readHandle = hidapiReady() ? hid_open_path(path.constData()) : nullptr;
    hid_device *writeHandle = readHandle ? hid_open_path(path.constData()) : nullptr;
    if (!writeHandle) {
        if (readHandle)
            hid_close(readHandle);
        ::close(fd);
        report(HidOpenStatus::Failed);
        return nullptr;
    }
    const HidReportLayout layout = layoutOfNode(info.path);
    m_taken.insert(info.path);
    report(HidOpenStatus::Ok);
    return std::make_unique<HidapiDevice>(this, fd, readHandle, writeHandle, info, layout.numbered);
}
