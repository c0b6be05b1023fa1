#include "core/AtomicFile.h"

#include "core/FileUtils.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Longest file name most file systems take.
constexpr std::size_t kNameMax = 255;
// Marks the temporaries of this program; the legacy suffix of the first measurement writer
// (".~tmpN") is cleaned up as well.
constexpr const char *kTempMark = ".kvtmp-";
constexpr const char *kLegacyMark = ".~tmp";
constexpr const char *kScratchSuffix = ".d";
// Symbolic links followed before a target counts as a loop.
constexpr int kMaxLinks = 40;

// Folder part (with its delimiter, "" for the current folder) and name of a path.
void splitPath(const std::string &path, std::string &folder, std::string &name)
{
    std::size_t cut = path.size();
    while (cut > 0 && !isPathDelimiter(path[cut - 1]))
        --cut;
    folder = path.substr(0, cut);
    name = path.substr(cut);
}

std::string hex16(std::uint64_t v)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

std::uint64_t randomBits()
{
    static thread_local std::random_device device;
    return (std::uint64_t(device()) << 32) ^ std::uint64_t(device());
}

// FNV-1a, only to shorten names too long to carry a suffix.
std::uint64_t nameHash(const std::string &s)
{
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

bool startsWith(const std::string &s, const std::string &prefix)
{
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string &s, const std::string &suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool allDigits(const std::string &s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

void removeTree(const std::string &path)
{
    std::error_code ec;
    fs::remove_all(utf8ToPath(path), ec);
}

#if !defined(_WIN32)
// Follows symbolic links from path to the file they finally name (which need not exist).
// False on a loop or an unreadable link.
bool resolveLinks(std::string path, std::string &resolved, int &error)
{
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            resolved = path;
            return true;
        }
        std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) {
            error = errno;
            return false;
        }
        std::string link(buffer.data(), static_cast<std::size_t>(n));
        if (!link.empty() && link[0] != '/') {
            std::string folder, name;
            splitPath(path, folder, name);
            link = folder + link;
        }
        path = link;
    }
    error = ELOOP;
    return false;
}

// True when an entry of this program's temporaries is not held by a running writer. The lock
// taken here is dropped with the descriptor after the entry is gone.
bool removeIfStale(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    bool removed = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        removeTree(path + kScratchSuffix);
        removed = ::unlink(path.c_str()) == 0;
    }
    ::close(fd);
    return removed;
}
#endif

} // namespace

const char *atomicFileStatusText(AtomicFileStatus Status)
{
    switch (Status) {
    case AtomicFileStatus::Ok:
        return "the file was written";
    case AtomicFileStatus::NotOpen:
        return "the file was not opened for writing";
    case AtomicFileStatus::ReadOnlyTarget:
        return "the file is read-only";
    case AtomicFileStatus::NotRegularFile:
        return "the name is not that of an ordinary file";
    case AtomicFileStatus::CannotCreate:
        return "no file can be created in that folder";
    case AtomicFileStatus::WriteFailed:
        return "the file could not be written completely";
    case AtomicFileStatus::ReplaceFailed:
        return "the new file could not take the place of the old one";
    }
    return "unknown error";
}

std::string AtomicFile::temporaryPrefix(const std::string &FileName)
{
    // ".<name>.kvtmp-" + 16 hex digits + the scratch suffix must fit one name.
    const std::string full = "." + FileName + kTempMark;
    if (full.size() + 16 + 2 <= kNameMax)
        return full;
    return std::string(".") + hex16(nameHash(FileName)) + kTempMark;
}

AtomicFile::AtomicFile(std::string TargetPath) : FRequested(std::move(TargetPath)) {}

AtomicFile::~AtomicFile()
{
    if (!FCommitted)
        discard();
}

bool AtomicFile::isOpen() const
{
#if defined(_WIN32)
    return FHandle != nullptr;
#else
    return FFd >= 0;
#endif
}

bool AtomicFile::setFailure(AtomicFileStatus Status, int SystemError)
{
    if (FStatus == AtomicFileStatus::Ok || FStatus == AtomicFileStatus::NotOpen) {
        FStatus = Status;
        FErrno = SystemError;
    }
    return false;
}

void AtomicFile::fail(AtomicFileStatus Status, int SystemError)
{
    setFailure(Status, SystemError);
}

std::string AtomicFile::errorText() const
{
    if (FStatus == AtomicFileStatus::Ok)
        return std::string();
    std::string text = atomicFileStatusText(FStatus);
    if (FErrno != 0) {
        text += ": ";
        text += std::generic_category().message(FErrno);
    }
    return text;
}

void AtomicFile::closeHandle()
{
#if defined(_WIN32)
    if (FHandle) {
        CloseHandle(static_cast<HANDLE>(FHandle));
        FHandle = nullptr;
    }
#else
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
#endif
}

void AtomicFile::removeScratch()
{
    if (!FScratch.empty()) {
        removeTree(FScratch);
        FScratch.clear();
    }
}

void AtomicFile::discard()
{
    removeScratch();
#if defined(_WIN32)
    closeHandle();
    if (!FTemp.empty())
        DeleteFileW(utf8ToPath(FTemp).c_str());
#else
    // Unlinked while still locked, so a concurrent cleanup never sees a half-removed entry.
    if (!FTemp.empty())
        ::unlink(FTemp.c_str());
    closeHandle();
#endif
    FTemp.clear();
}

std::size_t AtomicFile::removeStaleTemporaries(const std::string &TargetPath)
{
    std::string folder, name;
    splitPath(TargetPath, folder, name);
    if (name.empty())
        return 0;
    const std::string prefix = temporaryPrefix(name);
    const std::string legacy = name + kLegacyMark;
    std::vector<std::string> files, folders;
    std::error_code ec;
    fs::directory_iterator it(utf8ToPath(folder.empty() ? std::string(".") : folder), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string entry = pathToUtf8(it->path().filename());
        if (startsWith(entry, prefix)) {
            if (endsWith(entry, kScratchSuffix))
                folders.push_back(entry);
            else
                files.push_back(entry);
        } else if (startsWith(entry, legacy) && allDigits(entry.substr(legacy.size()))) {
            files.push_back(entry);
        }
    }
    std::size_t removed = 0;
    for (const std::string &entry : files) {
#if defined(_WIN32)
        // A temporary being written is open without delete sharing: only stale ones go.
        if (DeleteFileW(utf8ToPath(folder + entry).c_str()))
            ++removed;
#else
        if (removeIfStale(folder + entry))
            ++removed;
#endif
    }
    // A scratch folder whose temporary file is gone is stale (a writer creates the file first
    // and removes the folder first).
    for (const std::string &entry : folders) {
        const std::string owner = folder + entry.substr(0, entry.size() - std::strlen(kScratchSuffix));
        std::error_code sec;
        if (!fs::exists(utf8ToPath(owner), sec)) {
            removeTree(folder + entry);
            ++removed;
        }
    }
    return removed;
}

bool AtomicFile::open()
{
    if (isOpen())
        return true;
    FStatus = AtomicFileStatus::NotOpen;
    FErrno = 0;
    if (FRequested.empty())
        return setFailure(AtomicFileStatus::CannotCreate, ENOENT);

#if defined(_WIN32)
    std::error_code ec;
    fs::path target = utf8ToPath(FRequested);
    if (fs::is_symlink(target, ec)) {
        fs::path link = fs::read_symlink(target, ec);
        if (ec)
            return setFailure(AtomicFileStatus::CannotCreate, ec.value());
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    FTarget = pathToUtf8(target);
    const DWORD attrs = GetFileAttributesW(target.c_str());
    FTargetExists = attrs != INVALID_FILE_ATTRIBUTES;
    if (FTargetExists && (attrs & FILE_ATTRIBUTE_DIRECTORY))
        return setFailure(AtomicFileStatus::NotRegularFile, 0);
    if (FTargetExists && (attrs & FILE_ATTRIBUTE_READONLY))
        return setFailure(AtomicFileStatus::ReadOnlyTarget, 0);
    std::string folder, name;
    splitPath(FTarget, folder, name);
    removeStaleTemporaries(FTarget);
    const std::string prefix = folder + temporaryPrefix(name);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string candidate = prefix + hex16(randomBits());
        HANDLE h = CreateFileW(utf8ToPath(candidate).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            FHandle = h;
            FTemp = candidate;
            FStatus = AtomicFileStatus::Ok;
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    return setFailure(AtomicFileStatus::CannotCreate, EACCES);
#else
    int error = 0;
    if (!resolveLinks(FRequested, FTarget, error))
        return setFailure(AtomicFileStatus::CannotCreate, error);

    struct stat st;
    FTargetExists = ::stat(FTarget.c_str(), &st) == 0;
    if (FTargetExists) {
        if (!S_ISREG(st.st_mode))
            return setFailure(AtomicFileStatus::NotRegularFile, 0);
        // The platform refuses to write a read-only file; so does this writer, although the
        // folder would let it replace the file. A file without any write bit counts as
        // read-only also for a privileged user, who passes every access check.
        if (::access(FTarget.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0)
            return setFailure(AtomicFileStatus::ReadOnlyTarget, EACCES);
        FTargetMode = st.st_mode & 07777;
        FTargetUid = st.st_uid;
        FTargetGid = st.st_gid;
    } else if (errno != ENOENT) {
        return setFailure(AtomicFileStatus::CannotCreate, errno);
    }

    std::string folder, name;
    splitPath(FTarget, folder, name);
    if (name.empty())
        return setFailure(AtomicFileStatus::NotRegularFile, EISDIR);
    removeStaleTemporaries(FTarget);

    const std::string prefix = folder + temporaryPrefix(name);
    int fd = -1;
    std::string candidate;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        candidate = prefix + hex16(randomBits());
        // 0666 less the umask, like any new file; an existing target's mode is set below.
        fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return setFailure(AtomicFileStatus::CannotCreate, errno);
    FFd = fd;
    FTemp = candidate;
    // Held until the file is renamed or removed: tells a cleanup in another process that this
    // temporary is alive.
    ::flock(fd, LOCK_EX | LOCK_NB);
    if (FTargetExists) {
        if (::fchown(fd, static_cast<uid_t>(FTargetUid), static_cast<gid_t>(FTargetGid)) != 0) {
            // Only a privileged writer may give the file away; the mode is kept regardless.
        }
        if (::fchmod(fd, static_cast<mode_t>(FTargetMode)) != 0) {
            const int e = errno;
            discard();
            return setFailure(AtomicFileStatus::CannotCreate, e);
        }
    }
    FStatus = AtomicFileStatus::Ok;
    return true;
#endif
}

std::string AtomicFile::scratchFolder()
{
    if (!FScratch.empty())
        return FScratch;
    if (!isOpen() || FStatus != AtomicFileStatus::Ok)
        return std::string();
    const std::string folder = FTemp + kScratchSuffix;
#if defined(_WIN32)
    if (!CreateDirectoryW(utf8ToPath(folder).c_str(), nullptr)) {
        setFailure(AtomicFileStatus::CannotCreate, EACCES);
        return std::string();
    }
#else
    if (::mkdir(folder.c_str(), 0700) != 0) {
        setFailure(AtomicFileStatus::CannotCreate, errno);
        return std::string();
    }
#endif
    FScratch = folder;
    return FScratch;
}

bool AtomicFile::write(const void *Data, std::size_t Size)
{
    if (!isOpen())
        return setFailure(AtomicFileStatus::NotOpen, 0);
    if (FStatus != AtomicFileStatus::Ok)
        return false;
    const char *p = static_cast<const char *>(Data);
#if defined(_WIN32)
    while (Size > 0) {
        const DWORD chunk = Size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(Size);
        DWORD written = 0;
        if (!WriteFile(static_cast<HANDLE>(FHandle), p, chunk, &written, nullptr) || written == 0)
            return setFailure(AtomicFileStatus::WriteFailed, ENOSPC);
        p += written;
        Size -= written;
    }
#else
    while (Size > 0) {
        const ssize_t n = ::write(FFd, p, Size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return setFailure(AtomicFileStatus::WriteFailed, n < 0 ? errno : ENOSPC);
        p += n;
        Size -= static_cast<std::size_t>(n);
    }
#endif
    return true;
}

bool AtomicFile::commit()
{
    if (!isOpen()) {
        setFailure(AtomicFileStatus::NotOpen, 0);
        discard();
        return false;
    }
    if (FStatus != AtomicFileStatus::Ok) {
        discard();
        return false;
    }
    removeScratch();
#if defined(_WIN32)
    const bool flushed = FlushFileBuffers(static_cast<HANDLE>(FHandle)) != 0;
    closeHandle();
    if (!flushed) {
        setFailure(AtomicFileStatus::WriteFailed, EIO);
        discard();
        return false;
    }
    if (!MoveFileExW(utf8ToPath(FTemp).c_str(), utf8ToPath(FTarget).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        setFailure(AtomicFileStatus::ReplaceFailed, EACCES);
        discard();
        return false;
    }
#else
    if (::fsync(FFd) != 0) {
        setFailure(AtomicFileStatus::WriteFailed, errno);
        discard();
        return false;
    }
    // The lock goes with the descriptor; the temporary is renamed at once after.
    const int closed = ::close(FFd);
    const int closeError = errno;
    FFd = -1;
    if (closed != 0) {
        setFailure(AtomicFileStatus::WriteFailed, closeError);
        discard();
        return false;
    }
    if (::rename(FTemp.c_str(), FTarget.c_str()) != 0) {
        setFailure(AtomicFileStatus::ReplaceFailed, errno);
        discard();
        return false;
    }
    // Make the rename itself durable. The new file is in place whatever this reports, so a
    // failure here cannot be undone and is not reported as a lost write.
    std::string folder, name;
    splitPath(FTarget, folder, name);
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
#endif
    FTemp.clear();
    FCommitted = true;
    return true;
}

AtomicFileStatus writeFileAtomically(const std::string &Path, std::string_view Bytes, std::string *Reason)
{
    AtomicFile file(Path);
    if (file.open() && file.write(Bytes) && file.commit())
        return AtomicFileStatus::Ok;
    if (Reason)
        *Reason = file.errorText();
    return file.status();
}
