#include "core/FileUtils.h"

#include "core/AsciiText.h"
#include "core/KelvaraVersion.h"
#include "core/platform/SystemInfo.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_set>

namespace fs = std::filesystem;

namespace {

constexpr char kDelimiter =
#if defined(_WIN32)
    '\\';
#else
    '/';
#endif

std::mutex &overrideLock()
{
    static std::mutex m;
    return m;
}

std::string &modulePathOverride()
{
    static std::string dir;
    return dir;
}

// Wildcard match as the platform's directory search does it: "*" any run, "?" any one
// character, letters without regard to case; "*.*" and "*" match every name.
bool matchesMask(const std::string &name, const std::string &mask)
{
    if (mask == "*" || mask == "*.*")
        return true;
    std::size_t n = 0, m = 0, starM = std::string::npos, starN = 0;
    while (n < name.size()) {
        // A "*" in the mask is always a wildcard, also where the name holds a "*" itself.
        if (m < mask.size() && mask[m] == '*') {
            starM = m++;
            starN = n;
        } else if (m < mask.size() && (mask[m] == '?' || lowerAscii(mask[m]) == lowerAscii(name[n]))) {
            ++n;
            ++m;
        } else if (starM != std::string::npos) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

void findFilesIn(std::vector<std::string> &list, std::unordered_set<std::string> &seen,
                 const std::string &folder, const std::string &mask, bool recursive, int depth)
{
    std::string base = folder;
    if (base.empty() || !isPathDelimiter(base.back()))
        base += kDelimiter;

    std::error_code ec;
    std::vector<std::string> subFolders;
    fs::directory_iterator it(utf8ToPath(base), fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry &entry = *it;
        const std::string name = pathToUtf8(entry.path().filename());
        if (name == "." || name == "..")
            continue;
        std::error_code sec;
        const bool isDir = entry.is_directory(sec);
        const bool isFile = entry.is_regular_file(sec);
        if ((isDir || isFile) && !platform::isHiddenEntry(base + name, name) && matchesMask(name, mask)) {
            const std::string path = base + name;
            if (seen.insert(lowerAscii(path)).second)
                list.push_back(path);
        }
        // Symbolic links to folders are not followed, so a link loop cannot recurse forever.
        if (recursive && isDir && !entry.is_symlink(sec))
            subFolders.push_back(base + name);
    }
    // Deeply nested trees end here rather than exhausting the stack.
    if (depth >= 256)
        return;
    for (const std::string &sub : subFolders)
        findFilesIn(list, seen, sub, mask, recursive, depth + 1);
}

// Days from 1970-01-01 for a proleptic Gregorian date (Howard Hinnant's algorithm).
long long daysFromCivil(long long y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The packed form keeps years 1980-2107 and even seconds; anything else is the zero value.
TFileDateTime packed(int year, int month, int day, int hour, int minute, int second)
{
    TFileDateTime r;
    if (year < 1980 || year > 2107)
        return r;
    r.Year = year;
    r.Month = month;
    r.Day = day;
    r.Hour = hour;
    r.Minute = minute;
    r.Second = second & ~1;
    return r;
}

} // namespace

fs::path utf8ToPath(const std::string &Utf8)
{
    return fs::path(std::u8string(Utf8.begin(), Utf8.end()));
}

std::string pathToUtf8(const fs::path &Path)
{
    const std::u8string s = Path.u8string();
    return std::string(s.begin(), s.end());
}

bool isPathDelimiter(char C)
{
#if defined(_WIN32)
    return C == '\\' || C == '/';
#else
    return C == '/';
#endif
}

std::string GetProgramFileName()
{
    return platform::programFileName();
}

std::string GetModulePath()
{
    {
        std::lock_guard<std::mutex> guard(overrideLock());
        if (!modulePathOverride().empty())
            return modulePathOverride();
    }
    const std::string file = GetProgramFileName();
    std::size_t pos = file.size();
    while (pos > 0 && !isPathDelimiter(file[pos - 1]))
        --pos;
    return file.substr(0, pos);
}

void SetModulePathOverride(const std::string &Dir)
{
    std::lock_guard<std::mutex> guard(overrideLock());
    modulePathOverride() = Dir;
    if (!Dir.empty() && !isPathDelimiter(Dir.back()))
        modulePathOverride() += kDelimiter;
}

TFileVersion GetFileVersion(const std::string &FileName)
{
    TFileVersion v;
    if (FileName.empty())
        return v;
    std::error_code ec;
    const fs::path self = utf8ToPath(GetProgramFileName());
    if (!self.empty() && fs::equivalent(utf8ToPath(FileName), self, ec) && !ec) {
        v.Major = static_cast<std::uint16_t>(kelvara::kVersionMajor);
        v.Minor = static_cast<std::uint16_t>(kelvara::kVersionMinor);
        v.Release = static_cast<std::uint16_t>(kelvara::kVersionRelease);
        v.Build = static_cast<std::uint16_t>(kelvara::kVersionBuild);
        return v;
    }
    std::uint16_t parts[4];
    if (platform::fileVersionResource(FileName, parts)) {
        v.Major = parts[0];
        v.Minor = parts[1];
        v.Release = parts[2];
        v.Build = parts[3];
    }
    // Elsewhere program files carry no version resource: other files report zeros.
    return v;
}

std::string GetFileVersionText(const std::string &FileName)
{
    const TFileVersion v = GetFileVersion(FileName);
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", v.Major, v.Minor, v.Release, v.Build);
    return text;
}

void FindFiles(std::vector<std::string> *List, const std::string &Folder, const std::string &Mask,
               bool Recursive)
{
    if (!List)
        return;
    std::unordered_set<std::string> seen;
    for (const std::string &existing : *List)
        seen.insert(lowerAscii(existing));
    findFilesIn(*List, seen, Folder, Mask, Recursive, 0);
}

double TFileDateTime::Serial() const
{
    const long long days = daysFromCivil(Year, static_cast<unsigned>(Month), static_cast<unsigned>(Day)) -
                           daysFromCivil(1899, 12, 30);
    return static_cast<double>(days) + (Hour * 3600 + Minute * 60 + Second) / 86400.0;
}

std::string TFileDateTime::Text() const
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", Year, Month, Day, Hour, Minute, Second);
    return text;
}

TFileDateTime GetFileDateTime(const std::string &FileName, std::uint8_t Kind)
{
    if (FileName.empty())
        return TFileDateTime();
    const platform::FileTimeKind kind = Kind == fdtCreation     ? platform::FileTimeKind::Creation
                                        : Kind == fdtLastAccess ? platform::FileTimeKind::LastAccess
                                                                : platform::FileTimeKind::LastWrite;
    std::time_t when = 0;
    std::tm tm{};
    if (!platform::fileTime(FileName, kind, when) || !platform::localTime(when, tm))
        return TFileDateTime();
    return packed(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}
