#include "meter/link/MeterLevelPoller.h"

#include <QTimer>

MeterLevelPoller::MeterLevelPoller(QObject *parent)
    : LevelSource(parent), FLease(new MeterLease(this)), FTimer(new QTimer(this))
{
    FTimer->setInterval(MeterProtocol::LevelPollIntervalMs);
    connect(FTimer, &QTimer::timeout, this, &MeterLevelPoller::tick);
    connect(FLease, &MeterLease::replyReceived, this, &MeterLevelPoller::reply);
    connect(FLease, &MeterLease::meterRemoved, this, [this] {
        if (isRunning())
            emit presenceChanged(false);
    });
    connect(FLease, &MeterLease::meterArrived, this, [this] {
        if (isRunning())
            emit presenceChanged(true);
    });
    connect(FLease, &MeterLease::arrivalRefused, this, [this](MeterAccess reason) {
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
    const MeterAccess access = FLease->acquire();
    if (access == MeterAccess::Ok)
        FTimer->start();
    return access;
}

void MeterLevelPoller::stop()
{
    FTimer->stop();
    FLease->release(); // from here on no reply reaches reply()
}

bool MeterLevelPoller::isRunning() const
{
    return FTimer->isActive();
}

void MeterLevelPoller::setInterval(int ms)
{
    FTimer->setInterval(ms < 0 ? 0 : ms);
}

int MeterLevelPoller::interval() const
{
    return FTimer->interval();
}

void MeterLevelPoller::tick()
{
    // A meter that came back while another program held it is taken once that program has
    // let go, without waiting for the next device change.
    if (!FLease->meterPresent())
        FLease->retry();
    // A failed write (meter away) is not retried: the next tick asks again.
    FLease->send(MeterCommand::ReadLevel);
}

void MeterLevelPoller::reply(const QByteArray &data)
{
    if (!isRunning())
        return;
    const auto decoded =
        decodeLevelReply(reinterpret_cast<const std::uint8_t *>(data.constData()), std::size_t(data.size()));
    if (!decoded)
        return; // fewer than 8 data bytes: not a reply
    // In UTC: local time costs a look at the time zone file on every call, and the consumers
    // convert once where they show or store it.
    emit reading(*decoded, QDateTime::currentDateTimeUtc());
}
