// MeterDownload: the download of the meter's stored log, for the import window and for
// kelvara-cli alike.
//
// The exchange: hold the meter (MeterLease), send ImportRequest, wait for ImportReady; on
// 0xEF send ReadBlock and, after every DataBlock, the next ReadBlock at once; an idle timer
// counts ticks without any reply, and when the count exceeds the limit the meter is silent.
// The meter is held from start to end without a gap (nothing else can slip in between the
// handshake and the block loop).
//
// How it ends (DownloadResult::ending), always with what arrived kept in stream():
//   Complete       silence after the meter's data ended: a 0xFF end marker arrived
//   MeterSilent    silence before any end marker (the meter stopped answering mid-log)
//   MeterRemoved   the meter was unplugged (or failed) during the exchange
//   NeverAccepted  no answer to ImportRequest within the handshake limit
//   Refused        the meter answered ImportRequest with anything but 0xEF
//   WriteFailed    a request could not be written to a meter that is still plugged in
//   Cancelled      cancel() (a window closed, the user stopped)
// Complete is the only ending that says the log arrived whole.
//
// Replies with fewer than 8 data bytes are passed over while waiting for ImportReady; in the
// block loop they count as an answer (the idle count restarts) but carry no data.
//
// Threading: GUI thread only. Signals are emitted synchronously from the link's report
// handling and from the timers; finished() comes after the meter has been given back, and a
// receiver may delete the download from inside any signal.
#pragma once

#include "link/MeterLease.h"

#include "core/InputLimits.h"

#include <QByteArray>
#include <QObject>

#include <cstddef>
#include <cstdint>
#include <vector>

class QTimer;

enum class DownloadEnding {
    Complete,
    MeterSilent,
    MeterRemoved,
    NeverAccepted,
    Refused,
    WriteFailed,
    TooLong, // the meter kept sending past the largest log a meter can hold
    Cancelled
};

struct DownloadResult
{
    DownloadEnding ending = DownloadEnding::Cancelled;
    std::size_t blocks = 0;     // DataBlocks received
    bool endMarkerSeen = false; // the meter's data ended inside them
    bool complete() const { return ending == DownloadEnding::Complete; }
};

// The English reason of an ending, for kelvara-cli and as the language default of the windows
// ("the meter was unplugged"). No trailing full stop.
const char *downloadEndingText(DownloadEnding ending);

class MeterDownload : public QObject
{
    Q_OBJECT
public:
    enum class Stage { Idle, WaitingReady, Fetching };

    struct Limits
    {
        int handshakeMs = 10000;                              // for the answer to ImportRequest
        int idleTickMs = MeterProtocol::ImportIdleTickMs;     // period of the idle timer
        int idleTicksMax = MeterProtocol::ImportIdleTicksMax; // silent when the count exceeds it
        // A meter that never falls silent and never sends the end marker would grow the stream
        // without end: the download ends (TooLong) once it holds this many bytes, the largest
        // meter log there can be (see core/InputLimits.h), and keeps what arrived.
        std::uint64_t maxStreamBytes = inputSizeLimit(InputKind::MeterStream);
    };

    explicit MeterDownload(QObject *parent = nullptr);
    ~MeterDownload() override; // ends a running download (Cancelled) without signals

    void setLimits(const Limits &limits) { m_limits = limits; }
    const Limits &limits() const { return m_limits; }

    // Takes the meter and sends ImportRequest. Ok: the download runs and ends with finished().
    // Otherwise nothing was taken or sent and no signal follows. Ok without effect while one
    // runs.
    MeterAccess start();
    // Ends a running download with Cancelled (finished() is emitted).
    void cancel();

    Stage stage() const { return m_stage; }
    bool running() const { return m_stage != Stage::Idle; }
    // The stored-data stream of the current or last download, 8 bytes per block.
    const std::vector<std::uint8_t> &stream() const { return m_stream; }
    std::size_t blockCount() const { return m_stream.size() / MeterProtocol::DataBlockSize; }
    const DownloadResult &result() const { return m_result; }

    MeterLease &lease() { return *m_lease; }

signals:
    // The meter agreed (ImportReady 0xEF); the block loop begins.
    void accepted();
    // One DataBlock: its 8 stream bytes as they arrived, and the blocks received so far.
    void blockReceived(const QByteArray &block, std::size_t blockCount);
    void finished(const DownloadResult &result);

private:
    void reply(const QByteArray &data);
    void idleTick();
    void finish(DownloadEnding ending, bool notify = true);

    MeterLease *m_lease = nullptr;
    QTimer *m_handshakeTimer = nullptr;
    QTimer *m_idleTimer = nullptr;
    Limits m_limits;
    Stage m_stage = Stage::Idle;
    int m_idleTime = 0;
    std::vector<std::uint8_t> m_stream;
    DownloadResult m_result;
};

Q_DECLARE_METATYPE(DownloadResult)
