// Soak of live measurement: a week of one-a-second readings (604,800) fed at full speed
// through the real live window, polling the simulated meter with a shortened interval.
// Prints the process's peak memory and the mean time per reading for the first and the
// last 10,000 readings, next to a baseline measured in the same run: the bare decode and
// record-store append of as many readings, without any window.
//
// Usage: bench_live_soak [readings [--shown]]   (default 604800, window hidden; runs offscreen
// without a display)
#include "core/MeterProtocol.h"
#include "core/RecordStore.h"
#include "dataview/ufrmDataView.h"
#include "meter/AlarmSound.h"
#include "meter/link/SimulatedMeter.h"
#include "meter/link/uHidDeviceAccess.h"
#include "meter/ufrmRealTimeMeasure.h"
#include "settings/uOption.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

namespace {

// Counts alarm requests without keeping them (a week of requests would itself be a leak).
class CountingAlarmPlayer : public AlarmSoundPlayer
{
public:
    bool play(const QString &) override
    {
        ++count;
        return true;
    }
    long count = 0;
};

double residentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double peakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB on Linux
}

// The baseline: decode each reply and append it to a bare record store.
void baseline(long readings, double *firstUs, double *lastUs, double *storeMiB)
{
    const double before = residentMiB();
    RecordStore store;
    QElapsedTimer timer;
    timer.start();
    qint64 firstNs = 0, lastStart = 0;
    for (long i = 0; i < readings; ++i) {
        const unsigned level = 600 + unsigned(i % 200);
        const std::vector<uint8_t> reply = encodeLevelReply(level, 0x40);
        const auto decoded = decodeLevelReply(reply.data(), reply.size());
        store.append({.meaValue = levelValue(decoded->level),
                      .weightA = !decoded->mode.cWeighting,
                      .date = "2026-12-14",
                      .time = "05:00:00"});
        if (i + 1 == 10000)
            firstNs = timer.nsecsElapsed();
        if (i == readings - 10000)
            lastStart = timer.nsecsElapsed();
    }
    *firstUs = double(firstNs) / 10000.0 / 1000.0;
    *lastUs = double(timer.nsecsElapsed() - lastStart) / 10000.0 / 1000.0;
    *storeMiB = residentMiB() - before;
}

} // namespace

int main(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const long readings = argc > 1 ? std::atol(argv[1]) : 604800L;
    const bool showWindow = argc > 2 && QByteArray(argv[2]) == "--shown";
    if (readings < 20000) {
        std::fprintf(stderr, "need at least 20000 readings\n");
        return 2;
    }
    QApplication app(argc, argv);
    QTemporaryDir dir;
    TOption::SetConfigFileName(dir.filePath(QStringLiteral("Config.ini")));
    // The readings' crash journal is written as in the program, into the run's own folder.
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());

    SimulatedMeter *meter = nullptr;
    SetHidBackendFactory([&meter] {
        auto m = std::make_unique<SimulatedMeter>();
        meter = m.get();
        return std::unique_ptr<HidBackend>(std::move(m));
    });
    THidDeviceAccess *link = THidDeviceAccess::Create();
    link->HidCtrl();
    meter->plugMeter();
    meter->setModeByte(0x40);

    double baseFirstUs = 0, baseLastUs = 0, baseStoreMiB = 0;
    baseline(readings, &baseFirstUs, &baseLastUs, &baseStoreMiB);

    CountingAlarmPlayer alarms;
    std::unique_ptr<TfrmRealTimeMeasure> form(TfrmBase::New<TfrmRealTimeMeasure>());
    form->SetAlarmSoundPlayer(&alarms);
    form->SetPollInterval(0);
    form->resize(1200, 700);
    // Shown, every reading would also cost one repaint of the whole window (tens of ms
    // offscreen), which at one reading a second is spare time; hidden, the figures are
    // those of the reading's own path: poll, decode, display state, gauge, record, chart data.
    if (showWindow)
        form->show();
    QCoreApplication::processEvents();
    TfrmDataView *view = form->DataView();

    const double rssStart = residentMiB();
    QElapsedTimer timer;
    timer.start();
    qint64 firstNs = -1, lastStart = -1;
    double rssAfterFirst = 0;
    if (!form->Start()) {
        std::fprintf(stderr, "live window did not start\n");
        return 1;
    }
    long count = 0;
    long nextReport = 100000;
    while (count < readings) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        count = view->RecordCount();
        if (firstNs < 0 && count >= 10000) {
            firstNs = timer.nsecsElapsed();
            rssAfterFirst = residentMiB();
            std::printf("  %ld readings after %.1f s\n", count, double(firstNs) / 1e9);
            std::fflush(stdout);
        }
        if (lastStart < 0 && count >= readings - 10000)
            lastStart = timer.nsecsElapsed();
        if (count >= nextReport) {
            nextReport += 100000;
            std::printf("  %ld readings after %.1f s, %.1f MiB resident\n", count,
                        double(timer.nsecsElapsed()) / 1e9, residentMiB());
            std::fflush(stdout);
        }
    }
    const qint64 endNs = timer.nsecsElapsed();
    form->Stop();
    const double rssEnd = residentMiB();
    const long lastCount = count - (readings - 10000);

    std::printf("live soak: %ld readings through the live window (poll interval 0 ms)\n", count);
    std::printf("  mean time per reading, first 10,000: %8.1f us   (baseline decode+store: %.3f us)\n",
                double(firstNs) / 10000.0 / 1000.0, baseFirstUs);
    std::printf("  mean time per reading, last 10,000:  %8.1f us   (baseline decode+store: %.3f us)\n",
                double(endNs - lastStart) / double(lastCount) / 1000.0, baseLastUs);
    std::printf("  total %.1f s, %.1f us per reading overall\n", double(endNs) / 1e9,
                double(endNs) / double(count) / 1000.0);
    std::printf("  resident memory: %.1f MiB at start, %.1f after 10,000, %.1f at the end; peak %.1f MiB\n",
                rssStart, rssAfterFirst, rssEnd, peakMiB());
    std::printf("  growth per reading: %.0f bytes (bare record store in the baseline: %.0f bytes)\n",
                (rssEnd - rssStart) * 1024.0 * 1024.0 / double(count),
                baseStoreMiB * 1024.0 * 1024.0 / double(readings));
    std::printf("  alarm requests: %ld\n", alarms.count);

    form.reset();
    link->Free();
    return 0;
}
