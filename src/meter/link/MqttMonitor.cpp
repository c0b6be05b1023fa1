#include "meter/link/MqttMonitor.h"

#include "core/MeterProtocol.h"
#include "meter/link/MqttPublisher.h"
#include "meter/link/uHidDeviceAccess.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>

#include <span>

namespace {
// With interval 0: a request every second when replies stop coming.
constexpr int kFullSpeedWatchdogMs = 1000;
} // namespace

MqttMonitor::MqttMonitor(THidDeviceAccess *link, MqttPublisher *publisher, int intervalMs, int count,
                         QObject *parent)
    : QObject(parent), m_link(link), m_publisher(publisher), m_intervalMs(qMax(0, intervalMs)),
      m_count(qMax(0, count))
{
    m_timer = new QTimer(this);
    m_timer->setInterval(m_intervalMs > 0 ? m_intervalMs : kFullSpeedWatchdogMs);
    connect(m_timer, &QTimer::timeout, this, &MqttMonitor::tick);
}

MqttMonitor::~MqttMonitor()
{
    stop();
}

QString MqttMonitor::defaultName(THidDeviceAccess *link)
{
    HidBackendDevice *device = link ? link->HidDevice() : nullptr;
    return mqttTopicSafeName(device ? device->info().path : QString());
}

void MqttMonitor::start()
{
    if (m_running)
        return;
    m_running = true;
    m_link->ClearReceive();
    QPointer<MqttMonitor> self(this);
    m_link->SetOnReadData([self](THidDeviceAccess *) {
        if (self)
            self->replyArrived();
    });
    // The link re-enumerates on the same signal first (it connected earlier).
    connect(m_link->HidCtrl(), &HidBackend::deviceChange, this, &MqttMonitor::checkPresence,
            Qt::UniqueConnection);
    m_present = m_link->HidDevice() != nullptr;
    m_publisher->setMeterPresent(m_present);
    m_timer->start();
    if (m_intervalMs == 0)
        request();
}

void MqttMonitor::stop()
{
    if (!m_running)
        return;
    m_running = false;
    m_timer->stop();
    m_link->SetOnReadData(nullptr);
}

void MqttMonitor::checkPresence()
{
    const bool present = m_link->HidDevice() != nullptr;
    if (present == m_present)
        return;
    m_present = present;
    m_publisher->setMeterPresent(present);
    emit meterPresenceChanged(present);
    if (present && m_running && m_intervalMs == 0)
        request();
}

void MqttMonitor::tick()
{
    checkPresence();
    // At full speed the replies drive the requests; the timer only restarts a stalled chain.
    if (m_intervalMs > 0 || !m_answeredSinceTick)
        request();
    m_answeredSinceTick = false;
}

void MqttMonitor::request()
{
    const CommandReport report = buildCommand(MeterCommand::ReadLevel);
    // A failed write (meter just unplugged) is not retried: the next tick asks again.
    m_link->WriteDevice(std::span<const std::uint8_t>(report));
}

void MqttMonitor::replyArrived()
{
    if (!m_running)
        return;
    const QList<int> &data = m_link->Receive();
    const auto reply = decodeLevelReply(data.constData(), std::size_t(data.size()));
    if (!reply)
        return; // fewer than 8 data bytes: not a reply
    m_answeredSinceTick = true;
    if (!m_present)
        checkPresence();
    MqttReading reading;
    reading.level = reply->level;
    reading.mode = reply->mode;
    reading.time = QDateTime::currentDateTimeUtc();
    m_publisher->publishReading(reading);
    ++m_readings;
    emit readingTaken(reading);
    if (m_count > 0 && m_readings >= m_count) {
        stop();
        emit finished();
        return;
    }
    if (m_intervalMs == 0)
        request();
}
