#include "cli/CliRecord.h"

#include "cli/CliArguments.h"
#include "cli/CliCommands.h"
#include "cli/CliMonitor.h"
#include "cli/CliSignals.h"

#include "core/DayRecorder.h"
#include "link/uHidDeviceAccess.h"
#include "remote/MqttPublisher.h"
#include "sources/MeterLevelPoller.h"
#include "sources/MqttMonitor.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <memory>

namespace {

// How often the recorder's clock turns (flushes, day ends) and a missing meter is looked for.
constexpr int kTickMs = 1000;

// The name in the file names: --site and --id, else the --device given, else the meter's
// serial number, else its device node ("hidraw3"); empty while nothing tells it (no meter yet).
QString meterFileName(const CliArgs &args, THidDeviceAccess *link)
{
    QString name = args.text(QStringLiteral("id"));
    if (name.isEmpty()) {
        const QString device = args.text(QStringLiteral("device"));
        if (!device.isEmpty()) {
            name = device.contains(QLatin1Char('/')) ? QFileInfo(device).fileName() : device;
        } else if (HidBackendDevice *meter = link ? link->HidDevice() : nullptr) {
            name = !meter->info().serial.isEmpty() ? meter->info().serial
                                                   : QFileInfo(meter->info().path).fileName();
        }
    }
    if (name.isEmpty())
        return {};
    const QString site = args.text(QStringLiteral("site"));
    return site.isEmpty() ? name : site + QLatin1Char('-') + name;
}

RecorderMeterState stateOf(MeterAccess access)
{
    switch (access) {
    case MeterAccess::Ok:
        return RecorderMeterState::Present;
    case MeterAccess::NoAccess:
    case MeterAccess::InUseElsewhere:
    case MeterAccess::BusyHere:
        return RecorderMeterState::NoAccess;
    case MeterAccess::Absent:
        break;
    }
    return RecorderMeterState::Unplugged;
}

} // namespace

QString checkRecordDevice(const QString &value)
{
    if (value.trimmed().isEmpty())
        return QStringLiteral("--device needs a device path (/dev/hidraw3) or a serial number, as "
                              "`kelvara-cli devices` lists them");
    return {};
}

int runRecord(const CliArgs &args, THidDeviceAccess *link)
{
    const QString folder = args.text(QStringLiteral("out"));
    const std::string folderName = QFile::encodeName(folder).toStdString();
    if (const auto usable = checkRecorderFolder(folderName); !usable)
        return cliMessage(
            QStringLiteral("cannot record into %1: %2").arg(folder, QString::fromStdString(usable.reason)));

    // A device given that is plugged in but is no meter is a mistake, not a meter to wait for.
    const QString device = args.text(QStringLiteral("device"));
    if (!device.isEmpty()) {
        for (const HidDeviceInfo &info : link->HidCtrl()->enumerate()) {
            if ((info.path == device || (!info.serial.isEmpty() && info.serial == device)) &&
                !isMeterDevice(info) && !isFallbackDevice(info))
                return cliMessage(
                    QStringLiteral("--device %1 is not the meter (vendor 64bd, product 74e3): it "
                                   "is %2:%3 %4; `kelvara-cli devices` lists what is plugged in")
                        .arg(device)
                        .arg(info.vendorId, 4, 16, QLatin1Char('0'))
                        .arg(info.productId, 4, 16, QLatin1Char('0'))
                        .arg(info.product));
        }
    }

    QElapsedTimer monotonic;
    monotonic.start();
    const qint64 startedUtc = QDateTime::currentMSecsSinceEpoch();
    const qint64 startedMono = monotonic.elapsed();

    MeterLevelPoller poller;
    poller.setInterval(args.number(QStringLiteral("interval")));
    const MeterAccess access = poller.startMeter();
    if (access == MeterAccess::InUseElsewhere || access == MeterAccess::BusyHere)
        return cliMessage(QString::fromUtf8(meterAccessText(access)), CliExitInUse);
    RecorderMeterState state = stateOf(access);
    const QString wanted = device.isEmpty() ? QString() : QStringLiteral(" (--device %1)").arg(device);
    if (access == MeterAccess::Absent)
        cliMessage(
            QStringLiteral("no meter found (vendor 64bd, product 74e3)%1; waiting for it").arg(wanted));
    else if (access == MeterAccess::NoAccess)
        cliMessage(QString::fromUtf8(meterAccessText(access)) + QStringLiteral(" Waiting for access."));

    DayRecorderOptions options;
    options.intervalMs = std::max(1, args.number(QStringLiteral("interval")));
    if (args.flag(QStringLiteral("reserve")))
        options.reserveBytes = uint64_t(args.number(QStringLiteral("reserve"))) << 20;

    QEventLoop loop;
    // Publishing as monitor does, over the same poller (the one lease on the meter).
    std::unique_ptr<CliMqtt> mqtt;
    std::unique_ptr<MqttMonitor> monitor;
    if (args.flag(QStringLiteral("mqtt"))) {
        mqtt = std::make_unique<CliMqtt>();
        const QString name = meterFileName(args, link);
        if (const int code = mqtt->setUp(args, link, name.isEmpty() ? MqttMonitor::defaultName(link) : name))
            return code;
        if (const int code = mqtt->start(loop))
            return code;
        monitor = std::make_unique<MqttMonitor>(&poller, &mqtt->publisher(), 0);
        monitor->setAggregatePeriod(mqtt->aggregateSeconds());
        mqtt->publisher().setMeterPresent(access == MeterAccess::Ok);
    }
    std::unique_ptr<FolderRecorderStorage> storage;
    std::unique_ptr<DayRecorder> recorder;
    bool failed = false;

    // The meter that was taken first is the one waited for after an unplug (by its serial
    // number where it reports one).
    auto pinMeter = [&] {
        HidBackendDevice *meter = link->HidDevice();
        if (MeterDeviceChoice().isEmpty() && meter && !meter->info().serial.isEmpty())
            SetMeterDeviceChoice(meter->info().serial);
    };
    // The day files are opened once their name is known: at once with --id, --device or a meter
    // plugged in; otherwise when the first meter arrives (the wait counts as unplugged).
    auto openRecorder = [&] {
        if (recorder)
            return;
        const QString name = meterFileName(args, link);
        if (name.isEmpty())
            return;
        options.meterName = QFile::encodeName(name).toStdString();
        storage = std::make_unique<FolderRecorderStorage>(folderName, options.meterName);
        recorder = std::make_unique<DayRecorder>(*storage, options);
        recorder->onNotice = [](const std::string &text) { cliMessage(QString::fromStdString(text)); };
        const auto started = recorder->start(startedUtc, startedMono);
        if (!started) {
            cliMessage(QStringLiteral("cannot record into %1: %2")
                           .arg(folder, QString::fromStdString(started.reason)));
            failed = true;
            loop.exit(CliExitFailure);
            return;
        }
        if (state != RecorderMeterState::Present)
            recorder->meterState(state, startedUtc, startedMono);
        const std::string today =
            recorder->dayFileName(recorder->days().dayOf(QDateTime::currentMSecsSinceEpoch()));
        cliMessage(
            QStringLiteral("recording into %1: a file a day (%2) with its summary (.json); readings reach "
                           "the disk within 10 s")
                .arg(folder, QString::fromStdString(today)));
    };
    auto setState = [&](RecorderMeterState next) {
        state = next;
        if (recorder)
            recorder->meterState(state, QDateTime::currentMSecsSinceEpoch(), monotonic.elapsed());
    };

    QObject::connect(&poller, &LevelSource::reading, &loop,
                     [&](const LevelReply &reply, const QDateTime &taken) {
                         if (!recorder)
                             return;
                         recorder->reading({taken.toMSecsSinceEpoch(), int32_t(reply.level),
                                            reply.mode.cWeighting ? 'C' : 'A'},
                                           monotonic.elapsed());
                     });
    QObject::connect(&poller, &LevelSource::presenceChanged, &loop, [&](bool present) {
        cliMessage(present ? QStringLiteral("the meter is back")
                           : QStringLiteral("the meter was unplugged; waiting for it"));
        setState(present ? RecorderMeterState::Present : RecorderMeterState::Unplugged);
    });
    QObject::connect(&poller, &LevelSource::errorOccurred, &loop, [&](MeterAccess reason) {
        cliMessage(QString::fromUtf8(meterAccessText(reason)) + QStringLiteral(" Waiting for it."));
        setState(stateOf(reason));
    });

    QTimer ticks;
    ticks.setInterval(kTickMs);
    QObject::connect(&ticks, &QTimer::timeout, &loop, [&] {
        if (!poller.isRunning()) {
            // Not taken yet: plugged in meanwhile?
            const MeterAccess now = poller.startMeter();
            if (now == MeterAccess::Ok) {
                if (mqtt)
                    mqtt->publisher().setMeterPresent(true);
                pinMeter();
                openRecorder();
                cliMessage(QStringLiteral("the meter is there; recording"));
            }
            if (stateOf(now) != state)
                setState(stateOf(now));
        }
        if (recorder)
            recorder->tick(QDateTime::currentMSecsSinceEpoch(), monotonic.elapsed());
    });
    if (access == MeterAccess::Ok)
        pinMeter();
    openRecorder();
    if (failed)
        return CliExitFailure;
    ticks.start();

    CliStopSignals stopSignals([&] { loop.exit(CliExitOk); });
    int code = loop.exec();
    ticks.stop();
    poller.stop();
    int published = CliExitOk;
    if (monitor) {
        monitor->flushAggregates();
        published = code == CliExitOk ? mqtt->finish(monitor->readingCount()) : CliExitOk;
    }
    if (recorder) {
        const auto stopped = recorder->stop(QDateTime::currentMSecsSinceEpoch(), monotonic.elapsed());
        if (!stopped) {
            cliMessage(QStringLiteral("stopped, but not everything could be written: %1")
                           .arg(QString::fromStdString(stopped.reason)));
            return CliExitFailure;
        }
        cliMessage(QStringLiteral("stopped: %1 readings written to %2")
                       .arg(recorder->readingsWritten())
                       .arg(folder));
    }
    return code != CliExitOk ? code : published;
}
