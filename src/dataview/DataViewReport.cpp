// The data view's one-click measurement report (report/MeasurementReport): a print preview on the
// chosen printer, and a PDF file written straight away. The same painter as kelvara-cli report.
#include "dataview/ufrmDataView.h"

#include "dataview/DataChart.h"
#include "dataview/RecordTableModel.h"
#include "forms/FileDialogs.h"
#include "forms/uPublic.h"
#include "report/MeasurementReport.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPrinter>
#include <QTableView>

MeasurementReportInput TfrmDataView::reportInput() const
{
    // The records' calibration, markers and exposure plan: the report's signing sections. The
    // input points at the view's copy, which the next report input replaces.
    FReportSigning = SigningInput();
    MeasurementReportInput input;
    input.signing = &FReportSigning;
    input.store = FStore.get();
    input.groupNames = FChart->LegendNames();
    input.options = AnalysisSettings();
    input.tableTexts = FReportTexts;
    input.lookup = [this](const QString &key, const QString &text) {
        return const_cast<TfrmDataView *>(this)->GetLanguages(key, text);
    };
    input.table = FModel;
    input.recorderGaps = recorderGapLines();
    for (int c = 0; c < RecordTableModel::ColumnCount; ++c)
        input.columnWidths << FdbgData->columnWidth(c);
    return input;
}

bool TfrmDataView::PreviewMeasurementReport()
{
    if (CheckBusy())
        return false;
    updateGridNow(); // the table part reads the grid's model: it must hold every record
    const MeasurementReportInput input = reportInput();
    bool printed = false;
    runPrint([&] {
        QPrinter &printer = DataViewPrinter::recover();
        printer.setDocName(
            GetLanguages(QStringLiteral("String.ReportTitle"), QStringLiteral("Measurement report")));
        printed = PrintPreview::exec(
            printer,
            [&](QPrinter &p) {
                QPainter painter;
                if (!painter.begin(&p))
                    return;
                PaintMeasurementReport(painter, p, p.pageRect(QPrinter::DevicePixel).size(), input);
                painter.end();
            },
            this);
    });
    return printed;
}

QString TfrmDataView::SaveMeasurementReport(const QString &FileName)
{
    if (CheckBusy())
        return {};
    QString name = FileName;
    if (name.isEmpty()) {
        name = FileDialogs::getSaveFileName(this, {}, {}, QStringLiteral("*.pdf (*.pdf)"), nullptr,
                                            QFileDialog::DontConfirmOverwrite, QStringLiteral("pdf"));
        if (name.isEmpty())
            return {};
        if (!confirmReplace(name))
            return {};
    }
    updateGridNow();
    Outcome<PdfFileStatus, QString> written{PdfFileStatus::NotPrinted, {}};
    runPrint([&] { written = WriteMeasurementReportPdf(name, reportInput()); });
    if (!written) {
        reportFileError(QStringLiteral("Message.SaveDataFailed"), QStringLiteral("Unable to write to %s"),
                        name, written.reason);
        return {};
    }
    return name;
}
