#pragma once
// The one way this program replaces a file: every writer (measurement files, the INI files,
// both spreadsheet formats, the command-line tool's output) goes through AtomicFile.
//
// Contract:
// - open() creates a new temporary file in the target's own folder (so the final rename never
//   crosses file systems) with an unpredictable name ".<name>.kvtmp-<16 hex digits>", created
//   exclusively (never an existing file, never through a symbolic link) and locked for as long
//   as it is written. Stale temporaries of the same target name left by a killed or crashed
//   run (unlocked ones) are removed first, so they can neither fill the disk nor block saves.
// - Symbolic links. A link is written through (the link stays a link and the file it names is
//   replaced) only when the user who writes made both ends: every link of the chain and the
//   file at its end belong to the writing user (the effective user id), none of the links lies
//   in a world-writable sticky folder (such as /tmp, where any user can plant a link under a
//   name another user will write), and that file exists (a dangling link is never followed:
//   its target is not created). Any other link is refused as LinkRefused and nothing is
//   written; the reason says "No such file or directory" for a dangling link and "Operation
//   not permitted" for the others. So a link another user planted, even for root, never turns
//   a save into the replacement of /etc/passwd; a user's own link to their own file works as
//   before. Only the last part of the name is judged: links among its folders are the
//   folders' business. (On Windows links carry no owner this program compares; only the
//   dangling rule applies there.)
// - A target that exists and is read-only (no write permission, or no write bit at all, also
//   for a privileged user) is refused, as is one that is not a regular file.
// - The new file gets the mode (and, where permitted, the owner) of the file it replaces; a
//   new file gets the usual mode of a new file (0666 less the umask).
// - write() checks every write; after the first failure every further call fails at once and
//   the reason is kept. commit() flushes the file to the disk (fsync), closes it, checks the
//   close, renames it over the target and flushes the folder, so the rename survives a crash.
// - Every failure, and destroying the object without commit(), removes the temporary file
//   and the scratch folder: the earlier file stays byte for byte and no new file remains.
//   So does SIGTERM or SIGINT while the file is written (core/platform/SignalCleanup: the
//   temporary is removed, then the signal ends the process), where the program has not taken
//   the signal for itself.
// - A failure is reported by a status and a reason (the system's error text, English);
//   writeFileAtomically returns them as one Outcome (core/Outcome.h).
//
// Writers that hand a file name to a library (the spreadsheet writers) write to tempPath()
// through their own handle, then commit(); the kept descriptor makes the fsync reach their
// data too. scratchFolder() is a private folder beside the target for a library's own
// temporary parts; it is removed with the temporary file.
//
// Standard C++ over core/platform/NativeFile and FileLock; no exceptions leave this class. One object per
// write, used by one thread. A concurrent save of the same name by another process is not
// serialised: the last rename wins, and neither leaves a torn file.

#include "core/Outcome.h"

#include <cstddef>
#include <string>
#include <string_view>

enum class AtomicFileStatus {
    Ok,
    NotOpen,        // write()/commit() before a successful open()
    ReadOnlyTarget, // the file exists and is read-only: it is never replaced
    NotRegularFile, // the target is a folder, a device or another special file
    CannotCreate,   // no temporary file could be created in the folder (missing, read-only, full)
    WriteFailed,    // a write, flush, fsync or close failed (full disk, file-size limit, I/O error)
    ReplaceFailed,  // the finished file could not be renamed over the target
    LinkRefused,    // the name is a symbolic link this writer does not follow (see above)
};

// English text of a status ("the file is read-only", ...), for reasons shown to users and logs.
const char *atomicFileStatusText(AtomicFileStatus Status);

class AtomicFile
{
public:
    explicit AtomicFile(std::string TargetPath);
    ~AtomicFile(); // discards an uncommitted temporary file
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Resolves the target, checks it, cleans stale temporaries and creates the temporary file.
    bool open();
    bool isOpen() const;

    bool write(const void *Data, std::size_t Size);
    bool write(std::string_view Data) { return write(Data.data(), Data.size()); }

    // Flushes, closes and renames over the target. False (temporary removed) on any failure.
    bool commit();
    // Removes the temporary file and the scratch folder; the target is untouched.
    void discard();

    // For writers that write tempPath() themselves: marks the write failed with that reason
    // (errno value, 0 for none); commit() then refuses and discards.
    void fail(AtomicFileStatus Status, int SystemError = 0);

    // The file that is (to be) replaced, symbolic links resolved; valid after open().
    const std::string &targetPath() const { return FTarget; }
    const std::string &tempPath() const { return FTemp; }
    // A private folder beside the target, created on first call ("" when it cannot be made;
    // the status is then CannotCreate). Removed by commit() and discard().
    std::string scratchFolder();

    AtomicFileStatus status() const { return FStatus; }
    int systemError() const { return FErrno; }
    // The reason of a failure: the system's error text when there is one, else the status text.
    std::string errorText() const;

    // Removes stale temporaries of TargetPath left by earlier runs (not ones being written).
    // open() does this; exposed for tests and tools. Returns how many entries were removed.
    static std::size_t removeStaleTemporaries(const std::string &TargetPath);
    // The name prefix of TargetPath's temporaries (in its folder), for tests.
    static std::string temporaryPrefix(const std::string &FileName);

private:
    bool setFailure(AtomicFileStatus Status, int SystemError);
    void closeHandle();
    void removeScratch();

    std::string FRequested;
    std::string FTarget;
    std::string FTemp;
    std::string FScratch;
    int FFd = -1;         // C runtime descriptor of the temporary file
    int FSignalSlot = -1; // its entry in the signal cleanup table (platform/SignalCleanup)
    bool FTargetExists = false;
    AtomicFileStatus FStatus = AtomicFileStatus::NotOpen;
    int FErrno = 0;
    bool FCommitted = false;
};

// Writes Bytes as the whole new content of Path through an AtomicFile. On failure the outcome
// holds the status and errorText() as its reason.
Outcome<AtomicFileStatus> writeFileAtomically(const std::string &Path, std::string_view Bytes);
