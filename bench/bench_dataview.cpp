// Data view figures, each printed beside a baseline measured in the same run, wall and CPU time:
//   - opening a 1,000,000-line .kvd into a visible TfrmDataView vs a bare read, split and parse
//     of the same file into columns of the same layout on the same allocator (the store's
//     column allocator, huge pages where the kernel gives them);
//   - saving the million records vs a bare loop that formats the same lines (same number
//     formatting) into the same 64 KiB chunks and writes them;
//   - one append per event-loop turn, 200,000 readings (first vs last 10,000): "live per turn";
//   - one repaint of the chart holding 1,000,000 points at 1600x900 vs one holding 1,000;
//   - memory of a million records opened into a view, read in a fresh process.
// Run with QT_QPA_PLATFORM=offscreen. Not a test: it prints figures and always succeeds.
// Arguments: "live [N]" runs the live case alone; "memory FILE" is the fresh-process part; "open"
// opens the sample file once and nothing else (for a profiler).
#include "BenchCommon.h"
#include "GuiBench.h"
#include "core/MeasurementFile.h"
#include "core/NumberText.h"
#include "core/RecordStore.h"
#include "dataview/DataViewProbe.h"
#include "dataview/ufrmDataView.h"
#include "forms/uPublic.h"
#include "settings/Configuration.h"
#include "settings/uOption.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <qcustomplot.h>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kLines = 1'000'000;

void printRatio(const char *what, double value, const char *unit, const char *baselineWhat, double baseline,
                const char *aim)
{
    std::printf("%-44s %10.2f %s | baseline %-34s %10.2f %s | ratio %5.2f  (%s)\n", what, value, unit,
                baselineWhat, baseline, unit, baseline > 0 ? value / baseline : 0.0, aim);
}

// Deterministic readings between 30 and 100 dB with one decimal, like a meter's.
double levelAt(int i)
{
    const unsigned h = unsigned(i) * 2654435761u;
    return 30.0 + double(h % 701u) / 10.0;
}

bool writeSampleFile(const QString &path)
{
    std::string text;
    text.reserve(std::size_t(kLines) * 30);
    char line[64];
    for (int i = 0; i < kLines; ++i) {
        const int s = i % 86400;
        // The value in the file's own form, so that saving gives the same bytes back.
        const std::string value = formatStandardNumber(levelAt(i));
        const int n = std::snprintf(line, sizeof line, "2026-12-%02d,%02d:%02d:%02d,%s,%c\r\n", 1 + i / 86400,
                                    s / 3600, s / 60 % 60, s % 60, value.c_str(), i % 7 ? 'A' : 'C');
        text.append(line, std::size_t(n));
    }
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text.data(), qint64(text.size())) == qint64(text.size());
}

template <std::size_t N> struct FixedText
{
    char bytes[N];
};
template <typename T> using Column = std::vector<T, ColumnAllocator<T>>;

// The columns the store keeps, on its allocator.
struct BareColumns
{
    Column<double> values;
    Column<char> weights;
    Column<FixedText<kTimeFieldSize>> times;
    Column<FixedText<kDateFieldSize>> dates;
};

template <std::size_t N> FixedText<N> fixedOf(const char *p, const char *end)
{
    FixedText<N> f{};
    std::memcpy(f.bytes, p, std::min<std::size_t>(N, std::size_t(end - p)));
    return f;
}

// Baseline of opening: read the file in 64 KiB chunks (as the code reads it), count the lines,
// reserve the columns once, split each line into its four fields and parse the value.
std::size_t bareOpen(const QString &path, BareColumns &c)
{
    std::string bytes;
    FILE *f = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!f)
        return 0;
    char chunk[1 << 16];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        bytes.append(chunk, n);
    std::fclose(f);
    const std::size_t lines = std::size_t(std::count(bytes.begin(), bytes.end(), '\n'));
    c.values.reserve(lines);
    c.weights.reserve(lines);
    c.times.reserve(lines);
    c.dates.reserve(lines);
    const char *p = bytes.data();
    const char *end = p + bytes.size();
    while (p < end) {
        const char *eol = static_cast<const char *>(std::memchr(p, '\n', std::size_t(end - p)));
        const char *lineEnd = eol ? eol : end;
        const char *fields[4] = {p, p, p, p};
        const char *fieldEnds[4] = {lineEnd, lineEnd, lineEnd, lineEnd};
        int k = 0;
        for (const char *q = p; q < lineEnd && k < 3; ++q)
            if (*q == ',') {
                fieldEnds[k] = q;
                fields[++k] = q + 1;
            }
        const char *wEnd = lineEnd;
        while (wEnd > fields[3] && (wEnd[-1] == '\r' || wEnd[-1] == ' '))
            --wEnd;
        double value = 0;
        std::from_chars(fields[2], fieldEnds[2], value);
        c.values.push_back(value);
        c.weights.push_back(wEnd > fields[3] ? *fields[3] : '\0');
        c.times.push_back(fixedOf<kTimeFieldSize>(fields[1], fieldEnds[1]));
        c.dates.push_back(fixedOf<kDateFieldSize>(fields[0], fieldEnds[0]));
        p = eol ? eol + 1 : end;
    }
    return c.values.size();
}

// Baseline of saving: the same lines (same number formatting) into 64 KiB chunks, each written
// when full, to a temporary file renamed over the target as the code does.
bool bareSave(const RecordStore &store, const QString &path)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".tmp";
    FILE *f = std::fopen(temporary.constData(), "wb");
    if (!f)
        return false;
    std::string buffer;
    buffer.reserve((1 << 16) + 256);
    bool ok = true;
    for (std::size_t r = 0; r < std::size_t(store.recordCount()) && ok; ++r) {
        appendMeasurementLine(buffer, store.date(r), store.time(r), store.meaValue(r), store.weight(r));
        buffer += "\r\n";
        if (buffer.size() >= (1 << 16)) {
            ok = std::fwrite(buffer.data(), 1, buffer.size(), f) == buffer.size();
            buffer.clear();
        }
    }
    ok = ok && std::fwrite(buffer.data(), 1, buffer.size(), f) == buffer.size();
    ok = std::fclose(f) == 0 && ok;
    return ok && std::rename(temporary.constData(), target.constData()) == 0;
}

template <typename F> double bestMs(int runs, F &&f)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i)
        best = std::min(best, f());
    return best;
}

double replotMs(QCustomPlot *chart)
{
    return bestMs(5, [&] {
        QElapsedTimer t;
        t.start();
        chart->replot(QCustomPlot::rpImmediateRefresh);
        return msSince(t);
    });
}

// One append per turn of the event loop, as the live window does (a reading arrives, the
// loop runs): N readings into a visible view, timed in blocks of N / 20. The weighting alternates
// from reading to reading and a fifth of the levels are at or above 85 dB (events come and go
// all the time). Two cases:
//   - the live window's own: stamped with the PC's clock, on the index axis;
//   - the worst case: stamped one second apart in 1,000 recordings (pauses of 10 s and of two
//     hours in turn, so the axis breaks), on the time axis.
// Prints the cost per reading of the first and the last block and the longest redraw.
void livePerTurn(int readings, bool worstCase)
{
    const int kReadings = std::max(20, readings);
    const int kBlock = kReadings / 20;
    const int kPerRecording = std::max(1, kReadings / 1000);
    TfrmDataView *live = TfrmBase::New<TfrmDataView>();
    live->resize(1200, 700);
    live->SetTimeAxis(worstCase);
    live->show();
    QCoreApplication::processEvents();
    QCustomPlot *chart = Chart(live);
    QElapsedTimer replotClock;
    double longestReplot = 0.0;
    int replots = 0;
    QObject::connect(chart, &QCustomPlot::beforeReplot, chart, [&] { replotClock.start(); });
    QObject::connect(chart, &QCustomPlot::afterReplot, chart, [&] {
        longestReplot = std::max(longestReplot, msSince(replotClock));
        ++replots;
    });
    long long t = 1'797'000'000LL;
    std::vector<Timing> blocks;
    for (int block = 0; block < kReadings / kBlock; ++block) {
        Stopwatch s;
        for (int i = 0; i < kBlock; ++i) {
            const int n = block * kBlock + i;
            if (worstCase) {
                t += n % kPerRecording ? 1 : ((n / kPerRecording) % 2 ? 7200 : 10);
                const QDateTime stamp = QDateTime::fromSecsSinceEpoch(t, Qt::UTC);
                live->AppendData(levelAt(n), n % 2 == 0, stamp.toString(QStringLiteral("yyyy-MM-dd")),
                                 stamp.toString(QStringLiteral("HH:mm:ss")));
            } else {
                live->AppendData(levelAt(n), n % 2 == 0);
            }
            QCoreApplication::processEvents();
        }
        blocks.push_back(Timing::of(s));
    }
    const std::size_t events = Panel(live)->events().size();
    delete live;
    const Timing first = blocks.front(), last = blocks.back();
    std::printf(
        "live per turn, %s: %d readings, one append per event-loop turn into a visible view, %zu events "
        "at the end: first %d %.1f us (cpu %.1f), last %d %.1f us (cpu %.1f) per reading; cpu last/first "
        "%.2f; last/first %.2f (aim <= 1.2); %d redraws, the longest %.1f ms\n",
        worstCase ? "time axis, 1,000 recordings" : "clock stamps, index axis", kReadings, events, kBlock,
        first.wallMs * 1000 / kBlock, first.cpuMs * 1000 / kBlock, kBlock, last.wallMs * 1000 / kBlock,
        last.cpuMs * 1000 / kBlock, last.cpuMs / first.cpuMs, last.wallMs / first.wallMs, replots,
        longestReplot);
}

} // namespace

// The fresh-process part: a visible view opens the file; prints its memory.
int memoryOfOpenedView(const QString &kvd)
{
    TfrmDataView *view = TfrmBase::New<TfrmDataView>();
    view->resize(1200, 700);
    view->show();
    QCoreApplication::processEvents();
    malloc_trim(0);
    const long before = procStatusKb("VmRSS:");
    const bool ok = view->OpenData(kvd);
    QCoreApplication::processEvents();
    const long after = procStatusKb("VmRSS:");
    const int n = view->RecordCount();
    std::printf(
        "%-40s %9.1f MB growth for %d records, %.0f bytes per record (fresh process; rss %.1f MB, peak "
        "%.1f MB)%s\n",
        "memory of an opened view", double(after - before) / 1024.0, n,
        n > 0 ? double(after - before) * 1024.0 / n : 0.0, double(after) / 1024.0,
        double(procStatusKb("VmHWM:")) / 1024.0, ok ? "" : " OPEN FAILED");
    delete view;
    return ok ? 0 : 1;
}

int main(int argc, char **argv)
{
    preferOffscreenPlatform();
    QApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    keepOptionsIn(dir);
    if (argc > 1 && !std::strcmp(argv[1], "live")) {
        livePerTurn(argc > 2 ? std::atoi(argv[2]) : 200'000, false);
        livePerTurn(argc > 2 ? std::atoi(argv[2]) : 200'000, true);
        return 0;
    }
    if (argc > 2 && !std::strcmp(argv[1], "memory"))
        return memoryOfOpenedView(QString::fromLocal8Bit(argv[2]));
    if (argc > 1 && !std::strcmp(argv[1], "open")) {
        // One open of the sample file into a visible view and nothing else, for a profiler.
        const QString kvd = dir.filePath(QStringLiteral("million.kvd"));
        if (!writeSampleFile(kvd))
            return 1;
        TfrmDataView *view = TfrmBase::New<TfrmDataView>();
        view->resize(1200, 700);
        view->show();
        QCoreApplication::processEvents();
        Stopwatch s;
        const bool ok = view->OpenData(kvd);
        QCoreApplication::processEvents();
        const Timing t = Timing::of(s);
        std::printf("open %d records: %.1f ms (cpu %.1f)%s\n", view->RecordCount(), t.wallMs, t.cpuMs,
                    ok ? "" : " OPEN FAILED");
        delete view;
        return ok ? 0 : 1;
    }

    const QString kvd = dir.filePath(QStringLiteral("million.kvd"));
    if (!writeSampleFile(kvd)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(kvd));
        return 1;
    }
    std::printf("data view benchmark, %d-line file of %lld bytes\n", kLines, QFile(kvd).size());

    // Opening: the baseline and the view take turns, best of three each, on warm file pages.
    TfrmDataView *view = TfrmBase::New<TfrmDataView>();
    view->resize(1200, 700);
    view->show();
    QCoreApplication::processEvents();
    Timing bare{1e300, 1e300}, open{1e300, 1e300};
    for (int run = 0; run < 3; ++run) {
        {
            BareColumns columns;
            malloc_trim(0);
            Stopwatch s;
            const std::size_t n = bareOpen(kvd, columns);
            const Timing t = Timing::of(s);
            if (n != std::size_t(kLines))
                std::printf("baseline parsed %zu lines\n", n);
            if (t.wallMs < bare.wallMs)
                bare = t;
        }
        if (run > 0)
            view->ClearData();
        malloc_trim(0);
        Stopwatch s;
        const bool ok = view->OpenData(kvd);
        QCoreApplication::processEvents(); // the queued replot and the grid's repaint
        const Timing t = Timing::of(s);
        if (t.wallMs < open.wallMs)
            open = t;
        if (!ok || view->RecordCount() != kLines)
            std::printf("open failed: %d records\n", view->RecordCount());
    }
    printTimingRatio("open 1,000,000 lines into a visible view", open, "read + split + parse into columns",
                     bare, "aim <= 2");

    // Saving.
    const QString saved = dir.filePath(QStringLiteral("saved.kvd"));
    const QString plain = dir.filePath(QStringLiteral("plain.kvd"));
    const Timing bareSaveTime = bestOf(3, [&] {
        Stopwatch s;
        if (!bareSave(view->Store(), plain))
            std::printf("baseline save failed\n");
        return Timing::of(s);
    });
    const Timing saveTime = bestOf(3, [&] {
        Stopwatch s;
        if (!view->SaveData(saved, -1))
            std::printf("save failed\n");
        return Timing::of(s);
    });
    printTimingRatio("save 1,000,000 records", saveTime, "same lines, 64 KiB chunks, rename", bareSaveTime,
                     "aim <= 1.5");
    {
        QFile a(saved), b(kvd), c(plain);
        const bool open3 =
            a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && c.open(QIODevice::ReadOnly);
        const QByteArray savedBytes = open3 ? a.readAll() : QByteArray();
        const bool same = open3 && savedBytes == b.readAll() && savedBytes == c.readAll();
        std::printf("%-40s %s\n", "saved file, opened file, baseline's",
                    same ? "equal byte for byte" : "NO, THEY DIFFER");
    }

    // Repaint at 1600x900.
    QCustomPlot *chart = Chart(view);
    view->resize(view->width() + 1600 - chart->width(), view->height() + 900 - chart->height());
    QCoreApplication::processEvents();
    const double bigReplot = replotMs(chart);
    const QSize chartSize = chart->size();
    TfrmDataView *small = TfrmBase::New<TfrmDataView>();
    for (int i = 0; i < 1000; ++i)
        small->AppendData(levelAt(i), true, QStringLiteral("2026-12-14"), QStringLiteral("00:00:00"));
    small->resize(view->size());
    small->show();
    QCoreApplication::processEvents();
    const double smallReplot = replotMs(Chart(small));
    delete small;
    char what[96];
    std::snprintf(what, sizeof what, "repaint chart, 1,000,000 points, %dx%d", chartSize.width(),
                  chartSize.height());
    printRatio(what, bigReplot, "ms", "same chart, 1,000 points", smallReplot, "aim < 30 ms");
    // The same million on the time axis with the panel's events shaded (a fifth of the levels
    // are loud: tens of thousands of events), against the index axis with the same shading.
    view->RefreshAfterAppends();
    QCoreApplication::processEvents();
    const std::size_t shaded = view->ChartView()->ShadedSpanCount();
    const double indexShaded = replotMs(chart);
    view->SetTimeAxis(true);
    QCoreApplication::processEvents();
    const double timeShaded = replotMs(chart);
    view->SetTimeAxis(false);
    std::snprintf(what, sizeof what, "repaint, time axis, %zu events shaded", shaded);
    printRatio(what, timeShaded, "ms", "index axis, same shading", indexShaded, "aim <= 1.2, < 30 ms");
    delete view;

    // Memory, in a process of its own.
    runSelf(argv[0], ("memory '" + kvd.toStdString() + "'").c_str());

    // The live window's call pattern.
    livePerTurn(200'000, false);
    livePerTurn(200'000, true);
    TConfiguration::SetFileOverride({});
    return 0;
}
