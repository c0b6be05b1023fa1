#include "dataview/RecordingJournalKeeper.h"

#include "core/RecordStore.h"
#include "dataview/ufrmDataView.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

namespace {
QString &folderOverride()
{
    static QString folder;
    return folder;
}

std::chrono::milliseconds &intervalOverride()
{
    static std::chrono::milliseconds interval{0};
    return interval;
}

QString fromNative(const std::string &Name)
{
    return QFile::decodeName(QByteArray::fromStdString(Name));
}

// A new journal in the journal folder, or null with the reason (folder and system's words).
std::unique_ptr<RecordingJournal> beginJournal(JournalKind Kind, QString &Reason)
{
    const auto interval =
        intervalOverride().count() > 0 ? intervalOverride() : RecordingJournal::DefaultSyncInterval;
    auto journal = std::make_unique<RecordingJournal>(interval);
    const QString folder = TRecordingJournalKeeper::JournalFolder();
    if (folder.isEmpty()) {
        Reason = QStringLiteral("no folder for the crash journal");
        return nullptr;
    }
    if (journal->Begin(QFile::encodeName(folder).toStdString(), Kind) != JournalStatus::Ok) {
        Reason = QDir::toNativeSeparators(folder) + QStringLiteral(": ") +
                 QString::fromStdString(journal->FailureReason());
        return nullptr;
    }
    return journal;
}

QString failureOf(const RecordingJournal &Journal)
{
    return QDir::toNativeSeparators(fromNative(Journal.FileName())) + QStringLiteral(": ") +
           QString::fromStdString(Journal.FailureReason());
}

JournalStatus appendRow(RecordingJournal &Journal, const RecordStore &Store, std::size_t Row)
{
    return Journal.AppendReading(Store.date(Row), Store.time(Row), Store.meaValue(Row),
                                 Store.weight(Row) != "C");
}
} // namespace

TRecordingJournalKeeper::TRecordingJournalKeeper(TfrmDataView *View) : QObject(View), FView(View)
{
    connect(View, &TfrmDataView::RecordsSaved, this, &TRecordingJournalKeeper::Saved);
    connect(View, &TfrmDataView::RecordsCleared, this, &TRecordingJournalKeeper::Discard);
    FRetryTimer = new QTimer(this);
    FRetryTimer->setInterval(DefaultRetryInterval);
    connect(FRetryTimer, &QTimer::timeout, this, &TRecordingJournalKeeper::Retry);
}

// The journals are closed, not removed: the view's readings were neither saved nor cleared.
TRecordingJournalKeeper::~TRecordingJournalKeeper() = default;

QString TRecordingJournalKeeper::JournalFolder()
{
    if (!folderOverride().isEmpty())
        return folderOverride();
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/kelvara/journal/");
}

void TRecordingJournalKeeper::SetJournalFolder(const QString &Folder)
{
    folderOverride() = Folder.isEmpty() || Folder.endsWith(u'/') ? Folder : Folder + u'/';
}

void TRecordingJournalKeeper::SetSyncInterval(std::chrono::milliseconds Interval)
{
    intervalOverride() = Interval;
}

void TRecordingJournalKeeper::Fail(const QString &Reason)
{
    if (Failing())
        return; // told once
    FFailure = Reason.isEmpty() ? QStringLiteral("unknown error") : Reason;
    KeepTimerRunning();
    emit JournalFailed(FFailure);
}

void TRecordingJournalKeeper::KeepTimerRunning()
{
    const bool needed = Failing() || !FJournals.empty() || !FAdopted.empty();
    if (needed && !FRetryTimer->isActive())
        FRetryTimer->start();
    else if (!needed)
        FRetryTimer->stop();
}

void TRecordingJournalKeeper::RecordAppended()
{
    const RecordStore &store = FView->Store();
    if (store.isEmpty() || Failing())
        return; // failing: the next retry journals it with the others
    if (!FLive) {
        QString reason;
        std::unique_ptr<RecordingJournal> journal = beginJournal(JournalKind::Live, reason);
        if (!journal) {
            Fail(reason);
            return;
        }
        FLive = journal.get();
        FJournals.push_back(std::move(journal));
        KeepTimerRunning();
        // Readings of the view that no journal holds yet (appended before this keeper existed).
        const std::size_t first = std::min(FFirstUnsaved, std::size_t(store.recordCount() - 1));
        for (std::size_t row = first; row + 1 < std::size_t(store.recordCount()); ++row)
            if (appendRow(*FLive, store, row) != JournalStatus::Ok) {
                Fail(failureOf(*FLive));
                return;
            }
    }
    if (appendRow(*FLive, store, std::size_t(store.recordCount() - 1)) != JournalStatus::Ok)
        Fail(failureOf(*FLive));
}

void TRecordingJournalKeeper::DownloadStarted()
{
    // An earlier download's journal stays held: its readings are in the view, unsaved.
    FDownloadPending = true;
    FDownloadBytes.clear();
    FDownload = nullptr;
    if (Failing())
        return;
    QString reason;
    std::unique_ptr<RecordingJournal> journal = beginJournal(JournalKind::Download, reason);
    if (!journal) {
        Fail(reason);
        return;
    }
    FDownload = journal.get();
    FJournals.push_back(std::move(journal));
    KeepTimerRunning();
}

void TRecordingJournalKeeper::BlockReceived(const std::uint8_t *Data, std::size_t Size)
{
    if (!FDownloadPending)
        return;
    FDownloadBytes.insert(FDownloadBytes.end(), Data, Data + Size);
    if (Failing() || !FDownload)
        return;
    if (FDownload->AppendRaw(Data, Size) != JournalStatus::Ok)
        Fail(failureOf(*FDownload));
}

void TRecordingJournalKeeper::DownloadAppended()
{
    FDownloadPending = false;
    std::vector<std::uint8_t>().swap(FDownloadBytes);
}

void TRecordingJournalKeeper::Adopt(JournalClaim &&Claim)
{
    if (Claim.Held())
        FAdopted.push_back(std::move(Claim));
    KeepTimerRunning();
}

QStringList TRecordingJournalKeeper::Files() const
{
    QStringList files;
    for (const auto &journal : FJournals)
        if (journal->IsOpen())
            files << fromNative(journal->FileName());
    for (const JournalClaim &claim : FAdopted)
        files << fromNative(claim.FileName());
    return files;
}

void TRecordingJournalKeeper::Retry()
{
    if (!Failing()) {
        // A failure the writer has not met yet: a sync that failed, a folder removed.
        for (const auto &journal : FJournals)
            if (journal->Failed()) {
                Fail(failureOf(*journal));
                break;
            }
    }
    if (Failing() && Rebuild()) {
        FFailure.clear();
        emit JournalResumed();
    }
    KeepTimerRunning();
}

bool TRecordingJournalKeeper::Rebuild()
{
    const RecordStore &store = FView->Store();
    const std::size_t total = std::size_t(store.recordCount());
    QString reason;
    std::unique_ptr<RecordingJournal> live;
    if (FFirstUnsaved < total) {
        live = beginJournal(JournalKind::Live, reason);
        for (std::size_t row = FFirstUnsaved; live && row < total; ++row)
            if (appendRow(*live, store, row) != JournalStatus::Ok) {
                reason = failureOf(*live);
                live->Remove();
                live.reset();
            }
        if (live) {
            live->Sync();
            if (live->Failed()) {
                reason = failureOf(*live);
                live->Remove();
                live.reset();
            }
        }
        if (!live) {
            Fail(reason);
            return false;
        }
    }
    // A download whose readings are not all in the view keeps a journal of its stream: the
    // one it has while that works, else a new one of the stream so far.
    std::unique_ptr<RecordingJournal> download;
    if (FDownloadPending) {
        auto own = std::find_if(FJournals.begin(), FJournals.end(),
                                [this](const auto &j) { return j.get() == FDownload; });
        if (own != FJournals.end() && !(*own)->Failed()) {
            download = std::move(*own);
        } else {
            download = beginJournal(JournalKind::Download, reason);
            if (download) {
                if (!FDownloadBytes.empty())
                    download->AppendRaw(FDownloadBytes.data(), FDownloadBytes.size());
                download->Sync();
                if (download->Failed()) {
                    reason = failureOf(*download);
                    download->Remove();
                    download.reset();
                }
            }
            if (!download) {
                if (live)
                    live->Remove();
                Fail(reason);
                return false;
            }
        }
    }
    // Everything unsaved is in the new journals (synced): the old ones go.
    for (auto &journal : FJournals)
        if (journal)
            journal->Remove();
    FJournals.clear();
    for (JournalClaim &claim : FAdopted)
        claim.Remove();
    FAdopted.clear();
    FLive = live.get();
    FDownload = download.get();
    if (live)
        FJournals.push_back(std::move(live));
    if (download)
        FJournals.push_back(std::move(download));
    KeepTimerRunning();
    return true;
}

void TRecordingJournalKeeper::Saved(std::size_t Count)
{
    FFirstUnsaved = std::max(FFirstUnsaved, Count);
    // Readings appended while the save ran are in no file: they get a journal of their own
    // (written and synced) before the journals of the saved ones go. If that cannot be
    // written, the old journals stay: a later start offers the saved readings again too,
    // which loses nothing.
    if (Rebuild() && Failing()) {
        FFailure.clear();
        emit JournalResumed();
    }
}

void TRecordingJournalKeeper::ReadingsDiscarded(TfrmDataView *View)
{
    if (View)
        for (TRecordingJournalKeeper *keeper :
             View->findChildren<TRecordingJournalKeeper *>(Qt::FindDirectChildrenOnly))
            keeper->Discard();
}

void TRecordingJournalKeeper::Discard()
{
    for (auto &journal : FJournals)
        journal->Remove();
    FJournals.clear();
    for (JournalClaim &claim : FAdopted)
        claim.Remove();
    FAdopted.clear();
    FLive = FDownload = nullptr;
    FDownloadPending = false;
    std::vector<std::uint8_t>().swap(FDownloadBytes);
    FFirstUnsaved = 0;
    FFailure.clear(); // nothing is left to journal
    KeepTimerRunning();
}
