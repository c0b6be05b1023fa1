#include "meter/ufrmImport.h"

#include "core/MeterProtocol.h"
#include "core/RecordStore.h"
#include "dataview/DataViewFeed.h"
#include "dataview/RecordingJournalKeeper.h"
#include "dataview/ufrmDataView.h"
#include "forms/LongOperation.h"
#include "forms/uPublic.h"
#include "link/MeterDownload.h"
#include "meter/MeterAvailability.h"

#include <QAction>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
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

// The language key and English default of the reason a download was cut short.
QString endingReason(TfrmBusiness &form, DownloadEnding ending)
{
    const char *key = "";
    switch (ending) {
    case DownloadEnding::MeterSilent:
        key = "String.DownloadMeterSilent";
        break;
    case DownloadEnding::MeterRemoved:
        key = "String.DownloadMeterRemoved";
        break;
    case DownloadEnding::WriteFailed:
        key = "String.DownloadWriteFailed";
        break;
    case DownloadEnding::TooLong:
        key = "String.DownloadTooLong";
        break;
    case DownloadEnding::NeverAccepted: // told by a message of its own
    case DownloadEnding::Complete:
    case DownloadEnding::Refused:
    case DownloadEnding::Cancelled:
        break;
    }
    return form.GetLanguages(QString::fromLatin1(key), QString::fromUtf8(downloadEndingText(ending)));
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
}

void TfrmImport::buildWindow()
{
    setObjectName(QStringLiteral("frmImport"));
    setWindowTitle(QStringLiteral("Import data"));

    FactStart = new QAction(QStringLiteral("Start to Import"), this);
    FactStart->setObjectName(QStringLiteral("actStart"));
    FactStart->setToolTip(QStringLiteral("Start to Import"));
    connect(FactStart, &QAction::triggered, this, [this] { Start(); });

    BuildMeterFrame();
    FbtnStart = AddButton("btnStart", FactStart, 8, 138);
    FbtnSave = AddButton("btnSave", FactSave, 152, 75);
    FbtnClear = AddButton("btnClear", FactClear, 236, 75);
    FlblOperatePrompt = new QLabel(FpnlBottom);
    FlblOperatePrompt->setObjectName(QStringLiteral("lblOperatePrompt"));
    FlblOperatePrompt->move(328, 12);

    FDownload = new MeterDownload(this);
    connect(FDownload, &MeterDownload::accepted, this, &TfrmImport::BeginImport);
    connect(FDownload, &MeterDownload::blockReceived, this, [this](const QByteArray &block) {
        if (TRecordingJournalKeeper *journal = Journal())
            journal->BlockReceived(reinterpret_cast<const std::uint8_t *>(block.constData()),
                                   std::size_t(block.size()));
        // A meter answers within a few ms: repainting the count for every block would cost
        // more than the block itself.
        FBlockPromptPending = true;
        if (!FPromptTimer.isValid() || FPromptTimer.elapsed() >= kPumpIntervalMs)
            ShowBlockCount();
    });
    connect(FDownload, &MeterDownload::finished, this, &TfrmImport::DownloadFinished);
}

void TfrmImport::FormCreate()
{
    TfrmMeterDataView::FormCreate();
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
    if (TfrmDataView *view = ExistingDataView())
        view->LoadLanguage();
}

// ---------------------------------------------------------------------------------------
// Meter link

int TfrmImport::IdleInterval() const
{
    return FDownload->limits().idleTickMs;
}

void TfrmImport::SetIdleInterval(int ms)
{
    MeterDownload::Limits limits = FDownload->limits();
    limits.idleTickMs = std::max(1, ms);
    FDownload->setLimits(limits);
}

int TfrmImport::HandshakeLimit() const
{
    return FDownload->limits().handshakeMs;
}

void TfrmImport::SetHandshakeLimit(int ms)
{
    MeterDownload::Limits limits = FDownload->limits();
    limits.handshakeMs = std::max(1, ms);
    FDownload->setLimits(limits);
}

bool TfrmImport::Importing() const
{
    return FDownload->stage() == MeterDownload::Stage::Fetching;
}

bool TfrmImport::WaitingForMeter() const
{
    return FDownload->stage() == MeterDownload::Stage::WaitingReady;
}

const std::vector<std::uint8_t> &TfrmImport::ReceivedData() const
{
    return FDownload->stream();
}

const DownloadResult &TfrmImport::LastDownload() const
{
    return FDownload->result();
}

bool TfrmImport::Start()
{
    if (FDownload->running())
        return true;
    if (FParsing) {
        // The parse still reads the buffer a new download would empty.
        CheckBusy();
        return false;
    }
    FLastParse = ParseResult();
    if (!ReportMeterAccess(*this, FDownload->start()))
        return false;
    ShowPrompt(GetLanguages(QStringLiteral("String.ReadyToImportData"),
                            QStringLiteral("Kelvara ready to import data...")));
    ActionList1Update();
    return true;
}

void TfrmImport::Stop()
{
    // Gives the meter back (the download holds it only while it runs).
    FDownload->cancel();
    ActionList1Update();
}

void TfrmImport::BeginImport()
{
    ShowPrompt(
        GetLanguages(QStringLiteral("String.BeginImportData"), QStringLiteral("Start import data...")));
    FImportingText =
        GetLanguages(QStringLiteral("String.ImportingData"), QStringLiteral("Importing data...%d"));
    FPromptTimer.invalidate();
    FBlockPromptPending = false;
    if (TRecordingJournalKeeper *journal = Journal())
        journal->DownloadStarted();
    ActionList1Update();
}

void TfrmImport::ShowBlockCount()
{
    ShowPrompt(formatCounts(FImportingText, {qint64(FDownload->blockCount())}));
    FPromptTimer.start();
    FBlockPromptPending = false;
}

void TfrmImport::DownloadFinished(const DownloadResult &result)
{
    switch (result.ending) {
    case DownloadEnding::Cancelled:
        HidePrompt();
        ActionList1Update();
        return;
    case DownloadEnding::Refused: {
        const QString failed =
            GetLanguages(QStringLiteral("String.HidFailed"), QStringLiteral("SPL Unit Failed."));
        ShowPrompt(failed);
        QPointer<TfrmImport> self(this);
        TPublicHelper::MessageBox(
            GetLanguages(QStringLiteral("Message.HidFailed"), QStringLiteral("SPL Unit Failed.")),
            MB_ICONERROR);
        if (!self)
            return; // closed while the box was up
        HidePrompt();
        ActionList1Update();
        return;
    }
    case DownloadEnding::NeverAccepted: {
        HidePrompt();
        ActionList1Update();
        TPublicHelper::MessageBox(
            formatCounts(
                GetLanguages(QStringLiteral("Message.DownloadNotAccepted"),
                             QStringLiteral("The meter did not answer the download request within %d "
                                            "seconds; nothing was downloaded. Check that the meter is "
                                            "switched on and not measuring, then try again.")),
                {qint64((FDownload->limits().handshakeMs + 999) / 1000)}),
            MB_ICONWARNING);
        return;
    }
    case DownloadEnding::Complete:
    case DownloadEnding::MeterSilent:
    case DownloadEnding::MeterRemoved:
    case DownloadEnding::WriteFailed:
    case DownloadEnding::TooLong:
        break;
    }
    // Complete or cut short: what arrived is parsed and kept either way; a cut-short download
    // is told after the parse, with the parse's own findings.
    if (FBlockPromptPending)
        ShowBlockCount();
    FParsing = true;
    ActionList1Update();
    // The parse pumps events, and the window may be destroyed in one of those pumps. Run it
    // from the event loop rather than from inside the link's report handling, so that nothing
    // but the parse itself is left on the stack when that happens.
    QPointer<TfrmImport> self(this);
    QTimer::singleShot(0, qApp, [self] {
        if (self)
            self->ParseData();
    });
}

void TfrmImport::ParseData()
{
    DataViewFeed *feed = Feed();
    // Parsing (busy) for the whole parse; the view's own commands stay out of reach while the
    // pumps let clicks through, and its progress bar follows the stream. Its grid and footer
    // follow the appended records once per turn of the event loop.
    LongOperation operation = feed->OwnerOperation(this, FParsing);
    const QString parsingText =
        GetLanguages(QStringLiteral("String.ParsingData"), QStringLiteral("Parsing data...%d"));
    const std::vector<std::uint8_t> &stream = FDownload->stream();
    const std::size_t size = stream.size();
    const DataViewFeed::AppendUndo undo = feed->AppendUndoPoint();
    StoredDataParser parser;
    operation.Run([&] {
        // Each download is a source of its own: it never continues the readings of another.
        QString name = GetLanguages(QStringLiteral("String.DownloadGroup"), QStringLiteral("Download of %s"));
        name.replace(QLatin1String("%s"),
                     QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        feed->StartGroup(name);
        ShowPrompt(
            GetLanguages(QStringLiteral("String.BeginParseData"), QStringLiteral("Start parse data...")));
        if (!operation.Pump())
            return;
        operation.Start(size);
        // A reading takes at least 1.5 stream bytes (two levels in three bytes), so this bounds
        // the records the download can add; reserving address space for them costs no memory
        // until it is written, and spares the store from moving its records while it grows.
        feed->ReserveRecords(size / 3 * 2 + 2);

        std::vector<StoredReading> readings;
        std::vector<RecordReading> batch;
        readings.reserve(kParseChunk);
        batch.reserve(kParseChunk);
        // The record count shows after the first chunk and then at most every ~50 ms: a parse
        // that takes less than one interval still shows it, and still lets a click or a close in.
        bool firstTurn = true;
        std::size_t pos = 0;
        while (pos < size && !parser.ended()) {
            const std::size_t n = std::min(kParseChunk, size - pos);
            readings.clear();
            parser.feed(stream.data() + pos, n, readings);
            pos += n;
            // One batch per chunk: the chart line, axes and grid follow once per chunk rather
            // than once per reading. The value equals reading the localised level text back
            // (levelValue), without the round trip through text; the texts are ASCII digits.
            batch.clear();
            for (const StoredReading &r : readings)
                batch.push_back(
                    {.meaValue = r.value(), .weightA = r.aWeight, .date = r.date(), .time = r.time()});
            feed->AppendData(batch);
            if ((firstTurn || operation.Due()) && pos < size && !parser.ended()) {
                firstTurn = false;
                ShowPrompt(formatCounts(parsingText, {qint64(feed->RecordCount())}));
                if (!operation.Progress(pos, true))
                    return; // destroyed in the pump: buffer, parser output and view are gone
            }
        }
        parser.finish();
    });
    if (!operation.Alive())
        return;
    if (operation.Threw())
        feed->UndoAppends(undo); // out of memory half-way: the view as before the parse
    operation.Finish();

    if (!operation.Threw())
        if (TRecordingJournalKeeper *journal = Journal())
            journal->DownloadAppended(); // from now on a save covers the download's readings
    FLastParse.status = parser.status();
    FLastParse.bytesParsed = parser.bytesConsumed();
    FLastParse.readings = operation.Threw() ? 0 : parser.readingCount();
    FLastParse.undated = operation.Threw() ? 0 : parser.undatedCount();
    FLastParse.errorOffset = parser.errorOffset();

    HidePrompt();
    ActionList1Update();
    if (operation.Threw()) {
        QString text = GetLanguages(QStringLiteral("Message.ParseFailed"),
                                    QStringLiteral("The downloaded data could not be parsed (%s); nothing "
                                                   "was added."));
        text.replace(QLatin1String("%s"), operation.What());
        TPublicHelper::MessageBox(text, MB_ICONERROR);
        return;
    }
    ReportParseProblems();
}

void TfrmImport::ReportParseProblems()
{
    // One box for everything the user should know about the download and the stream: a
    // download cut short, readings that could not be dated and a header that stopped the
    // parse. The records appended before stay.
    QStringList parts;
    const DownloadResult &download = FDownload->result();
    if (!download.complete()) {
        QString text = GetLanguages(QStringLiteral("Message.DownloadCutShort"),
                                    QStringLiteral("The download was cut short: %s. %d blocks arrived; the "
                                                   "readings in them are shown."));
        text.replace(QLatin1String("%s"), endingReason(*this, download.ending));
        parts << formatCounts(text, {qint64(download.blocks)});
    }
    if (FLastParse.undated > 0)
        parts << formatCounts(
            FLastParse.undated == 1
                ? GetLanguages(QStringLiteral("Message.UndatedReadingsOne"),
                               QStringLiteral("%d reading came before the first date and time "
                                              "in the meter's log; it was kept without date "
                                              "and time."))
                : GetLanguages(QStringLiteral("Message.UndatedReadings"),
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

bool TfrmImport::MeterBusy() const
{
    // The parse counts as busy: it appends to the data view between event pumps, so nothing
    // may save, clear or open there meanwhile.
    return Importing() || FParsing;
}

QString TfrmImport::MeterBusyMessage()
{
    return GetLanguages(QStringLiteral("Message.ImportIsRuning"),
                        QStringLiteral("Import data is runing, operate fail!"));
}

void TfrmImport::ActionList1Update()
{
    TfrmMeterDataView::ActionList1Update();
    if (FactStart)
        FactStart->setEnabled(!Importing() && !FParsing);
}

QString TfrmImport::JournalFailedWhileBusyText()
{
    return GetLanguages(
        QStringLiteral("Message.JournalFailedWhileBusy"),
        QStringLiteral(
            "The crash journal cannot be written (%s). Recording goes on, but the "
            "readings are only in memory until it can be written again; it is tried "
            "again every few seconds. Save the readings once the download has ended to keep them safe."));
}
