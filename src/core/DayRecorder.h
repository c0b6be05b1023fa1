#pragma once
// DayRecorder: the unattended recorder's bookkeeping. It takes the meter's readings and what
// happens to the meter, and keeps them in one measurement file per local calendar day with a
// JSON summary beside it, so that every second of a day is either covered by a reading or
// inside a listed gap with its cause.
//
// Time. Every call carries the wall clock (UTC ms, what readings are stamped with) and a
// monotonic clock (ms, any origin). Nothing here reads a clock itself, so a test runs a month
// in seconds. A reading taken at t covers [t, t + interval). Time not covered is a gap
// [start, end) with one cause; a stretch without readings shorter than half an interval is not
// a gap (poll jitter).
//
// Days. A reading belongs to the local calendar day of its time (LocalOffsetFn: the zone's
// offset at an instant), so a day of a clock change lasts 23 or 25 hours and a day's file
// holds exactly the readings whose local date is that day, in time order. Files are named
// "YYYY-MM-DD_<meter>.kvd" and "YYYY-MM-DD_<meter>.json": a listing sorts by date, and several
// meters can share a folder. A day without any reading gets only its summary.
//
// The wall clock jumping. When the wall clock moves against the monotonic clock by more than
// kClockStepToleranceMs between two calls, it was set (NTP step, a person):
//  - forward: the time jumped over is a gap with cause "clock";
//  - backward: readings stamped at or before the last reading already taken would repeat times
//    the files hold (and make their lines unsorted). They are left out and counted: the
//    summary lists the step under "clock_steps" with the readings dropped, and recording
//    resumes with the first reading stamped after the last one written. Files never go
//    backwards and a day never gets a second file.
//
// Writing and durability. Each reading goes to the crash journal at once (one write to the
// operating system; the journal reaches the disk within its sync interval, 10 s). Every flush
// (flushIntervalMs, default 10 s) appends the readings taken since to their day files in one
// write of whole lines per file, flushed to the disk. The summaries are replaced (atomically)
// when a gap, a clock step or a day's end changed them, else once a minute
// (kSummaryIntervalMs); then the journal starts afresh, so it always holds the readings the
// summaries do not count yet. After a kill or power cut the next start() appends the journal's
// readings that their day file does not end with (so none twice), cuts back a last line the
// crash left half written, and lists the time it was not running as "not-running".
//
// Disk space. Before writing, the recorder keeps a reserve free on the folder's file system
// (reserveBytes; default max(100 MiB, 1 % of the file system)). Below it, or when a write
// fails, nothing is written (journal included); readings wait in memory, at most memoryLimit
// of them (default 604 800: a week at 1 Hz, about 10 MB), the oldest dropped beyond that (a
// gap "disk-full"). A notice says so once; the summaries list the span under "disk_full";
// everything waiting is written at the first flush with room again.
//
// Standard C++ only; one thread.

#include "core/Outcome.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One reading as the recorder takes it.
struct RecorderReading
{
    int64_t utcMs = 0;    // when it was taken (wall clock), ms since 1970-01-01 UTC
    int32_t tenths = 0;   // level in tenths of dB
    char weighting = 'A'; // 'A' or 'C'

    bool operator==(const RecorderReading &) const = default;
};

enum class GapCause { Unplugged, NoAccess, Silent, NotRunning, DiskFull, Clock };
// "unplugged", "no-access", "silent", "not-running", "disk-full", "clock".
const char *gapCauseText(GapCause cause);
std::optional<GapCause> gapCauseFromText(std::string_view text);

struct RecorderGap
{
    int64_t startMs = 0; // [start, end), UTC ms
    int64_t endMs = 0;
    GapCause cause = GapCause::Silent;

    bool operator==(const RecorderGap &) const = default;
};

// The gaps listed in a day's summary (as DayRecorder writes it), in order; empty for anything else.
std::vector<RecorderGap> recorderSummaryGaps(std::string_view json);
// The summary's name beside a day's file: "2026-03-29_door-1.kvd" -> "2026-03-29_door-1.json".
std::string recorderSummaryNameOf(const std::string &dayFileName);

// "2026-03-29T01:00:00.250Z": ISO 8601, UTC, milliseconds (as the MQTT readings' "time").
std::string isoUtcMs(int64_t utcMs);
std::optional<int64_t> parseIsoUtcMs(std::string_view text);

// The offset of local time from UTC in seconds at an instant (UTC seconds).
using LocalOffsetFn = std::function<int32_t(int64_t utcSeconds)>;
// This computer's time zone (core/platform/SystemInfo).
int32_t systemLocalOffset(int64_t utcSeconds);

// Local calendar days, counted from 1970-01-01, under one zone.
class LocalDays
{
public:
    explicit LocalDays(LocalOffsetFn offset);
    int32_t dayOf(int64_t utcMs) const;
    // The first UTC ms of a local day (midnight, or the first instant after a skipped one).
    int64_t dayStartMs(int32_t day) const;
    // "YYYY-MM-DD" of a day, and the local "YYYY-MM-DD" and "HH:MM:SS" of an instant.
    static std::string dateText(int32_t day);
    void localTexts(int64_t utcMs, std::string &date, std::string &time) const;

private:
    LocalOffsetFn m_offset;
};

// A name for the file names: letters, digits, '-', '_' and '.' kept, anything else '-', at
// most 100 characters; "meter" when nothing is left.
std::string recorderFileNamePart(std::string_view name);

enum class RecorderIoStatus { Ok, NotFound, NoSpace, Failed };

// The file system under the recorder: one folder. The real one is FolderRecorderStorage; tests
// give one in memory with faults.
class RecorderStorage
{
public:
    virtual ~RecorderStorage() = default;
    // Names of the folder's entries.
    virtual std::vector<std::string> list() = 0;
    // The whole file; NotFound when it does not exist.
    virtual Outcome<RecorderIoStatus> read(const std::string &name, std::string &out) = 0;
    // Appends text in one write and flushes it to the disk, creating the file when missing.
    virtual Outcome<RecorderIoStatus> append(const std::string &name, std::string_view text) = 0;
    // Replaces the file's content atomically (a reader sees the old file or the new one).
    virtual Outcome<RecorderIoStatus> replace(const std::string &name, std::string_view text) = 0;
    struct Space
    {
        uint64_t freeBytes = 0;  // available to this user
        uint64_t totalBytes = 0; // size of the file system
    };
    virtual std::optional<Space> space() = 0;

    // The crash journal: readings not yet in the day files.
    virtual Outcome<RecorderIoStatus> journalAppend(const RecorderReading &reading) = 0;
    // What was journalled is in the day files now: start again empty.
    virtual void journalRestart() = 0;
    // The readings of journals left by earlier runs (killed ones), oldest first.
    virtual std::vector<RecorderReading> journalLeftovers() = 0;
    // Those leftovers are in the day files now: remove them.
    virtual void journalLeftoversDone() = 0;
};

// The state of the meter as the recorder is told it; it names the cause of the time without
// readings that follows.
enum class RecorderMeterState {
    Present,   // plugged in and held: time without readings is "silent"
    Unplugged, // "unplugged"
    NoAccess,  // plugged in but cannot be opened (permission, another program): "no-access"
};

struct DayRecorderOptions
{
    std::string meterName = "meter"; // through recorderFileNamePart
    int intervalMs = 1000;           // the poll interval (how long a reading lasts); > 0
    int64_t flushIntervalMs = 10000;
    // The figures of an unfinished day are computed again at most this often (they read the
    // whole day's file); a finished day always gets them. 0: only for finished days and at stop.
    int64_t figuresIntervalMs = 15 * 60 * 1000;
    std::optional<uint64_t> reserveBytes;
    std::size_t memoryLimit = 604800;
    LocalOffsetFn localOffset; // empty: systemLocalOffset
};

inline constexpr int64_t kClockStepToleranceMs = 1000;
// While readings come as they should, the summaries are replaced at most this often.
inline constexpr int64_t kSummaryIntervalMs = 60000;

class DayRecorder
{
public:
    DayRecorder(RecorderStorage &storage, DayRecorderOptions options);

    // Picks up from earlier runs (the last summary, leftover journals) and writes what they
    // give. The time since the last run is "not-running". Failed: the folder cannot be read or
    // written (the reason says why).
    Outcome<RecorderIoStatus> start(int64_t utcMs, int64_t monoMs);
    void reading(const RecorderReading &reading, int64_t monoMs);
    void meterState(RecorderMeterState state, int64_t utcMs, int64_t monoMs);
    // Call often (every second or so): flushes when due and closes finished days.
    void tick(int64_t utcMs, int64_t monoMs);
    // Writes everything and accounts the time up to now; the journal is emptied. Failed when
    // something could not be written (kept in the journal where possible).
    Outcome<RecorderIoStatus> stop(int64_t utcMs, int64_t monoMs);

    // Messages for the operator (stderr, the system log), each said once when it starts to hold.
    std::function<void(const std::string &)> onNotice;

    std::string dayFileName(int32_t day) const;
    std::string summaryFileName(int32_t day) const;
    const LocalDays &days() const { return m_days; }
    uint64_t readingsWritten() const { return m_written; }
    uint64_t droppedClock() const { return m_droppedClock; }
    uint64_t droppedDiskFull() const { return m_droppedDisk; }
    std::size_t waitingReadings() const { return m_pending.size(); }
    bool holdingForSpace() const { return m_held; }

private:
    struct ClockStep
    {
        int64_t atMs = 0;
        int64_t backMs = 0;
        uint64_t dropped = 0;
    };
    struct Span
    {
        int64_t startMs = 0;
        int64_t endMs = 0;
    };
    struct Day
    {
        int32_t day = 0;
        uint64_t readings = 0; // lines in its file
        std::vector<RecorderGap> gaps;
        std::vector<ClockStep> clockSteps;
        std::vector<Span> diskFull;
        uint64_t droppedClock = 0;
        uint64_t droppedDisk = 0;
        int64_t untilMs = 0; // accounted up to here (covered or in a gap)
        std::string figures; // the analysis JSON, "" until computed
        int64_t figuresAtMs = 0;
        bool figuresKnown = false;
        bool dirty = true;
        bool complete = false;
    };

    Day &day(int32_t d);
    void loadSummary(Day &d);
    void checkDayFile(Day &d);
    void checkClock(int64_t utcMs, int64_t monoMs);
    void causeFrom(int64_t utcMs, GapCause cause);
    void insertGap(Day &d, RecorderGap gap);
    void addGap(int64_t startMs, int64_t endMs, GapCause cause);
    void closeStretch(int64_t endMs);
    void accountTo(int64_t utcMs, bool overdueOnly);
    void take(const RecorderReading &reading, bool journal);
    // exact: account up to utcMs even within half an interval of the last reading (start, stop);
    // ignoreReserve: write into the reserve (stop: memory is about to go).
    bool flush(int64_t utcMs, bool exact, bool ignoreReserve);
    bool writeSummary(Day &d, int64_t utcMs, bool withFigures);
    void dropOldest();
    void notice(const std::string &text);
    GapCause stateCause() const;
    uint64_t reserve(const RecorderStorage::Space &space) const;
    int64_t untilOf(const Day &d) const;
    std::optional<int32_t> latestSummaryDay();

    RecorderStorage &m_storage;
    DayRecorderOptions m_options;
    LocalDays m_days;
    std::map<int32_t, Day> m_open; // days with business left: the current one, unfinished ones
    std::deque<RecorderReading> m_pending;
    // The stretch after the last coverage: causes from their start on, the first at m_coveredUntil.
    std::vector<std::pair<int64_t, GapCause>> m_stretch;
    int64_t m_coveredUntil = 0;
    int64_t m_lastReadingMs = INT64_MIN;
    int64_t m_clockOffset = 0; // wall - monotonic
    bool m_clockKnown = false;
    bool m_started = false;
    RecorderMeterState m_state = RecorderMeterState::Present;
    int64_t m_lastFlushMono = 0;
    int64_t m_nowMs = 0;
    int64_t m_nowMono = 0;
    bool m_summaryKnown = false; // m_summaryMono: when the summaries were last written
    int64_t m_summaryMono = 0;
    bool m_held = false; // writing held back for space (or a failing disk)
    int64_t m_heldSinceMs = 0;
    std::string m_heldReason;
    bool m_journalBroken = false;
    bool m_droppingSaid = false;
    bool m_summaryFailing = false;
    bool m_leftoversWaiting = false; // leftover journals to remove once their readings are written
    RecorderIoStatus m_heldStatus = RecorderIoStatus::Ok;
    uint64_t m_written = 0;
    uint64_t m_droppedClock = 0;
    uint64_t m_droppedDisk = 0;
};

// RecorderStorage over a real folder: day files appended through core/platform/NativeFile,
// summaries through AtomicFile, the journal a RecordingJournal in the hidden subfolder
// ".journal-<meter>" (locked while a recorder runs, so two recorders of one meter never take
// each other's journal).
class FolderRecorderStorage : public RecorderStorage
{
public:
    FolderRecorderStorage(std::string folder, std::string meterName);
    ~FolderRecorderStorage() override;

    std::vector<std::string> list() override;
    Outcome<RecorderIoStatus> read(const std::string &name, std::string &out) override;
    Outcome<RecorderIoStatus> append(const std::string &name, std::string_view text) override;
    Outcome<RecorderIoStatus> replace(const std::string &name, std::string_view text) override;
    std::optional<Space> space() override;
    Outcome<RecorderIoStatus> journalAppend(const RecorderReading &reading) override;
    void journalRestart() override;
    std::vector<RecorderReading> journalLeftovers() override;
    void journalLeftoversDone() override;

    const std::string &folder() const { return m_folder; }

private:
    std::string path(const std::string &name) const;

    std::string m_folder;
    std::string m_journalFolder;
    struct Journal;
    Journal *m_journal = nullptr;
};

// Whether a folder can take the recorder's files: it exists, is a folder, and a file can be
// created in it. Failed with the reason otherwise ("no such folder", "not a folder",
// "cannot write in it: permission denied").
Outcome<RecorderIoStatus> checkRecorderFolder(const std::string &folder);
