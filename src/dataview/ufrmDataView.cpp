#include "dataview/ufrmDataView.h"
#include "dataview/RecordingJournalKeeper.h"

#include "dataview/RecordingJournalKeeper.h"
#include "report/MeasurementReport.h"

#include "core/NumberText.h"
#include "core/RecordStore.h"
#include "dataview/DataChart.h"
#include "dataview/RecordTableModel.h"
#include "forms/uPublic.h"
#include "settings/uOption.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QShowEvent>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

static void initDataViewResources()
{
    Q_INIT_RESOURCE(dataview);
}

namespace {

// Appends redraw the chart at most this often.
constexpr int kReplotIntervalMs = 100;
// The footer controls after the file count move this far when it is hidden or shown.
constexpr int kFileCountShift = 160;
// Footer design: x positions with the file count shown, the progress bar's right margin.
constexpr int kFooterHeight = 34;
constexpr int kFooterRowTop = 6;
constexpr int kFooterRowHeight = 21;
constexpr int kProgressLeft = 636;
constexpr int kProgressRightMargin = 59;

constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b)
{
    return r | (g << 8) | (b << 16);
}

QString standardToLocal(double v)
{
    return TPublicHelper::ConvertNumberLocal(QString::fromStdString(formatStandardNumber(v)));
}

QString fixed2ToLocal(double v)
{
    return TPublicHelper::ConvertNumberLocal(QString::fromStdString(formatFixedNumber(v, 2)));
}

std::string_view utf8View(const QByteArray &bytes)
{
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// The separator the user's short time format puts between hours and minutes; ':' when the
// format does not show one.
QString timeSeparator()
{
    const QString format = QLocale().timeFormat(QLocale::ShortFormat);
    const qsizetype h = format.indexOf(QLatin1Char('h'), 0, Qt::CaseInsensitive);
    if (h < 0)
        return QStringLiteral(":");
    qsizetype i = h;
    while (i < format.size() && format[i].toLower() == QLatin1Char('h'))
        ++i;
    qsizetype j = i;
    while (j < format.size() && format[j] != QLatin1Char('m') && !format[j].isLetter())
        ++j;
    const QString sep = format.mid(i, j - i).remove(QLatin1Char('\''));
    return sep.isEmpty() ? QStringLiteral(":") : sep;
}

} // namespace

TfrmDataView::TfrmDataView(QWidget *AOwner, QWidget *ADockParent)
    : TfrmBaseDataView(AOwner, ADockParent), FStore(std::make_shared<RecordStore>())
{
    static const bool resourcesReady = (initDataViewResources(), true);
    Q_UNUSED(resourcesReady);

    setWindowTitle(QStringLiteral("Data View & Analysis"));
    resize(920, 582);
    buildWindow();
}

TfrmDataView::~TfrmDataView()
{
    if (FDiscardOnClose)
        TRecordingJournalKeeper::ReadingsDiscarded(this);
    // The grid must stop reading the store before the store goes.
    if (FdbgData)
        FdbgData->setModel(nullptr);
}

QAction *TfrmDataView::makeAction(const char *name, const QString &caption)
{
    auto *action = new QAction(caption, this);
    action->setObjectName(QLatin1String(name));
    return action;
}

void TfrmDataView::buildWindow()
{
    FactPrint = makeAction("actPrint", QStringLiteral("Print Graph"));
    FactZoomIn = makeAction("actZoomIn", QStringLiteral("Zoom In"));
    FactZoomOut = makeAction("actZoomOut", QStringLiteral("Zoom Out"));
    FactResetZoom = makeAction("actResetZoom", QStringLiteral("Reset Zoom"));
    FactMoveLeft = makeAction("actMoveLeft", QStringLiteral("actMoveLeft"));
    FactMoveRight = makeAction("actMoveRight", QStringLiteral("actMoveRight"));
    FactMoveDown = makeAction("actMoveDown", QStringLiteral("actMoveDown"));
    FactMoveUp = makeAction("actMoveUp", QStringLiteral("actMoveUp"));
    // The four move buttons show a picture only; their tips say what they do (the captions are
    // the actions' names).
    FactMoveLeft->setToolTip(QStringLiteral("Move Left"));
    FactMoveRight->setToolTip(QStringLiteral("Move Right"));
    FactMoveDown->setToolTip(QStringLiteral("Move Down"));
    FactMoveUp->setToolTip(QStringLiteral("Move Up"));
    FactOpen = makeAction("actOpen", QStringLiteral("Open"));
    FactSave = makeAction("actSave", QStringLiteral("Save"));
    FactExport = makeAction("actExport", QStringLiteral("Export"));
    FactClear = makeAction("actClear", QStringLiteral("Clear"));
    QAction *actReport = makeAction("actReport", QStringLiteral("Report"));
    QAction *actReportPdf = makeAction("actReportPdf", QStringLiteral("Report PDF"));
    connect(actReport, &QAction::triggered, this, [this] { PreviewMeasurementReport(); });
    connect(actReportPdf, &QAction::triggered, this, [this] { SaveMeasurementReport(); });
    // "Print Graph" needs an idle view (updatePrintAction); an empty view prints an empty chart.
    connect(FactPrint, &QAction::triggered, this, [this] { PrintChart(); });
    connect(FactZoomIn, &QAction::triggered, this, [this] { FChart->ZoomIn(); });
    connect(FactZoomOut, &QAction::triggered, this, [this] { FChart->ZoomOut(); });
    connect(FactResetZoom, &QAction::triggered, this, [this] { FChart->ResetZoom(); });
    connect(FactMoveLeft, &QAction::triggered, this, [this] { FChart->MoveLeft(); });
    connect(FactMoveRight, &QAction::triggered, this, [this] { FChart->MoveRight(); });
    connect(FactMoveDown, &QAction::triggered, this, [this] { FChart->MoveDown(); });
    connect(FactMoveUp, &QAction::triggered, this, [this] { FChart->MoveUp(); });
    connect(FactOpen, &QAction::triggered, this, [this] { OpenData(); });
    connect(FactSave, &QAction::triggered, this, [this] { SaveData(); });
    connect(FactExport, &QAction::triggered, this, [this] { ExportData(); });
    connect(FactClear, &QAction::triggered, this, [this] { ClearDataAsked(); });
    // Readings appended while a save ran are not in its file: they stay unsaved.
    connect(this, &TfrmDataView::RecordsSaved, this,
            [this](std::size_t count) { FUnsavedReadings = FUnsavedReadings && RecordCount() > int(count); });
    connect(this, &TfrmDataView::RecordsCleared, this, [this] { FUnsavedReadings = false; });

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    FSplitterLeft = new QSplitter(Qt::Horizontal, this);
    FSplitterLeft->setObjectName(QStringLiteral("SplitterLeft"));
    FSplitterLeft->setChildrenCollapsible(false);

    // Left panel: the grid. Owners may insert widgets of their own above it through the
    // panel's QVBoxLayout.
    FpnlLeft = new QWidget(FSplitterLeft);
    FpnlLeft->setObjectName(QStringLiteral("pnlLeft"));
    FpnlLeft->setMinimumWidth(60);
    auto *leftLayout = new QVBoxLayout(FpnlLeft);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);

    FModel = new RecordTableModel(
        FStore.get(), [this] { return FChart ? FChart->LineCount() : 0; },
        [this]() -> const std::vector<uint32_t> & { return FGridColors; },
        [this] {
            GridAlarmColours a;
            if (TOption *o = GetOption()) {
                a.lowdBAlarm = o->LowdBAlarm();
                a.highdBAlarm = o->HighdBAlarm();
                a.lowdBColor = o->LowdBColor();
                a.highdBColor = o->HighdBColor();
            }
            return a;
        },
        this);

    FdbgData = new QTableView(FpnlLeft);
    FdbgData->setObjectName(QStringLiteral("dbgData"));
    FdbgData->setVerticalHeader(new RecordRowIndicator(FdbgData));
    FdbgData->setModel(FModel);
    FdbgData->setFrameShape(QFrame::NoFrame);
    FdbgData->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FdbgData->setSelectionBehavior(QAbstractItemView::SelectRows);
    FdbgData->setSelectionMode(QAbstractItemView::SingleSelection);
    FdbgData->setWordWrap(false);
    FdbgData->setShowGrid(true);
    // Fixed row heights keep a million rows cheap to lay out and to scroll.
    FdbgData->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    FdbgData->verticalHeader()->setDefaultSectionSize(18);
    FdbgData->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    FdbgData->horizontalHeader()->setMinimumSectionSize(20);
    FdbgData->viewport()->installEventFilter(this);
    fitGridColumns();
    leftLayout->addWidget(FdbgData);

    // Right panel: chart and button bar above the analysis panel (DataViewAnalysis.cpp), the
    // border between them for the user to drag.
    auto *splitterRight = new QSplitter(Qt::Vertical, FSplitterLeft);
    splitterRight->setObjectName(QStringLiteral("SplitterRight"));
    splitterRight->setChildrenCollapsible(false);
    FpnlClient = new QWidget(splitterRight);
    FpnlClient->setObjectName(QStringLiteral("pnlClient"));
    splitterRight->addWidget(FpnlClient);
    auto *clientLayout = new QVBoxLayout(FpnlClient);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    clientLayout->setSpacing(0);

    FGridColors = {rgb(255, 255, 255), rgb(255, 217, 255), rgb(225, 255, 225), rgb(200, 200, 255),
                   rgb(191, 255, 255), rgb(255, 255, 200), rgb(215, 255, 255), rgb(172, 255, 172),
                   rgb(255, 202, 202), rgb(255, 255, 208), rgb(223, 223, 255), rgb(224, 204, 230)};
    FChart = new TDataChart(FStore.get(),
                            {rgb(255, 0, 0), rgb(255, 0, 255), rgb(0, 255, 0), rgb(0, 0, 255),
                             rgb(0, 255, 255), rgb(255, 255, 0), rgb(0, 128, 128), rgb(0, 128, 0),
                             rgb(128, 0, 0), rgb(128, 128, 0), rgb(0, 0, 128), rgb(128, 0, 128)},
                            FpnlClient);
    // Groups that name no file are named after the window this view is part of (live or
    // import), else with a plain word.
    FChart->SetDefaultGroupName([this] {
        for (QWidget *w = parentWidget(); w; w = w->parentWidget())
            if (auto *form = qobject_cast<TfrmBase *>(w); form && !form->windowTitle().isEmpty())
                return form->windowTitle();
        return GetLanguages(QStringLiteral("String.LegendReadings"), QStringLiteral("Readings"));
    });
    clientLayout->addWidget(FChart, 1);

    FPanel3 = new QWidget(FpnlClient);
    FPanel3->setObjectName(QStringLiteral("Panel3"));
    FPanel3->setFixedHeight(36);
    auto *bar = new QHBoxLayout(FPanel3);
    bar->setContentsMargins(4, 4, 4, 4);
    bar->setSpacing(2);
    auto textButton = [this, bar](const char *name, QAction *action, int width) {
        auto *b = new QToolButton(FPanel3);
        b->setObjectName(QLatin1String(name));
        b->setDefaultAction(action);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setFixedSize(width, 26);
        bar->addWidget(b);
        return b;
    };
    auto pictureButton = [this, bar](const char *name, QAction *action, const char *picture) {
        auto *b = new QToolButton(FPanel3);
        b->setObjectName(QLatin1String(name));
        action->setIcon(QIcon(QLatin1String(picture)));
        b->setDefaultAction(action);
        // Picture only: the button shows no caption.
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        b->setFixedSize(26, 26);
        bar->addWidget(b);
        return b;
    };
    FbtnPrint = textButton("btnPrint", FactPrint, 114);
    // The measurement report sits under Print Graph's arrow: the bar keeps its width.
    auto *printMenu = new QMenu(FbtnPrint);
    printMenu->addAction(FactPrint);
    printMenu->addAction(actReport);
    printMenu->addAction(actReportPdf);
    FbtnPrint->setMenu(printMenu);
    FbtnPrint->setPopupMode(QToolButton::MenuButtonPopup);
    FbtnZoomIn = textButton("btnZoomIn", FactZoomIn, 82);
    FbtnZoomOut = textButton("btnZoomOut", FactZoomOut, 82);
    FbtnResetZoom = textButton("btnResetZoom", FactResetZoom, 82);
    FsbtnMoveLeft = pictureButton("sbtnMoveLeft", FactMoveLeft, ":/dataview/moveleft.svg");
    FsbtnMoveDown = pictureButton("sbtnMoveDown", FactMoveDown, ":/dataview/movedown.svg");
    FsbtnMoveUp = pictureButton("sbtnMoveUp", FactMoveUp, ":/dataview/moveup.svg");
    FsbtnMoveRight = pictureButton("sbtnMoveRight", FactMoveRight, ":/dataview/moveright.svg");
    buildAnalysis(bar, splitterRight);
    buildSigning(bar, splitterRight);
    bar->addStretch(1);
    clientLayout->addWidget(FPanel3);

    FSplitterLeft->addWidget(FpnlLeft);
    FSplitterLeft->addWidget(splitterRight);
    FSplitterLeft->setStretchFactor(0, 0);
    FSplitterLeft->setStretchFactor(1, 1);
    FSplitterLeft->setSizes({330, 590});
    outer->addWidget(FSplitterLeft, 1);

    // Footer: controls at fixed positions (ShowFileCount moves them), the progress bar
    // stretched with the right edge.
    FpnlBottom = new QWidget(this);
    FpnlBottom->setObjectName(QStringLiteral("pnlBottom"));
    FpnlBottom->setFixedHeight(kFooterHeight);
    FpnlBottom->installEventFilter(this);
    auto label = [this](const char *name, const QString &text, int x, int width) {
        auto *l = new QLabel(text, FpnlBottom);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(x, kFooterRowTop, width, kFooterRowHeight);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    auto box = [this](const char *name, int x, int width) {
        auto *e = new QLineEdit(FpnlBottom);
        e->setObjectName(QLatin1String(name));
        e->setReadOnly(true);
        e->setGeometry(x, kFooterRowTop, width, kFooterRowHeight);
        return e;
    };
    FlblFileCount = label("lblFileCount", QStringLiteral("File Numbers"), 4, 78);
    FedtFileCount = box("edtFileCount", 86, 52);
    FlblRecords = label("lblRecords", QStringLiteral("Records"), 166, 50);
    FedtRecords = box("edtRecords", 220, 52);
    FlblMinValue = label("lblMinValue", QStringLiteral("MIN"), 276, 36);
    FedtMinValue = box("edtMinValue", 316, 131);
    FlblMaxValue = label("lblMaxValue", QStringLiteral("MAX"), 451, 38);
    FedtMaxValue = box("edtMaxValue", 493, 131);
    FProgressBar = new QProgressBar(FpnlBottom);
    FProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    FProgressBar->setGeometry(kProgressLeft, kFooterRowTop + 2, 225, kFooterRowHeight - 4);
    FProgressBar->setTextVisible(false);
    FProgressBar->hide();
    outer->addWidget(FpnlBottom);

    FReplotTimer = new QTimer(this);
    FReplotTimer->setSingleShot(true);
    FReplotTimer->setInterval(kReplotIntervalMs);
    connect(FReplotTimer, &QTimer::timeout, this, [this] { refreshTick(false); });
}

void TfrmDataView::FormCreate()
{
    TfrmBaseDataView::FormCreate(); // applies the current language to the components
    FLoading = FSaving = FExporting = FPrinting = false;
    FProgressBar->hide();
    FedtFileCount->clear();
    FedtMinValue->clear();
    FedtMaxValue->clear();
    applyLanguageTexts();
    FReportTexts = ReportTexts::fromLanguage(
        [this](const QString &key, const QString &def) { return GetLanguages(key, def); });
    updatePrintAction();
    FChart->Replot();
}

void TfrmDataView::LanguageApplied()
{
    TfrmBaseDataView::LanguageApplied();
    applyLanguageTexts();
    refreshSigning(); // the summary under the chart in the new language
    FChart->Replot();
}

void TfrmDataView::applyLanguageTexts()
{
    // Texts the component lookup does not reach: the chart and axis titles and the grid column
    // titles.
    FChart->SetTitle(GetLanguages(QStringLiteral("String.ChartTitle"), QStringLiteral("Data Analysis")));
    FChart->SetValueAxisTitle(
        GetLanguages(QStringLiteral("String.ChartLeftAxisTitle"), QStringLiteral("SPL        (Unit:  dB)")));
    FModel->setColumnTitles(ReadingColumnTitles(
        [this](const QString &key, const QString &english) { return GetLanguages(key, english); }));
    fitGridColumns();
    layoutFooterRow();
    applyAnalysisLanguage();
}

void TfrmDataView::updatePrintAction()
{
    FactPrint->setEnabled(!GetBusy());
}

bool TfrmDataView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == FpnlBottom && event->type() == QEvent::Resize)
        layoutFooter();
    else if (FdbgData && watched == FdbgData->viewport() && event->type() == QEvent::Resize)
        fitGridColumns();
    return TfrmBaseDataView::eventFilter(watched, event);
}

void TfrmDataView::fitGridColumns(int available)
{
    // Time and Date take the width of their longest text, so neither is ever cut; RecNo,
    // MeaValue and Weight take at least their title and share what is left of the grid in
    // the proportions of their design widths. A grid too narrow for that scrolls sideways.
    static constexpr int shared[] = {60, 59, 43};
    static const char *const samples[RecordTableModel::ColumnCount] = {"0000000", "000.00", "C", "00:00:00",
                                                                       "0000-00-00"};
    constexpr int kCellPadding = 12;
    constexpr int kTitlePadding = 14;
    const QFontMetrics cellMetrics(FdbgData->font());
    const QFontMetrics titleMetrics(FdbgData->horizontalHeader()->font());
    int content[RecordTableModel::ColumnCount];
    int used = 0;
    for (int c = 0; c < RecordTableModel::ColumnCount; ++c) {
        const QString title = FModel->headerData(c, Qt::Horizontal).toString();
        content[c] = std::max(cellMetrics.horizontalAdvance(QLatin1String(samples[c])) + kCellPadding,
                              titleMetrics.horizontalAdvance(title) + kTitlePadding);
        used += content[c];
    }
    if (available < 0)
        available = FdbgData->viewport()->width();
    const int spare = std::max(0, available - used);
    const int sharedTotal = shared[0] + shared[1] + shared[2];
    int given = 0;
    for (int c = 0; c < RecordTableModel::ColumnCount; ++c) {
        int extra = 0;
        if (c < 3) {
            // The last shared column takes the rounding remainder.
            extra = c == 2 ? spare - given : spare * shared[c] / sharedTotal;
            given += extra;
        }
        FdbgData->setColumnWidth(c, content[c] + extra);
    }
}

void TfrmDataView::layoutFooterRow()
{
    // Label and box pairs side by side: each label as wide as its design or its text (a
    // translated caption may be longer), its box 4 pixels after it. Without the file count
    // the row starts 160 pixels further left.
    struct Pair
    {
        QLabel *label;
        QLineEdit *box;
        int labelWidth, boxWidth, gapAfter;
    };
    const Pair pairs[] = {{FlblFileCount, FedtFileCount, 78, 52, 28},
                          {FlblRecords, FedtRecords, 50, 52, 4},
                          {FlblMinValue, FedtMinValue, 36, 131, 4},
                          {FlblMaxValue, FedtMaxValue, 38, 131, 0}};
    int x = 4;
    for (const Pair &p : pairs) {
        const int textWidth = p.label->fontMetrics().horizontalAdvance(p.label->text()) + 4;
        const int labelWidth = std::max(p.labelWidth, textWidth);
        p.label->setGeometry(x, kFooterRowTop, labelWidth, kFooterRowHeight);
        p.box->setGeometry(x + labelWidth + 4, kFooterRowTop, p.boxWidth, kFooterRowHeight);
        x = p.box->geometry().right() + 1 + p.gapAfter;
        if (p.label == FlblFileCount && !FShowFileCount)
            x -= kFileCountShift; // the hidden pair's place is given to the others
    }
    FFooterRowEnd = x;
    layoutFooter();
}

void TfrmDataView::layoutFooter()
{
    const int left = std::max(kProgressLeft, FFooterRowEnd + 12);
    const int width = std::max(0, FpnlBottom->width() - left - kProgressRightMargin);
    FProgressBar->setGeometry(left, kFooterRowTop + 2, width, kFooterRowHeight - 4);
}

const RecordStore &TfrmDataView::Store() const
{
    return *FStore;
}

int TfrmDataView::RecordCount() const
{
    return FStore->recordCount();
}

bool TfrmDataView::GetBusy()
{
    return FLoading || FSaving || FExporting || FPrinting;
}

bool TfrmDataView::GetIsEmpty()
{
    return FStore->isEmpty();
}

bool TfrmDataView::CheckBusy()
{
    const bool busy = GetBusy();
    if (!busy)
        return false;
    if (FPrinting && !FLoading && !FSaving && !FExporting)
        return true; // the preview is modal and in front: it is what the user sees running
    QString text;
    if (FLoading)
        text = GetLanguages(QStringLiteral("Message.OpenDataIsRuning"),
                            QStringLiteral("Open data is runing, operate fail!"));
    else if (FSaving)
        text = GetLanguages(QStringLiteral("Message.SaveDataIsRuning"),
                            QStringLiteral("Save data is runing, operate fail!"));
    else
        text = GetLanguages(QStringLiteral("Message.ExportDataIsRuning"),
                            QStringLiteral("Export data is runing, operate fail!"));
    TPublicHelper::MessageBox(text, MB_OK | MB_ICONWARNING);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Appending

int TfrmDataView::AppendData(double AMeaValue, bool AWeight, const QString &ADate, const QString &ATime)
{
    const QByteArray date = ADate.toUtf8();
    const QByteArray time = ATime.toUtf8();
    const int recNo = FStore->append(
        {.meaValue = AMeaValue, .weightA = AWeight, .date = utf8View(date), .time = utf8View(time)});
    FUnsavedReadings = true;
    FChart->SyncWithStore(true);
    applyValueAxis();
    scheduleStatistics();
    scheduleReplot();
    scheduleGridUpdate();
    return recNo;
}

int TfrmDataView::AppendData(std::span<const RecordReading> AReadings)
{
    if (AReadings.empty())
        return 0;
    const int recNo = FStore->appendReadings(AReadings);
    FUnsavedReadings = true;
    // The points go to the group's line as one sorted run at its end, exactly where one-by-one
    // appends would have put them.
    FChart->SyncWithStore(true);
    applyValueAxis();
    scheduleStatistics();
    scheduleReplot();
    scheduleGridUpdate();
    return recNo;
}

void TfrmDataView::ReserveRecords(std::size_t ACount)
{
    FStore->reserve(std::size_t(RecordCount()) + ACount);
    FChart->ReservePointsAhead(ACount);
}

void TfrmDataView::scheduleReplot()
{
    FReplotPending = true;
    if (FChart->isVisible() && !FReplotTimer->isActive())
        FReplotTimer->start();
}

void TfrmDataView::SetRefreshInterval(int ms)
{
    FReplotTimer->setInterval(std::max(0, ms));
}

void TfrmDataView::RefreshAfterAppends()
{
    refreshTick(true);
}

void TfrmDataView::refreshTick(bool byHand)
{
    FReplotTimer->stop(); // a tick by hand counts as the timer's
    if (FGridUpdatePending)
        updateGridNow();
    // The statistics panel shows the readings the table shows: it follows on the same tick,
    // unless its own computation asks for a longer pause (a very large view).
    refreshStatisticsWithTable(byHand);
    replotAfterAppends();
}

void TfrmDataView::replotAfterAppends()
{
    // A chart hidden meanwhile keeps the appends pending until it shows again.
    if (!FReplotPending || !FChart->isVisible())
        return;
    FReplotPending = false;
    FChart->Replot();
}

void TfrmDataView::showEvent(QShowEvent *event)
{
    TfrmBaseDataView::showEvent(event);
    RefreshAfterAppends();
}

void TfrmDataView::scheduleGridUpdate()
{
    // The grid rows, the current record and the footer texts follow the store on the refresh
    // timer, like the chart: each of them repaints, and moving the current record scrolls the
    // grid, which walks the positions of all its rows (O(rows) after every insert). Once per
    // reading that grows with the store; once per interval it does not.
    FGridUpdatePending = true;
    if (!FReplotTimer->isActive())
        FReplotTimer->start();
}

void TfrmDataView::updateGridNow()
{
    FGridUpdatePending = false;
    if (FModel->inBulk() || FModel->rowCount() == RecordCount())
        return;
    FModel->notifyAppended();
    selectLastRecord();
    showStatistics();
    updatePrintAction();
    // The summary under the chart analyses the whole store: at most every few seconds.
    if (FSigningTimer && !FSigningTimer->isActive())
        FSigningTimer->start();
}

int TfrmDataView::AppendData(double AMeaValue, bool AWeight)
{
    return AppendData(AMeaValue, AWeight, QDateTime::currentDateTime());
}

int TfrmDataView::AppendData(double AMeaValue, bool AWeight, const QDateTime &ATime)
{
    const QDateTime now = ATime.toLocalTime();
    const QString sep = timeSeparator();
    const QString quoted = QLatin1Char('\'') + sep + QLatin1Char('\'');
    const QString timeFormat =
        QStringLiteral("hh") + quoted + QStringLiteral("mm") + quoted + QStringLiteral("ss");
    return AppendData(AMeaValue, AWeight, now.toString(QStringLiteral("yyyy-MM-dd")),
                      now.toString(timeFormat));
}

void TfrmDataView::selectLastRecord()
{
    const int last = FModel->rowCount() - 1;
    if (last < 0)
        return;
    // The grid follows the table: the record just added becomes the current one.
    FdbgData->setCurrentIndex(FModel->index(last, 0));
}

void TfrmDataView::showStatistics()
{
    FedtMinValue->setText(standardToLocal(FStore->minValue()));
    FedtMaxValue->setText(standardToLocal(FStore->maxValue()));
    FedtRecords->setText(QString::number(RecordCount()));
}

void TfrmDataView::setFileStatistics(double fileMin, double fileMax)
{
    if (FShowFileCount) {
        FedtMinValue->setText(fixed2ToLocal(fileMin) + QStringLiteral(" / ") +
                              fixed2ToLocal(FStore->minValue()));
        FedtMaxValue->setText(fixed2ToLocal(fileMax) + QStringLiteral(" / ") +
                              fixed2ToLocal(FStore->maxValue()));
    } else {
        FedtMinValue->setText(fixed2ToLocal(fileMin));
        FedtMaxValue->setText(fixed2ToLocal(fileMax));
    }
    FedtRecords->setText(QString::number(RecordCount()));
}

void TfrmDataView::applyValueAxis()
{
    if (!FStore->isEmpty())
        FChart->FitValueAxis(FStore->minValue(), FStore->maxValue());
}

void TfrmDataView::ClearData()
{
    if (CheckBusy())
        return;
    FChart->RemoveLinesFrom(0);
    FModel->beginBulk();
    FStore->clear();
    FModel->endBulk();
    FRecords.clear();
    refreshSigning();
    FChart->PlaceAllLines();
    scheduleStatistics();
    clearRecorderGaps();
    FedtFileCount->clear();
    FedtRecords->clear();
    FedtMinValue->clear();
    FedtMaxValue->clear();
    updatePrintAction();
    FChart->Replot();
    emit RecordsCleared();
}

bool TfrmDataView::SaveOrDiscardReadings(const QString &Text, TDiscard When)
{
    QPointer<TfrmDataView> self(this);
    QString text = Text;
    FDiscardOnClose = false;
    while (FUnsavedReadings) {
        const int answer = TPublicHelper::MessageBox(text, MB_YESNOCANCEL | MB_ICONQUESTION);
        if (!self)
            return false;
        if (answer == IDNO) {
            // Thrown away on purpose: the crash journal of these readings goes with them (with
            // the window: a close that is refused later keeps both).
            if (When == TDiscard::Now)
                TRecordingJournalKeeper::ReadingsDiscarded(this);
            else
                FDiscardOnClose = true;
            return true;
        }
        if (answer != IDYES)
            return false; // Cancel, Esc, the box closed: everything stays
        const bool saved = !SaveData().isEmpty();
        if (!self || !saved)
            return false;
        if (!FUnsavedReadings)
            break;
        // A recording goes on while the file is written: what arrived meanwhile is not in it.
        const int late = RecordCount() - int(FSavedRecords);
        QString arrived =
            late == 1 ? GetLanguages(
                            QStringLiteral("Message.ReadingsArrivedWhileSavingOne"),
                            QStringLiteral("%d reading arrived while the file was written and is not in it."))
                      : GetLanguages(QStringLiteral("Message.ReadingsArrivedWhileSaving"),
                                     QStringLiteral("%d readings arrived while the file was written and "
                                                    "are not in it."));
        arrived.replace(QStringLiteral("%d"), QString::number(late));
        text = arrived + QStringLiteral("\r\n") + Text;
    }
    return true;
}

void TfrmDataView::ClearDataAsked()
{
    if (CheckBusy())
        return;
    if (!SaveOrDiscardReadings(
            GetLanguages(
                QStringLiteral("Message.ClearUnsavedReadings"),
                QStringLiteral("The readings have not been saved.\r\nSave them before they are cleared?\r\n"
                               "Yes: save them, No: clear them without saving, Cancel: keep them.")),
            TDiscard::Now))
        return;
    ClearData();
}

// ---------------------------------------------------------------------------------------------
// Owners

void TfrmDataView::SetGridHeader(QWidget *header)
{
    static_cast<QBoxLayout *>(FpnlLeft->layout())->insertWidget(0, header);
    header->show();
}

void TfrmDataView::LockGridPanelWidth(int minWidth)
{
    const int i = FSplitterLeft->indexOf(FpnlLeft);
    if (i + 1 < FSplitterLeft->count())
        FSplitterLeft->handle(i + 1)->setEnabled(false);
    if (i > 0)
        FSplitterLeft->handle(i)->setEnabled(false);
    if (FpnlLeft->minimumWidth() < minWidth)
        FpnlLeft->setMinimumWidth(minWidth);
    if (FpnlLeft->width() < minWidth)
        FpnlLeft->resize(minWidth, FpnlLeft->height());
}

void TfrmDataView::NameGroup(int group, const QString &name)
{
    if (group < 0 || group >= FStore->groupCount())
        return;
    FChart->SyncWithStore(false);
    FChart->NameGroup(group, name);
    FedtFileCount->setText(QString::number(FChart->LineCount()));
    FChart->Replot();
}

int TfrmDataView::StartGroup(const QString &name)
{
    int group = FStore->groupCount() - 1;
    if (group < 0 || !FStore->groupRows(group).empty())
        group = FStore->addGroup();
    FChart->SyncWithStore(false);
    FChart->NameGroup(group, name);
    FedtFileCount->setText(QString::number(FChart->LineCount()));
    scheduleReplot();
    return group;
}

LongOperation TfrmDataView::OwnerOperation(QWidget *owner, bool &busy)
{
    return LongOperation(owner, busy, FProgressBar, this);
}

// ---------------------------------------------------------------------------------------------
// Footer

bool TfrmDataView::FooterVisible() const
{
    return !FpnlBottom->isHidden();
}

void TfrmDataView::SetFooterVisible(bool value)
{
    FpnlBottom->setVisible(value);
}

void TfrmDataView::SetShowFileCount(bool value)
{
    if (value == FShowFileCount)
        return;
    FShowFileCount = value;
    FlblFileCount->setVisible(value);
    FedtFileCount->setVisible(value);
    layoutFooterRow();
}
