#include "sources/MeterLevelPoller.h"

#include <QTimer>

MeterLevelPoller::MeterLevelPoller(QObject *parent)
    : LevelSource(parent), m_lease(new MeterLease(this)), m_timer(new QTimer(this))
{
    m_timer->setInterval(MeterProtocol::LevelPollIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &MeterLevelPoller::tick);
    connect(m_lease, &MeterLease::replyReceived, this, &MeterLevelPoller::reply);
    connect(m_lease, &MeterLease::meterRemoved, this, [this] {
        if (!isRunning())
            return;
        setStatus({LevelSourceState::Away, LevelSourceReason::MeterUnplugged, {}});
        emit presenceChanged(false);
    });
    connect(m_lease, &MeterLease::meterArrived, this, [this] {
        if (!isRunning())
            return;
        setStatus({LevelSourceState::Reading, LevelSourceReason::None, {}});
        emit presenceChanged(true);
    });
    connect(m_lease, &MeterLease::arrivalRefused, this, [this](MeterAccess reason) {
        if (!isRunning())
            return;
        setStatus({LevelSourceState::Refused, levelSourceReason(reason), {}});
        emit errorOccurred(reason);
    });
}

MeterLevelPoller::~MeterLevelPoller()
{
    stop();
}

LevelSourceStart MeterLevelPoller::start()
{
    const MeterAccess access = startMeter();
    return {levelSourceReason(access), {}};
}

MeterAccess MeterLevelPoller::startMeter()
{
    if (isRunning())
        return MeterAccess::Ok;
    const MeterAccess access = m_lease->acquire();
    if (access == MeterAccess::Ok) {
        m_timer->start();
        setStatus({LevelSourceState::Reading, LevelSourceReason::None, {}});
    }
    return access;
}

void MeterLevelPoller::stop()
{
    m_timer->stop();
    m_lease->release(); // from here on no reply reaches reply()
    setStatus({});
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
    // A reading is the surest sign that the meter answers again.
    setStatus({LevelSourceState::Reading, LevelSourceReason::None, {}});
    // In UTC: local time costs a look at the time zone file on every call, and the consumers
    // convert once where they show or store it.
    emit reading(*decoded, QDateTime::currentDateTimeUtc());
}
