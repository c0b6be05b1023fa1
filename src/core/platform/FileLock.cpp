#include "core/platform/FileLock.h"

#include "core/FileUtils.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

#if defined(_WIN32)

namespace {

// The locked byte: far beyond the end of any file this program writes. Windows allows locks
// past the end of a file, and a lock there never blocks access to the data.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kLockOffsetLow = 0xFFFFFFFF;

int openRegular(const std::string &Path, int Access)
{
    const std::wstring wide = utf8ToPath(Path).wstring();
    const DWORD attrs = GetFileAttributesW(wide.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES ||
        (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return -1;
    return ::_wsopen(wide.c_str(), Access | _O_BINARY | _O_NOINHERIT, _SH_DENYNO);
}

} // namespace

bool tryLockExclusive(int Fd)
{
    if (Fd < 0)
        return false;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(Fd));
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    OVERLAPPED where{};
    where.Offset = kLockOffsetLow;
    where.OffsetHigh = kLockOffsetHigh;
    return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where) != 0;
}

void closeLocked(int Fd)
{
    if (Fd >= 0)
        ::_close(Fd);
}

bool stillNamedBy(int, const std::string &)
{
    return true;
}

int openLockedExisting(const std::string &Path)
{
    const int fd = openRegular(Path, _O_RDWR);
    if (fd < 0)
        return -1;
    if (!tryLockExclusive(fd)) {
        closeLocked(fd);
        return -1;
    }
    return fd;
}

FileLockProbe probeFileLock(const std::string &Path)
{
    const int fd = openRegular(Path, _O_RDONLY);
    if (fd < 0)
        return FileLockProbe::Missing;
    const bool free = tryLockExclusive(fd);
    closeLocked(fd); // releases the lock just taken
    return free ? FileLockProbe::Unlocked : FileLockProbe::Locked;
}

bool removeIfUnlocked(const std::string &Path)
{
    // Windows cannot remove while holding the lock. An owner that reopened the file
    // (openLockedExisting, without delete sharing) keeps it from being deleted anyway; one that
    // created it (with delete sharing, so that it may rename it) locks it at once, and a stale
    // file is never taken up again by anyone.
    if (probeFileLock(Path) != FileLockProbe::Unlocked)
        return false;
    return DeleteFileW(utf8ToPath(Path).c_str()) != 0;
}

#else

namespace {

// A regular file opened without following a final symbolic link and without blocking on a
// FIFO; -1 otherwise.
int openRegular(const std::string &Path)
{
    const int fd = ::open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool tryLockExclusive(int Fd)
{
    if (Fd < 0)
        return false;
    for (;;) {
        if (::flock(Fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

void closeLocked(int Fd)
{
    if (Fd >= 0)
        ::close(Fd);
}

bool stillNamedBy(int Fd, const std::string &Path)
{
    struct stat opened = {};
    struct stat named = {};
    if (::fstat(Fd, &opened) != 0 || ::stat(Path.c_str(), &named) != 0)
        return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

int openLockedExisting(const std::string &Path)
{
    const int fd = openRegular(Path);
    if (fd < 0)
        return -1;
    if (!tryLockExclusive(fd) || !stillNamedBy(fd, Path)) {
        closeLocked(fd);
        return -1;
    }
    return fd;
}

FileLockProbe probeFileLock(const std::string &Path)
{
    const int fd = openRegular(Path);
    if (fd < 0)
        return FileLockProbe::Missing;
    const bool free = tryLockExclusive(fd);
    closeLocked(fd); // releases the lock just taken
    return free ? FileLockProbe::Unlocked : FileLockProbe::Locked;
}

bool removeIfUnlocked(const std::string &Path)
{
    const int fd = openRegular(Path);
    if (fd < 0)
        return false;
    // Unlinked while locked and still the file named Path: an owner cannot take it between
    // the check and the unlink, and a file put in its place meanwhile is left alone.
    const bool removed = tryLockExclusive(fd) && stillNamedBy(fd, Path) && ::unlink(Path.c_str()) == 0;
    closeLocked(fd);
    return removed;
}

#endif

} // namespace platform
