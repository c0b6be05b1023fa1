#pragma once
#include "core/RecordStore.h"
#include "dataview/ChartZoom.h"
#include "dataview/DataViewPrinting.h"
#include "dataview/StatisticsPanel.h"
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
class QCPAxis;
class QCPGraph;
class QCustomPlot;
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

// Data view and analysis window ("Data View & Analysis"): one in-memory store of measurement
// records shown as a grid (left) and a chart with one line per data group (right), with a
// footer of statistics. The main window opens one as a module of its own (records from
// .kvd files); the live and import windows each embed one and feed it through AppendData.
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
class TfrmDataView : public TfrmBaseDataView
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
    void ClearData() override;
    void PrintChart() override;
    void PrintData() override;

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
    int AppendData(std::span<const RecordReading> AReadings);
    // Makes room for ACount more records, so that a download of known size appends without
    // moving the records already stored.
    void ReserveRecords(std::size_t ACount);
    // As above, stamped with ATime (local time) as "yyyy-mm-dd" and "hh:nn:ss" (the system's
    // time separator in place of ':').
    int AppendData(double AMeaValue, bool AWeight, const QDateTime &ATime);
    // As above, stamped with the PC's clock.
    int AppendData(double AMeaValue, bool AWeight);

    // Adds the file's records as a new data group. False when busy, when the file does not
    // exist or cannot be read, or when it has no line at all (then no group is added).
    bool OpenData(const QString &FileName);
    // Asks for a file through the open dialog and opens it. Returns the chosen name, or empty
    // text when busy (after the busy message) or cancelled.
    QString OpenData();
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

    // Store and statistics.
    bool Loading() const { return FLoading; }
    bool Saving() const { return FSaving; }
    bool Exporting() const { return FExporting; }
    bool Printing() const { return FPrinting; }
    double Min() const;
    double Max() const;
    double Total() const;
    double Avg() const;
    int RecordCount() const;
    const std::vector<uint32_t> &SeriesColors();
    const std::vector<uint32_t> &GridColors();
    const RecordStore &Store() const;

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

    // Zoom and move commands of the button bar.
    void ZoomIn();
    void ZoomOut();
    void ResetZoom();
    void MoveLeft();
    void MoveRight();
    void MoveUp();
    void MoveDown();

    // Readings appended (live, downloaded, recovered) that no save of all groups has written
    // since: opened files do not count, a save of all groups and ClearData end it.
    bool HasUnsavedReadings() const { return FUnsavedReadings; }
    // The question about unsaved readings before they go (Text says what is about to happen):
    // IDYES save first, IDNO discard, IDCANCEL keep. Without unsaved readings IDNO, unasked.
    int AskAboutUnsavedReadings(const QString &Text);
    // Asks as above and acts: true when the readings may go (saved, or the user discards
    // them), false when they stay (cancelled, or the save was cancelled or failed).
    bool SaveOrDiscardReadings(const QString &Text);
    // The user answered No to the close question: when the view is destroyed, the crash
    // journal of its readings goes with it (a close that is then refused keeps both).
    void DiscardReadingsWhenClosed() { FDiscardOnClose = true; }
    // The Clear command: asks about unsaved readings first, then ClearData.
    void ClearDataAsked();
    // Analysis (DataViewAnalysis.cpp). The bottom axis shows the record index or, with the time
    // axis, the date and time of day (remembered in the options); lines break where a recording
    // ends; the legend names each group by its file or by the view that appended it. Pixel
    // positions are in the chart widget's coordinates.
    bool TimeAxis() const;
    void SetTimeAxis(bool value);
    bool LegendVisible() const;
    void SetLegendVisible(bool value);
    // Legend text of every group, in group order.
    QStringList LegendNames() const;
    // Number of breaks in the line of a group.
    int LineBreaks(int group) const;
    // X of a record's point on the bottom axis (NaN for a row without a point).
    double PointKey(int row) const;
    // The record whose point is nearest to pixel within a few pixels, or -1.
    int RowAtPixel(QPointF pixel) const;
    // Hover read-out of that record: level, weighting, date, time and its group; empty when
    // no point is near.
    QString ReadOut(QPointF pixel) const;
    // A click: selects the table row of the point near pixel. False when there is none.
    bool ClickPoint(QPointF pixel);
    // Mouse wheel: zooms the bottom axis (the value axis with valueAxis) about the pixel, by
    // 15 % per step, positive steps zooming in; Reset Zoom returns to the range before it.
    void WheelZoom(QPointF pixel, double steps, bool valueAxis = false);
    // Drag: moves both axes so that the point under `from` at the press lies under `to`.
    void DragPan(QPointF from, QPointF to);
    // Statistics of the records of a scope, and the panel that shows them.
    AcousticStats Statistics(StatisticsScope scope) const;
    StatisticsPanel *StatsPanel() const;

    // For tests: holds the view busy as a spreadsheet write does (the export itself sets the
    // flag through its LongOperation, which clears it on every way out); CheckBusy refuses the
    // user-started operations meanwhile.
    void SetExporting(bool value) { FExporting = value; }

signals:
    // Every record of the view was written to a measurement file (a save of all groups).
    void RecordsSaved();
    // ClearData emptied the view.
    void RecordsCleared();

public:
    // What the windows that embed a view (live, import) may change of it.
    // Places the owner's widget above the grid, full width (the live window's LED panel); the
    // view takes it over as a child.
    void SetGridHeader(QWidget *header);
    // Keeps the grid panel at least minWidth pixels wide and takes its splitter handles from
    // the user: the panel's width is the owner's to set, not for dragging.
    void LockGridPanelWidth(int minWidth);
    // A long operation of the owner that feeds this view (the import's parse): the owner's busy
    // flag and its life guard, this view disabled and this view's progress bar.
    LongOperation OwnerOperation(QWidget *owner, bool &busy);

    // A point to undo appends to: an operation that fails half-way (an exception) puts the
    // store, the chart lines and the footer back as they were at that point.
    struct AppendUndo
    {
        RecordStore::Mark store;
        int graphs = 0;
        int longestLine = 0;
        QStringList footer;
    };
    AppendUndo AppendUndoPoint() const;
    void UndoAppends(const AppendUndo &undo);

    // Parts that tests and the print code read. pnlLeft() holds the grid in a QVBoxLayout.
    QWidget *pnlLeft() const { return FpnlLeft; }
    QWidget *pnlBottom() const { return FpnlBottom; }
    QProgressBar *ProgressBar() const { return FProgressBar; }
    QTableView *dbgData() const { return FdbgData; }
    QCustomPlot *Chart() const { return FChart; }
    RecordTableModel *Model() const { return FModel; }

protected:
    void FormCreate() override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // A language applied later (the owner's LoadLanguage) also reaches the column titles, the
    // axis title and the footer layout.
    void LanguageApplied() override;
    // Creates the chart line of a new data group, coloured SeriesColors[k mod 12].
    QCPGraph *AddGroupSeries();
    // Shifts one chart axis by percent % of its span; the axis stays manual.
    static void ScrollAxis(QCPAxis *Axis, double percent);

private:
    void buildWindow();
    void showStatistics();
    void applyValueAxis();
    void applyKeyAxis();
    void setFileStatistics(double fileMin, double fileMax);
    void fillColourLists();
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
    void syncGraphsWithGroups();
    void updatePrintAction();
    // Runs a print command as a long operation (Printing while it runs; an exception is
    // reported as the print's failure).
    void runPrint(const std::function<void()> &print);
    void reportFileError(const QString &key, const QString &defaultText, const QString &fileName,
                         const QString &reason = QString());

    // Shared with a running file operation, so the store outlives a window destroyed while
    // that operation pumps events.
    std::shared_ptr<RecordStore> FStore;
    RecordTableModel *FModel = nullptr;
    std::unique_ptr<std::vector<uint32_t>> FSeriesColors;
    std::unique_ptr<std::vector<uint32_t>> FGridColors;
    bool FLoading = false;
    bool FSaving = false;
    bool FExporting = false;
    bool FPrinting = false; // a print preview or print runs (modal: nothing else can start)
    bool FUnsavedReadings = false;
    bool FDiscardOnClose = false; // the user chose to close without saving: the journal goes too
    bool FShowFileCount = true;
    // The bottom axis follows the longest line until a zoom or move sets it by hand.
    bool FKeyAxisAuto = true;
    int FLongestLine = 0;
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
    QCustomPlot *FChart = nullptr;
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

    struct ZoomState;
    std::unique_ptr<ZoomState> FZoom;

    // Analysis state and its wiring (DataViewAnalysis.cpp).
    struct AnalysisState;
    struct AnalysisDeleter
    {
        void operator()(AnalysisState *state) const;
    };
    std::unique_ptr<AnalysisState, AnalysisDeleter> FAnalysis;
    void buildAnalysis(QBoxLayout *buttonBar, QBoxLayout *leftPanel);
    // Names group's legend entry after the file it was opened from.
    void nameGroup(int group, const QString &fileName);
    // Zoom In, Zoom Out and the wheel remember the axes before the first zoom (ufrmDataView.cpp).
    void rememberAxesBeforeZoom();
    void applyAnalysisLanguage();
    // Puts the records of a group that have no point yet on its chart line: one by one as
    // appended readings (batches exactly as single appends), or with wholeGroup a line placed
    // at once (an opened file: ordered by time, breaks judged with the file's own interval).
    void appendGroupPoints(int group, bool wholeGroup = false);
    // Places every line again (time axis switched, lines cleared).
    void placeAllLines();
    // Room for count more points: the record keys now, the line the next points go to then.
    void reservePointsAhead(std::size_t count);
    // Bottom axis range that shows every point.
    AxisRange fullKeyRange() const;
    void markRow(int row);
    void scheduleStatistics();
    void refreshStatistics();
};
