#include "cli/CliCommands.h"

#include "cli/CliArguments.h"

#include "core/AtomicFile.h"
#include "core/InputLimits.h"
#include "core/MeasurementFile.h"
#include "core/MeterProtocol.h"
#include "core/StoredDataParser.h"
#include "link/MeterDownload.h"
#include "link/uHidDeviceAccess.h"
#include "sources/MeterLevelPoller.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr int kExitOk = CliExitOk;
constexpr int kExitFailure = CliExitFailure;

// A meter that answers no ReadLevel for this many polls in a row counts as not answering.
constexpr int kUnansweredPollsMax = 5;

QString hex4(unsigned value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

// Writes text to FILE through the atomic writer (the earlier file stays byte for byte when
// anything fails), or to stdout when FILE is empty.
bool writeOutput(const QString &fileName, const std::string &text)
{
    if (fileName.isEmpty())
        return writeStandardOutput(text);
    const Outcome<AtomicFileStatus> written = writeFileAtomically(cliFileName(fileName), text);
    if (!written) {
        cliMessage(
            QStringLiteral("cannot write %1: %2").arg(fileName, QString::fromStdString(written.reason)));
        return false;
    }
    return true;
}

} // namespace

bool writeStandardOutput(const std::string &text)
{
    errno = 0;
    bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    int error = errno;
    if (std::fflush(stdout) != 0) {
        if (ok)
            error = errno;
        ok = false;
    }
    if (!ok)
        cliMessage(QStringLiteral("cannot write to standard output: %1")
                       .arg(error ? QString::fromStdString(std::generic_category().message(error))
                                  : QStringLiteral("the write failed")));
    return ok;
}

QString measurementFileReadError(const QString &file, const MeasurementFileReadResult &read)
{
    switch (read.status) {
    case MeasurementFileStatus::NotFound:
        return QStringLiteral("%1: no such file").arg(file);
    case MeasurementFileStatus::NoLines:
        return QStringLiteral("%1: the file is empty").arg(file);
    case MeasurementFileStatus::TooLarge:
        return QStringLiteral("%1: the file is too large to read into this computer's memory").arg(file);
    default:
        if (!read.reason.empty())
            return QStringLiteral("%1: cannot be read: %2").arg(file, QString::fromStdString(read.reason));
        return QStringLiteral("%1: cannot be read").arg(file);
    }
}

void reportSkippedLines(const QString &file, const MeasurementFileReadResult &read)
{
    if (read.skippedLines == 0)
        return;
    cliMessage(read.skippedLines == 1
                   ? QStringLiteral("%1: line %2 holds no reading and was skipped")
                         .arg(file)
                         .arg(read.firstSkippedLine)
                   : QStringLiteral("%1: %2 lines hold no reading and were skipped (the first is line %3)")
                         .arg(file)
                         .arg(read.skippedLines)
                         .arg(read.firstSkippedLine));
}

namespace {

// Where the measurement lines of a stream go: stdout, or FILE through the atomic writer (the
// earlier file stays byte for byte when anything fails). Text is passed on in pieces, so the
// lines of millions of readings are never held at once.
class LineSink
{
public:
    explicit LineSink(const QString &fileName) : FFileName(fileName)
    {
        if (!fileName.isEmpty())
            FFile.emplace(cliFileName(fileName));
    }

    bool open()
    {
        if (FFile && !FFile->open())
            return failed();
        return true;
    }
    bool write(const std::string &text)
    {
        if (!FFile)
            return writeStandardOutput(text);
        return FFile->write(text) || failed();
    }
    bool finish()
    {
        if (!FFile)
            return writeStandardOutput(std::string());
        return FFile->commit() || failed();
    }

private:
    bool failed()
    {
        cliMessage(
            QStringLiteral("cannot write %1: %2").arg(FFileName, QString::fromStdString(FFile->errorText())));
        return false;
    }

    QString FFileName;
    std::optional<AtomicFile> FFile;
};

// Decodes a stored-data stream and writes its readings as measurement lines. Returns the
// exit code. Memory beyond the stream itself stays bounded: the stream is decoded a slice at
// a time and the lines of each slice are written before the next.
// The sink is open already: a command finds out that it cannot write its output before it
// does the work (a download of minutes), not after.
int emitStream(const std::uint8_t *stream, std::size_t size, LineSink &sink)
{
    StoredDataParser parser;
    std::vector<StoredReading> readings;
    std::string text;
    constexpr std::size_t kSlice = 1 << 16;
    for (std::size_t at = 0; at < size && !parser.ended(); at += kSlice) {
        readings.clear();
        parser.feed(stream + at, std::min(kSlice, size - at), readings);
        text.clear();
        for (const StoredReading &reading : readings) {
            appendMeasurementLine(text, reading.date(), reading.time(), reading.value(),
                                  reading.aWeight ? "A" : "C");
            text += "\r\n";
        }
        if (!sink.write(text))
            return kExitFailure;
    }
    const StoredDataStatus status = parser.finish();
    if (!sink.finish())
        return kExitFailure;

    cliMessage(QStringLiteral("%1 readings").arg(parser.readingCount()));
    if (parser.undatedCount() > 0)
        cliMessage(QStringLiteral("%1 readings come before the first header and have no date and time")
                       .arg(parser.undatedCount()));
    if (status == StoredDataStatus::InvalidHeader) {
        cliMessage(
            QStringLiteral("the header at byte %1 is not a calendar date; the stream is not decoded past it")
                .arg(parser.errorOffset()));
        return kExitFailure;
    }
    return kExitOk;
}

int emitStream(const std::vector<std::uint8_t> &stream, LineSink &sink)
{
    return emitStream(stream.data(), stream.size(), sink);
}

// The exit code of a refusal, after its message (the windows' text, in English).
int refused(MeterAccess access)
{
    if (access == MeterAccess::Absent) {
        const QString device = MeterDeviceChoice();
        cliMessage(QStringLiteral("no meter found (vendor 64bd, product 74e3)%1")
                       .arg(device.isEmpty() ? QString() : QStringLiteral(" with --device %1").arg(device)));
        return CliExitFailure;
    }
    cliMessage(QString::fromUtf8(meterAccessText(access)));
    switch (access) {
    case MeterAccess::NoAccess:
        return CliExitNoAccess;
    case MeterAccess::InUseElsewhere:
        return CliExitInUse;
    default:
        return CliExitFailure;
    }
}

} // namespace

int runDevices(const CliArgs &, THidDeviceAccess *link)
{
    const QList<HidDeviceInfo> devices = link->HidCtrl()->enumerate();
    HidBackendDevice *current = link->HidDevice();
    const auto untaken = link->UntakenDevices();
    if (devices.isEmpty()) {
        cliMessage(QStringLiteral("no HID devices found"));
        return kExitOk;
    }
    std::string text;
    for (const HidDeviceInfo &info : devices) {
        QString line = QStringLiteral("%1:%2  %3").arg(hex4(info.vendorId), hex4(info.productId), info.path);
        const QString name = QStringList{info.manufacturer, info.product}.join(QLatin1Char(' ')).trimmed();
        if (!name.isEmpty())
            line += QStringLiteral("  ") + name;
        // What --device takes: the path (above) or, where the device reports one, its serial.
        if (!info.serial.isEmpty())
            line += QStringLiteral("  serial ") + info.serial;
        if (current && current->info().path == info.path)
            line += isMeterDevice(info) ? QStringLiteral("  [meter]")
                                        : QStringLiteral("  [meter: fallback device]");
        for (const auto &[seen, status] : untaken) {
            if (seen.path != info.path)
                continue;
            line += status == HidOpenStatus::PermissionDenied
                        ? QStringLiteral("  [cannot be opened: permission denied]")
                        : QStringLiteral("  [cannot be opened]");
        }
        text += line.toStdString();
        text += '\n';
    }
    return writeOutput(QString(), text) ? kExitOk : kExitFailure;
}

namespace {

QString rangeText(const MeterMode &mode)
{
    if (const MeasureRange *range = measureRange(mode.rangeIndex))
        return QString::fromLatin1(range->label);
    return QStringLiteral("range%1").arg(mode.rangeIndex);
}

} // namespace

int runLevel(const CliArgs &args, THidDeviceAccess *)
{
    const int count = args.number(QStringLiteral("count"));
    const int interval = args.number(QStringLiteral("interval"));
    QEventLoop loop;
    int printed = 0;

    MeterLevelPoller poller;
    poller.setInterval(interval);
    // Restarted by every reading: a meter that answers no request for this long has gone.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    watchdog.setInterval(interval * kUnansweredPollsMax + interval / 2);
    QObject::connect(&watchdog, &QTimer::timeout, &loop, [&]() {
        cliMessage(poller.lease().meterPresent() ? QStringLiteral("the meter does not answer")
                                                 : QStringLiteral("the meter was unplugged"));
        loop.exit(kExitFailure);
    });
    QObject::connect(
        &poller, &LevelSource::reading, &loop, [&](const LevelReply &reply, const QDateTime &taken) {
            watchdog.start();
            const QDateTime now = taken.toLocalTime();
            const std::string date = now.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
            const std::string time = now.toString(QStringLiteral("HH:mm:ss")).toStdString();
            std::string line =
                formatMeasurementLine(date, time, levelValue(reply.level), reply.mode.cWeighting ? "C" : "A");
            line += ',';
            line += rangeText(reply.mode).toStdString();
            line += reply.mode.fast ? ",FAST" : ",SLOW";
            line += reply.mode.max ? ",MAX" : ",-";
            line += "\r\n";
            if (!writeStandardOutput(line)) {
                loop.exit(kExitFailure);
                return;
            }
            ++printed;
            if (count > 0 && printed >= count)
                loop.exit(kExitOk);
        });
    QObject::connect(&poller, &LevelSource::errorOccurred, &loop,
                     [&](MeterAccess reason) { loop.exit(refused(reason)); });

    const MeterAccess access = poller.startMeter();
    if (access != MeterAccess::Ok)
        return refused(access);
    watchdog.start();
    return loop.exec();
}

int runDownload(const CliArgs &args, THidDeviceAccess *)
{
    MeterDownload download;
    MeterDownload::Limits limits;
    limits.handshakeMs = args.number(QStringLiteral("wait-ms"));
    // The download ends after at least --idle-ms of silence: more than three ticks of a third.
    limits.idleTickMs = std::max(1, (args.number(QStringLiteral("idle-ms")) + 2) / 3);
    limits.idleTicksMax = 3;
    download.setLimits(limits);

    // The output must be writable before the meter is asked (its temporary is made now).
    LineSink sink(args.text(QStringLiteral("output")));
    if (!sink.open())
        return kExitFailure;
    QEventLoop loop;
    QObject::connect(&download, &MeterDownload::finished, &loop, [&]() { loop.quit(); });
    const MeterAccess access = download.start();
    if (access != MeterAccess::Ok)
        return refused(access);
    loop.exec();

    const DownloadResult &result = download.result();
    const std::vector<std::uint8_t> &stream = download.stream();
    switch (result.ending) {
    case DownloadEnding::Complete:
        cliMessage(QStringLiteral("%1 blocks, %2 bytes").arg(result.blocks).arg(stream.size()));
        return emitStream(stream, sink);
    case DownloadEnding::Refused:
    case DownloadEnding::Cancelled:
        cliMessage(QString::fromUtf8(downloadEndingText(result.ending)));
        return kExitFailure;
    case DownloadEnding::NeverAccepted:
        cliMessage(QStringLiteral("the download was cut short: %1 within %2 ms; nothing was downloaded")
                       .arg(QString::fromUtf8(downloadEndingText(result.ending)))
                       .arg(limits.handshakeMs));
        return CliExitCutShort;
    case DownloadEnding::MeterSilent:
    case DownloadEnding::MeterRemoved:
    case DownloadEnding::WriteFailed:
    case DownloadEnding::TooLong:
        break;
    }
    // Cut short: what arrived is written, and the exit code says it is not the whole log.
    cliMessage(QStringLiteral(
                   "the download was cut short: %1; %2 blocks (%3 bytes) arrived, their readings are written")
                   .arg(QString::fromUtf8(downloadEndingText(result.ending)))
                   .arg(result.blocks)
                   .arg(stream.size()));
    const int written = emitStream(stream, sink);
    return written == kExitOk ? CliExitCutShort : written;
}

int runSetMode(const CliArgs &args, THidDeviceAccess *)
{
    const int rangeIndex = rangeIndexOfLabel(args.text(QStringLiteral("range")).toStdString());
    const bool fast = args.flag(QStringLiteral("fast"));
    const bool cWeighting =
        args.text(QStringLiteral("weight")).compare(QLatin1String("C"), Qt::CaseInsensitive) == 0;
    const bool max = args.flag(QStringLiteral("max"));
    const std::uint8_t mode = composeModeByte(rangeIndex, fast, cWeighting, max);
    MeterLease lease;
    const MeterAccess access = lease.acquire();
    if (access != MeterAccess::Ok)
        return refused(access);
    if (!lease.send(MeterCommand::SetMode, mode)) {
        cliMessage(QStringLiteral("cannot write to the meter"));
        return kExitFailure;
    }
    lease.release();
    const QString text =
        QStringLiteral("mode 0x%1 sent: range %2, %3, %4, %5\n")
            .arg(mode, 2, 16, QLatin1Char('0'))
            .arg(QString::fromLatin1(MeasureRanges[static_cast<std::size_t>(rangeIndex)].label),
                 fast ? QStringLiteral("FAST") : QStringLiteral("SLOW"),
                 cWeighting ? QStringLiteral("C") : QStringLiteral("A"),
                 max ? QStringLiteral("MAX") : QStringLiteral("no MAX"));
    return writeOutput(QString(), text.toStdString()) ? kExitOk : kExitFailure;
}

QString escapedForTerminal(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Control characters (C0, DEL, C1) would move the cursor, clear the screen or start an
        // escape sequence; a byte of a file name that was no UTF-8 (decodeCliArgument) has no
        // character to show.
        const bool control = u < 0x20 || (u >= 0x7F && u <= 0x9F);
        if (control || (u >= 0xDC80 && u <= 0xDCFF))
            shown += QStringLiteral("\\x%1").arg(unsigned(control ? u : u - 0xDC00), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

int cliMessage(const QString &message, int code)
{
    std::fprintf(stderr, "kelvara-cli: %s\n", escapedForTerminal(message).toUtf8().constData());
    std::fflush(stderr);
    return code;
}

int checkMeter(THidDeviceAccess *)
{
    // What a lease would say now; the lock is tried when the command takes the meter.
    MeterLease lease;
    const MeterAccess access = lease.check();
    return access == MeterAccess::Ok ? CliExitOk : refused(access);
}

int runParse(const CliArgs &args, THidDeviceAccess *)
{
    // A saved download is never larger than a meter log can be (core/InputLimits.h); a larger
    // file, or a pipe or device that goes on past that, is refused before anything is written.
    const QString streamFile = args.positional(0);
    std::string bytes;
    const Outcome<InputReadStatus> read =
        readInput(cliFileName(streamFile), InputKind::MeterStream, InputSource::AnyReadable, bytes);
    if (!read) {
        cliMessage(QStringLiteral("cannot read %1: %2").arg(streamFile, QString::fromStdString(read.reason)));
        return kExitFailure;
    }
    LineSink sink(args.text(QStringLiteral("output")));
    if (!sink.open())
        return kExitFailure;
    return emitStream(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size(), sink);
}
