#include "core/DataFiles.h"

#include "core/FileUtils.h"

#include <filesystem>
#include <system_error>

// The share folder relative to the program folder; the build passes the value it installs with.
#ifndef KELVARA_DATADIR_FROM_BINDIR
#define KELVARA_DATADIR_FROM_BINDIR "../share/kelvara"
#endif

namespace fs = std::filesystem;

std::vector<std::string> DataFolders()
{
    const std::string program = GetModulePath();
    // "<prefix>/bin/" + "../share/kelvara" -> "<prefix>/share/kelvara/"
    std::string share =
        pathToUtf8((utf8ToPath(program) / utf8ToPath(KELVARA_DATADIR_FROM_BINDIR) / "").lexically_normal());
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
        if (fs::exists(utf8ToPath(path), ec))
            return path;
    }
    return folders.front() + Name;
}
