#pragma once
#include "dataview/PrinterSetup.h"
#include "report/TableReport.h"

#include <QList>
#include <QString>

#include <functional>

class QAbstractItemModel;
class QCustomPlot;
class QPrinter;
class QWidget;

// Printing of the data view on a printer: the chart on one landscape page and the table report
// (painted by report/TableReport).
// All functions run on the GUI thread and accept any QPrinter (a native printer or one set to
// PDF output). The page functions show no message and report by their result; the two
// commands at the end are the data view's Print Graph and Print, with their questions and error
// boxes (TPublicHelper::MessageBox).

// Why a print failed: the file a print to a file could not write (empty when the print writes
// no file of ours) and the reason in English (the system's error text where there is one).
struct PrintError
{
    QString fileName;
    QString reason;
};

// A print to a file (a PDF printer, or a printer whose output goes to a file) writes the file
// through AtomicFile: the pages go to a temporary file beside it, which replaces the file only
// once the print is complete and the PDF is whole (its cross-reference table points at every
// object); any failure (full disk, file-size limit, read-only target or folder) leaves an
// earlier file byte for byte and no temporary file. The printer's file name is the user's
// again afterwards.

// Prints the chart as one page with no dialog: landscape for this print (the printer's previous
// orientation is restored afterwards, also on failure), filling the page less margins of 5 %
// left, 4 % top, 4 % right and 5 % bottom, not kept in proportion. Chart fonts keep their size
// relative to the chart whatever the printer's resolution; the chart's layer "marker" (the mark of
// the selected row) is left out. Every page of the page functions
// starts from a clean painter state, whatever the printer printed before. False when chart is
// null, the printer has no target, could not be started or its file could not be written
// (error, when given, then says why).
bool PrintChartPage(QCustomPlot *chart, QPrinter &printer, PrintError *error = nullptr);

// Layout of the report on the printer's current page: how many pages `rows` table rows need.
// The first page holds the title above the header row, so it carries fewer rows than the rest.
// This is the count for a page large enough for the report at its font sizes (PrintReport
// scales the report down on a smaller page, which then holds more rows).
int ReportPageCount(QPrinter &printer, int rows);

// Prints the report of the model's rows and columns (DisplayRole texts, headers from the
// horizontal headerData) on the printer, one header row on every page and the footer lines on
// every page. columnWidths gives the relative widths of the columns (e.g. the grid's widths in
// pixels); the columns are scaled to fill the page width, each at least as wide as its widest
// text; empty or wrong-sized gives equal widths. A page too narrow for the columns, the title
// or the footer lines, or too short for the title, a row and the footer, gets the whole report
// scaled down to fit: no text is cut off or overlaps another. Returns the number of pages printed, 0 when
// model is null or has no rows, -1 when the printer has no target, could not be started, a page could not be
// added or its file could not be written (error, when given, then says why).
int PrintReport(const QAbstractItemModel *model, QPrinter &printer, const ReportTexts &texts,
                const QList<int> &columnWidths = {}, PrintError *error = nullptr);

// Preview of the table report through PrintPreview; printing from it calls PrintReport.
// False without showing anything when the model is null or empty; otherwise the preview's
// result.
bool PreviewReport(const QAbstractItemModel *model, QPrinter &printer, const ReportTexts &texts,
                   const QList<int> &columnWidths = {}, QWidget *parent = nullptr);

// Texts of the data view's language section: lookup(key, englishDefault).
using PrintTextLookup = std::function<QString(const QString &key, const QString &englishDefault)>;

// Print Graph on DataViewPrinter::printer(): without a target, an error box asking to choose a
// printer in Print setup ("Message.NoPrinter"); a PDF file that exists is replaced only after
// the replace question of Save ("Message.SaveFileExistsPrompt", Yes/No); a print that fails is
// reported in an error box and the printer recovered: a file that could not be written as Save
// reports it ("Message.SaveDataFailed" with the reason), any other failure as
// "Message.PrintFailed". True when printed.
bool PrintChartCommand(QCustomPlot *chart, const PrintTextLookup &lookup);

// Print (the table report) through its preview on DataViewPrinter::printer(); a print from the
// preview that fails is reported as by PrintChartCommand and the printer recovered. True when
// the user printed and every page came out.
bool PreviewReportCommand(const QAbstractItemModel *model, const ReportTexts &texts,
                          const QList<int> &columnWidths, QWidget *parent, const PrintTextLookup &lookup);
