#include "cli/CliCommands.h"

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

bool parseInt(const char *text, int minimum, int &out)
{
    bool ok = false;
    const int value = QString::fromLocal8Bit(text).toInt(&ok, 10);
    if (!ok || value < minimum)
        return false;
    out = value;
    return true;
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

bool send(THidDeviceAccess *link, MeterCommand command, std::uint8_t parameter = 0)
{
    const CommandReport report = buildCommand(command, parameter);
    return link->WriteDevice(std::span<const std::uint8_t>(report.data(), report.size()));
}

int runDevices(THidDeviceAccess *link)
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

QString rangeText(const MeterMode &mode)
{
    if (const MeasureRange *range = measureRange(mode.rangeIndex))
        return QString::fromLatin1(range->label);
    return QStringLiteral("range%1").arg(mode.rangeIndex);
}

int runLevel(THidDeviceAccess *link, const CliOptions &options)
{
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
        if (options.count > 0 && printed >= options.count)
            loop.exit(kExitOk);
    });

    QTimer poll;
    poll.setInterval(options.intervalMs);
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

int runDownload(THidDeviceAccess *link, const CliOptions &options)
{
    QEventLoop loop;
    enum class Stage { WaitingReady, Fetching } stage = Stage::WaitingReady;
    std::vector<std::uint8_t> stream;

    QTimer handshake;
    handshake.setSingleShot(true);
    handshake.setInterval(options.waitMs);
    QObject::connect(&handshake, &QTimer::timeout, &loop, [&]() {
        fail(QStringLiteral("the meter does not answer the download request"));
        loop.exit(kExitFailure);
    });

    // Restarted by every reply: silence for idleMs ends the download.
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(options.idleMs);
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
    return emitStream(stream, options.outputFile);
}

int runSetMode(THidDeviceAccess *link, const CliOptions &options)
{
    const std::uint8_t mode =
        composeModeByte(options.rangeIndex, options.fast, options.cWeighting, options.max);
    if (!send(link, MeterCommand::SetMode, mode)) {
        fail(QStringLiteral("cannot write to the meter"));
        return kExitFailure;
    }
    const QString text =
        QStringLiteral("mode 0x%1 sent: range %2, %3, %4, %5\n")
            .arg(mode, 2, 16, QLatin1Char('0'))
            .arg(QString::fromLatin1(MeasureRanges[static_cast<std::size_t>(options.rangeIndex)].label),
                 options.fast ? QStringLiteral("FAST") : QStringLiteral("SLOW"),
                 options.cWeighting ? QStringLiteral("C") : QStringLiteral("A"),
                 options.max ? QStringLiteral("MAX") : QStringLiteral("no MAX"));
    return writeOutput(QString(), text.toStdString()) ? kExitOk : kExitFailure;
}

} // namespace

const char *cliUsage()
{
    return "usage: kelvara-cli [--simulate] COMMAND [OPTIONS]\n"
           "\n"
           "commands:\n"
           "  devices                        list the HID devices, the meter marked\n"
           "  level [--count N] [--interval MS]\n"
           "                                 poll the level (default: every 1000 ms, until stopped);\n"
           "                                 one line per reading: date,time,dB,weighting,range,speed,MAX\n"
           "  download [-o FILE] [--idle-ms MS] [--wait-ms MS]\n"
           "                                 download the meter's stored readings; the download ends\n"
           "                                 after MS of silence (default 4000)\n"
           "  parse STREAM.bin [-o FILE]     decode a saved download stream\n"
           "  stats [--json] FILE.kvd...     acoustic figures of measurement files (each file one\n"
           "                                 group, all together): Leq, Lmin, Lmax, L10/L50/L90, SEL,\n"
           "                                 NIOSH and OSHA dose and TWA of the A-weighted readings\n"
           "  set-mode --range 30-130|30-80|50-100|60-110|80-130 [--fast] [--weight A|C] [--max]\n"
           "                                 set the meter's range, speed, weighting and MAX mode\n"
           "\n"
           "options:\n"
           "  --simulate                     use a simulated meter instead of the USB device\n"
           "  -h, --help                     show this help\n"
           "\n"
           "Readings are written as measurement-file lines (date,time,value,weight, CR LF).\n"
           "Exit codes: 0 done, 1 failure, 2 usage error.\n";
}

bool parseCliArguments(int argc, char **argv, CliOptions &options, QString &error)
{
    options = CliOptions();
    bool rangeGiven = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        auto value = [&](const char *&out) {
            if (i + 1 >= argc) {
                error = QStringLiteral("option %1 needs a value").arg(QString::fromLocal8Bit(arg));
                return false;
            }
            out = argv[++i];
            return true;
        };
        auto number = [&](int minimum, int &out) {
            const char *text = nullptr;
            if (!value(text))
                return false;
            if (!parseInt(text, minimum, out)) {
                error = QStringLiteral("option %1 needs a whole number of at least %2, not \"%3\"")
                            .arg(QString::fromLocal8Bit(arg))
                            .arg(minimum)
                            .arg(QString::fromLocal8Bit(text));
                return false;
            }
            return true;
        };
        const bool isOption = arg[0] == '-' && arg[1] != '\0';
        const CliCommand c = options.command;

        if (!std::strcmp(arg, "-h") || !std::strcmp(arg, "--help")) {
            options.help = true;
        } else if (!std::strcmp(arg, "--simulate")) {
            options.simulate = true;
        } else if (c == CliCommand::None && !isOption) {
            if (!std::strcmp(arg, "devices"))
                options.command = CliCommand::Devices;
            else if (!std::strcmp(arg, "level"))
                options.command = CliCommand::Level;
            else if (!std::strcmp(arg, "download"))
                options.command = CliCommand::Download;
            else if (!std::strcmp(arg, "parse"))
                options.command = CliCommand::Parse;
            else if (!std::strcmp(arg, "set-mode"))
                options.command = CliCommand::SetMode;
            else {
                error = QStringLiteral("unknown command \"%1\"").arg(QString::fromLocal8Bit(arg));
                return false;
            }
        } else if (c == CliCommand::Level && !std::strcmp(arg, "--count")) {
            if (!number(1, options.count))
                return false;
        } else if (c == CliCommand::Level && !std::strcmp(arg, "--interval")) {
            if (!number(1, options.intervalMs))
                return false;
        } else if (c == CliCommand::Download && !std::strcmp(arg, "--idle-ms")) {
            if (!number(1, options.idleMs))
                return false;
        } else if (c == CliCommand::Download && !std::strcmp(arg, "--wait-ms")) {
            if (!number(1, options.waitMs))
                return false;
        } else if ((c == CliCommand::Download || c == CliCommand::Parse) &&
                   (!std::strcmp(arg, "-o") || !std::strcmp(arg, "--output"))) {
            const char *text = nullptr;
            if (!value(text))
                return false;
            options.outputFile = QString::fromLocal8Bit(text);
        } else if (c == CliCommand::Parse && !isOption && options.streamFile.isEmpty()) {
            options.streamFile = QString::fromLocal8Bit(arg);
        } else if (c == CliCommand::SetMode && !std::strcmp(arg, "--range")) {
            const char *text = nullptr;
            if (!value(text))
                return false;
            options.rangeIndex = rangeIndexOfLabel(text);
            if (options.rangeIndex < 0) {
                error = QStringLiteral("unknown range \"%1\" (30-130, 30-80, 50-100, 60-110 or 80-130)")
                            .arg(QString::fromLocal8Bit(text));
                return false;
            }
            rangeGiven = true;
        } else if (c == CliCommand::SetMode && !std::strcmp(arg, "--fast")) {
            options.fast = true;
        } else if (c == CliCommand::SetMode && !std::strcmp(arg, "--max")) {
            options.max = true;
        } else if (c == CliCommand::SetMode && !std::strcmp(arg, "--weight")) {
            const char *text = nullptr;
            if (!value(text))
                return false;
            if (!std::strcmp(text, "A") || !std::strcmp(text, "a"))
                options.cWeighting = false;
            else if (!std::strcmp(text, "C") || !std::strcmp(text, "c"))
                options.cWeighting = true;
            else {
                error = QStringLiteral("--weight is A or C, not \"%1\"").arg(QString::fromLocal8Bit(text));
                return false;
            }
        } else {
            error = isOption ? QStringLiteral("unknown option \"%1\"").arg(QString::fromLocal8Bit(arg))
                             : QStringLiteral("unexpected argument \"%1\"").arg(QString::fromLocal8Bit(arg));
            return false;
        }
    }
    if (options.help)
        return true;
    if (options.command == CliCommand::None) {
        error = QStringLiteral("no command given");
        return false;
    }
    if (options.command == CliCommand::Parse && options.streamFile.isEmpty()) {
        error = QStringLiteral("parse needs the file of a saved stream");
        return false;
    }
    if (options.command == CliCommand::SetMode && !rangeGiven) {
        error = QStringLiteral("set-mode needs --range");
        return false;
    }
    return true;
}

int runParse(const CliOptions &options)
{
    QFile file(options.streamFile);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("cannot read %1: %2").arg(options.streamFile, file.errorString()));
        return kExitFailure;
    }
    const QByteArray bytes = file.readAll();
    const std::vector<std::uint8_t> stream(bytes.begin(), bytes.end());
    return emitStream(stream, options.outputFile);
}

int runMeterCommand(const CliOptions &options)
{
    THidDeviceAccess *link = THidDeviceAccess::Create();
    int code = kExitFailure;
    if (options.command == CliCommand::Devices) {
        code = runDevices(link);
    } else if (meterReady(link)) {
        switch (options.command) {
        case CliCommand::Level:
            code = runLevel(link, options);
            break;
        case CliCommand::Download:
            code = runDownload(link, options);
            break;
        case CliCommand::SetMode:
            code = runSetMode(link, options);
            break;
        default:
            break;
        }
    }
    link->Free();
    return code;
}
