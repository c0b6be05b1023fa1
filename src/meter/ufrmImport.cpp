#include "meter/ufrmImport.h"

#include "core/MeterProtocol.h"
#include "core/RecordStore.h"
#include "dataview/RecordingJournalKeeper.h"
#include "dataview/ufrmDataView.h"
#include "meter/MeterAvailability.h"
#include "meter/link/uHidDeviceAccess.h"
#include "settings/uPublic.h"

#include <QAction>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <span>

namespace {

// The parse hands the GUI a turn (prompt, progress bar, painting, clicks) at most this often.
constexpr qint64 kPumpIntervalMs = 50;
// Stream bytes fed to the parser between two looks at the clock.
constexpr std::size_t kParseChunk = 1024;
// How often the action states are refreshed when nothing else triggers it.
constexpr int kUpdateIntervalMs = 200;

void bindButton(QPushButton *button, QAction *action)
{
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
    auto sync = [button, action] {
        button->setText(action->text());
        button->setToolTip(action->toolTip());
        button->setEnabled(action->isEnabled());
    };
    QObject::connect(action, &QAction::changed, button, sync);
    sync();
}

// Replaces the "%d" placeholders of a language text in order.
QString formatCounts(QString text, std::initializer_list<qint64> values)
{
    for (qint64 value : values) {
        const qsizetype at = text.indexOf(QLatin1String("%d"));
        if (at < 0)
            break;
        text.replace(at, 2, QString::number(value));
    }
    return text;
}

bool writeCommand(THidDeviceAccess *link, MeterCommand command)
{
    const CommandReport report = buildCommand(command);
    return link->WriteDevice(std::span<const std::uint8_t>(report));
}

} // namespace

TfrmImport::TfrmImport(QWidget *AOwner, QWidget *ADockParent) : TfrmMeterDataView(AOwner, ADockParent)
{
    buildWindow();
}

TfrmImport::~TfrmImport()
{
    // A parse that runs further down the stack sees the window gone after its next event
    // pump and returns without touching it again (see ParseData).
    Stop();
    if (FHidDeviceAccess) {
        THidDeviceAccess *link = FHidDeviceAccess;
        FHidDeviceAccess = nullptr;
        link->Free();
    }
}

void TfrmImport::buildWindow()
{
    setObjectName(QStringLiteral("frmImport"));
    setWindowTitle(QStringLiteral("Import data"));

    FactStart = new QAction(QStringLiteral("Start to Import"), this);
    FactStart->setObjectName(QStringLiteral("actStart"));
    FactStart->setToolTip(QStringLiteral("Start to Import"));
    FactSave = new QAction(QStringLiteral("Save"), this);
    FactSave->setObjectName(QStringLiteral("actSave"));
    FactClear = new QAction(QStringLiteral("Clear"), this);
    FactClear->setObjectName(QStringLiteral("actClear"));
    connect(FactStart, &QAction::triggered, this, [this] { Start(); });
    connect(FactSave, &QAction::triggered, this, [this] {
        if (FDataView)
            FDataView->SaveData();
        ActionList1Update();
    });
    connect(FactClear, &QAction::triggered, this, [this] {
        if (FDataView)
            FDataView->ClearData();
        ActionList1Update();
    });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    FpnlClient = new QWidget(this);
    FpnlClient->setObjectName(QStringLiteral("pnlClient"));
    auto *clientLayout = new QVBoxLayout(FpnlClient);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FpnlClient, 1);

    FpnlBottom = new QWidget(this);
    FpnlBottom->setObjectName(QStringLiteral("pnlBottom"));
    FpnlBottom->setFixedHeight(38);
    FbtnStart = new QPushButton(FpnlBottom);
    FbtnStart->setObjectName(QStringLiteral("btnStart"));
    FbtnStart->setGeometry(8, 7, 138, 25);
    FbtnSave = new QPushButton(FpnlBottom);
    FbtnSave->setObjectName(QStringLiteral("btnSave"));
    FbtnSave->setGeometry(152, 7, 75, 25);
    FbtnClear = new QPushButton(FpnlBottom);
    FbtnClear->setObjectName(QStringLiteral("btnClear"));
    FbtnClear->setGeometry(236, 7, 75, 25);
    bindButton(FbtnStart, FactStart);
    bindButton(FbtnSave, FactSave);
    bindButton(FbtnClear, FactClear);
    FlblOperatePrompt = new QLabel(FpnlBottom);
    FlblOperatePrompt->setObjectName(QStringLiteral("lblOperatePrompt"));
    FlblOperatePrompt->move(328, 12);
    layout->addWidget(FpnlBottom);

    FImportTimer = new QTimer(this);
    FImportTimer->setObjectName(QStringLiteral("ImportTimer"));
    FImportTimer->setInterval(MeterProtocol::ImportIdleTickMs);
    connect(FImportTimer, &QTimer::timeout, this, &TfrmImport::ImportTimerTimer);

    FUpdateTimer = new QTimer(this);
    FUpdateTimer->setInterval(kUpdateIntervalMs);
    connect(FUpdateTimer, &QTimer::timeout, this, &TfrmImport::ActionList1Update);
    FUpdateTimer->start();
}

void TfrmImport::FormCreate()
{
    TfrmMeterDataView::FormCreate();
    FImportTimer->stop();
    FlblOperatePrompt->clear();
    FlblOperatePrompt->hide();
    DataView()->show();
    ActionList1Update();
}

void TfrmImport::LanguageApplied()
{
    TfrmMeterDataView::LanguageApplied();
    // Created in FormCreate after the creation chain applied the language; it translated
    // itself then. Later switches reach only this window.
    if (FDataView)
        FDataView->LoadLanguage();
}

TfrmDataView *TfrmImport::DataView()
{
    if (!FDataView) {
        FDataView = TfrmBase::New<TfrmDataView>(this, FpnlClient);
        if (FDataView->parentWidget() == FpnlClient && FpnlClient->layout()->indexOf(FDataView) < 0)
            FpnlClient->layout()->addWidget(FDataView);
        FDataView->SetShowFileCount(false);
    }
    return FDataView;
}

// ---------------------------------------------------------------------------------------
// Meter link

THidDeviceAccess *TfrmImport::HidDeviceAccess()
{
    if (!FHidDeviceAccess)
        FHidDeviceAccess = THidDeviceAccess::Create();
    return FHidDeviceAccess;
}

void TfrmImport::TakeLink()
{
    THidDeviceAccess *link = HidDeviceAccess();
    HidDeviceBusy = true;
    FHoldsLink = true;
    link->ClearReceive();
    // The link outlives the window: the listener must not call into a destroyed one.
    QPointer<TfrmImport> self(this);
    link->SetOnReadData([self](THidDeviceAccess *Sender) {
        if (self)
            self->ReceiveData(Sender);
    });
}

void TfrmImport::ReleaseLink()
{
    // Only the holder gives the flag and the listener slot back: a live measurement in
    // another window may own them while this one is idle.
    if (!FHoldsLink)
        return;
    FHoldsLink = false;
    HidDeviceBusy = false;
    if (FHidDeviceAccess)
        FHidDeviceAccess->SetOnReadData(nullptr);
}

int TfrmImport::IdleInterval() const
{
    return FImportTimer->interval();
}

void TfrmImport::SetIdleInterval(int ms)
{
    FImportTimer->setInterval(std::max(1, ms));
}

bool TfrmImport::Importing() const
{
    return FImportTimer->isActive();
}

bool TfrmImport::Start()
{
    if (Importing())
        return true;
    if (FParsing) {
        // The parse still reads the buffer a new download would empty.
        CheckBusy();
        return false;
    }
    THidDeviceAccess *link = HidDeviceAccess();
    if (!ReportMeterAccess(*this, MeterLease().check()))
        return false;
    ShowPrompt(GetLanguages(QStringLiteral("String.ReadyToImportData"),
                            QStringLiteral("Kelvara ready to import data...")));
    TakeLink();
    FIdleTime = 0;
    FReceive.clear();
    FWaitingReady = true;
    // No timer runs while the meter thinks about ImportRequest: the wait ends with its answer
    // or with the window.
    writeCommand(link, MeterCommand::ImportRequest);
    ActionList1Update();
    return true;
}

void TfrmImport::Stop()
{
    ReleaseLink();
    FWaitingReady = false;
    if (FDataView)
        FDataView->ProgressBar()->hide();
    FImportTimer->stop();
    ActionList1Update();
}

void TfrmImport::ReceiveData(THidDeviceAccess *Sender)
{
    FIdleTime = 0;
    if (!Importing() && !FWaitingReady)
        return; // a late report after the exchange ended
    const QList<int> &data = Sender->Receive();
    if (!isMeterReply(std::size_t(data.size())))
        return;

    if (Importing()) {
        const std::size_t at = FReceive.size();
        FReceive.resize(at + MeterProtocol::DataBlockSize);
        for (std::size_t i = 0; i < MeterProtocol::DataBlockSize; ++i)
            FReceive[at + i] = std::uint8_t(data[qsizetype(i)] & 0xFF);
        if (TRecordingJournalKeeper *journal = Journal())
            journal->BlockReceived(FReceive.data() + at, MeterProtocol::DataBlockSize);
        // The next request goes out before anything else can run, so blocks stay in order.
        writeCommand(HidDeviceAccess(), MeterCommand::ReadBlock);
        // A meter answers within a few ms: repainting the count for every block would cost
        // more than the block itself.
        FBlockPromptPending = true;
        if (!FPromptTimer.isValid() || FPromptTimer.elapsed() >= kPumpIntervalMs)
            ShowBlockCount();
        return;
    }

    // The answer to ImportRequest.
    FWaitingReady = false;
    const bool ready = (data[0] & 0xFF) == MeterProtocol::ImportReadyByte;
    ReleaseLink();
    if (ready) {
        BeginImport();
        return;
    }
    const QString failed =
        GetLanguages(QStringLiteral("String.HidFailed"), QStringLiteral("SPL Unit Failed."));
    ShowPrompt(failed);
    QPointer<TfrmImport> self(this);
    TPublicHelper::MessageBox(
        GetLanguages(QStringLiteral("Message.HidFailed"), QStringLiteral("SPL Unit Failed.")), MB_ICONERROR);
    if (!self)
        return; // closed while the box was up
    HidePrompt();
    ActionList1Update();
}

void TfrmImport::BeginImport()
{
    if (Importing())
        return;
    THidDeviceAccess *link = HidDeviceAccess();
    if (!link->HidDevice() || HidDeviceBusy) {
        HidePrompt();
        ReportMeterAccess(*this, MeterLease().check());
        return;
    }
    ShowPrompt(
        GetLanguages(QStringLiteral("String.BeginImportData"), QStringLiteral("Start import data...")));
    FImportingText =
        GetLanguages(QStringLiteral("String.ImportingData"), QStringLiteral("Importing data...%d"));
    FPromptTimer.invalidate();
    FBlockPromptPending = false;
    TakeLink();
    FIdleTime = 0;
    FReceive.clear();
    if (TRecordingJournalKeeper *journal = Journal())
        journal->DownloadStarted();
    writeCommand(link, MeterCommand::ReadBlock);
    FImportTimer->start();
    ActionList1Update();
}

void TfrmImport::ShowBlockCount()
{
    ShowPrompt(formatCounts(FImportingText, {qint64(FReceive.size() / MeterProtocol::DataBlockSize)}));
    FPromptTimer.start();
    FBlockPromptPending = false;
}

void TfrmImport::ImportTimerTimer()
{
    if (FBlockPromptPending)
        ShowBlockCount();
    ++FIdleTime;
    if (FIdleTime <= MeterProtocol::ImportIdleTicksMax)
        return;
    Stop();
    FParsing = true;
    ActionList1Update();
    // The parse pumps events, and the window may be destroyed in one of those pumps. Run it
    // from the event loop rather than from inside this timer's own event, so that nothing
    // but the parse itself is left on the stack when that happens.
    QPointer<TfrmImport> self(this);
    QTimer::singleShot(0, qApp, [self] {
        if (self)
            self->ParseData();
    });
}

void TfrmImport::ParseData()
{
    QPointer<TfrmImport> self(this);
    FParsing = true;
    TfrmDataView *view = DataView();
    QProgressBar *bar = view->ProgressBar();

    ShowPrompt(GetLanguages(QStringLiteral("String.BeginParseData"), QStringLiteral("Start parse data...")));
    QCoreApplication::processEvents();
    if (!self)
        return;

    const QString parsingText =
        GetLanguages(QStringLiteral("String.ParsingData"), QStringLiteral("Parsing data...%d"));
    const std::size_t size = FReceive.size();
    bar->setRange(0, int(std::min<std::size_t>(size, INT_MAX)));
    bar->setValue(0);
    bar->show();
    // The view's own commands stay out of reach while the pumps let clicks through. Its grid
    // and footer follow the appended records once per turn of the event loop.
    view->setEnabled(false);

    // A reading takes at least 1.5 stream bytes (two levels in three bytes), so this bounds the
    // records the download can add; reserving address space for them costs no memory until it
    // is written, and spares the store from moving its records while it grows.
    view->ReserveRecords(size / 3 * 2 + 2);

    StoredDataParser parser;
    std::vector<StoredReading> readings;
    std::vector<RecordReading> batch;
    readings.reserve(kParseChunk);
    batch.reserve(kParseChunk);
    QElapsedTimer pumpTimer;
    pumpTimer.start();
    // The record count shows after the first chunk and then at most every ~50 ms: a parse that
    // takes less than one interval still shows it, and still lets a click or a close in.
    bool firstTurn = true;
    std::size_t pos = 0;
    while (pos < size && !parser.ended()) {
        const std::size_t n = std::min(kParseChunk, size - pos);
        readings.clear();
        parser.feed(FReceive.data() + pos, n, readings);
        pos += n;
        // One batch per chunk: the chart line, axes and grid follow once per chunk rather than
        // once per reading. The value equals reading the localised level text back
        // (levelValue), without the round trip through text; the texts are ASCII digits.
        batch.clear();
        for (const StoredReading &r : readings)
            batch.push_back(
                {.meaValue = r.value(), .weightA = r.aWeight, .date = r.date(), .time = r.time()});
        view->AppendData(batch);
        if ((firstTurn || pumpTimer.elapsed() >= kPumpIntervalMs) && pos < size && !parser.ended()) {
            firstTurn = false;
            bar->setValue(int(std::min<std::size_t>(pos, INT_MAX)));
            ShowPrompt(formatCounts(parsingText, {qint64(view->RecordCount())}));
            QCoreApplication::processEvents();
            if (!self)
                return; // destroyed in the pump: buffer, parser output and view are gone
            pumpTimer.start();
        }
    }
    parser.finish();

    view->setEnabled(true);
    bar->hide();

    FLastParse.status = parser.status();
    FLastParse.bytesParsed = parser.bytesConsumed();
    FLastParse.readings = parser.readingCount();
    FLastParse.undated = parser.undatedCount();
    FLastParse.errorOffset = parser.errorOffset();

    HidePrompt();
    FParsing = false;
    ActionList1Update();
    ReportParseProblems();
}

void TfrmImport::ReportParseProblems()
{
    // One box for everything the user should know about the stream: readings that could not
    // be dated and a header that stopped the parse. The records appended before stay.
    QStringList parts;
    if (FLastParse.undated > 0)
        parts << formatCounts(GetLanguages(QStringLiteral("Message.UndatedReadings"),
                                           QStringLiteral("%d readings came before the first date and time "
                                                          "in the meter's log; they were kept without "
                                                          "date and time.")),
                              {qint64(FLastParse.undated)});
    if (FLastParse.status == StoredDataStatus::InvalidHeader)
        parts << formatCounts(GetLanguages(QStringLiteral("Message.InvalidHeader"),
                                           QStringLiteral("The meter's log holds a date that is not a "
                                                          "calendar date at byte %d; the import stopped "
                                                          "there. %d readings were kept.")),
                              {qint64(FLastParse.errorOffset), qint64(FLastParse.readings)});
    if (!parts.isEmpty())
        TPublicHelper::MessageBox(parts.join(QLatin1Char('\n')), MB_ICONWARNING);
}

void TfrmImport::ShowPrompt(const QString &text)
{
    // No event pump here: outside the parse, control returns to the event loop right after,
    // which paints the text; the parse pumps on its own schedule.
    FlblOperatePrompt->setText(text);
    FlblOperatePrompt->adjustSize();
    FlblOperatePrompt->show();
    emit OperatePromptShown(text);
}

void TfrmImport::HidePrompt()
{
    FlblOperatePrompt->hide();
}

// ---------------------------------------------------------------------------------------
// Data-view contract

bool TfrmImport::GetConnected()
{
    return Importing();
}

bool TfrmImport::GetBusy()
{
    // The parse counts as busy: it appends to the data view between event pumps, so nothing
    // may save, clear or open there meanwhile.
    return TfrmMeterDataView::GetBusy() || Importing() || FParsing || (FDataView && FDataView->Busy());
}

bool TfrmImport::CheckBusy()
{
    if (!Busy())
        return false;
    if (Importing() || FParsing) {
        TPublicHelper::MessageBox(GetLanguages(QStringLiteral("Message.ImportIsRuning"),
                                               QStringLiteral("Import data is runing, operate fail!")),
                                  MB_ICONWARNING);
    } else if (FDataView) {
        FDataView->CheckBusy();
    }
    return true;
}

void TfrmImport::ActionList1Update()
{
    if (!FactStart)
        return;
    const bool canEdit = FDataView && !Busy() && !IsEmpty();
    FactClear->setEnabled(canEdit);
    FactSave->setEnabled(canEdit);
    FactStart->setEnabled(!Importing() && !FParsing);
}

TfrmDataView *TfrmImport::ExistingDataView() const
{
    return FDataView;
}
