#include "core/platform/NativeFile.h"

#include "core/FileUtils.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace platform {

namespace {

// Symbolic links followed before a path counts as a loop.
constexpr int kMaxLinks = 40;

#if defined(_WIN32)
int errnoFromWindows(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EIO;
    }
}
#else
// Folder part of a path with its delimiter ("" for the current folder).
std::string folderOf(const std::string &path)
{
    std::size_t cut = path.size();
    while (cut > 0 && !isPathDelimiter(path[cut - 1]))
        --cut;
    return path.substr(0, cut);
}
#endif

} // namespace

#if defined(_WIN32)

int createNewFile(const std::string &Path, unsigned Mode, unsigned Flags, int &Error)
{
    // CREATE_NEW never opens an existing name, a symbolic link included. Delete sharing lets the
    // owner rename the file while it is open (a journal is named only once it is complete),
    // as on the other platforms.
    DWORD attributes = (Mode & 0222) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    if (Flags & NewFileHidden)
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    HANDLE h = CreateFileW(utf8ToPath(Path).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        Error = errnoFromWindows(GetLastError());
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h),
                                     _O_WRONLY | _O_BINARY | ((Flags & NewFileAppend) ? _O_APPEND : 0));
    if (fd < 0) {
        Error = errno;
        CloseHandle(h);
        DeleteFileW(utf8ToPath(Path).c_str());
        return -1;
    }
    return fd;
}

int openForAppend(const std::string &Path, unsigned Mode, int &Error)
{
    const DWORD attributes = (Mode & 0222) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    HANDLE h = CreateFileW(utf8ToPath(Path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        Error = errnoFromWindows(GetLastError());
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY | _O_APPEND);
    if (fd < 0) {
        Error = errno;
        CloseHandle(h);
        return -1;
    }
    return fd;
}

bool writeAll(int Fd, const void *Data, std::size_t Size, int &Error)
{
    const char *p = static_cast<const char *>(Data);
    while (Size > 0) {
        const unsigned chunk = Size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(Size);
        const int n = ::_write(Fd, p, chunk);
        if (n <= 0) {
            Error = n < 0 ? errno : ENOSPC;
            return false;
        }
        p += n;
        Size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool flushToDisk(int Fd, bool, int &Error)
{
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(Fd));
    if (handle == INVALID_HANDLE_VALUE || !FlushFileBuffers(handle)) {
        Error = handle == INVALID_HANDLE_VALUE ? EBADF : errnoFromWindows(GetLastError());
        return false;
    }
    return true;
}

bool closeFile(int Fd, int &Error)
{
    if (::_close(Fd) != 0) {
        Error = errno;
        return false;
    }
    return true;
}

bool durableRename(const std::string &From, const std::string &To, int &Error)
{
    if (!MoveFileExW(utf8ToPath(From).c_str(), utf8ToPath(To).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        Error = errnoFromWindows(GetLastError());
        return false;
    }
    return true;
}

void flushFolder(const std::string &) {}

bool removeFile(const std::string &Path)
{
    return DeleteFileW(utf8ToPath(Path).c_str()) != 0;
}

bool createPrivateFolder(const std::string &Path, int &Error)
{
    if (!CreateDirectoryW(utf8ToPath(Path).c_str(), nullptr)) {
        Error = errnoFromWindows(GetLastError());
        return false;
    }
    return true;
}

std::FILE *openScratchFile(const std::string &Folder)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        wchar_t name[MAX_PATH];
        if (!GetTempFileNameW(utf8ToPath(Folder).c_str(), L"sht", 0, name))
            return nullptr;
        // GetTempFileNameW created the file; open it again so that it goes with its handle.
        HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DeleteFileW(name);
            continue;
        }
        const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
        if (fd < 0) {
            CloseHandle(h);
            return nullptr;
        }
        std::FILE *f = ::_fdopen(fd, "w+b");
        if (!f)
            ::_close(fd);
        return f;
    }
    return nullptr;
}

bool inspectFile(const std::string &Path, FileFacts &Facts, int &Error)
{
    Facts = FileFacts{};
    const DWORD attrs = GetFileAttributesW(utf8ToPath(Path).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return true;
        Error = errnoFromWindows(error);
        return false;
    }
    Facts.exists = true;
    Facts.regular = (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
    Facts.readOnly = (attrs & FILE_ATTRIBUTE_READONLY) != 0;
    return true;
}

bool resolveSymbolicLinks(const std::string &Path, std::string &Resolved, int &Error,
                          std::vector<SymbolicLinkFacts> *Links)
{
    if (Links)
        Links->clear();
    fs::path path = utf8ToPath(Path);
    for (int i = 0; i < kMaxLinks; ++i) {
        std::error_code ec;
        if (!fs::is_symlink(path, ec)) {
            Resolved = pathToUtf8(path);
            return true;
        }
        const fs::path link = fs::read_symlink(path, ec);
        if (ec) {
            Error = ec.value();
            return false;
        }
        // Windows keeps no owner in a form this program compares, and has no sticky folders.
        if (Links)
            Links->push_back(SymbolicLinkFacts{});
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    Error = ELOOP;
    return false;
}

long long currentUserId()
{
    return -1;
}

bool copyOwnerAndMode(int, const FileFacts &, int &)
{
    return true;
}

#else

int createNewFile(const std::string &Path, unsigned Mode, unsigned Flags, int &Error)
{
    int oflag = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    if (Flags & NewFileAppend)
        oflag |= O_APPEND;
    const int fd = ::open(Path.c_str(), oflag, static_cast<mode_t>(Mode));
    if (fd < 0)
        Error = errno;
    return fd;
}

int openForAppend(const std::string &Path, unsigned Mode, int &Error)
{
    const int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(Mode));
    if (fd < 0) {
        Error = errno;
        return -1;
    }
    struct stat st;
    const bool inspected = ::fstat(fd, &st) == 0;
    if (!inspected || !S_ISREG(st.st_mode)) {
        Error = !inspected ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int Fd, const void *Data, std::size_t Size, int &Error)
{
    const char *p = static_cast<const char *>(Data);
    while (Size > 0) {
        const ssize_t n = ::write(Fd, p, Size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            Error = n < 0 ? errno : ENOSPC;
            return false;
        }
        p += n;
        Size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool flushToDisk(int Fd, bool DataOnly, int &Error)
{
#if defined(__APPLE__)
    (void)DataOnly;
    const int r = ::fsync(Fd);
#else
    const int r = DataOnly ? ::fdatasync(Fd) : ::fsync(Fd);
#endif
    if (r != 0) {
        Error = errno;
        return false;
    }
    return true;
}

bool closeFile(int Fd, int &Error)
{
    // Not retried on EINTR: the descriptor is released whatever close() reports.
    if (::close(Fd) != 0) {
        Error = errno;
        return false;
    }
    return true;
}

void flushFolder(const std::string &Folder)
{
    const int fd = ::open(Folder.empty() ? "." : Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool durableRename(const std::string &From, const std::string &To, int &Error)
{
    if (::rename(From.c_str(), To.c_str()) != 0) {
        Error = errno;
        return false;
    }
    flushFolder(folderOf(To));
    return true;
}

bool removeFile(const std::string &Path)
{
    return ::unlink(Path.c_str()) == 0;
}

bool createPrivateFolder(const std::string &Path, int &Error)
{
    if (::mkdir(Path.c_str(), 0700) != 0) {
        Error = errno;
        return false;
    }
    return true;
}

std::FILE *openScratchFile(const std::string &Folder)
{
    std::string name = Folder;
    if (!name.empty() && !isPathDelimiter(name.back()))
        name += '/';
    name += "sheetsXXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return nullptr;
    ::unlink(name.c_str());
    std::FILE *f = ::fdopen(fd, "w+b");
    if (!f)
        ::close(fd);
    return f;
}

bool inspectFile(const std::string &Path, FileFacts &Facts, int &Error)
{
    Facts = FileFacts{};
    struct stat st;
    if (::stat(Path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        Error = errno;
        return false;
    }
    Facts.exists = true;
    Facts.regular = S_ISREG(st.st_mode);
    // The platform refuses to write a read-only file. A file without any write bit counts as
    // read-only also for a privileged user, who passes every access check.
    Facts.readOnly = ::access(Path.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0;
    Facts.mode = st.st_mode & 07777;
    Facts.owner = st.st_uid;
    Facts.group = st.st_gid;
    return true;
}

bool resolveSymbolicLinks(const std::string &Path, std::string &Resolved, int &Error,
                          std::vector<SymbolicLinkFacts> *Links)
{
    if (Links)
        Links->clear();
    std::string path = Path;
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            Resolved = path;
            return true;
        }
        if (Links) {
            SymbolicLinkFacts facts;
            facts.owner = st.st_uid;
            const std::string folder = folderOf(path);
            struct stat dir;
            facts.inSharedFolder = ::stat(folder.empty() ? "." : folder.c_str(), &dir) == 0 &&
                                   (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
            Links->push_back(facts);
        }
        std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) {
            Error = errno;
            return false;
        }
        std::string link(buffer.data(), static_cast<std::size_t>(n));
        if (!link.empty() && link[0] != '/')
            link = folderOf(path) + link;
        path = link;
    }
    Error = ELOOP;
    return false;
}

long long currentUserId()
{
    return static_cast<long long>(::geteuid());
}

bool copyOwnerAndMode(int Fd, const FileFacts &From, int &Error)
{
    if (From.owner >= 0 &&
        ::fchown(Fd, static_cast<uid_t>(From.owner), static_cast<gid_t>(From.group)) != 0) {
        // Only a privileged writer may give the file away; the mode is kept regardless.
    }
    if (::fchmod(Fd, static_cast<mode_t>(From.mode)) != 0) {
        Error = errno;
        return false;
    }
    return true;
}

#endif

} // namespace platform
