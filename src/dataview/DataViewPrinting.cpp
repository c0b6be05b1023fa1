#include "dataview/DataViewPrinting.h"

#include "forms/uPublic.h"
#include "report/PdfTarget.h"
#include "report/TableReport.h"
#include "settings/SystemTexts.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPicture>
#include <QPrinter>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {
// A print preview paints on the printer through an engine of its own, which needs no target.
bool cannotStart(QPrinter &printer)
{
    const QPaintEngine *engine = printer.paintEngine();
    return !PrinterHasTarget(printer) && engine && engine->type() == QPaintEngine::Pdf;
}

// Restores the printer's orientation on every way out of a chart print.
class OrientationGuard
{
public:
    explicit OrientationGuard(QPrinter &printer)
        : m_printer(printer), m_saved(printer.pageLayout().orientation())
    {
    }
    ~OrientationGuard() { m_printer.setPageOrientation(m_saved); }
    OrientationGuard(const OrientationGuard &) = delete;
    OrientationGuard &operator=(const OrientationGuard &) = delete;

private:
    QPrinter &m_printer;
    QPageLayout::Orientation m_saved;
};

// Size of the area the painter of a printer draws in, in device pixels with (0, 0) at the top
// left of the printable area (or of the paper for a full-page printer).
QSizeF paintArea(QPrinter &printer)
{
    return printer.pageRect(QPrinter::DevicePixel).size();
}

// A print to a file, written through AtomicFile: the printer prints to the temporary file,
// which replaces the user's file when the print is complete and the PDF whole. Prints that
// write no file (a printer, the print preview) pass through untouched.
class PrintFileTarget
{
public:
    explicit PrintFileTarget(QPrinter &printer) : m_printer(printer)
    {
        // The preview paints through an engine of its own and writes nothing.
        const QPaintEngine *engine = printer.paintEngine();
        if (printer.outputFileName().isEmpty() || !engine || engine->type() != QPaintEngine::Pdf)
            return;
        m_file = std::make_unique<PdfFileTarget>(printer.outputFileName());
        const Outcome<PdfFileStatus, QString> opened = m_file->open();
        if (!opened) {
            m_reason = opened.reason;
            m_name = m_file->fileName();
            m_file.reset();
            return;
        }
        m_name = m_file->fileName();
        // The temporary name ends in no ".pdf": the printer keeps its output format.
        printer.setOutputFileName(m_file->tempPath());
        DataViewPrinter::redirectFileName(m_file->tempPath(), m_name);
    }
    ~PrintFileTarget() { finish(false, nullptr); }
    PrintFileTarget(const PrintFileTarget &) = delete;
    PrintFileTarget &operator=(const PrintFileTarget &) = delete;

    // False when the file could not even be begun (error says why).
    bool ready(PrintError *error) const
    {
        if (!m_name.isEmpty() && !m_file && error)
            *error = {m_name, m_reason};
        return m_name.isEmpty() || m_file;
    }

    // Ends the print: the printer gets the user's file name back, and a printed file replaces
    // the user's one when it is whole. Returns printed, or false when the file could not be
    // written (error says why). Called with the printer no longer printing.
    bool finish(bool printed, PrintError *error)
    {
        if (!m_file)
            return printed;
        std::unique_ptr<PdfFileTarget> file = std::move(m_file);
        // A printer left active refuses the change; recover() then takes the name from the
        // redirection.
        if (m_printer.printerState() != QPrinter::Active) {
            m_printer.setOutputFileName(m_name);
            DataViewPrinter::redirectFileName(file->tempPath(), {});
        }
        const Outcome<PdfFileStatus, QString> finished = file->finish(printed);
        if (finished)
            return true;
        if (finished.status == PdfFileStatus::Incomplete)
            DataViewPrinter::markSpoiled(m_printer);
        if (error)
            *error = {m_name, finished.reason};
        return false;
    }

private:
    QPrinter &m_printer;
    QString m_name; // the user's file; empty when the print writes no file
    QString m_reason;
    std::unique_ptr<PdfFileTarget> m_file;
};

} // namespace

bool PrintChartPage(QCustomPlot *chart, QPrinter &printer, PrintError *error)
{
    if (!chart || cannotStart(printer))
        return false;
    const DataViewPrinter::RunningPrint running;
    OrientationGuard guard(printer);
    PrintFileTarget file(printer);
    if (!file.ready(error))
        return false;
    printer.setPageOrientation(QPageLayout::Landscape);

    QPainter painter;
    if (!painter.begin(&printer))
        return file.finish(false, error);
    StartCleanPage(painter);
    const QSizeF area = paintArea(printer);
    const QRectF target(area.width() * 0.05, area.height() * 0.04, area.width() * (1.0 - 0.05 - 0.04),
                        area.height() * (1.0 - 0.04 - 0.05));

    // The chart is laid out at the size the target has on paper in the picture's pixels (screen
    // pixels) and recorded as a picture, which the printer plays back over the target. Drawing
    // straight onto a high-resolution printer would size the chart's point-size fonts for the
    // printer's pixels while the chart's geometry stays in screen pixels (huge tick labels).
    // Playing a picture back already scales it by the ratio of the two resolutions; the scale
    // set here only takes up the rounding of the chart's size to whole pixels.
    QPicture picture;
    const qreal pictureDpiX = picture.logicalDpiX() > 0 ? picture.logicalDpiX() : 96.0;
    const qreal pictureDpiY = picture.logicalDpiY() > 0 ? picture.logicalDpiY() : 96.0;
    const qreal printerDpiX = printer.logicalDpiX() > 0 ? printer.logicalDpiX() : pictureDpiX;
    const qreal printerDpiY = printer.logicalDpiY() > 0 ? printer.logicalDpiY() : pictureDpiY;
    const int logicalWidth = std::max(1, int(std::lround(target.width() * pictureDpiX / printerDpiX)));
    const int logicalHeight = std::max(1, int(std::lround(target.height() * pictureDpiY / printerDpiY)));
    {
        QCPPainter recorder;
        if (!recorder.begin(&picture)) {
            painter.end();
            return file.finish(false, error);
        }
        recorder.setMode(QCPPainter::pmVectorized);
        recorder.setMode(QCPPainter::pmNoCaching);
        // The mark of the selected row belongs to the screen, not to the paper.
        QCPLayer *marker = chart->layer(QStringLiteral("marker"));
        const bool markerShown = marker && marker->visible();
        if (markerShown)
            marker->setVisible(false);
        chart->toPainter(&recorder, logicalWidth, logicalHeight);
        if (markerShown)
            marker->setVisible(true);
        recorder.end();
    }
    painter.translate(target.topLeft());
    painter.scale(target.width() / (logicalWidth * printerDpiX / pictureDpiX),
                  target.height() / (logicalHeight * printerDpiY / pictureDpiY));
    painter.drawPicture(0, 0, picture);
    const bool printed = painter.end();
    return file.finish(printed, error);
}

int ReportPageCount(QPrinter &printer, int rows)
{
    return TableReportPageCount(printer, paintArea(printer), rows);
}

int PrintReport(const QAbstractItemModel *model, QPrinter &printer, const ReportTexts &texts,
                const QList<int> &columnWidths, PrintError *error)
{
    if (!model || model->rowCount() <= 0 || model->columnCount() <= 0)
        return 0;
    if (cannotStart(printer))
        return -1;

    const DataViewPrinter::RunningPrint running;
    PrintFileTarget target(printer);
    if (!target.ready(error))
        return -1;
    QPainter painter;
    if (!painter.begin(&printer)) {
        target.finish(false, error);
        return -1;
    }
    const int pages = PaintTableReport(painter, printer, paintArea(printer), model, texts, columnWidths);
    const bool printed = painter.end() && pages > 0;
    return target.finish(printed, error) ? pages : -1;
}

bool PreviewReport(const QAbstractItemModel *model, QPrinter &printer, const ReportTexts &texts,
                   const QList<int> &columnWidths, QWidget *parent)
{
    if (!model || model->rowCount() <= 0 || model->columnCount() <= 0)
        return false;
    printer.setDocName(texts.title);
    return PrintPreview::exec(
        printer, [&](QPrinter &p) { PrintReport(model, p, texts, columnWidths); }, parent);
}

// ---------------------------------------------------------------------------------------------
// The data view's commands

namespace {
void reportPrintFailed(const PrintTextLookup &lookup, const PrintError &error)
{
    if (error.fileName.isEmpty()) {
        TPublicHelper::MessageBox(lookup(QStringLiteral("Message.PrintFailed"),
                                         QStringLiteral("The printer could not be started.")),
                                  MB_OK | MB_ICONERROR);
        return;
    }
    // As Save reports a file it could not write.
    QString text = lookup(QStringLiteral("Message.SaveDataFailed"), QStringLiteral("Unable to write to %s"));
    text.replace(QStringLiteral("%s"), QDir::toNativeSeparators(error.fileName));
    if (!error.reason.isEmpty())
        text += QStringLiteral("\n(") + LocalReason(error.reason) + QStringLiteral(")");
    TPublicHelper::MessageBox(text, MB_OK | MB_ICONERROR);
}
} // namespace

bool PrintChartCommand(QCustomPlot *chart, const PrintTextLookup &lookup)
{
    QPrinter &printer = DataViewPrinter::recover();
    if (!PrinterHasTarget(printer)) {
        TPublicHelper::MessageBox(
            lookup(QStringLiteral("Message.NoPrinter"),
                   QStringLiteral("No printer is chosen. Choose a printer or a PDF file in Print setup.")),
            MB_OK | MB_ICONERROR);
        return false;
    }
    if (printer.outputFormat() == QPrinter::PdfFormat && QFileInfo::exists(printer.outputFileName())) {
        QString text = lookup(QStringLiteral("Message.SaveFileExistsPrompt"),
                              QStringLiteral("%s already exists. Do you want to replace it?"));
        text.replace(QStringLiteral("%s"), QDir::toNativeSeparators(printer.outputFileName()));
        if (TPublicHelper::MessageBox(text, MB_YESNO | MB_ICONQUESTION) != IDYES)
            return false;
    }
    PrintError error;
    if (PrintChartPage(chart, printer, &error))
        return true;
    DataViewPrinter::recover();
    reportPrintFailed(lookup, error);
    return false;
}

bool PreviewReportCommand(const QAbstractItemModel *model, const ReportTexts &texts,
                          const QList<int> &columnWidths, QWidget *parent, const PrintTextLookup &lookup)
{
    QPrinter &printer = DataViewPrinter::recover();
    bool failed = false;
    PrintError error;
    bool printed = false;
    {
        const DataViewPrinter::RunningPrint running;
        if (!model || model->rowCount() <= 0 || model->columnCount() <= 0)
            return false;
        printer.setDocName(texts.title);
        printed = PrintPreview::exec(
            printer,
            [&](QPrinter &p) {
                if (PrintReport(model, p, texts, columnWidths, &error) < 0)
                    failed = true;
            },
            parent);
    }
    if (!failed)
        return printed;
    DataViewPrinter::recover();
    reportPrintFailed(lookup, error);
    return false;
}
