#pragma once
// Crash journal of a recording: readings that exist only in memory (a live measurement, a
// download, readings recovered but not saved yet) are mirrored into a file as they arrive, so
// that a crash, a kill or a power cut loses nothing that a later start cannot bring back.
//
// File layout: one header line, then the body.
//   "KVJ1 live\n"      body: measurement lines "date,time,value,weight\r\n" exactly as a .kvd
//                      file holds them (formatMeasurementLine), one per reading
//   "KVJ1 download\n"  body: the meter's stored-data stream as it arrived, byte for byte
// A line or block cut short by a crash at the end of the file is ignored when read back.
//
// Durability: every append goes to the operating system at once (one write() call, no user
// space buffer), so a killed process loses nothing. A background thread flushes the file to
// the disk (fdatasync) at most SyncInterval after the first unsynced append, so a power cut
// loses at most that much; the writer itself never waits for the disk.
//
// Ownership: a journal belongs to the process that writes it. Its file is locked (core/platform/FileLock)
// from before it gets its name until it is closed or removed, and the lock goes with the
// process however it ends: FindLeftoverJournals and ClaimJournal skip the journals of a
// program that still runs, and two programs never take each other's journals.
//
// Failures: a write refused by the disk (full, file too large, read-only, gone) or a sync that
// fails stops the journal: later appends are refused without being tried (the file may end in
// a part line, which the reader ignores), the file keeps what was written before and stays
// locked, and FailureReason() says why. The owner begins a new journal to go on.
//
// Standard C++ only. One owner thread calls the members; the sync thread is internal.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum class JournalKind { Live, Download };

enum class JournalStatus {
    Ok,
    CannotCreate, // folder or file could not be made
    WriteFailed,  // the disk refused an append or a sync: the journal takes no more (see above)
    NotOpen,      // append to a journal that is not open
    NotAJournal,  // read: the file does not start with a journal header
    CannotRead,
    TooLarge, // read: the file does not fit in memory (refused before it is read)
};

class RecordingJournal
{
public:
    static constexpr std::chrono::milliseconds DefaultSyncInterval{10000};

    explicit RecordingJournal(std::chrono::milliseconds SyncInterval = DefaultSyncInterval);
    // Close(): the file stays for recovery unless nothing was appended.
    ~RecordingJournal();
    RecordingJournal(const RecordingJournal &) = delete;
    RecordingJournal &operator=(const RecordingJournal &) = delete;

    // Creates a new journal file in Folder (made when missing) with a unique name. A journal
    // that is open is closed first.
    JournalStatus Begin(const std::string &Folder, JournalKind Kind);
    bool IsOpen() const;
    // An append or a background sync failed (see above); the file is still open and locked.
    bool Failed() const;
    // The system's reason for the failure (or for the last CannotCreate of Begin).
    std::string FailureReason() const;
    JournalKind Kind() const { return m_kind; }
    const std::string &FileName() const { return m_fileName; }
    // Readings or bytes appended since Begin.
    std::size_t Appended() const { return m_appended; }

    // Live journals: one reading. Texts as the record store holds them.
    JournalStatus AppendReading(std::string_view Date, std::string_view Time, double MeaValue, bool AWeight);
    // Download journals: bytes of the stream in arrival order.
    JournalStatus AppendRaw(const std::uint8_t *Data, std::size_t Size);
    // Flushes to the disk now (on the caller's thread).
    void Sync();
    // Syncs and closes. A journal to which nothing was appended is removed (nothing to recover).
    void Close();
    // Closes and removes the file: its readings were saved or deliberately discarded.
    void Remove();

private:
    struct State;
    std::unique_ptr<State> m_state;
    std::chrono::milliseconds m_interval;
    JournalKind m_kind = JournalKind::Live;
    std::string m_fileName;
    std::size_t m_appended = 0;
    std::string m_createFailure;
    JournalStatus write(const char *Data, std::size_t Size);
    void shutdown(bool SyncFirst);
};

// One reading read back from a journal.
struct JournalReading
{
    std::string Date;
    std::string Time;
    double MeaValue = 0.0;
    bool AWeight = true;
};

// A journal read back.
struct JournalContents
{
    JournalKind Kind = JournalKind::Live;
    std::vector<JournalReading> Readings;
};

// Reads a journal: live lines as a .kvd reader would, a download stream through the stored-data
// parser (a block cut short at the end is dropped). Never throws: a file larger than the
// .kvd size rule (fileTooLargeToRead), or one whose readings do not fit in memory, gives
// TooLarge and empty contents.
JournalStatus ReadJournal(const std::string &FileName, JournalContents &Out);

// Journal files (*.kvj) in Folder that no running program holds, oldest name first. A file
// found here may still be taken by another program before it is claimed.
std::vector<std::string> FindLeftoverJournals(const std::string &Folder);

// A leftover journal taken over by this program: its lock is held until the claim is released
// or destroyed, so no other program offers, recovers or deletes it meanwhile.
class JournalClaim
{
public:
    JournalClaim() = default;
    // Takes the journal at FileName; not Held() when it is gone or another program holds it.
    explicit JournalClaim(const std::string &FileName);
    ~JournalClaim();
    JournalClaim(JournalClaim &&Other) noexcept;
    JournalClaim &operator=(JournalClaim &&Other) noexcept;
    JournalClaim(const JournalClaim &) = delete;
    JournalClaim &operator=(const JournalClaim &) = delete;

    bool Held() const { return m_fd >= 0; }
    const std::string &FileName() const { return m_fileName; }
    // Lets go: the journal is left for a later start.
    void Release();
    // Deletes the journal, then lets go.
    void Remove();

private:
    int m_fd = -1;
    std::string m_fileName;
};
