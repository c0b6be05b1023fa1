#pragma once
// Advisory whole-file locks between processes, for files that say "someone is still using
// me": a crash journal while its recording runs, a temporary file while it is being written.
//
// Contract:
// - A lock belongs to an open descriptor (a C runtime file descriptor on every platform) and
//   is released when that descriptor is closed, also when the process ends by a crash or a
//   kill: a lock can never outlive its owner.
// - Locks are exclusive and never waited for. A second descriptor of the same file is refused
//   even in the same process, so two owners in one process exclude each other as well.
// - Linux and macOS: flock(). Windows: a byte-range lock on one byte far beyond any real end
//   of file, so the lock never blocks reading or writing the file's data.
// - The locks are advisory: they keep out only code that asks, which is all of this program.
//
// Threading: the functions keep no state; any thread may call them.

#include <string>

namespace platform {

// Locks the file open as Fd without waiting; call it once per descriptor. True when this
// descriptor now holds the lock; false when another descriptor holds it or the file system
// refuses locks.
bool tryLockExclusive(int Fd);

// Opens the existing regular file Path and takes its lock without waiting. Returns the
// descriptor (give it back with closeLocked), or -1 when the file is missing, cannot be
// opened, or another descriptor holds the lock. Once locked the descriptor is checked to be
// still the file named Path, so a file that its owner removed (and another replaced) in
// between is not taken. Opened for reading and writing on Windows (which lets the holder
// remove it later), for reading elsewhere.
int openLockedExisting(const std::string &Path);

// Closes a descriptor, and with it its lock. A negative Fd does nothing.
void closeLocked(int Fd);

// True while Path still names the file open as Fd (false when the file or its folder was
// removed or replaced since it was opened). On Windows, where an open file cannot be removed
// or replaced unless opened for that, true.
bool stillNamedBy(int Fd, const std::string &Path);

enum class FileLockProbe {
    Unlocked, // a regular file that no one holds locked (its owner is gone)
    Locked,   // a regular file that some descriptor holds locked (its owner is alive)
    Missing,  // no such file, not a regular file (symbolic links are not followed), or unreadable
};

// Whether some descriptor holds the lock on Path. The probe takes the lock for a moment and
// drops it: only a caller that then acts on the file while holding it (removeIfUnlocked) is
// safe against an owner appearing in between.
FileLockProbe probeFileLock(const std::string &Path);

// Removes Path when it is a regular file that no one holds locked; the entry goes while this
// call holds the lock, so a live owner's file is never removed. True when it was removed.
bool removeIfUnlocked(const std::string &Path);

} // namespace platform
