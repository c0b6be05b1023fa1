#pragma once
// Keeps the crash journals (core/RecordingJournal.h) of one data view's readings that exist
// only in memory: readings appended live, download streams as their blocks arrive, and
// readings recovered from an earlier journal. The journals are removed when the view's
// readings are saved (a save of all groups) or cleared; anything else (closing the window,
// a crash, a kill) leaves them for the recovery offer at the next start.
//
// GUI thread only; a child of the view. A journal that cannot be written is given up
// silently: recording goes on, only the crash protection is lost.

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

class RecordingJournal;
class TfrmDataView;

class TRecordingJournalKeeper : public QObject
{
    Q_OBJECT
public:
    explicit TRecordingJournalKeeper(TfrmDataView *View);
    ~TRecordingJournalKeeper() override;

    // Live: journals the view's newest record. Call right after each AppendData of a reading.
    void RecordAppended();
    // Download: a new stream begins; its blocks follow in arrival order.
    void DownloadStarted();
    void BlockReceived(const std::uint8_t *Data, std::size_t Size);
    // Recovery: the view holds the readings of this journal; it goes when they are saved or
    // cleared.
    void Adopt(const QString &FileName);

    // Journal files of this view so far (open and closed).
    QStringList Files() const;

    // The user threw the view's readings away on purpose (closing it without saving after
    // being asked): its journals go. Does nothing for a view without journals.
    static void ReadingsDiscarded(TfrmDataView *View);

    // <XDG data home>/kelvara/journal/ unless a folder was set; ends with "/".
    static QString JournalFolder();
    // For tests: the folder and the sync interval of journals begun from now on (empty folder
    // and zero interval restore the defaults).
    static void SetJournalFolder(const QString &Folder);
    static void SetSyncInterval(std::chrono::milliseconds Interval);

private:
    void Discard();
    void remember(const RecordingJournal &Journal);

    TfrmDataView *FView;
    std::unique_ptr<RecordingJournal> FLive;
    std::unique_ptr<RecordingJournal> FDownload;
    QStringList FFiles;       // every journal of the view's unsaved readings
    bool FLiveFailed = false; // no journal could be begun: not tried again for every reading
};
