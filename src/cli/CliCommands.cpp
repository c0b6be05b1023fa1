#include "cli/CliCommands.h"

#include "cli/CliArguments.h"

#include "core/MeasurementFile.h"
#include "core/MeterProtocol.h"
#include "core/StoredDataParser.h"
#include "meter/link/uHidDeviceAccess.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QSaveFile>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;

// A meter that answers no ReadLevel for this many polls in a row counts as not answering.
constexpr int kUnansweredPollsMax = 5;

void fail(const QString &message)
{
    std::fprintf(stderr, "kelvara-cli: %s\n", message.toLocal8Bit().constData());
}

void note(const QString &message)
{
    std::fprintf(stderr, "kelvara-cli: %s\n", message.toLocal8Bit().constData());
}

QString hex4(unsigned value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

// Writes text to FILE through a temporary file beside it (the earlier file stays intact when
// anything fails), or to stdout when FILE is empty.
bool writeOutput(const QString &fileName, const std::string &text)
{
    if (fileName.isEmpty()) {
        const bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
        return std::fflush(stdout) == 0 && ok;
    }
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        fail(QStringLiteral("cannot write %1: %2").arg(fileName, file.errorString()));
        return false;
    }
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !file.commit()) {
        fail(QStringLiteral("cannot write %1: %2").arg(fileName, file.errorString()));
        return false;
    }
    return true;
}

// Decodes a stored-data stream and writes its readings as measurement lines. Returns the
// exit code.
int emitStream(const std::vector<std::uint8_t> &stream, const QString &outputFile)
{
    StoredDataParser parser;
    std::vector<StoredReading> readings;
    parser.feed(stream.data(), stream.size(), readings);
    const StoredDataStatus status = parser.finish();

    std::string text;
    text.reserve(readings.size() * 32);
    for (const StoredReading &reading : readings) {
        appendMeasurementLine(text, reading.date(), reading.time(), reading.value(),
                              reading.aWeight ? "A" : "C");
        text += "\r\n";
    }
    if (!writeOutput(outputFile, text))
        return kExitFailure;

    note(QStringLiteral("%1 readings").arg(readings.size()));
    if (parser.undatedCount() > 0)
        note(QStringLiteral("%1 readings come before the first header and have no date and time")
                 .arg(parser.undatedCount()));
    if (status == StoredDataStatus::InvalidHeader) {
        fail(QStringLiteral("the header at byte %1 is not a calendar date; the stream is not decoded past it")
                 .arg(parser.errorOffset()));
        return kExitFailure;
    }
    return kExitOk;
}

bool send(THidDeviceAccess *link, MeterCommand command, std::uint8_t parameter = 0)
{
    const CommandReport report = buildCommand(command, parameter);
    return link->WriteDevice(std::span<const std::uint8_t>(report.data(), report.size()));
}

} // namespace

int runDevices(const CliArgs &, THidDeviceAccess *link)
{
    const QList<HidDeviceInfo> devices = link->HidCtrl()->enumerate();
    HidBackendDevice *current = link->HidDevice();
    const auto untaken = link->UntakenDevices();
    if (devices.isEmpty()) {
        note(QStringLiteral("no HID devices found"));
        return kExitOk;
    }
    std::string text;
    for (const HidDeviceInfo &info : devices) {
        QString line = QStringLiteral("%1:%2  %3").arg(hex4(info.vendorId), hex4(info.productId), info.path);
        const QString name = QStringList{info.manufacturer, info.product}.join(QLatin1Char(' ')).trimmed();
        if (!name.isEmpty())
            line += QStringLiteral("  ") + name;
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

int runLevel(const CliArgs &args, THidDeviceAccess *link)
{
    const int count = args.number(QStringLiteral("count"));
    QEventLoop loop;
    int printed = 0;
    int unanswered = 0;
    int code = kExitOk;

    link->SetOnReadData([&](THidDeviceAccess *sender) {
        const QList<int> &data = sender->Receive();
        const auto reply = decodeLevelReply(data.constData(), static_cast<std::size_t>(data.size()));
        if (!reply)
            return; // fewer than 8 data bytes: not a reply
        unanswered = 0;
        const QDateTime now = QDateTime::currentDateTime();
        const std::string date = now.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
        const std::string time = now.toString(QStringLiteral("HH:mm:ss")).toStdString();
        std::string line =
            formatMeasurementLine(date, time, levelValue(reply->level), reply->mode.cWeighting ? "C" : "A");
        line += ',';
        line += rangeText(reply->mode).toStdString();
        line += reply->mode.fast ? ",FAST" : ",SLOW";
        line += reply->mode.max ? ",MAX" : ",-";
        line += "\r\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        ++printed;
        if (count > 0 && printed >= count)
            loop.exit(kExitOk);
    });

    QTimer poll;
    poll.setInterval(args.number(QStringLiteral("interval")));
    auto tick = [&]() {
        if (unanswered >= kUnansweredPollsMax) {
            fail(link->HidDevice() ? QStringLiteral("the meter does not answer")
                                   : QStringLiteral("the meter was unplugged"));
            loop.exit(kExitFailure);
            return;
        }
        ++unanswered;
        // A failed write is not retried: the meter may come back, and the next tick asks again.
        send(link, MeterCommand::ReadLevel);
    };
    QObject::connect(&poll, &QTimer::timeout, &loop, tick);
    poll.start();
    tick();
    code = loop.exec();
    link->SetOnReadData(nullptr);
    return code;
}

int runDownload(const CliArgs &args, THidDeviceAccess *link)
{
    QEventLoop loop;
    enum class Stage { WaitingReady, Fetching } stage = Stage::WaitingReady;
    std::vector<std::uint8_t> stream;

    QTimer handshake;
    handshake.setSingleShot(true);
    handshake.setInterval(args.number(QStringLiteral("wait-ms")));
    QObject::connect(&handshake, &QTimer::timeout, &loop, [&]() {
        fail(QStringLiteral("the meter does not answer the download request"));
        loop.exit(kExitFailure);
    });

    // Restarted by every reply: silence for idleMs ends the download.
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(args.number(QStringLiteral("idle-ms")));
    QObject::connect(&idle, &QTimer::timeout, &loop, [&]() { loop.exit(kExitOk); });

    link->SetOnReadData([&](THidDeviceAccess *sender) {
        const QList<int> &data = sender->Receive();
        if (stage == Stage::WaitingReady) {
            if (!isMeterReply(static_cast<std::size_t>(data.size())))
                return; // passed over while waiting for the meter's answer
            handshake.stop();
            if (!isImportReady(data.constData(), static_cast<std::size_t>(data.size()))) {
                fail(QStringLiteral("the meter refused the download"));
                loop.exit(kExitFailure);
                return;
            }
            stage = Stage::Fetching;
            stream.clear();
            idle.start();
            send(link, MeterCommand::ReadBlock);
            return;
        }
        idle.start();
        if (!isMeterReply(static_cast<std::size_t>(data.size())))
            return;
        for (std::size_t i = 0; i < MeterProtocol::DataBlockSize; ++i)
            stream.push_back(static_cast<std::uint8_t>(data[static_cast<qsizetype>(i)]));
        send(link, MeterCommand::ReadBlock);
    });

    if (!send(link, MeterCommand::ImportRequest)) {
        link->SetOnReadData(nullptr);
        fail(QStringLiteral("cannot write to the meter"));
        return kExitFailure;
    }
    handshake.start();
    const int code = loop.exec();
    link->SetOnReadData(nullptr);
    if (code != kExitOk)
        return code;
    note(QStringLiteral("%1 blocks, %2 bytes")
             .arg(stream.size() / MeterProtocol::DataBlockSize)
             .arg(stream.size()));
    return emitStream(stream, args.text(QStringLiteral("output")));
}

int runSetMode(const CliArgs &args, THidDeviceAccess *link)
{
    const int rangeIndex = rangeIndexOfLabel(args.text(QStringLiteral("range")).toStdString());
    const bool fast = args.flag(QStringLiteral("fast"));
    const bool cWeighting =
        args.text(QStringLiteral("weight")).compare(QLatin1String("C"), Qt::CaseInsensitive) == 0;
    const bool max = args.flag(QStringLiteral("max"));
    const std::uint8_t mode = composeModeByte(rangeIndex, fast, cWeighting, max);
    if (!send(link, MeterCommand::SetMode, mode)) {
        fail(QStringLiteral("cannot write to the meter"));
        return kExitFailure;
    }
    const QString text =
        QStringLiteral("mode 0x%1 sent: range %2, %3, %4, %5\n")
            .arg(mode, 2, 16, QLatin1Char('0'))
            .arg(QString::fromLatin1(MeasureRanges[static_cast<std::size_t>(rangeIndex)].label),
                 fast ? QStringLiteral("FAST") : QStringLiteral("SLOW"),
                 cWeighting ? QStringLiteral("C") : QStringLiteral("A"),
                 max ? QStringLiteral("MAX") : QStringLiteral("no MAX"));
    return writeOutput(QString(), text.toStdString()) ? kExitOk : kExitFailure;
}

// Checks that the link has a meter; says why not on stderr.
bool meterReady(THidDeviceAccess *link)
{
    switch (link->MeterPresence()) {
    case TMeterPresence::Connected:
        return true;
    case TMeterPresence::NoAccess:
        fail(QStringLiteral(
            "the meter is present but cannot be opened: install packaging/70-kelvara-meter.rules"));
        return false;
    case TMeterPresence::Absent:
        break;
    }
    fail(QStringLiteral("no meter found (vendor 64bd, product 74e3)"));
    return false;
}

int runParse(const CliArgs &args, THidDeviceAccess *)
{
    const QString streamFile = args.positional(0);
    QFile file(streamFile);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("cannot read %1: %2").arg(streamFile, file.errorString()));
        return kExitFailure;
    }
    const QByteArray bytes = file.readAll();
    const std::vector<std::uint8_t> stream(bytes.begin(), bytes.end());
    return emitStream(stream, args.text(QStringLiteral("output")));
}
