#include "dataview/RecordingJournalKeeper.h"

#include "core/RecordStore.h"
#include "core/RecordingJournal.h"
#include "dataview/ufrmDataView.h"

#include <QFile>
#include <QStandardPaths>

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

std::unique_ptr<RecordingJournal> beginJournal(JournalKind Kind)
{
    const auto interval =
        intervalOverride().count() > 0 ? intervalOverride() : RecordingJournal::DefaultSyncInterval;
    auto journal = std::make_unique<RecordingJournal>(interval);
    const QString folder = TRecordingJournalKeeper::JournalFolder();
    if (folder.isEmpty() ||
        journal->Begin(QFile::encodeName(folder).toStdString(), Kind) != JournalStatus::Ok)
        return nullptr;
    return journal;
}
} // namespace

TRecordingJournalKeeper::TRecordingJournalKeeper(TfrmDataView *View) : QObject(View), FView(View)
{
    connect(View, &TfrmDataView::RecordsSaved, this, &TRecordingJournalKeeper::Discard);
    connect(View, &TfrmDataView::RecordsCleared, this, &TRecordingJournalKeeper::Discard);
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

void TRecordingJournalKeeper::remember(const RecordingJournal &Journal)
{
    const QString name = QFile::decodeName(QByteArray::fromStdString(Journal.FileName()));
    if (!FFiles.contains(name))
        FFiles.append(name);
}

void TRecordingJournalKeeper::RecordAppended()
{
    const RecordStore &store = FView->Store();
    if (store.isEmpty())
        return;
    if (!FLive || !FLive->IsOpen()) {
        if (FLiveFailed)
            return;
        FLive = beginJournal(JournalKind::Live);
        if (!FLive) {
            FLiveFailed = true;
            return;
        }
        remember(*FLive);
    }
    const std::size_t row = std::size_t(store.recordCount() - 1);
    FLive->AppendReading(store.date(row), store.time(row), store.meaValue(row), store.weight(row) != "C");
}

void TRecordingJournalKeeper::DownloadStarted()
{
    FDownload = beginJournal(JournalKind::Download);
    if (FDownload)
        remember(*FDownload);
}

void TRecordingJournalKeeper::BlockReceived(const std::uint8_t *Data, std::size_t Size)
{
    if (FDownload && FDownload->IsOpen())
        FDownload->AppendRaw(Data, Size);
}

void TRecordingJournalKeeper::Adopt(const QString &FileName)
{
    if (!FFiles.contains(FileName))
        FFiles.append(FileName);
}

QStringList TRecordingJournalKeeper::Files() const
{
    return FFiles;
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
    FLiveFailed = false;
    if (FLive)
        FLive->Remove();
    if (FDownload)
        FDownload->Remove();
    FLive.reset();
    FDownload.reset();
    for (const QString &name : std::as_const(FFiles))
        QFile::remove(name);
    FFiles.clear();
}
