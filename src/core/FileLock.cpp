#include "core/FileLock.h"

#include "core/FileUtils.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace FileLock {

bool tryLockExclusive(int fd)
{
    if (fd < 0)
        return false;
#ifdef _WIN32
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // One byte far beyond any end of file: the lock marks the owner without keeping other
    // handles from reading what the file holds.
    OVERLAPPED at{};
    at.Offset = MAXDWORD;
    at.OffsetHigh = 0x7FFFFFFF;
    return ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
#else
    int result;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result == 0;
#endif
}

void closeLocked(int fd)
{
    if (fd < 0)
        return;
#ifdef _WIN32
    ::_close(fd);
#else
    ::close(fd);
#endif
}

bool stillNamedBy(int fd, const std::string &path)
{
#ifdef _WIN32
    // An open file cannot be removed or replaced on Windows unless opened for that.
    (void)fd;
    (void)path;
    return true;
#else
    struct stat opened = {};
    struct stat named = {};
    if (::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &named) != 0)
        return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
#endif
}

int openLockedExisting(const std::string &path)
{
#ifdef _WIN32
    const int fd = ::_wopen(utf8ToPath(path).c_str(), _O_RDWR | _O_BINARY);
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    if (fd < 0)
        return -1;
    if (!tryLockExclusive(fd) || !stillNamedBy(fd, path)) {
        closeLocked(fd);
        return -1;
    }
    return fd;
}

} // namespace FileLock
