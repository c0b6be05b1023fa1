#pragma once
// The one-click measurement report, the same from the data view window and from
// `kelvara-cli report`: a summary (files, groups, recordings with their intervals, figures per
// weighting, LEX,8h against the action values, dose, Lday/Levening/Lnight/Lden, the events, the
// hourly table), then the chart, then the table report of every reading. Every figure comes from
// core/Analysis. Qt Gui only; GUI thread (or the thread of the QGuiApplication).

#include "core/Analysis.h"
#include "core/SignedAnalysis.h"
#include "report/PdfTarget.h"
#include "report/ReportChart.h"
#include "report/ReportSummary.h"
#include "report/TableReport.h"

#include <QAbstractTableModel>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>

class QPagedPaintDevice;
class QPainter;
class RecordStore;

// Texts of the report through lookup(key, englishDefault) (the window's language; the CLI passes
// none and gets English).
using ReportLookup = std::function<QString(const QString &key, const QString &englishDefault)>;

struct MeasurementReportInput
{
    const RecordStore *store = nullptr;
    QStringList groupNames;     // legend name of each group (file name, or the window's)
    QList<QColor> groupColours; // line colour of each group; empty: the report's own
    AnalysisOptions options;    // threshold and periods (intervalS is ignored: the hourly table)
    ReportTexts tableTexts;     // title, footer texts of the table report
    ReportLookup lookup;        // may be empty
    // The table report's model and column widths; null: a plain table of every reading.
    const QAbstractItemModel *table = nullptr;
    QList<int> columnWidths;
    // The gaps the recorder listed for the files (kelvara-cli record), one line each; the
    // summary names them after the files.
    QStringList recorderGaps;
    // The measurement's records (one per group), offset and exclusions; null: the report of the
    // readings as they are, without the sections of report/ReportSigning. With it every figure,
    // the chart and the plain table show the readings after offset and exclusions.
    const SignedAnalysisInput *signing = nullptr;
};

// The gaps listed by the recorder's summary beside a day file (kelvara-cli record writes
// DATE_NAME.json beside DATE_NAME.kvd), one line each in local time: lineFormat's %1 the file's
// name, %2 the start (date and time), %3 the end (time), %4 the duration, %5 the cause. Empty
// when there is no such summary.
QStringList RecorderGapLines(const QString &dayFile,
                             const QString &lineFormat = QStringLiteral("%1: %2 to %3 (%4), %5"));

// A text that counts something, in the form for n: the key for many ("String.ReportEventCount",
// "%1 events") and, for exactly one, the same key with "One" appended ("%1 event"); %1 is n.
// Languages without a singular form give both keys the same text.
QString ReportCountText(const ReportLookup &lookup, qint64 n, const char *key, const char *englishOne,
                        const char *englishMany);

// A duration as the report and the window show it: "h:mm:ss", from a day on "N d h:mm:ss".
QString reportDurationText(double seconds);

// What the summary pages show, computed from the store (exposed for tests and the window).
ReportSummary BuildReportSummary(const MeasurementReportInput &input, const StoreRecordings &recordings,
                                 const Analysis &analysis, const Analysis &hourly);
// The chart: every group's readings, broken at its recordings, events shaded.
ReportChartData BuildReportChart(const MeasurementReportInput &input, const StoreRecordings &recordings,
                                 const Analysis &analysis);

// Paints the whole report on device (painter active on it, on its first page) as one document:
// one title, the summary, the chart on a page of its own, the table of every reading, and on
// every page "Page N of M" (String.ReportPageOf) with the report's date. area: a page's drawable
// size in device pixels. Returns the number of pages painted, -1 when a page could not be added.
int PaintMeasurementReport(QPainter &painter, QPagedPaintDevice &device, QSizeF area,
                           const MeasurementReportInput &input);

// Writes the report as a PDF file (A4, through report/PdfTarget: an earlier file is replaced only
// by a complete one). Otherwise the status with its reason in English. Needs a QGuiApplication.
Outcome<PdfFileStatus, QString> WriteMeasurementReportPdf(const QString &fileName,
                                                          const MeasurementReportInput &input);

// The captions of the table of readings, the grid's and the report's, in the user's language
// (keys "String.Grid<Field>ColTitle"): number, level, weighting, time, date.
QStringList ReadingColumnTitles(const ReportLookup &lookup);

// A table of every reading of a store for the table report: number, level, weighting, time and
// date as stored ('.' as decimal separator), under the given column titles.
class StoreTableModel : public QAbstractTableModel
{
public:
    explicit StoreTableModel(const RecordStore *store, QStringList titles = ReadingColumnTitles({}),
                             QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    const RecordStore *m_store;
    QStringList m_titles;
};
