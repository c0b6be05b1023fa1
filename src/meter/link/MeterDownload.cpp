#include "meter/link/MeterDownload.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

const char *downloadEndingText(DownloadEnding ending)
{
    switch (ending) {
    case DownloadEnding::Complete:
        return "the download is complete";
    case DownloadEnding::MeterSilent:
        return "the meter stopped answering before the end of its log";
    case DownloadEnding::MeterRemoved:
        return "the meter was unplugged";
    case DownloadEnding::NeverAccepted:
        return "the meter did not answer the download request";
    case DownloadEnding::Refused:
        return "the meter refused the download";
    case DownloadEnding::WriteFailed:
        return "the meter did not take a request";
    case DownloadEnding::Cancelled:
        return "the download was stopped";
    }
    return "";
}

MeterDownload::MeterDownload(QObject *parent)
    : QObject(parent), FLease(new MeterLease(this)), FHandshakeTimer(new QTimer(this)),
      FIdleTimer(new QTimer(this))
{
    FHandshakeTimer->setObjectName(QStringLiteral("HandshakeTimer"));
    FHandshakeTimer->setSingleShot(true);
    FIdleTimer->setObjectName(QStringLiteral("IdleTimer"));
    connect(FHandshakeTimer, &QTimer::timeout, this, [this] { finish(DownloadEnding::NeverAccepted); });
    connect(FIdleTimer, &QTimer::timeout, this, &MeterDownload::idleTick);
    connect(FLease, &MeterLease::replyReceived, this, &MeterDownload::reply);
    connect(FLease, &MeterLease::meterRemoved, this, [this] {
        if (running())
            finish(DownloadEnding::MeterRemoved);
    });
}

MeterDownload::~MeterDownload()
{
    if (running())
        finish(DownloadEnding::Cancelled, false);
}

MeterAccess MeterDownload::start()
{
    if (running())
        return MeterAccess::Ok;
    const MeterAccess access = FLease->acquire();
    if (access != MeterAccess::Ok)
        return access;
    FStream.clear();
    FResult = DownloadResult();
    FIdleTime = 0;
    FStage = Stage::WaitingReady;
    if (!FLease->send(MeterCommand::ImportRequest)) {
        // Told through finished() like every other ending, from the event loop, so that the
        // caller sees the same order of events whatever the ending.
        QTimer::singleShot(0, this, [this] {
            if (running())
                finish(DownloadEnding::WriteFailed);
        });
        return MeterAccess::Ok;
    }
    FHandshakeTimer->start(std::max(1, FLimits.handshakeMs));
    return MeterAccess::Ok;
}

void MeterDownload::cancel()
{
    if (running())
        finish(DownloadEnding::Cancelled);
}

void MeterDownload::reply(const QByteArray &data)
{
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(data.constData());
    const auto size = static_cast<std::size_t>(data.size());
    if (FStage == Stage::WaitingReady) {
        if (!isMeterReply(size))
            return; // no answer yet
        FHandshakeTimer->stop();
        if (!isImportReady(bytes, size)) {
            finish(DownloadEnding::Refused);
            return;
        }
        FStage = Stage::Fetching;
        FIdleTime = 0;
        QPointer<MeterDownload> self(this);
        emit accepted();
        if (!self || FStage != Stage::Fetching)
            return;
        if (!FLease->send(MeterCommand::ReadBlock)) {
            finish(DownloadEnding::WriteFailed);
            return;
        }
        FIdleTimer->start(std::max(1, FLimits.idleTickMs));
        return;
    }
    if (FStage != Stage::Fetching)
        return;
    FIdleTime = 0;
    if (!isMeterReply(size))
        return;
    const QByteArray block = data.left(qsizetype(MeterProtocol::DataBlockSize));
    FStream.insert(FStream.end(), bytes, bytes + MeterProtocol::DataBlockSize);
    // The meter's data ends at its first 0xFF, wherever it falls (the stream's rule); what
    // follows it is padding or silence.
    if (!FResult.endMarkerSeen)
        FResult.endMarkerSeen =
            std::find(bytes, bytes + MeterProtocol::DataBlockSize, MeterProtocol::StreamEndMarker) !=
            bytes + MeterProtocol::DataBlockSize;
    FResult.blocks = blockCount();
    // The next request goes out before anything else can run, so blocks stay in order.
    if (!FLease->send(MeterCommand::ReadBlock)) {
        finish(FLease->meterPresent() ? DownloadEnding::WriteFailed : DownloadEnding::MeterRemoved);
        return;
    }
    emit blockReceived(block, FResult.blocks);
}

void MeterDownload::idleTick()
{
    if (FStage != Stage::Fetching)
        return;
    ++FIdleTime;
    if (FIdleTime <= FLimits.idleTicksMax)
        return;
    finish(FResult.endMarkerSeen ? DownloadEnding::Complete : DownloadEnding::MeterSilent);
}

void MeterDownload::finish(DownloadEnding ending, bool notify)
{
    FHandshakeTimer->stop();
    FIdleTimer->stop();
    FStage = Stage::Idle;
    FLease->release();
    FResult.ending = ending;
    FResult.blocks = blockCount();
    if (notify)
        emit finished(FResult);
}
