#include "link/MeterDownload.h"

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
    case DownloadEnding::TooLong:
        return "the meter sent more than any meter log can be";
    case DownloadEnding::Cancelled:
        return "the download was stopped";
    }
    return "";
}

MeterDownload::MeterDownload(QObject *parent)
    : QObject(parent), m_lease(new MeterLease(this)), m_handshakeTimer(new QTimer(this)),
      m_idleTimer(new QTimer(this))
{
    m_handshakeTimer->setObjectName(QStringLiteral("HandshakeTimer"));
    m_handshakeTimer->setSingleShot(true);
    m_idleTimer->setObjectName(QStringLiteral("IdleTimer"));
    connect(m_handshakeTimer, &QTimer::timeout, this, [this] { finish(DownloadEnding::NeverAccepted); });
    connect(m_idleTimer, &QTimer::timeout, this, &MeterDownload::idleTick);
    connect(m_lease, &MeterLease::replyReceived, this, &MeterDownload::reply);
    connect(m_lease, &MeterLease::meterRemoved, this, [this] {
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
    const MeterAccess access = m_lease->acquire();
    if (access != MeterAccess::Ok)
        return access;
    m_stream.clear();
    m_result = DownloadResult();
    m_idleTime = 0;
    m_stage = Stage::WaitingReady;
    if (!m_lease->send(MeterCommand::ImportRequest)) {
        // Told through finished() like every other ending, from the event loop, so that the
        // caller sees the same order of events whatever the ending.
        QTimer::singleShot(0, this, [this] {
            if (running())
                finish(DownloadEnding::WriteFailed);
        });
        return MeterAccess::Ok;
    }
    m_handshakeTimer->start(std::max(1, m_limits.handshakeMs));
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
    if (m_stage == Stage::WaitingReady) {
        if (!isMeterReply(size))
            return; // no answer yet
        m_handshakeTimer->stop();
        if (!isImportReady(bytes, size)) {
            finish(DownloadEnding::Refused);
            return;
        }
        m_stage = Stage::Fetching;
        m_idleTime = 0;
        QPointer<MeterDownload> self(this);
        emit accepted();
        if (!self || m_stage != Stage::Fetching)
            return;
        if (!m_lease->send(MeterCommand::ReadBlock)) {
            finish(DownloadEnding::WriteFailed);
            return;
        }
        m_idleTimer->start(std::max(1, m_limits.idleTickMs));
        return;
    }
    if (m_stage != Stage::Fetching)
        return;
    m_idleTime = 0;
    if (!isMeterReply(size))
        return;
    const QByteArray block = data.left(qsizetype(MeterProtocol::DataBlockSize));
    m_stream.insert(m_stream.end(), bytes, bytes + MeterProtocol::DataBlockSize);
    // The meter's data ends at its first 0xFF, wherever it falls (the stream's rule); what
    // follows it is padding or silence.
    if (!m_result.endMarkerSeen)
        m_result.endMarkerSeen =
            std::find(bytes, bytes + MeterProtocol::DataBlockSize, MeterProtocol::StreamEndMarker) !=
            bytes + MeterProtocol::DataBlockSize;
    m_result.blocks = blockCount();
    if (m_stream.size() >= m_limits.maxStreamBytes) {
        QPointer<MeterDownload> self(this);
        emit blockReceived(block, m_result.blocks);
        if (self && running())
            finish(DownloadEnding::TooLong);
        return;
    }
    // The next request goes out before anything else can run, so blocks stay in order.
    if (!m_lease->send(MeterCommand::ReadBlock)) {
        finish(m_lease->meterPresent() ? DownloadEnding::WriteFailed : DownloadEnding::MeterRemoved);
        return;
    }
    emit blockReceived(block, m_result.blocks);
}

void MeterDownload::idleTick()
{
    if (m_stage != Stage::Fetching)
        return;
    ++m_idleTime;
    if (m_idleTime <= m_limits.idleTicksMax)
        return;
    finish(m_result.endMarkerSeen ? DownloadEnding::Complete : DownloadEnding::MeterSilent);
}

void MeterDownload::finish(DownloadEnding ending, bool notify)
{
    m_handshakeTimer->stop();
    m_idleTimer->stop();
    m_stage = Stage::Idle;
    m_lease->release();
    m_result.ending = ending;
    m_result.blocks = blockCount();
    if (notify)
        emit finished(m_result);
}
