#include "sources/MeterLevelPoller.h"

#include <QTimer>

MeterLevelPoller::MeterLevelPoller(QObject *parent)
    : LevelSource(parent), m_lease(new MeterLease(this)), m_timer(new QTimer(this))
{
    m_timer->setInterval(MeterProtocol::LevelPollIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &MeterLevelPoller::tick);
    connect(m_lease, &MeterLease::replyReceived, this, &MeterLevelPoller::reply);
    connect(m_lease, &MeterLease::meterRemoved, this, [this] {
        if (isRunning())
            emit presenceChanged(false);
    });
    connect(m_lease, &MeterLease::meterArrived, this, [this] {
        if (isRunning())
            emit presenceChanged(true);
    });
    connect(m_lease, &MeterLease::arrivalRefused, this, [this](MeterAccess reason) {
        if (isRunning())
            emit errorOccurred(reason);
    });
}

MeterLevelPoller::~MeterLevelPoller()
{
    stop();
}

MeterAccess MeterLevelPoller::start()
{
    if (isRunning())
        return MeterAccess::Ok;
    const MeterAccess access = m_lease->acquire();
    if (access == MeterAccess::Ok)
        m_timer->start();
    return access;
}

void MeterLevelPoller::stop()
{
    m_timer->stop();
    m_lease->release(); // from here on no reply reaches reply()
}

bool MeterLevelPoller::isRunning() const
{
    return m_timer->isActive();
}

void MeterLevelPoller::setInterval(int ms)
{
    m_timer->setInterval(ms < 0 ? 0 : ms);
}

int MeterLevelPoller::interval() const
{
    return m_timer->interval();
}

void MeterLevelPoller::tick()
{
    // A meter that came back while another program held it is taken once that program has
    // let go, without waiting for the next device change.
    if (!m_lease->meterPresent())
        m_lease->retry();
    // A failed write (meter away) is not retried: the next tick asks again.
    m_lease->send(MeterCommand::ReadLevel);
}

void MeterLevelPoller::reply(const QByteArray &data)
{
    if (!isRunning())
        return;
    const auto decoded =
        decodeLevelReply(reinterpret_cast<const std::uint8_t *>(data.constData()), std::size_t(data.size()));
    if (!decoded)
        return; // fewer than 8 data bytes: not a reply
    if (!isPossibleLevelTenths(decoded->level)) {
        ++m_refused;
        return;
    }
    // In UTC: local time costs a look at the time zone file on every call, and the consumers
    // convert once where they show or store it.
    emit reading(*decoded, QDateTime::currentDateTimeUtc());
}
