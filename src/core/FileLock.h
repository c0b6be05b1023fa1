#pragma once
// Exclusive advisory locks on whole files, held by an open descriptor: the lock goes when the
// descriptor is closed or its process ends in any way (a kill included), so a lock is proof
// that its owner still runs. flock on Linux and macOS, LockFileEx on Windows. Processes that
// do not ask for the lock are not kept out: they can read and write the file.
//
// Standard C++ interface; the system calls stay in FileLock.cpp.

#include <cstdint>
#include <string>

namespace FileLock {

// Takes the lock on an open descriptor without waiting. False when another descriptor holds
// it, or when the system cannot lock the file.
bool tryLockExclusive(int fd);

// Opens the existing file at path and takes its lock without waiting. Returns the descriptor
// (close it with closeLocked to let go), or -1 when the file is missing, cannot be opened, or
// another descriptor holds the lock. The descriptor is checked to still be the file named
// path once locked: a file that its owner removed (and another replaced) meanwhile is not
// taken.
int openLockedExisting(const std::string &path);

// Closes a descriptor (and with it its lock).
void closeLocked(int fd);

// True while path still names the file open as fd (false when the file or its folder was
// removed or replaced since it was opened). On systems that cannot tell, true.
bool stillNamedBy(int fd, const std::string &path);

} // namespace FileLock
