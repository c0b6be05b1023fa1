// Data view figures, each printed beside a baseline measured in the same run:
//   - opening a 1,000,000-line .kvd into a visible TfrmDataView vs reading the file and parsing
//     its four fields per line into a vector;
//   - saving the million records vs a plain formatting and writing loop;
//   - appending 100,000 live readings one at a time to a visible view (first vs last 10,000);
//   - one repaint of the chart holding 1,000,000 points at 1600x900 vs one holding 1,000;
//   - memory with a million records loaded.
// Run with QT_QPA_PLATFORM=offscreen. Not a test: it prints figures and always succeeds.
#include "BenchCommon.h"
#include "GuiBench.h"
#include "core/NumberText.h"
#include "core/RecordStore.h"
#include "dataview/ufrmDataView.h"
#include "settings/uOption.h"
#include "settings/uPublic.h"

#include <QApplication>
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
constexpr int kLiveReadings = 100'000;
constexpr int kLiveBlock = 10'000;
constexpr int kPumpEvery = 1'000; // a live view lets the event loop run between readings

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

struct PlainRecord
{
    char date[11];
    char time[9];
    double value;
    char weight;
};

// Baseline of opening: the whole file into memory, four fields per line into a vector.
std::size_t plainParse(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray bytes = f.readAll();
    std::vector<PlainRecord> records;
    const char *p = bytes.constData();
    const char *end = p + bytes.size();
    while (p < end) {
        const char *eol = static_cast<const char *>(std::memchr(p, '\n', std::size_t(end - p)));
        const char *lineEnd = eol ? eol : end;
        const char *fields[4] = {p, p, p, p};
        const char *fieldEnds[4] = {lineEnd, lineEnd, lineEnd, lineEnd};
        int k = 0;
        for (const char *c = p; c < lineEnd && k < 3; ++c)
            if (*c == ',') {
                fieldEnds[k] = c;
                fields[++k] = c + 1;
            }
        const char *wEnd = lineEnd;
        while (wEnd > fields[3] && (wEnd[-1] == '\r' || wEnd[-1] == ' '))
            --wEnd;
        PlainRecord r{};
        std::memcpy(r.date, fields[0], std::min<std::size_t>(10, std::size_t(fieldEnds[0] - fields[0])));
        std::memcpy(r.time, fields[1], std::min<std::size_t>(8, std::size_t(fieldEnds[1] - fields[1])));
        std::from_chars(fields[2], fieldEnds[2], r.value);
        r.weight = wEnd > fields[3] ? *fields[3] : 0;
        records.push_back(r);
        p = eol ? eol + 1 : end;
    }
    benchmark::DoNotOptimize(records.data());
    return records.size();
}

// Baseline of saving: format every record with printf and write the lot.
bool plainSave(const RecordStore &store, const QString &path)
{
    std::string text;
    char line[96];
    for (int r = 0; r < store.recordCount(); ++r) {
        const auto date = store.date(std::size_t(r));
        const auto time = store.time(std::size_t(r));
        const auto weight = store.weight(std::size_t(r));
        const int n = std::snprintf(line, sizeof line, "%.*s,%.*s,%.15g,%.*s\r\n", int(date.size()),
                                    date.data(), int(time.size()), time.data(),
                                    store.meaValue(std::size_t(r)), int(weight.size()), weight.data());
        text.append(line, std::size_t(n));
    }
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text.data(), qint64(text.size())) == qint64(text.size());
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
// loop runs): 200,000 readings into a visible view, timed in blocks of 10,000.
void livePerTurn(int readings)
{
    const int kReadings = std::max(20, readings);
    const int kBlock = kReadings / 20;
    TfrmDataView *live = TfrmBase::New<TfrmDataView>();
    live->resize(1200, 700);
    live->show();
    QCoreApplication::processEvents();
    std::vector<Timing> blocks;
    for (int block = 0; block < kReadings / kBlock; ++block) {
        Stopwatch s;
        for (int i = 0; i < kBlock; ++i) {
            const int n = block * kBlock + i;
            live->AppendData(levelAt(n), n % 2 == 0);
            QCoreApplication::processEvents();
        }
        blocks.push_back(Timing::of(s));
    }
    delete live;
    const Timing first = blocks.front(), last = blocks.back();
    std::printf(
        "live per turn: %d readings, one append per event-loop turn into a visible view: first %d %.1f us "
        "(cpu %.1f), last %d %.1f us (cpu %.1f) per reading; cpu last/first %.2f; last/first %.2f\n",
        kReadings, kBlock, first.wallMs * 1000 / kBlock, first.cpuMs * 1000 / kBlock, kBlock,
        last.wallMs * 1000 / kBlock, last.cpuMs * 1000 / kBlock, last.cpuMs / first.cpuMs,
        last.wallMs / first.wallMs);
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
    if (argc > 1 && !std::strcmp(argv[1], "live")) {
        livePerTurn(argc > 2 ? std::atoi(argv[2]) : 200'000);
        return 0;
    }
    const QString kvd = dir.filePath(QStringLiteral("million.kvd"));
    if (!writeSampleFile(kvd)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(kvd));
        return 1;
    }
    std::printf("data view benchmark, %d-line file of %lld bytes\n", kLines, QFile(kvd).size());

    // Opening.
    const double parseMs = bestMs(3, [&] {
        QElapsedTimer t;
        t.start();
        const std::size_t n = plainParse(kvd);
        const double ms = msSince(t);
        if (n != std::size_t(kLines))
            std::printf("baseline parsed %zu lines\n", n);
        return ms;
    });
    malloc_trim(0);
    const long rssBeforeKb = procStatusKb("VmRSS:");

    TfrmDataView *view = TfrmBase::New<TfrmDataView>();
    view->resize(1200, 700);
    view->show();
    QCoreApplication::processEvents();
    double openMs = 1e300;
    for (int run = 0; run < 3; ++run) {
        if (run > 0)
            view->ClearData();
        malloc_trim(0);
        QElapsedTimer t;
        t.start();
        const bool ok = view->OpenData(kvd);
        QCoreApplication::processEvents(); // the queued replot and the grid's repaint
        openMs = std::min(openMs, msSince(t));
        if (!ok || view->RecordCount() != kLines)
            std::printf("open failed: %d records\n", view->RecordCount());
    }
    const long rssLoadedKb = procStatusKb("VmRSS:");
    printRatio("open 1,000,000 lines into a visible view", openMs, "ms", "read + parse 4 fields", parseMs,
               "aim <= 3");

    // Saving.
    const QString saved = dir.filePath(QStringLiteral("saved.kvd"));
    const QString plain = dir.filePath(QStringLiteral("plain.kvd"));
    const double plainMs = bestMs(3, [&] {
        QElapsedTimer t;
        t.start();
        plainSave(view->Store(), plain);
        return msSince(t);
    });
    const double saveMs = bestMs(3, [&] {
        QElapsedTimer t;
        t.start();
        if (!view->SaveData(saved, -1))
            std::printf("save failed\n");
        return msSince(t);
    });
    printRatio("save 1,000,000 records", saveMs, "ms", "printf loop + write", plainMs, "aim <= 3");
    {
        QFile a(saved), b(kvd);
        const bool same =
            a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && a.readAll() == b.readAll();
        std::printf("%-44s %s\n", "saved file equals the opened one",
                    same ? "byte for byte" : "NO, THEY DIFFER");
    }

    // Repaint at 1600x900.
    QCustomPlot *chart = view->Chart();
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
    const double smallReplot = replotMs(small->Chart());
    delete small;
    char what[96];
    std::snprintf(what, sizeof what, "repaint chart, 1,000,000 points, %dx%d", chartSize.width(),
                  chartSize.height());
    printRatio(what, bigReplot, "ms", "same chart, 1,000 points", smallReplot, "aim < 30 ms");

    std::printf("%-44s %10.1f MB (rss growth %.1f MB for the loaded view; peak rss %.1f MB)\n",
                "memory with 1,000,000 records loaded", double(rssLoadedKb) / 1024.0,
                double(rssLoadedKb - rssBeforeKb) / 1024.0, double(procStatusKb("VmHWM:")) / 1024.0);
    delete view;

    // Live appends, one at a time, to a visible view.
    TfrmDataView *live = TfrmBase::New<TfrmDataView>();
    live->resize(1200, 700);
    live->show();
    QCoreApplication::processEvents();
    std::vector<double> blockMs;
    std::vector<double> blockAppendMs;
    double pumpTotal = 0;
    for (int block = 0; block < kLiveReadings / kLiveBlock; ++block) {
        QElapsedTimer t;
        t.start();
        double appendMs = 0;
        for (int i = 0; i < kLiveBlock; ++i) {
            const int n = block * kLiveBlock + i;
            QElapsedTimer a;
            a.start();
            live->AppendData(levelAt(n), n % 2 == 0);
            appendMs += msSince(a);
            if ((n + 1) % kPumpEvery == 0) {
                QElapsedTimer p;
                p.start();
                QCoreApplication::processEvents();
                pumpTotal += msSince(p);
            }
        }
        blockMs.push_back(msSince(t));
        blockAppendMs.push_back(appendMs);
    }
    double total = 0;
    for (double ms : blockMs)
        total += ms;
    std::printf(
        "%-44s %10.2f us per append (calls alone %.2f us; event loop incl. repaints %.1f ms in all)\n",
        "append 100,000 live readings", total * 1000.0 / kLiveReadings,
        [&] {
            double s = 0;
            for (double ms : blockAppendMs)
                s += ms;
            return s * 1000.0 / kLiveReadings;
        }(),
        pumpTotal);
    printRatio("appends, last 10,000", blockMs.back(), "ms", "first 10,000", blockMs.front(), "aim <= 1.5");
    printRatio("append calls alone, last 10,000", blockAppendMs.back(), "ms", "first 10,000",
               blockAppendMs.front(), "aim <= 1.5");
    delete live;
    TOption::SetConfigFileName({});
    return 0;
}
