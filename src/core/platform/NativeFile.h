#pragma once
// Files by descriptor, for the writers that must never lose data (core/AtomicFile, the crash
// journal): exclusive creation, complete writes, flushing to the disk, a rename that survives
// a crash, and the facts about a file that a replacement keeps (mode, owner, links).
//
// Contract:
// - Descriptors are C runtime file descriptors on every platform (POSIX descriptors; on
//   Windows those of the C runtime, whose handles are not inherited by child processes).
// - Paths are UTF-8 (converted to wide paths on Windows).
// - Every failure returns false (or -1) and sets Error to an errno value (Windows errors are
//   mapped to the nearest one), so callers report one kind of reason on every platform.
// - Nothing here throws.
//
// Threading: no state; any thread may call these functions.

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

enum NewFileFlags : unsigned {
    NewFileAppend = 1, // every write goes to the end of the file
    NewFileHidden = 2, // hidden from ordinary folder listings (Windows; a leading "." elsewhere)
};

// Creates Path for writing: never an existing file, never through a symbolic link. Mode holds
// the permission bits of the new file (less the umask; on Windows a mode without any write
// bit makes the file read-only). The file may be renamed while open (on Windows too). Returns
// the descriptor, or -1 with Error set.
int createNewFile(const std::string &Path, unsigned Mode, unsigned Flags, int &Error);

// Opens the regular file Path for appending, creating it (Mode as for createNewFile) when it
// does not exist; never through a symbolic link. Every write goes to the end of the file, so
// a write of whole lines never lands between two lines already there. Returns the
// descriptor, or -1 with Error set.
int openForAppend(const std::string &Path, unsigned Mode, int &Error);

// Writes all Size bytes (short writes and interruptions are retried). A write that makes no
// progress reports ENOSPC.
bool writeAll(int Fd, const void *Data, std::size_t Size, int &Error);

// Flushes what was written to Fd to the disk; DataOnly leaves out metadata that reading the
// data back does not need (time stamps), where the platform can.
bool flushToDisk(int Fd, bool DataOnly, int &Error);

// Closes Fd. A close can report a write that failed late (network and quota file systems):
// false with Error set then. The descriptor is gone either way.
bool closeFile(int Fd, int &Error);

// Renames From over To (an existing To is replaced in one step, never removed first) and
// then makes the rename itself durable by flushing To's folder. A failed folder flush is not
// reported: the new file is in place and that cannot be undone.
bool durableRename(const std::string &From, const std::string &To, int &Error);

// Flushes a folder so that entries just created or renamed in it survive a crash. Nothing to
// do on Windows, where the file system journals its folders.
void flushFolder(const std::string &Folder);

// Removes a file (not a folder). True when it was removed.
bool removeFile(const std::string &Path);

// Creates a folder that only its owner may enter (0700 where modes exist).
bool createPrivateFolder(const std::string &Path, int &Error);

// A scratch file in Folder for reading and writing that is removed when it is closed, however
// the program ends (Linux and macOS: unlinked at once; Windows: deleted on close). nullptr
// when none can be made.
std::FILE *openScratchFile(const std::string &Folder);

// What replacing a file must know about the file it replaces.
struct FileFacts
{
    bool exists = false;
    bool regular = false;  // an ordinary file (not a folder, device, FIFO, ...)
    bool readOnly = false; // writing is refused, or no write bit at all (also for a privileged user)
    unsigned mode = 0;     // permission bits (07777), 0 where the platform has none
    long long owner = -1;  // user and group ids, -1 where the platform has none
    long long group = -1;
};

// The facts about Path, following symbolic links. A missing file is not an error
// (exists == false); false with Error set for any other failure (a folder that cannot be
// searched, ...).
bool inspectFile(const std::string &Path, FileFacts &Facts, int &Error);

// What deciding whether to write through a symbolic link must know about the link itself.
struct SymbolicLinkFacts
{
    long long owner = -1;        // user id of the link, -1 where the platform has none
    bool inSharedFolder = false; // its folder is world-writable and sticky (a /tmp): any user
                                 // may have planted it there
};

// Follows symbolic links from Path to the file they finally name (which need not exist).
// A relative link counts from the folder of the link. False with Error set on a loop or an
// unreadable link. Links, when given, receives the facts of every link followed, in order
// (empty when Path is no link).
bool resolveSymbolicLinks(const std::string &Path, std::string &Resolved, int &Error,
                          std::vector<SymbolicLinkFacts> *Links = nullptr);

// The user id this process writes files as (the effective one), -1 where the platform has none.
long long currentUserId();

// Gives the file open as Fd the mode of From and, where the caller may, its owner (only a
// privileged writer may give a file away; that part is silently skipped otherwise). False
// with Error when the mode cannot be set. Does nothing on Windows.
bool copyOwnerAndMode(int Fd, const FileFacts &From, int &Error);

} // namespace platform
