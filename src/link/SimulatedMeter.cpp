#include "link/SimulatedMeter.h"

#include "core/MeterProtocol.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

// A taken simulated device. Writes go to the backend's meter model; replies come back
// through deliver() on a later turn of the event loop.
class SimulatedMeterDevice : public HidBackendDevice
{
public:
    SimulatedMeterDevice(SimulatedMeter *backend, const HidDeviceInfo &info)
        : m_backend(backend), m_info(info)
    {
    }

    ~SimulatedMeterDevice() override
    {
        if (m_backend)
            m_backend->released(this);
    }

    const HidDeviceInfo &info() const override { return m_info; }

    bool write(const QByteArray &report) override
    {
        if (m_gone || !m_backend || report.isEmpty())
            return false;
        QByteArray bytes = report;
        if (m_info.outputReportLength > 0)
            bytes.resize(m_info.outputReportLength, '\0');
        m_backend->m_written.append(bytes);
        if (isMeterDevice(m_info))
            m_backend->handleCommand(this, bytes);
        return true;
    }

    void setReading(bool on) override { m_reading = on && !m_gone; }
    bool isReading() const override { return m_reading; }

    HidLockStatus lockExclusive() override
    {
        return m_backend && m_backend->heldElsewhere(m_info.path) ? HidLockStatus::HeldElsewhere
                                                                  : HidLockStatus::Locked;
    }

    void deliver(const std::vector<std::uint8_t> &data, int delayMs)
    {
        const QByteArray payload(reinterpret_cast<const char *>(data.data()),
                                 static_cast<qsizetype>(data.size()));
        auto send = [this, payload, pending = m_backend ? m_backend->pendingReply() : nullptr]() {
            if (m_reading && !m_gone)
                emit inputReport(0, payload);
        };
        // Bound to this object: a reply to a device that is released meanwhile is dropped.
        if (delayMs > 0)
            QTimer::singleShot(delayMs, this, send);
        else
            QMetaObject::invokeMethod(this, send, Qt::QueuedConnection);
    }

    void unplugged()
    {
        if (m_gone)
            return;
        m_gone = true;
        m_reading = false;
        emit removed();
    }

private:
    QPointer<SimulatedMeter> m_backend;
    HidDeviceInfo m_info;
    bool m_reading = false;
    bool m_gone = false;
};

SimulatedMeter::SimulatedMeter(QObject *parent) : HidBackend(parent) {}

SimulatedMeter::~SimulatedMeter()
{
    for (Plugged &p : m_plugged)
        p.taken = nullptr;
}

QList<HidDeviceInfo> SimulatedMeter::enumerate()
{
    QList<HidDeviceInfo> list;
    for (const Plugged &p : m_plugged)
        list.append(p.info);
    return list;
}

std::unique_ptr<HidBackendDevice> SimulatedMeter::take(const HidDeviceInfo &info, HidOpenStatus *status)
{
    auto report = [status](HidOpenStatus s) {
        if (status)
            *status = s;
    };
    auto it = std::find_if(m_plugged.begin(), m_plugged.end(),
                           [&](const Plugged &p) { return p.info.path == info.path; });
    if (it == m_plugged.end()) {
        report(HidOpenStatus::NotFound);
        return nullptr;
    }
    if (m_denied.contains(it->info.path)) {
        report(HidOpenStatus::PermissionDenied);
        return nullptr;
    }
    if (it->taken) {
        report(HidOpenStatus::Busy);
        return nullptr;
    }
    auto device = std::make_unique<SimulatedMeterDevice>(this, it->info);
    it->taken = device.get();
    report(HidOpenStatus::Ok);
    return device;
}

void SimulatedMeter::released(SimulatedMeterDevice *device)
{
    for (Plugged &p : m_plugged) {
        if (p.taken == device)
            p.taken = nullptr;
    }
}

QString SimulatedMeter::plug(const HidDeviceInfo &info)
{
    Plugged p;
    p.info = info;
    p.info.path = nextPath();
    ++m_nextNode;
    m_plugged.append(p);
    emit deviceChange();
    return p.info.path;
}

QString SimulatedMeter::plugMeter()
{
    HidDeviceInfo info;
    info.vendorId = kMeterVendorId;
    info.productId = kMeterProductId;
    info.inputReportLength = 65;
    info.outputReportLength = 65;
    info.product = QStringLiteral("Sound Level Meter (simulated)");
    info.manufacturer = QStringLiteral("Kelvara");
    info.serial = QStringLiteral("SIM%1").arg(m_nextNode + 1, 4, 10, QLatin1Char('0'));
    return plug(info);
}

QString SimulatedMeter::plugFallbackDevice()
{
    return plugDevice(kFallbackVendorId, kFallbackProductId, QStringLiteral("Test device (simulated)"));
}

QString SimulatedMeter::plugKeyboard()
{
    return plugDevice(0x046D, 0xC31C, QStringLiteral("USB Keyboard (simulated)"), 9, 2);
}

QString SimulatedMeter::plugDevice(std::uint16_t vendorId, std::uint16_t productId, const QString &product,
                                   int inputReportLength, int outputReportLength)
{
    HidDeviceInfo info;
    info.vendorId = vendorId;
    info.productId = productId;
    info.product = product;
    info.inputReportLength = inputReportLength;
    info.outputReportLength = outputReportLength;
    return plug(info);
}

bool SimulatedMeter::unplug(const QString &path)
{
    auto it = std::find_if(m_plugged.begin(), m_plugged.end(),
                           [&](const Plugged &p) { return p.info.path == path; });
    if (it == m_plugged.end())
        return false;
    SimulatedMeterDevice *taken = it->taken;
    m_plugged.erase(it);
    if (taken)
        taken->unplugged();
    emit deviceChange();
    return true;
}

void SimulatedMeter::unplugAll()
{
    while (!m_plugged.isEmpty())
        unplug(m_plugged.last().info.path);
}

void SimulatedMeter::setAccessDenied(const QString &path, bool denied)
{
    if (denied)
        m_denied.insert(path);
    else
        m_denied.remove(path);
}

QString SimulatedMeter::nextPath() const
{
    return QStringLiteral("sim:/dev/hidraw%1").arg(m_nextNode);
}

void SimulatedMeter::setHeldElsewhere(const QString &path, bool held)
{
    if (held)
        m_heldElsewhere.insert(path);
    else
        m_heldElsewhere.remove(path);
}

std::shared_ptr<void> SimulatedMeter::pendingReply()
{
    ++m_pending;
    return std::shared_ptr<void>(nullptr, [meter = QPointer<SimulatedMeter>(this)](void *) {
        if (meter)
            --meter->m_pending;
    });
}

bool SimulatedMeter::heldElsewhere(const QString &path) const
{
    return m_heldElsewhere.contains(path);
}

void SimulatedMeter::setLevelScript(std::vector<unsigned> tenths)
{
    m_script = std::move(tenths);
    m_scriptPos = 0;
}

void SimulatedMeter::setNoiseSeed(std::uint32_t seed)
{
    m_random.seed(seed);
    m_walk = 0.0;
}

unsigned SimulatedMeter::nextLevel()
{
    if (!m_script.empty()) {
        const unsigned level = m_script[m_scriptPos % m_script.size()];
        m_scriptPos = (m_scriptPos + 1) % m_script.size();
        return level;
    }
    // A slow random walk pulled back towards the mean, plus a little fast jitter: it looks
    // like traffic or a room, and stays within a few dB of the mean.
    std::normal_distribution<double> step(0.0, 0.8);
    std::normal_distribution<double> jitter(0.0, 0.4);
    m_walk = 0.9 * m_walk + step(m_random);
    const double dB = std::clamp(m_mean + m_walk + jitter(m_random), 0.0, 6553.5);
    return static_cast<unsigned>(std::lround(dB * 10.0));
}

void SimulatedMeter::handleCommand(SimulatedMeterDevice *device, const QByteArray &report)
{
    if (report.size() < 2)
        return;
    const auto code = static_cast<std::uint8_t>(report[1]);
    const auto parameter = report.size() > 2 ? static_cast<std::uint8_t>(report[2]) : std::uint8_t(0);

    switch (static_cast<MeterCommand>(code)) {
    case MeterCommand::SetMode:
        if (m_answering)
            setModeByte(parameter);
        return;
    case MeterCommand::ReadLevel:
        if (m_answering)
            device->deliver(encodeLevelReply(nextLevel(), m_modeByte, m_replyDataSize), m_replyDelayMs);
        return;
    case MeterCommand::ImportRequest:
        if (!m_answering)
            return;
        m_nextBlock = 0;
        m_blocksSent = 0;
        device->deliver(encodeImportReady(!m_refuse, m_replyDataSize), m_replyDelayMs);
        return;
    case MeterCommand::ReadBlock:
        if (!m_answering || m_nextBlock >= dataBlockCount(m_log.size()))
            return; // the log is over: silence ends the download
        if (m_unplugAfter >= 0 && m_blocksSent >= m_unplugAfter) {
            const QString path = device->info().path;
            QTimer::singleShot(m_replyDelayMs, this,
                               [this, path, pending = pendingReply()] { unplug(path); });
            return;
        }
        if (m_silentAfter >= 0 && m_blocksSent >= m_silentAfter)
            return;
        device->deliver(encodeDataBlock(m_log.data(), m_log.size(), m_nextBlock, m_replyDataSize),
                        m_replyDelayMs);
        ++m_nextBlock;
        ++m_blocksSent;
        return;
    }
}

std::vector<StoredRecording> SimulatedMeter::demoRecordings()
{
    std::vector<StoredRecording> recordings;

    StoredRecording street; // a street at night, A weighted, every 2 s, across midnight
    street.year = 2024;
    street.month = 12;
    street.day = 31;
    street.hour = 23;
    street.minute = 59;
    street.second = 50;
    street.interval = 2;
    street.modeByte = 0x40; // 30-130, FAST, A
    street.levels = {523, 547, 581, 612, 655, 702, 688, 640, 597, 560, 548, 531};
    recordings.push_back(street);

    StoredRecording workshop; // a workshop, C weighted, every 10 s
    workshop.year = 2025;
    workshop.month = 3;
    workshop.day = 7;
    workshop.hour = 9;
    workshop.minute = 5;
    workshop.second = 0;
    workshop.interval = 10;
    workshop.modeByte = 0x14; // 80-130, SLOW, C
    workshop.levels = {874, 912, 955, 1003, 968, 921};
    recordings.push_back(workshop);

    StoredRecording office; // an office, A weighted, every 60 s
    office.year = 2025;
    office.month = 3;
    office.day = 10;
    office.hour = 14;
    office.minute = 30;
    office.second = 0;
    office.interval = 60;
    office.modeByte = 0x01; // 30-80, SLOW, A
    office.levels = {412, 398, 455, 470};
    recordings.push_back(office);
    return recordings;
}

std::vector<std::uint8_t> SimulatedMeter::demoLog()
{
    std::vector<std::uint8_t> stream;
    encodeStoredLog(demoRecordings(), stream);
    return stream;
}
