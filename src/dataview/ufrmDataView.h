#pragma once
#include "core/MeasurementSidecar.h"
#include "core/RecordStore.h"
#include "core/SignedAnalysis.h"
#include "dataview/AnalysisPanel.h"
#include "dataview/DataViewFeed.h"
#include "dataview/DataViewPrinting.h"
#include "forms/LongOperation.h"
#include "forms/ufrmBaseDataView.h"

#include <QElapsedTimer>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

class QAction;
class QBoxLayout;
class QDateTime;
class QLabel;
class QLineEdit;
class QProgressBar;
class QSplitter;
class QTableView;
class QShowEvent;
class QTimer;
class QToolButton;
class QEvent;
class RecordTableModel;
class TDataChart;
struct MeasurementReportInput;

// Data view and analysis window ("Data View & Analysis"): one in-memory store of measurement
// records shown as a grid (left) and a chart with one line per data group (right, TDataChart),
// with a footer of statistics. The main window opens one as a module of its own (records from
// .kvd files); the live and import windows each embed one and feed it through DataViewFeed
// (dataview/DataViewFeed.h: the appends, undo points and the owner's long operation, with what
// the view promises about them).
//
// Threading: GUI thread only. Opening, saving, exporting and printing run as a LongOperation:
// the event loop is pumped in batches (at most every ~50 ms) so the window stays alive, and
// the busy flags and CheckBusy keep user-started operations from overlapping while they run.
// None of them lets an exception out: one that throws is reported with the operation's
// failure message and leaves the window enabled and the store as it was. Owners must not
// append while a file operation of this view runs.
//
// Create it with TfrmBase::New<TfrmDataView>(owner, dockParent) so that FormCreate applies the
// language (captions, column titles, axis title). Colours are 0x00BBGGRR values; levels in dB.
class TfrmDataView : public TfrmBaseDataView, public DataViewFeed
{
    Q_OBJECT
public:
    // Docking constructor: with ADockParent the view fills that widget.
    explicit TfrmDataView(QWidget *AOwner = nullptr, QWidget *ADockParent = nullptr);
    ~TfrmDataView() override;

    // Data-view contract.
    bool GetBusy() override;
    bool GetIsEmpty() override;
    bool CheckBusy() override;
    QString SaveData() override;
    QString ExportData() override;
    void ClearData() override; // the contract's and the feed's
    void PrintChart() override;
    void PrintData() override;

    // Feeding (DataViewFeed): the contract's Busy, also the feed's.
    bool Busy() override { return GetBusy(); }

    // Appends one reading to the last data group (group 0 on an empty store) and returns its
    // RecNo. AWeight true is A weighting, false C. Texts longer than their fields are cut.
    // The store, statistics and chart data change at once; the chart's redraw, the grid rows,
    // the current record (the grid scrolled to the newest row) and the footer texts follow at
    // most once per refresh interval (RefreshAfterAppends).
    int AppendData(double AMeaValue, bool AWeight, const QString &ADate, const QString &ATime);
    // Appends the readings in order with exactly the results of that many calls of the form
    // above (records, RecNo, group, statistics, chart points, axis ranges, and the grid and
    // footer on the next refresh), but updates the chart line and axes once for the batch. Texts
    // are UTF-8. Returns the RecNo of the last record appended, 0 for an empty batch.
    int AppendData(std::span<const RecordReading> AReadings) override;
    // Makes room for ACount more records, so that a download of known size appends without
    // moving the records already stored.
    void ReserveRecords(std::size_t ACount) override;
    // As above, stamped with ATime (local time) as "yyyy-mm-dd" and "hh:nn:ss" (the system's
    // time separator in place of ':').
    int AppendData(double AMeaValue, bool AWeight, const QDateTime &ATime) override;
    // As above, stamped with the PC's clock.
    int AppendData(double AMeaValue, bool AWeight);

    // Adds the file's records as a new data group. False when busy, when the file does not
    // exist or cannot be read, or when it has no line at all (then no group is added).
    bool OpenData(const QString &FileName);
    // Asks for files through the open dialog (several may be chosen) and opens each of them.
    // Returns the chosen names, or none when busy (after the busy message) or cancelled.
    QStringList OpenData();
    // Writes the records of group DataGroupIndex (all records for -1) as a .kvd file,
    // replacing the target only once everything was written. False when busy, empty, when the
    // group has no record, or when the file could not be written.
    bool SaveData(const QString &FileName, int DataGroupIndex);
    // Writes the records of group DataGroupIndex (all records for -1), in table order, as a
    // spreadsheet: header "RecNo", "MeaValue", "Weight", "Time", "Date", "DataGroupIndex" and
    // one row of text cells per record (MeaValue with the user's decimal separator). The
    // format follows the build (BIFF8 .xls or Office Open XML); an earlier file of that name
    // is replaced only once the new one is complete. False when busy, empty, or when the
    // file could not be written (then after an error box). The current record stays.
    bool ExportData(const QString &FileName, int DataGroupIndex);

    // The measurement report (summary of recordings and figures, the chart, the table of every
    // reading; report/MeasurementReport.h): a print preview on the chosen printer, true when the
    // user printed; or a PDF file (the name asked for when FileName is empty, the replace
    // question for a file that exists), returning the name written, or empty text when cancelled
    // or failed (after an error box).
    bool PreviewMeasurementReport();
    QString SaveMeasurementReport(const QString &FileName = {});

    // Store and statistics (minimum, maximum, total and mean are the store's).
    bool Loading() const { return FLoading; }
    bool Saving() const { return FSaving; }
    bool Exporting() const { return FExporting; }
    bool Printing() const { return FPrinting; }
    int RecordCount() const override;
    const RecordStore &Store() const;
    // The chart: lines, axes, zoom and move, mouse, marks.
    TDataChart *ChartView() const { return FChart; }

    // Footer.
    bool FooterVisible() const;
    void SetFooterVisible(bool value);
    bool ShowFileCount() const { return FShowFileCount; }
    void SetShowFileCount(bool value);

    // The refresh interval (100 ms) and its tick: appends reach the grid and its current record,
    // the footer and a shown chart at most once per tick. Tests set a long interval and tick
    // by hand; a tick without pending appends does nothing.
    void SetRefreshInterval(int ms);
    void RefreshAfterAppends();

    // Readings appended (live, downloaded, recovered) that no save of all groups has written
    // since: opened files do not count. A save of all groups ends it for the records present
    // when the save began (readings appended while it ran stay unsaved); ClearData ends it.
    bool HasUnsavedReadings() override { return FUnsavedReadings; }
    // The contract's question (see TfrmBaseDataView); the repeated question after a save that
    // left readings unsaved says how many arrived meanwhile.
    bool SaveOrDiscardReadings(const QString &Text, TDiscard When) override;
    // The Clear command: asks about unsaved readings first, then ClearData.
    void ClearDataAsked();
    // Analysis (DataViewAnalysis.cpp). The bottom axis shows the record index or, with the time
    // axis, the date and time of day (remembered in the options); the legend (off until asked
    // for) names each group by its file or by the view that appended it.
    bool TimeAxis() const;
    void SetTimeAxis(bool value);
    bool LegendVisible() const;
    void SetLegendVisible(bool value);
    // The analysis (core/Analysis.h) of the records of a scope with the options chosen in the
    // analysis panel: what the panel shows for that scope.
    Analysis Statistics(StatisticsScope scope) const;
    // The event threshold, day periods and interval width chosen in the analysis panel (kept in
    // the options); the measurement report and the workbook's interval sheet use them too.
    AnalysisOptions AnalysisSettings() const;

    // For tests: holds the view busy as a spreadsheet write does (the export itself sets the
    // flag through its LongOperation, which clears it on every way out); CheckBusy refuses the
    // user-started operations meanwhile.
    void SetExporting(bool value) { FExporting = value; }

    // The measurement's records (NAME.kvd.json beside each file: site, meter, calibration,
    // markers), one per group, read by OpenData and written by SaveData beside the file
    // (DataViewSigning.cpp). An empty record for a group that has none.
    MeasurementSidecar MeasurementRecord(int group) const;
    void SetMeasurementRecord(int group, const MeasurementSidecar &record);
    // What the report, the exports and the summary under the chart apply: every group's record.
    SignedAnalysisInput SigningInput() const;
    // The calibration dialog for the group of the grid's current row (group 0 when none).
    // True when the user changed the record.
    bool EditCalibration();
    // A marker over rows first..last of the store (inclusive, store order): from the first
    // one's time to the end of the last one's duration, in the record of the first one's group.
    // False when a row has no time or is out of range.
    bool MarkRows(int first, int last, const QString &label, const QString &reason, bool exclude);
    // Asks for label, reason and exclusion of the grid's selected rows and marks them.
    bool MarkSelectedRows();
    // The line under the chart: calibration verdict, exclusions, LAeq and LEX,8h as measured
    // and with exclusions, U (for tests and the window).
    QString SigningSummary() const;

signals:
    // The first Count records of the view (store order) were written to a measurement file by
    // a save of all groups: the records present when the save began. Records after them were
    // appended while it ran and are not in the file.
    void RecordsSaved(std::size_t Count);
    // ClearData emptied the view.
    void RecordsCleared();

public:
    // What the windows that embed a view (live, import) may change of its layout.
    // Places the owner's widget above the grid, full width (the live window's LED panel); the
    // view takes it over as a child.
    void SetGridHeader(QWidget *header);
    // Keeps the grid panel at least minWidth pixels wide and takes its splitter handles from
    // the user: the panel's width is the owner's to set, not for dragging.
    void LockGridPanelWidth(int minWidth);

    // Feeding (DataViewFeed, where their contract is stated).
    void NameGroup(int group, const QString &name) override;
    int StartGroup(const QString &name) override;
    LongOperation OwnerOperation(QWidget *owner, bool &busy) override;
    AppendUndo AppendUndoPoint() const override;
    void UndoAppends(const AppendUndo &undo) override;

protected:
    void FormCreate() override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // A language applied later (the owner's LoadLanguage) also reaches the column titles, the
    // axis title and the footer layout.
    void LanguageApplied() override;

private:
    // Measurement records (DataViewSigning.cpp).
    void buildSigning(QBoxLayout *buttonBar, QSplitter *chartSplitter);
    void loadMeasurementRecord(int group, const QString &fileName);
    void saveMeasurementRecord(const QString &fileName, int group);
    void refreshSigning();
    std::vector<MeasurementSidecar> FRecords; // per group; shorter when later groups have none
    QLabel *FlblSigning = nullptr;
    QTimer *FSigningTimer = nullptr;
    mutable SignedAnalysisInput FReportSigning; // what the last reportInput() points at

    void buildWindow();
    void showStatistics();
    void applyValueAxis();
    void setFileStatistics(double fileMin, double fileMax);
    QAction *makeAction(const char *name, const QString &caption);
    void layoutFooter();
    void layoutFooterRow();
    void applyLanguageTexts();
    // Column widths for a grid viewport `available` pixels wide (-1: its current width).
    void fitGridColumns(int available = -1);
    void scheduleGridUpdate();
    void scheduleReplot();
    void replotAfterAppends();
    void updateGridNow();
    void selectLastRecord();
    void updatePrintAction();
    // Runs a print command as a long operation (Printing while it runs; an exception is
    // reported as the print's failure).
    void runPrint(const std::function<void()> &print);
    MeasurementReportInput reportInput() const;
    // The replace question of Save for a file that exists ("Message.SaveFileExistsPrompt"):
    // true when the user answers Yes, or when nothing is there yet.
    bool confirmReplace(const QString &fileName);
    void reportFileError(const QString &key, const QString &defaultText, const QString &fileName,
                         const QString &reason = QString());
    void reportSkippedLines(const QString &fileName, std::size_t lines, std::size_t firstLine);

    // Shared with a running file operation, so the store outlives a window destroyed while
    // that operation pumps events.
    std::shared_ptr<RecordStore> FStore;
    RecordTableModel *FModel = nullptr;
    std::vector<uint32_t> FGridColors; // row backgrounds of the groups, 0x00BBGGRR
    bool FLoading = false;
    bool FSaving = false;
    bool FExporting = false;
    bool FPrinting = false; // a print preview or print runs (modal: nothing else can start)
    bool FUnsavedReadings = false;
    bool FDiscardOnClose = false; // the user chose to close without saving: the journal goes too
    // Record count when the last save of all groups began (for the repeated close question).
    std::size_t FSavedRecords = 0;
    bool FShowFileCount = true;
    int FFooterRowEnd = 0;           // right end of the footer's label and box row
    bool FGridUpdatePending = false; // appends not in the grid and footer yet
    // Appends redraw the chart at most once per refresh interval, and not at all while it is
    // hidden: a redraw walks every point of the lines, so one per reading grows with the
    // store. FReplotPending marks appends not drawn yet (drawn when the chart shows). The
    // grid, its current record and the footer follow on the same timer (FGridUpdatePending).
    QTimer *FReplotTimer = nullptr;
    bool FReplotPending = false;
    QString FLastOpenName;    // the open dialog starts with the name last chosen in it
    ReportTexts FReportTexts; // read once at creation: the report prints the creation date

    QSplitter *FSplitterLeft = nullptr;
    QWidget *FpnlLeft = nullptr;
    QTableView *FdbgData = nullptr;
    QWidget *FpnlClient = nullptr;
    TDataChart *FChart = nullptr;
    QWidget *FPanel3 = nullptr;
    QToolButton *FbtnPrint = nullptr;
    QToolButton *FbtnZoomIn = nullptr;
    QToolButton *FbtnZoomOut = nullptr;
    QToolButton *FbtnResetZoom = nullptr;
    QToolButton *FsbtnMoveLeft = nullptr;
    QToolButton *FsbtnMoveDown = nullptr;
    QToolButton *FsbtnMoveUp = nullptr;
    QToolButton *FsbtnMoveRight = nullptr;
    QAction *FactPrint = nullptr;
    QAction *FactZoomIn = nullptr;
    QAction *FactZoomOut = nullptr;
    QAction *FactResetZoom = nullptr;
    QAction *FactMoveLeft = nullptr;
    QAction *FactMoveRight = nullptr;
    QAction *FactMoveDown = nullptr;
    QAction *FactMoveUp = nullptr;
    QAction *FactOpen = nullptr;
    QAction *FactSave = nullptr;
    QAction *FactExport = nullptr;
    QAction *FactClear = nullptr;
    QWidget *FpnlBottom = nullptr;
    QLabel *FlblFileCount = nullptr;
    QLineEdit *FedtFileCount = nullptr;
    QLabel *FlblRecords = nullptr;
    QLineEdit *FedtRecords = nullptr;
    QLabel *FlblMinValue = nullptr;
    QLineEdit *FedtMinValue = nullptr;
    QLabel *FlblMaxValue = nullptr;
    QLineEdit *FedtMaxValue = nullptr;
    QProgressBar *FProgressBar = nullptr;

    // Analysis state and its wiring (DataViewAnalysis.cpp).
    struct AnalysisState;
    struct AnalysisDeleter
    {
        void operator()(AnalysisState *state) const;
    };
    std::unique_ptr<AnalysisState, AnalysisDeleter> FAnalysis;
    void buildAnalysis(QBoxLayout *buttonBar, QSplitter *chartSplitter);
    // An event of the panel's list was chosen: the chart shows its readings.
    void showChosenEvent(int index);
    void applyAnalysisLanguage();
    // A point of the chart was clicked: its row becomes the grid's current one.
    void selectRow(int row);
    void scheduleStatistics();
    // The gaps that the recorder's summary beside an opened day file lists go to the analysis
    // panel (kelvara-cli record writes DATE_NAME.json beside DATE_NAME.kvd); clear: none.
    void noteRecorderGaps(const QString &FileName);
    void clearRecorderGaps();
    QStringList recorderGapLines() const;
    void refreshStatistics();
    void refreshTick(bool byHand);
    // Statistics waiting for a refresh are computed now when their pause is over (always
    // when force).
    void refreshStatisticsWithTable(bool force);
};
