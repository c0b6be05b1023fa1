// Data view chart repaint at 1,000,000 points, 1600x900, on two sets of readings opened into a
// visible view:
//   - "tidy": two files of 500,000 one-second readings in recordings of 50,000 with an hour's
//     pause between them (the second file a day later);
//   - "worst case": one file of 1,000,000 readings in 1,000 recordings (pauses of 10 s and of two
//     hours in turn, so the time axis has 500 breaks), the weighting alternating A/C from reading
//     to reading, and a loud reading every 100 (10,000 events, each shaded).
// For each: the time axis with its legend against the record-index axis without legend (same
// view, same run, same shading), best of 7 repaints each, wall and CPU time; what switching the
// axis costs (every line placed again); and, on the worst case, the repaint with its 10,000
// shaded events against the same without shading. The process's whole CPU time is printed at the
// end beside the sum of the parts. Run with QT_QPA_PLATFORM=offscreen. Not a test: it prints
// figures and always succeeds.
#include "BenchCommon.h"
#include "GuiBench.h"
#include "core/NumberText.h"
#include "dataview/DataViewProbe.h"
#include "dataview/ufrmDataView.h"
#include "settings/Configuration.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

namespace {

struct Reading
{
    long long t; // seconds since 1970
    double level;
    bool weightA;
};

// Writes n readings made by next(i) as a measurement file.
bool writeFile(const QString &path, int n, const std::function<Reading(int)> &next)
{
    std::string text;
    text.reserve(std::size_t(n) * 28);
    char line[96];
    for (int i = 0; i < n; ++i) {
        const Reading r = next(i);
        const long long days = r.t / 86400, s = r.t % 86400;
        const long long z = days + 719468, era = z / 146097, doe = z - era * 146097;
        const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
        const long long d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
        const long long y = yoe + era * 400 + (m <= 2);
        const std::string value = formatStandardNumber(r.level);
        const int len =
            std::snprintf(line, sizeof line, "%04lld-%02lld-%02lld,%02lld:%02lld:%02lld,%s,%c\r\n", y, m, d,
                          s / 3600, s / 60 % 60, s % 60, value.c_str(), r.weightA ? 'A' : 'C');
        text.append(line, std::size_t(len));
    }
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text.data(), qint64(text.size())) == qint64(text.size());
}

double levelOf(int i, int salt)
{
    const unsigned h = unsigned(i + salt * 7) * 2654435761u;
    return 30.0 + double(h % 701u) / 10.0;
}

// Two files of recordings of 50,000 one-second readings with an hour's pause between them; the
// second file starts a day later. Levels 30-100 dB.
std::function<Reading(int)> tidyFile(int file)
{
    return [file, t = 1'797'000'000LL + file * 86400LL](int i) mutable {
        t += i % 50'000 == 0 ? 3600 : 1;
        return Reading{t, levelOf(i, file), true};
    };
}

// 1,000 recordings of 1,000 one-second readings, pauses of 10 s and two hours in turn; the
// weighting alternates; levels 40-80 dB with a reading of 92 dB every 100 (an event each).
std::function<Reading(int)> worstFile()
{
    return [t = 1'797'000'000LL](int i) mutable {
        if (i % 1000 == 0)
            t += (i / 1000) % 2 ? 7200 : 10;
        else
            t += 1;
        const double level = i % 100 == 50 ? 92.0 : 40.0 + std::fmod(levelOf(i, 0), 40.0);
        return Reading{t, level, i % 2 == 0};
    };
}

struct Figures
{
    Timing index, time, timeUnshaded, switching;
    std::size_t shaded = 0;
    int breaks = 0;
};

Figures measure(TfrmDataView *view, QCustomPlot *chart)
{
    Figures f;
    auto timedRepaint = [&] {
        const Stopwatch watch;
        chart->replot(QCustomPlot::rpImmediateRefresh);
        return Timing::of(watch);
    };
    view->SetTimeAxis(false);
    view->SetLegendVisible(false);
    view->RefreshAfterAppends(); // the panel's events, shaded on the chart
    QCoreApplication::processEvents();
    f.shaded = view->ChartView()->ShadedSpanCount();
    timedRepaint();
    f.index = bestOf(7, timedRepaint);

    const Stopwatch switchWatch;
    view->SetTimeAxis(true);
    f.switching = Timing::of(switchWatch);
    view->SetLegendVisible(true);
    timedRepaint();
    f.time = bestOf(7, timedRepaint);
    for (int g = 0; g < view->ChartView()->LineCount(); ++g)
        f.breaks += view->ChartView()->LineBreaks(g);

    // The same without the shading.
    const Analysis analysis = view->Statistics(StatisticsScope::WholeView);
    std::vector<TDataChart::RowSpan> spans;
    for (const Event &e : analysis.events)
        spans.push_back({e.firstRow, e.lastRow, e.readings ? e.durationS / double(e.readings) : 0.0});
    view->ChartView()->SetShadedSpans({});
    timedRepaint();
    f.timeUnshaded = bestOf(7, timedRepaint);
    view->ChartView()->SetShadedSpans(std::move(spans));
    view->SetTimeAxis(false);
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    preferOffscreenPlatform();
    QApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    keepOptionsIn(dir);
    const Stopwatch whole;
    Timing preparing;

    struct Set
    {
        const char *name;
        std::vector<std::function<Reading(int)>> files;
        int perFile;
    };
    const Set sets[] = {
        {"tidy: 2 files, 20 recordings", {tidyFile(0), tidyFile(1)}, 500'000},
        {"worst case: 1,000 recordings, 10,000 events, A/C alternating", {worstFile()}, 1'000'000},
    };
    Timing measured;
    for (const Set &set : sets) {
        const Stopwatch prepare;
        TfrmDataView *view = TfrmBase::New<TfrmDataView>();
        for (std::size_t file = 0; file < set.files.size(); ++file) {
            const QString path = dir.filePath(QStringLiteral("part%1.kvd").arg(file));
            if (!writeFile(path, set.perFile, set.files[file]) || !view->OpenData(path)) {
                std::fprintf(stderr, "cannot write or open %s\n", qPrintable(path));
                return 1;
            }
        }
        view->show();
        QCustomPlot *chart = Chart(view);
        view->resize(view->width() + 1600 - chart->width(), view->height() + 900 - chart->height());
        QCoreApplication::processEvents();
        preparing += Timing::of(prepare);

        const Stopwatch watch;
        const Figures f = measure(view, chart);
        measured += Timing::of(watch);
        std::printf("\n%s: %d points in %d lines, chart %dx%d, %zu shaded events, %d line breaks\n", set.name,
                    view->RecordCount(), view->ChartView()->LineCount(), chart->width(), chart->height(),
                    f.shaded, f.breaks);
        printTimingRatio("repaint, time axis with legend", f.time, "index axis, no legend", f.index,
                         "aim <= 1.2; time axis <= 30 ms");
        printTimingRatio("repaint, time axis, events shaded", f.time, "same, no shading", f.timeUnshaded,
                         "shading costs nothing per event");
        std::printf("%-40s %9.1f ms (cpu %9.1f)\n", "switching to the time axis (all placed)",
                    f.switching.wallMs, f.switching.cpuMs);
        const Stopwatch closing;
        delete view;
        preparing += Timing::of(closing);
    }
    const Timing all = Timing::of(whole);
    std::printf(
        "\n%-40s %9.1f ms wall (cpu %9.1f): writing, opening and closing %.1f (cpu %.1f), measured parts "
        "%.1f (cpu %.1f)\n",
        "whole run", all.wallMs, all.cpuMs, preparing.wallMs, preparing.cpuMs, measured.wallMs,
        measured.cpuMs);
    TConfiguration::SetFileOverride({});
    return 0;
}
