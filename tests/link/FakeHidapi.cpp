#include "FakeHidapi.h"

#include "core/MeterProtocol.h"
#include "link/HidBackend.h"

#include <QDir>
#include <QFile>

#include <hidapi/hidapi.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>

// The descriptor of the meter: vendor page, unnumbered 64-byte input and output reports.
static const std::vector<std::uint8_t> kMeterDescriptor = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
    0x95, 0x40, 0x09, 0x01, 0x81, 0x02, 0x95, 0x40, 0x09, 0x01, 0x91, 0x02, 0xC0};
// A mouse: 5-byte input report, no output.
static const std::vector<std::uint8_t> kMouseDescriptor = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x75,
                                                           0x08, 0x95, 0x05, 0x81, 0x02, 0xC0};

struct FakeDevice
{
    std::string path;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::wstring product;
    bool plugged = true;
    int opens = 0;
    int writes = 0;
    int readsWaiting = 0;        // threads inside hid_read_timeout on one of its handles
    std::uint64_t waitEpoch = 0; // counts the waits that began
};

// hid_device is opaque to the backend; the fake defines it.
struct hid_device_
{
    std::shared_ptr<FakeDevice> device;
    std::deque<std::vector<unsigned char>> queue;
};

namespace {

struct Pending
{
    std::chrono::steady_clock::time_point due;
    std::shared_ptr<FakeDevice> device;
    std::vector<unsigned char> report; // as read: no report ID (unnumbered)
    bool unplug = false;
    bool operator>(const Pending &other) const { return due > other.due; }
};

struct State
{
    std::mutex mutex;
    std::condition_variable changed; // queues, plug state, the meter's schedule
    QString root;
    int nextNode = 0;
    std::map<std::string, std::shared_ptr<FakeDevice>> devices; // plugged now
    std::vector<hid_device *> handles;
    fakehid::MeterBehaviour meter;
    std::size_t nextBlock = 0;
    int blocksSent = 0;
    int writesDuringReadWait = 0;
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> schedule;
    std::thread meterThread;
    bool stop = false;

    ~State()
    {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        if (meterThread.joinable())
            meterThread.join();
    }
};

State &state()
{
    static State s;
    return s;
}

void deliverLocked(State &s, const std::shared_ptr<FakeDevice> &device,
                   const std::vector<unsigned char> &report)
{
    for (hid_device *handle : s.handles) {
        if (handle->device == device && handle->queue.size() < 64)
            handle->queue.push_back(report);
    }
}

void unplugLocked(State &s, const std::string &path)
{
    auto it = s.devices.find(path);
    if (it == s.devices.end())
        return;
    it->second->plugged = false;
    s.devices.erase(it);
    QFile::remove(QString::fromStdString(path));
}

void meterLoop()
{
    State &s = state();
    std::unique_lock lock(s.mutex);
    while (!s.stop) {
        if (s.schedule.empty()) {
            s.changed.wait(lock);
            continue;
        }
        const auto due = s.schedule.top().due;
        if (std::chrono::steady_clock::now() < due) {
            s.changed.wait_until(lock, due);
            continue;
        }
        Pending next = s.schedule.top();
        s.schedule.pop();
        if (next.unplug)
            unplugLocked(s, next.device->path);
        else if (next.device->plugged)
            deliverLocked(s, next.device, next.report);
        s.changed.notify_all();
    }
}

void scheduleLocked(State &s, const std::shared_ptr<FakeDevice> &device, std::vector<std::uint8_t> data,
                    bool unplug = false)
{
    Pending p;
    p.due = std::chrono::steady_clock::now() + std::chrono::microseconds(s.meter.replyDelayUs);
    p.device = device;
    p.report.assign(data.begin(), data.end());
    p.unplug = unplug;
    s.schedule.push(std::move(p));
    if (!s.meterThread.joinable())
        s.meterThread = std::thread(meterLoop);
    s.changed.notify_all();
}

// The meter's side of one command report (report[0] is the report ID).
void meterCommandLocked(State &s, const std::shared_ptr<FakeDevice> &device, const unsigned char *report,
                        std::size_t length)
{
    if (length < 2 || !s.meter.answering)
        return;
    switch (static_cast<MeterCommand>(report[1])) {
    case MeterCommand::ReadLevel:
        scheduleLocked(s, device, encodeLevelReply(653, 0x40));
        return;
    case MeterCommand::ImportRequest:
        s.nextBlock = 0;
        s.blocksSent = 0;
        scheduleLocked(s, device, encodeImportReady(!s.meter.refuse));
        return;
    case MeterCommand::ReadBlock:
        if (s.nextBlock >= dataBlockCount(s.meter.log.size()))
            return; // the log is over: silence
        if (s.meter.unplugAfterBlocks >= 0 && s.blocksSent >= s.meter.unplugAfterBlocks) {
            scheduleLocked(s, device, {}, true);
            return;
        }
        if (s.meter.silentAfterBlocks >= 0 && s.blocksSent >= s.meter.silentAfterBlocks)
            return;
        scheduleLocked(s, device, encodeDataBlock(s.meter.log.data(), s.meter.log.size(), s.nextBlock));
        ++s.nextBlock;
        ++s.blocksSent;
        return;
    case MeterCommand::SetMode:
        return;
    }
}

} // namespace

namespace fakehid {

void reset(const QString &root)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    for (auto &[path, device] : s.devices) {
        device->plugged = false;
        QFile::remove(QString::fromStdString(path));
    }
    s.devices.clear();
    s.schedule = {};
    s.root = root;
    s.meter = MeterBehaviour();
    s.nextBlock = 0;
    s.blocksSent = 0;
    s.writesDuringReadWait = 0;
    QDir().mkpath(root + QStringLiteral("/dev"));
    QDir().mkpath(root + QStringLiteral("/sys/class/hidraw"));
}

QString sysfsRoot()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    return s.root + QStringLiteral("/sys");
}

QString plug(std::uint16_t vendorId, std::uint16_t productId, const QString &product)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    const QString node = QStringLiteral("hidraw%1").arg(s.nextNode++);
    const QString path = s.root + QStringLiteral("/dev/") + node;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.close();
    const QString sysDir = s.root + QStringLiteral("/sys/class/hidraw/") + node + QStringLiteral("/device");
    QDir().mkpath(sysDir);
    const bool meter = vendorId == kMeterVendorId && productId == kMeterProductId;
    const std::vector<std::uint8_t> &descriptor = meter ? kMeterDescriptor : kMouseDescriptor;
    QFile desc(sysDir + QStringLiteral("/report_descriptor"));
    desc.open(QIODevice::WriteOnly);
    desc.write(reinterpret_cast<const char *>(descriptor.data()), qint64(descriptor.size()));
    desc.close();

    auto device = std::make_shared<FakeDevice>();
    device->path = path.toStdString();
    device->vendorId = vendorId;
    device->productId = productId;
    device->product = product.toStdWString();
    s.devices[device->path] = device;
    return path;
}

QString plugMeter()
{
    return plug(0x64BD, 0x74E3, QStringLiteral("Sound Level Meter (fake)"));
}

void unplug(const QString &path)
{
    State &s = state();
    {
        std::lock_guard lock(s.mutex);
        unplugLocked(s, path.toStdString());
    }
    s.changed.notify_all();
}

void setMeterBehaviour(const MeterBehaviour &behaviour)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.meter = behaviour;
}

int openCount(const QString &path)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.devices.find(path.toStdString());
    return it == s.devices.end() ? 0 : it->second->opens;
}

bool readerWaiting(const QString &path)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.devices.find(path.toStdString());
    return it != s.devices.end() && it->second->readsWaiting > 0;
}

int writeCount(const QString &path)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.devices.find(path.toStdString());
    return it == s.devices.end() ? 0 : it->second->writes;
}

int blocksSent()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    return s.blocksSent;
}

int writesDuringReadWait()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    return s.writesDuringReadWait;
}

} // namespace fakehid

// ---------------------------------------------------------------------------------------
// The hid_* functions the backend calls.

extern "C" {

int hid_init(void)
{
    return 0;
}

int hid_exit(void)
{
    return 0;
}

struct hid_device_info *hid_enumerate(unsigned short vendor_id, unsigned short product_id)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    hid_device_info *first = nullptr, *last = nullptr;
    for (const auto &[path, device] : s.devices) {
        if ((vendor_id && vendor_id != device->vendorId) || (product_id && product_id != device->productId))
            continue;
        auto *info = static_cast<hid_device_info *>(std::calloc(1, sizeof(hid_device_info)));
        info->path = strdup(path.c_str());
        info->vendor_id = device->vendorId;
        info->product_id = device->productId;
        info->product_string = wcsdup(device->product.c_str());
        info->manufacturer_string = wcsdup(L"Fake");
        info->interface_number = -1;
        (last ? last->next : first) = info;
        last = info;
    }
    return first;
}

void hid_free_enumeration(struct hid_device_info *devs)
{
    while (devs) {
        hid_device_info *next = devs->next;
        std::free(devs->path);
        std::free(devs->product_string);
        std::free(devs->manufacturer_string);
        std::free(devs);
        devs = next;
    }
}

hid_device *hid_open_path(const char *path)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.devices.find(path);
    if (it == s.devices.end())
        return nullptr;
    auto *handle = new hid_device;
    handle->device = it->second;
    ++it->second->opens;
    s.handles.push_back(handle);
    return handle;
}

void hid_close(hid_device *dev)
{
    if (!dev)
        return;
    State &s = state();
    {
        std::lock_guard lock(s.mutex);
        std::erase(s.handles, dev);
    }
    delete dev;
}

int hid_write(hid_device *dev, const unsigned char *data, size_t length)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    const std::shared_ptr<FakeDevice> &device = dev->device;
    if (!device->plugged)
        return -1;
    const int waiting = device->readsWaiting;
    const std::uint64_t epoch = device->waitEpoch;
    ++device->writes;
    if (device->vendorId == kMeterVendorId && device->productId == kMeterProductId)
        meterCommandLocked(s, device, data, length);
    // Nothing above blocks; a write that had to wait for the reader could not have started
    // during its wait and still be inside it now.
    if (waiting > 0 && device->readsWaiting > 0 && device->waitEpoch == epoch)
        ++s.writesDuringReadWait;
    return int(length);
}

int hid_read_timeout(hid_device *dev, unsigned char *data, size_t length, int milliseconds)
{
    State &s = state();
    std::unique_lock lock(s.mutex);
    const std::shared_ptr<FakeDevice> device = dev->device;
    ++device->readsWaiting;
    ++device->waitEpoch;
    auto ready = [&] { return !dev->queue.empty() || !device->plugged; };
    if (milliseconds < 0)
        s.changed.wait(lock, ready);
    else
        s.changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
    --device->readsWaiting;
    if (!dev->queue.empty()) {
        const std::vector<unsigned char> report = std::move(dev->queue.front());
        dev->queue.pop_front();
        const std::size_t n = std::min(length, report.size());
        std::memcpy(data, report.data(), n);
        return int(n);
    }
    return device->plugged ? 0 : -1;
}

int hid_read(hid_device *dev, unsigned char *data, size_t length)
{
    return hid_read_timeout(dev, data, length, -1);
}

} // extern "C"
