#pragma once
// Keeps the crash journals (core/RecordingJournal.h) of one data view's readings that exist
// only in memory: readings appended live, download streams as their blocks arrive, and
// readings recovered from an earlier journal. The journals are removed when the view's
// readings are saved (a save of all groups) or cleared; anything else (closing the window,
// a crash, a kill) leaves them for the recovery offer at the next start. A save writes the
// records present when it began: readings appended while it ran move to a journal of their
// own before the old journals go.
//
// Ownership: every journal of the view stays open and locked, whether still written or not,
// until its readings are saved or discarded or the view goes: no other instance of the program
// offers it meanwhile. Recovered journals are held through their claim.
//
// Failures: when a journal cannot be begun, written or synced (full disk, read-only or removed
// folder), JournalFailed tells the reason once, recording goes on in memory, and the keeper
// tries again every RetryInterval (Retry): it then journals every unsaved reading afresh and
// says so with JournalResumed. The journal written before the failure stays until then, so a
// crash meanwhile still brings back what it held.
//
// GUI thread only; a child of the view.

#include "core/RecordingJournal.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class QTimer;
class TfrmDataView;

class TRecordingJournalKeeper : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds DefaultRetryInterval{5000};

    explicit TRecordingJournalKeeper(TfrmDataView *View);
    ~TRecordingJournalKeeper() override;

    // Live: journals the view's newest record. Call right after each AppendData of a reading.
    void RecordAppended();
    // Download: a new stream begins; its blocks follow in arrival order.
    void DownloadStarted();
    void BlockReceived(const std::uint8_t *Data, std::size_t Size);
    // Download: every reading of the stream is in the view now. Until then a save keeps the
    // download's journal whatever it wrote (a parse that failed never calls this).
    void DownloadAppended();
    // Recovery: the view holds the readings of this claimed journal (all its records); it is
    // held until they are saved or cleared.
    void Adopt(JournalClaim &&Claim);

    // Journal files of this view's unsaved readings.
    QStringList Files() const;

    // Readings arrive that no journal holds (see Failures above), and why.
    bool Failing() const { return !FFailure.isEmpty(); }
    QString FailureReason() const { return FFailure; }
    // Notices a journal that failed in the background (a sync), and while failing tries to
    // journal the unsaved readings again. Runs every RetryInterval while there is something
    // to journal; tests call it by hand.
    void Retry();

    // The user threw the view's readings away on purpose (closing it without saving after
    // being asked): its journals go. Does nothing for a view without journals.
    static void ReadingsDiscarded(TfrmDataView *View);

    // <XDG data home>/kelvara/journal/ unless a folder was set; ends with "/".
    static QString JournalFolder();
    // For tests: the folder and the sync interval of journals begun from now on (empty folder
    // and zero interval restore the defaults).
    static void SetJournalFolder(const QString &Folder);
    static void SetSyncInterval(std::chrono::milliseconds Interval);

signals:
    // Once per failure: from now on readings are kept in memory only. Reason in English as
    // the system gives it (the file and the system's words).
    void JournalFailed(const QString &Reason);
    // A retry journalled every unsaved reading: the journal protects them again.
    void JournalResumed();

private:
    // A save of all groups wrote the view's first Count records.
    void Saved(std::size_t Count);
    void Discard();
    void Fail(const QString &Reason);
    // Journals the unsaved records (FFirstUnsaved on) and a pending download afresh, then lets
    // the other journals go. False (nothing changed, Fail called) when that cannot be written.
    bool Rebuild();
    void KeepTimerRunning();

    TfrmDataView *FView;
    // Every journal of the view's unsaved readings, each open and locked.
    std::vector<std::unique_ptr<RecordingJournal>> FJournals;
    std::vector<JournalClaim> FAdopted;
    RecordingJournal *FLive = nullptr;        // where readings are appended (in FJournals)
    RecordingJournal *FDownload = nullptr;    // where download blocks go (in FJournals)
    bool FDownloadPending = false;            // a download began whose readings are not all in the view
    std::vector<std::uint8_t> FDownloadBytes; // that download's stream so far, to journal it again
    std::size_t FFirstUnsaved = 0;            // records before it were saved
    QString FFailure;                         // why readings are not journalled; empty: they are
    QTimer *FRetryTimer = nullptr;
};
