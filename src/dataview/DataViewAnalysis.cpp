// Analysis side of the data view: the time axis and legend switches, the chart wired to the grid
// (a clicked point selects its row, the current row is marked on the chart) and the analysis
// panel (core/Analysis.h over the records of the chosen scope; its events shaded on the chart, a
// chosen event shown on it). The chart itself is TDataChart.
#include "dataview/ufrmDataView.h"

#include "core/RecordStore.h"
#include "dataview/AnalysisPanel.h"
#include "dataview/DataChart.h"
#include "dataview/RecordTableModel.h"
#include "forms/uPublic.h"
#include "report/MeasurementReport.h"
#include "settings/uOption.h"

#include <QAction>
#include <QBoxLayout>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

// The statistics panel follows changes at most this often.
constexpr int kStatisticsDelayMs = 300;
constexpr int kStatisticsDelayMaxMs = 5000;

} // namespace

struct TfrmDataView::AnalysisState
{
    // Connections of the analysis end with this state (before the window's children go).
    QObject context;
    AnalysisPanel *panel = nullptr;
    QTimer *statsTimer = nullptr;
    bool statsPending = false; // the panel does not show the latest records yet
    QElapsedTimer statsClock;  // since the panel's last refresh
    QAction *actTimeAxis = nullptr;
    QAction *actLegend = nullptr;
    std::vector<TDataChart::RowSpan> shaded; // the events shaded on the chart
    QStringList recorderGaps;                // one line per gap of the opened day files
};

void TfrmDataView::AnalysisDeleter::operator()(AnalysisState *state) const
{
    delete state;
}

void TfrmDataView::buildAnalysis(QBoxLayout *buttonBar, QSplitter *chartSplitter)
{
    FAnalysis.reset(new AnalysisState);
    AnalysisState &a = *FAnalysis;
    QObject *ctx = &a.context;

    connect(FChart, &TDataChart::KeyRangeChanged, ctx, [this] {
        if (FAnalysis->panel->scope() == StatisticsScope::VisibleRange)
            scheduleStatistics();
    });
    connect(FChart, &TDataChart::PointClicked, ctx, [this](int row) { selectRow(row); });
    connect(FChart, &TDataChart::LinesPlacedAgain, ctx, [this] {
        // The mark follows its row to where it is now.
        const QModelIndex current = FdbgData->currentIndex();
        if (FChart->MarkRow(current.isValid() ? current.row() : -1))
            scheduleReplot();
    });

    // Time axis and legend switches at the end of the chart's button bar.
    a.actTimeAxis = makeAction("actTimeAxis", QStringLiteral("Time Axis"));
    a.actLegend = makeAction("actLegend", QStringLiteral("Legend"));
    for (QAction *action : {a.actTimeAxis, a.actLegend}) {
        action->setCheckable(true);
        auto *b = new QToolButton(FPanel3);
        b->setObjectName(QLatin1String(action == a.actTimeAxis ? "btnTimeAxis" : "btnLegend"));
        b->setDefaultAction(action);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setFixedHeight(26);
        b->setMinimumWidth(64);
        buttonBar->addWidget(b);
    }
    connect(a.actTimeAxis, &QAction::toggled, ctx, [this](bool on) { SetTimeAxis(on); });
    connect(a.actLegend, &QAction::toggled, ctx, [this](bool on) { SetLegendVisible(on); });

    a.panel = new AnalysisPanel(chartSplitter);
    chartSplitter->addWidget(a.panel);
    chartSplitter->setStretchFactor(0, 1);
    chartSplitter->setStretchFactor(1, 0);
    chartSplitter->setSizes({420, 220});
    if (TOption *option = GetOption()) {
        const std::optional<DayPeriods> periods = dayPeriodsFromText(option->DayPeriods().toStdString());
        a.panel->setOptions(option->EventThreshold(), periods.value_or(DayPeriods{}));
    }
    a.statsTimer = new QTimer(ctx);
    a.statsTimer->setSingleShot(true);
    a.statsTimer->setInterval(kStatisticsDelayMs);
    connect(a.statsTimer, &QTimer::timeout, ctx, [this] { refreshStatistics(); });
    connect(a.panel, &AnalysisPanel::scopeChanged, ctx, [this] { refreshStatistics(); });
    connect(a.panel, &AnalysisPanel::optionsChanged, ctx, [this] {
        // Kept for the next view and the next start.
        if (TOption *option = GetOption()) {
            const AnalysisOptions o = FAnalysis->panel->options();
            option->SetEventThreshold(o.threshold);
            option->SetDayPeriods(AnalysisPanel::periodsText(o.periods));
        }
        refreshStatistics();
    });
    connect(a.panel, &AnalysisPanel::eventChosen, ctx, [this](int index) { showChosenEvent(index); });

    // A selection of several rows gives the statistics of a stretch of records.
    FdbgData->setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(FdbgData->selectionModel(), &QItemSelectionModel::currentRowChanged, ctx,
            [this](const QModelIndex &current) {
                // Redrawn as appends are: not while hidden, at most once per interval.
                if (FChart->MarkRow(current.isValid() ? current.row() : -1))
                    scheduleReplot();
                if (FAnalysis->panel->scope() == StatisticsScope::SelectedGroup)
                    scheduleStatistics();
            });
    connect(FdbgData->selectionModel(), &QItemSelectionModel::selectionChanged, ctx, [this] {
        if (FAnalysis->panel->scope() == StatisticsScope::TableSelection)
            scheduleStatistics();
    });

    if (TOption *option = GetOption(); option && option->ChartTimeAxis())
        SetTimeAxis(true);
}

void TfrmDataView::applyAnalysisLanguage()
{
    FAnalysis->panel->applyLanguage(
        [this](const QString &key, const QString &def) { return GetLanguages(key, def); });
    // Groups named after the view follow its caption.
    FChart->RefreshGroupNames();
}

void TfrmDataView::selectRow(int row)
{
    if (row < 0)
        return;
    if (row >= FModel->rowCount())
        updateGridNow(); // the grid shows every record before one is selected
    const QModelIndex index = FModel->index(row, 0);
    if (!index.isValid())
        return;
    FdbgData->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                           QItemSelectionModel::Rows);
    FdbgData->scrollTo(index);
}

// ---------------------------------------------------------------------------------------------
// Time axis and legend

bool TfrmDataView::TimeAxis() const
{
    return FChart->TimeAxis();
}

void TfrmDataView::SetTimeAxis(bool value)
{
    AnalysisState &a = *FAnalysis;
    {
        const QSignalBlocker block(a.actTimeAxis);
        a.actTimeAxis->setChecked(value);
    }
    if (TOption *option = GetOption(); option && option->ChartTimeAxis() != value)
        option->SetChartTimeAxis(value);
    if (FChart->TimeAxis() == value)
        return;
    FChart->SetTimeAxis(value);
    scheduleStatistics();
}

bool TfrmDataView::LegendVisible() const
{
    return FChart->LegendVisible();
}

void TfrmDataView::SetLegendVisible(bool value)
{
    AnalysisState &a = *FAnalysis;
    {
        const QSignalBlocker block(a.actLegend);
        a.actLegend->setChecked(value);
    }
    FChart->SetLegendVisible(value);
}

// ---------------------------------------------------------------------------------------------
// Statistics

Analysis TfrmDataView::Statistics(StatisticsScope scope) const
{
    const RecordStore &store = *FStore;
    const AnalysisOptions options = FAnalysis->panel->options();
    const StoreRecordings recordings(store);
    std::vector<uint32_t> rows;
    switch (scope) {
    case StatisticsScope::WholeView:
        return analyse(store, recordings, options);
    case StatisticsScope::SelectedGroup: {
        // The group of the current record, else the newest group (where readings arrive).
        const QModelIndex current = FdbgData->currentIndex();
        const int32_t group = current.isValid() && current.row() < store.recordCount()
                                  ? store.dataGroupIndex(std::size_t(current.row()))
                                  : store.groupCount() - 1;
        return analyse(store, recordings, store.groupRows(group), options);
    }
    case StatisticsScope::VisibleRange:
        rows = FChart->RowsInView();
        break;
    case StatisticsScope::TableSelection: {
        for (const QItemSelectionRange &range : FdbgData->selectionModel()->selection())
            for (int row = range.top(); row <= range.bottom(); ++row)
                if (row < store.recordCount())
                    rows.push_back(uint32_t(row));
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        break;
    }
    }
    return analyse(store, recordings, rows, options);
}

AnalysisOptions TfrmDataView::AnalysisSettings() const
{
    return FAnalysis->panel->options();
}

void TfrmDataView::noteRecorderGaps(const QString &FileName)
{
    FAnalysis->recorderGaps << RecorderGapLines(
        FileName,
        GetLanguages(QStringLiteral("String.RecorderGapLine"), QStringLiteral("%1: %2 to %3 (%4), %5")));
    FAnalysis->panel->setRecorderGaps(FAnalysis->recorderGaps);
}

QStringList TfrmDataView::recorderGapLines() const
{
    return FAnalysis->recorderGaps;
}

void TfrmDataView::clearRecorderGaps()
{
    FAnalysis->recorderGaps.clear();
    FAnalysis->panel->setRecorderGaps({});
}

void TfrmDataView::scheduleStatistics()
{
    FAnalysis->statsPending = true;
    if (!FAnalysis->statsTimer->isActive())
        FAnalysis->statsTimer->start();
}

void TfrmDataView::refreshStatisticsWithTable(bool force)
{
    const AnalysisState &a = *FAnalysis;
    if (!a.statsPending)
        return;
    if (force || !a.statsClock.isValid() || a.statsClock.elapsed() >= a.statsTimer->interval())
        refreshStatistics();
}

void TfrmDataView::refreshStatistics()
{
    FAnalysis->statsTimer->stop();
    FAnalysis->statsPending = false;
    FAnalysis->statsClock.start();
    QElapsedTimer took;
    took.start();
    const Analysis analysis = Statistics(FAnalysis->panel->scope());
    FAnalysis->panel->setAnalysis(analysis);
    // The events of the panel shaded on the chart; every reading of an event belongs to one
    // recording, so its last one lasts the event's duration over its readings.
    std::vector<TDataChart::RowSpan> spans;
    spans.reserve(analysis.events.size());
    for (const Event &e : analysis.events)
        spans.push_back({e.firstRow, e.lastRow, e.readings ? e.durationS / double(e.readings) : 0.0});
    // The chart is redrawn only when they changed: appends to a live view refresh the panel on
    // every tick, and a redraw is the chart's own business then.
    if (spans != FAnalysis->shaded) {
        FAnalysis->shaded = spans;
        FChart->SetShadedSpans(std::move(spans));
    }
    // A live view of a week computes over a million records: the panel then follows at most
    // every twenty times what one computation takes, so it never costs more than 5 % of the time.
    FAnalysis->statsTimer->setInterval(
        int(std::clamp<qint64>(took.elapsed() * 20, kStatisticsDelayMs, kStatisticsDelayMaxMs)));
}

void TfrmDataView::showChosenEvent(int index)
{
    const std::vector<Event> &events = FAnalysis->panel->events();
    if (index < 0 || std::size_t(index) >= events.size())
        return;
    const Event &e = events[std::size_t(index)];
    if (e.lastRow >= uint32_t(FStore->recordCount()))
        return; // the records went since the list was made
    // The readings as they are shaded: the last one lasts its interval.
    FChart->ShowRows({e.firstRow, e.lastRow, e.readings ? e.durationS / double(e.readings) : 0.0});
}
