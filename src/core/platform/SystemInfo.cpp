#include "core/platform/SystemInfo.h"

#include "core/FileUtils.h"

#include <algorithm>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#if defined(_MSC_VER)
#pragma comment(lib, "version")
#endif
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mach-o/dyld.h>
#endif
#endif

namespace platform {

#if defined(_WIN32)

namespace {

// 100-ns intervals from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t kUnixEpochInFileTime = 116444736000000000ull;

} // namespace

std::string programFileName()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return std::string();
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return pathToUtf8(std::filesystem::path(buffer));
}

int processId()
{
    return ::_getpid();
}

std::uint64_t physicalMemoryBytes()
{
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

bool fileSizeLimited()
{
    return false;
}

bool localTime(std::time_t When, std::tm &Out)
{
    return ::localtime_s(&Out, &When) == 0;
}

bool fileTime(const std::string &Path, FileTimeKind Kind, std::time_t &When)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(utf8ToPath(Path).c_str(), GetFileExInfoStandard, &data))
        return false;
    const FILETIME ft = Kind == FileTimeKind::Creation     ? data.ftCreationTime
                        : Kind == FileTimeKind::LastAccess ? data.ftLastAccessTime
                                                           : data.ftLastWriteTime;
    const std::uint64_t ticks = (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    if (ticks < kUnixEpochInFileTime)
        return false;
    When = static_cast<std::time_t>((ticks - kUnixEpochInFileTime) / 10000000ull);
    return true;
}

bool isHiddenEntry(const std::string &Path, const std::string &)
{
    const DWORD attrs = GetFileAttributesW(utf8ToPath(Path).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
}

bool fileVersionResource(const std::string &Path, std::uint16_t (&Parts)[4])
{
    const std::wstring wide = utf8ToPath(Path).wstring();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &handle);
    if (size == 0)
        return false;
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(wide.c_str(), 0, size, data.data()))
        return false;
    VS_FIXEDFILEINFO *info = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void **>(&info), &len) || !info ||
        len < sizeof(VS_FIXEDFILEINFO))
        return false;
    Parts[0] = HIWORD(info->dwFileVersionMS);
    Parts[1] = LOWORD(info->dwFileVersionMS);
    Parts[2] = HIWORD(info->dwFileVersionLS);
    Parts[3] = LOWORD(info->dwFileVersionLS);
    return true;
}

#else

std::string programFileName()
{
#if defined(__APPLE__)
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string buffer(size, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0)
        return std::string();
    buffer.resize(std::strlen(buffer.c_str()));
    char resolved[PATH_MAX];
    if (realpath(buffer.c_str(), resolved))
        return resolved;
    return buffer;
#else
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return std::string();
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
#endif
}

int processId()
{
    return static_cast<int>(::getpid());
}

std::uint64_t physicalMemoryBytes()
{
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && size > 0)
        return std::uint64_t(pages) * std::uint64_t(size);
#endif
    return 0;
}

bool fileSizeLimited()
{
    struct rlimit limit;
    return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

bool localTime(std::time_t When, std::tm &Out)
{
    return ::localtime_r(&When, &Out) != nullptr;
}

bool fileTime(const std::string &Path, FileTimeKind Kind, std::time_t &When)
{
#if defined(STATX_BTIME)
    struct statx sx;
    if (::statx(AT_FDCWD, Path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    if (Kind == FileTimeKind::Creation)
        When = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
    else if (Kind == FileTimeKind::LastAccess)
        When = sx.stx_atime.tv_sec;
    else
        When = sx.stx_mtime.tv_sec;
#else
    struct stat st;
    if (::stat(Path.c_str(), &st) != 0)
        return false;
    When = Kind == FileTimeKind::Creation     ? st.st_ctime
           : Kind == FileTimeKind::LastAccess ? st.st_atime
                                              : st.st_mtime;
#endif
    return true;
}

bool isHiddenEntry(const std::string &, const std::string &Name)
{
    return !Name.empty() && Name[0] == '.';
}

bool fileVersionResource(const std::string &, std::uint16_t (&)[4])
{
    return false;
}

#endif

std::uint64_t addressSpaceLimitBytes()
{
    std::uint64_t limit = 0;
#if !defined(_WIN32)
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit rl
        {
        };
        if (::getrlimit(resource, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
            const auto value = static_cast<std::uint64_t>(rl.rlim_cur);
            limit = limit == 0 ? value : std::min(limit, value);
        }
    }
#endif
    return limit;
}

} // namespace platform
