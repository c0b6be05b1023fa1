// Table report printing figures, wall and CPU time, each printed beside a baseline measured in
// the same run:
//   - a 100,000-record report to PDF vs reading the same 500,000 cell texts from the table model
//     (the least any report of the table has to do);
//   - the same report vs as many PDF pages holding only the footer lines (the PDF writer's own
//     cost per page);
//   - the same report vs one of 1,000 records, to show the time grows linearly with the rows;
//   - opening the print preview of the 100,000-record report (all pages laid out) vs printing it,
//     with the memory the preview takes.
// Run with QT_QPA_PLATFORM=offscreen. Not a test: it prints figures and always succeeds.
#include "BenchCommon.h"
#include "GuiBench.h"
#include "core/RecordStore.h"
#include "dataview/DataViewPrinting.h"
#include "dataview/DataViewProbe.h"
#include "dataview/RecordTableModel.h"
#include "dataview/ufrmDataView.h"
#include "forms/uPublic.h"
#include "settings/uOption.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

namespace {

double levelAt(int i)
{
    const unsigned h = unsigned(i) * 2654435761u;
    return 30.0 + double(h % 701u) / 10.0;
}

// A view holding `rows` readings, its grid model up to date.
TfrmDataView *makeView(int rows)
{
    std::vector<std::string> times(static_cast<std::size_t>(rows));
    std::vector<RecordReading> readings(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        const int s = i % 86400;
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
        times[std::size_t(i)] = text;
        readings[std::size_t(i)] = {levelAt(i), i % 3 != 0, "2026-12-13", times[std::size_t(i)]};
    }
    TfrmDataView *view = TfrmBase::New<TfrmDataView>();
    view->AppendData(readings);
    view->RefreshAfterAppends(); // the grid follows appends on the refresh timer: tick it now
    QCoreApplication::processEvents();
    if (Model(view)->rowCount() != rows)
        std::printf("the grid shows %d of %d records\n", Model(view)->rowCount(), rows);
    return view;
}

struct ReportRun
{
    Timing time;
    int pages = 0;
    qint64 bytes = 0;
};

ReportRun printToPdf(const QAbstractItemModel *model, const QString &file)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    printer.setPageSize(QPageSize(QPageSize::A4));
    Stopwatch t;
    ReportRun run;
    run.pages = PrintReport(model, printer, ReportTexts());
    run.time = Timing::of(t);
    run.bytes = QFile(file).size();
    return run;
}

// As many pages as the report has, each with only its two footer lines.
Timing footerPagesToPdf(int pages, const QString &file)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    printer.setPageSize(QPageSize(QPageSize::A4));
    const ReportTexts texts;
    Stopwatch t;
    QPainter painter(&printer);
    const QRectF area(QPointF(0, 0), printer.pageRect(QPrinter::DevicePixel).size());
    for (int page = 1; page <= pages; ++page) {
        if (page > 1)
            printer.newPage();
        painter.drawText(area, Qt::AlignLeft | Qt::AlignBottom, texts.footerLeft(page, pages));
        painter.drawText(area, Qt::AlignRight | Qt::AlignBottom, texts.footerRight());
    }
    painter.end();
    return Timing::of(t);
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

    constexpr int kRows = 100'000;
    constexpr int kSmallRows = 1'000;
    TfrmDataView *big = makeView(kRows);
    TfrmDataView *small = makeView(kSmallRows);
    const QAbstractItemModel *model = Model(big);
    std::printf("report printing benchmark, %d and %d records, A4 PDF at the printer's high resolution\n",
                model->rowCount(), Model(small)->rowCount());

    Stopwatch t;
    qsizetype chars = 0;
    for (int r = 0; r < model->rowCount(); ++r)
        for (int c = 0; c < model->columnCount(); ++c)
            chars += model->index(r, c).data(Qt::DisplayRole).toString().size();
    const Timing texts = Timing::of(t);

    const ReportRun smallRun = printToPdf(Model(small), dir.filePath(QStringLiteral("small.pdf")));
    const ReportRun bigRun = printToPdf(model, dir.filePath(QStringLiteral("big.pdf")));
    std::printf("100,000-record report: %d pages, %.1f MB, %.2f ms per page (%lld characters of cell text)\n",
                bigRun.pages, double(bigRun.bytes) / 1e6,
                bigRun.pages > 0 ? bigRun.time.wallMs / bigRun.pages : 0.0, static_cast<long long>(chars));
    printTimingRatio("report of 100,000 records to PDF", bigRun.time, "read the 500,000 cell texts", texts,
                     "a fixed cost per cell");
    const Timing blank = footerPagesToPdf(bigRun.pages, dir.filePath(QStringLiteral("blank.pdf")));
    printTimingRatio("report of 100,000 records to PDF", bigRun.time, "as many pages with footers only",
                     blank, "the rows' share");
    printTimingRatio("report of 100,000 records to PDF", bigRun.time, "report of 1,000 records",
                     smallRun.time, "linear: about 100");

    // The preview lays out every page when it opens; it is closed as soon as it shows.
    long peakKb = 0;
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QPrintPreviewDialog *>(w); dialog && dialog->isVisible()) {
                peakKb = procStatusKb("VmRSS:");
                dialog->reject();
            }
    });
    const long rssBeforeKb = procStatusKb("VmRSS:");
    closer.start();
    QPrinter previewPrinter(QPrinter::HighResolution);
    previewPrinter.setPageSize(QPageSize(QPageSize::A4));
    t.restart();
    PreviewReport(model, previewPrinter, ReportTexts(), {}, nullptr);
    const Timing preview = Timing::of(t);
    closer.stop();
    printTimingRatio("print preview of 100,000 records", preview, "report of 100,000 records to PDF",
                     bigRun.time, "the preview's own page store");
    std::printf("memory while the preview shows: %+ld MB\n", (peakKb - rssBeforeKb) / 1024);
    delete small;
    delete big;
    return 0;
}
