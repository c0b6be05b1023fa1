#include "core/DataFiles.h"

#include "core/FileUtils.h"

#include <filesystem>
#include <system_error>

// The share folder relative to the program folder; the build passes the value it installs with.
#ifndef KELVARA_DATADIR_FROM_BINDIR
#define KELVARA_DATADIR_FROM_BINDIR "../share/kelvara"
#endif

namespace fs = std::filesystem;

namespace {
fs::path toPath(const std::string &utf8)
{
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string fromPath(const fs::path &p)
{
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}
} // namespace

std::vector<std::string> DataFolders()
{
    const std::string program = GetModulePath();
    // "<prefix>/bin/" + "../share/kelvara" -> "<prefix>/share/kelvara/"
    std::string share =
        fromPath((toPath(program) / toPath(KELVARA_DATADIR_FROM_BINDIR) / "").lexically_normal());
    if (share.empty() || share == program)
        return {program};
    return {program, share};
}

std::string DataFilePath(const std::string &Name)
{
    const std::vector<std::string> folders = DataFolders();
    for (const std::string &folder : folders) {
        std::error_code ec;
        const std::string path = folder + Name;
        if (fs::exists(toPath(path), ec))
            return path;
    }
    return folders.front() + Name;
}
