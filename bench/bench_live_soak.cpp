// Soak of live measurement: a week of one-a-second readings (604,800) fed at full speed
// through the real live window, polling the simulated meter with a shortened interval.
// Prints the process's peak memory, the memory each reading costs, and the mean wall and CPU
// time per reading for the first and the last 10,000 readings, next to a baseline measured in
// the same run: the bare decode and record-store append of as many readings, without any window.
// The simulated meter's log of the reports written to it is emptied as the soak goes, so the
// memory per reading is the program's own (the log is the simulator's, for tests).
//
// Memory is read in fresh processes: the window's soak in this one, the baseline in a process of
// its own.
//
// Usage: bench_live_soak [readings [--shown]]   (default 604800, window hidden; runs offscreen
// without a display)
#include "BenchCommon.h"
#include "core/MeterProtocol.h"
#include "core/RecordStore.h"
#include "dataview/ufrmDataView.h"
#include "link/SimulatedMeter.h"
#include "link/uHidDeviceAccess.h"
#include "meter/AlarmSound.h"
#include "meter/ufrmRealTimeMeasure.h"
#include "settings/Configuration.h"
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
#include <string>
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
void baseline(long readings, Timing *first, Timing *last, double *storeMiB)
{
    const double before = residentMiB();
    RecordStore store;
    Stopwatch timer;
    Timing lastStart;
    for (long i = 0; i < readings; ++i) {
        const unsigned level = 600 + unsigned(i % 200);
        const std::vector<uint8_t> reply = encodeLevelReply(level, 0x40);
        const auto decoded = decodeLevelReply(reply.data(), reply.size());
        store.append({.meaValue = levelValue(decoded->level),
                      .weightA = !decoded->mode.cWeighting,
                      .date = "2026-12-14",
                      .time = "05:00:00"});
        if (i + 1 == 10000)
            *first = Timing::of(timer);
        if (i == readings - 10000)
            lastStart = Timing::of(timer);
    }
    const Timing end = Timing::of(timer);
    *last = {end.wallMs - lastStart.wallMs, end.cpuMs - lastStart.cpuMs};
    *storeMiB = residentMiB() - before;
}

// The baseline in a process of its own (this program with "--baseline N"), so that neither
// measurement's memory is read in a process that held the other's.
bool baselineInFreshProcess(const char *argv0, long readings, Timing *first, Timing *last, double *storeMiB)
{
    const std::string command = std::string("'") + argv0 + "' --baseline " + std::to_string(readings);
    std::fflush(stdout);
    FILE *child = popen(command.c_str(), "r");
    if (!child)
        return false;
    const int fields = std::fscanf(child, "%lf %lf %lf %lf %lf", &first->wallMs, &first->cpuMs, &last->wallMs,
                                   &last->cpuMs, storeMiB);
    return pclose(child) == 0 && fields == 5;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 2 && QByteArray(argv[1]) == "--baseline") {
        Timing first, last;
        double storeMiB = 0;
        baseline(std::atol(argv[2]), &first, &last, &storeMiB);
        std::printf("%f %f %f %f %f\n", first.wallMs, first.cpuMs, last.wallMs, last.cpuMs, storeMiB);
        return 0;
    }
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
    TConfiguration::SetFileOverride(dir.filePath(QStringLiteral("Config.ini")));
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

    Timing baseFirst, baseLast;
    double baseStoreMiB = 0;
    if (!baselineInFreshProcess(argv[0], readings, &baseFirst, &baseLast, &baseStoreMiB)) {
        std::fprintf(stderr, "the baseline's process failed\n");
        return 1;
    }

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

    meter->clearWrittenReports();
    const double rssStart = residentMiB();
    Stopwatch timer;
    Timing first{-1, -1}, lastStart{-1, -1};
    double rssAfterFirst = 0;
    if (!form->Start()) {
        std::fprintf(stderr, "live window did not start\n");
        return 1;
    }
    long count = 0;
    long nextReport = 100000;
    while (count < readings) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        meter->clearWrittenReports(); // one poll report per turn, which a test would read
        count = view->RecordCount();
        if (first.wallMs < 0 && count >= 10000) {
            first = Timing::of(timer);
            rssAfterFirst = residentMiB();
            std::printf("  %ld readings after %.1f s\n", count, first.wallMs / 1e3);
            std::fflush(stdout);
        }
        if (lastStart.wallMs < 0 && count >= readings - 10000)
            lastStart = Timing::of(timer);
        if (count >= nextReport) {
            nextReport += 100000;
            std::printf("  %ld readings after %.1f s, %.1f MiB resident\n", count, timer.wallMs() / 1e3,
                        residentMiB());
            std::fflush(stdout);
        }
    }
    const Timing end = Timing::of(timer);
    form->Stop();
    const double rssEnd = residentMiB();
    const long lastCount = count - (readings - 10000);

    // Per reading, in microseconds (the Timing fields hold milliseconds of n readings).
    auto perReading = [](Timing t, double n) { return Timing{t.wallMs * 1e3 / n, t.cpuMs * 1e3 / n}; };
    // The baseline is the bare decode of each reply and the record store's append.
    const Timing windowFirst = perReading(first, 10000);
    const Timing windowLast =
        perReading({end.wallMs - lastStart.wallMs, end.cpuMs - lastStart.cpuMs}, double(lastCount));
    const Timing bareFirst = perReading(baseFirst, 10000);
    const Timing bareLast = perReading(baseLast, 10000);
    std::printf("live soak: %ld readings through the live window (poll interval 0 ms)\n", count);
    printTimingRatio("first 10,000, live window", windowFirst, "first 10,000, decode+store", bareFirst,
                     "the window's cost per reading", "us");
    printTimingRatio("last 10,000, live window", windowLast, "last 10,000, decode+store", bareLast,
                     "the window's cost per reading", "us");
    printTimingRatio("live window, last 10,000", windowLast, "live window, first 10,000", windowFirst,
                     "flat: aim at most 1.2", "us");
    std::printf("  total %.1f s (cpu %.1f s), %.1f us per reading overall\n", end.wallMs / 1e3,
                end.cpuMs / 1e3, end.wallMs * 1e3 / double(count));
    std::printf("  resident memory: %.1f MiB at start, %.1f after 10,000, %.1f at the end; peak %.1f MiB\n",
                rssStart, rssAfterFirst, rssEnd, peakMiB());
    const double bytesPerReading = (rssEnd - rssStart) * 1024.0 * 1024.0 / double(count);
    const double bareBytesPerReading = baseStoreMiB * 1024.0 * 1024.0 / double(readings);
    std::printf("memory per reading: %.0f bytes | baseline bare record store %.0f bytes | ratio %.2f  "
                "(aim: at most 100 bytes per reading)\n",
                bytesPerReading, bareBytesPerReading,
                bareBytesPerReading > 0 ? bytesPerReading / bareBytesPerReading : 0.0);
    std::printf("  alarm requests: %ld\n", alarms.count);

    form.reset();
    link->Free();
    return 0;
}
