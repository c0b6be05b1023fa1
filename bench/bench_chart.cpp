// Data view chart repaint at 1,000,000 points, 1600x900: the time axis with its legend against
// the record-index axis without legend, the same two opened files in the same visible view of
// the same run. The files hold recordings of 1-s readings with pauses between them, so the time
// axis draws its breaks. Best of 7 repaints each, wall and CPU time. Also prints what switching
// the axis costs (every line placed again). Run with QT_QPA_PLATFORM=offscreen. Not a test: it
// prints figures and always succeeds.
#include "dataview/DataViewProbe.h"
#include "BenchCommon.h"
#include "GuiBench.h"
#include "core/NumberText.h"
#include "dataview/ufrmDataView.h"
#include "settings/Configuration.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <qcustomplot.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

constexpr int kPerFile = 500'000;

// Recordings of 50,000 one-second readings with an hour's pause between them; the second file
// starts a day later.
bool writeFile(const QString &path, int file)
{
    std::string text;
    text.reserve(std::size_t(kPerFile) * 28);
    long long t = 1'797'000'000LL + file * 86400LL;
    char line[96];
    for (int i = 0; i < kPerFile; ++i) {
        t += i % 50'000 == 0 ? 3600 : 1;
        const long long days = t / 86400, s = t % 86400;
        const long long z = days + 719468, era = z / 146097, doe = z - era * 146097;
        const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
        const long long d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
        const long long y = yoe + era * 400 + (m <= 2);
        const unsigned h = unsigned(i + file * 7) * 2654435761u;
        const std::string value = formatStandardNumber(30.0 + double(h % 701u) / 10.0);
        const int n = std::snprintf(line, sizeof line, "%04lld-%02lld-%02lld,%02lld:%02lld:%02lld,%s,A\r\n",
                                    y, m, d, s / 3600, s / 60 % 60, s % 60, value.c_str());
        text.append(line, std::size_t(n));
    }
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text.data(), qint64(text.size())) == qint64(text.size());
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
    TfrmDataView *view = TfrmBase::New<TfrmDataView>();
    for (int file = 0; file < 2; ++file) {
        const QString path = dir.filePath(QStringLiteral("part%1.kvd").arg(file));
        if (!writeFile(path, file) || !view->OpenData(path)) {
            std::fprintf(stderr, "cannot write or open %s\n", qPrintable(path));
            return 1;
        }
    }
    view->show();
    QCustomPlot *chart = Chart(view);
    view->resize(view->width() + 1600 - chart->width(), view->height() + 900 - chart->height());
    QCoreApplication::processEvents();
    std::printf("chart repaint benchmark, %d points in 2 lines, chart %dx%d\n", view->RecordCount(),
                chart->width(), chart->height());

    auto repaint = [&] { chart->replot(QCustomPlot::rpImmediateRefresh); };
    auto timedRepaint = [&] {
        const Stopwatch watch;
        repaint();
        return Timing::of(watch);
    };
    view->SetLegendVisible(false);
    repaint();
    const Timing index = bestOf(7, timedRepaint);

    const Stopwatch switchWatch;
    view->SetTimeAxis(true);
    const double switchMs = switchWatch.wallMs();
    view->SetLegendVisible(true);
    repaint();
    const Timing time = bestOf(7, timedRepaint);

    std::printf("%-46s %8.2f ms wall %8.2f ms cpu\n", "index axis, no legend (baseline)", index.wallMs,
                index.cpuMs);
    std::printf("%-46s %8.2f ms wall %8.2f ms cpu  (aim <= 30 ms)\n", "time axis with breaks and legend",
                time.wallMs, time.cpuMs);
    std::printf("%-46s %8.2f wall %8.2f cpu  (aim <= 1.2)\n", "ratio time axis / index axis",
                time.wallMs / index.wallMs, time.cpuMs / index.cpuMs);
    std::printf("%-46s %8.2f ms wall (breaks: %d + %d)\n", "switching to the time axis (all lines placed)",
                switchMs, view->ChartView()->LineBreaks(0), view->ChartView()->LineBreaks(1));
    delete view;
    TConfiguration::SetFileOverride({});
    return 0;
}
