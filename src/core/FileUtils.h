#pragma once
// Small file utilities: the program's own path, version numbers, folder listing and file
// time stamps. Paths are UTF-8 byte strings in the platform's form ("/" on Linux).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A UTF-8 path as a filesystem path and back (std::filesystem takes the platform's narrow
// encoding otherwise, which is not UTF-8 on Windows).
std::filesystem::path utf8ToPath(const std::string &Utf8);
std::string pathToUtf8(const std::filesystem::path &Path);
// '/' everywhere; '\\' too on Windows.
bool isPathDelimiter(char C);

// Full path of the running program file.
std::string GetProgramFileName();
// The program directory: the directory part of GetProgramFileName() including the final
// path delimiter. The configuration file, the "language" folder and "help.pdf" live here.
std::string GetModulePath();
// For tests and tools only: makes GetModulePath() return Dir (a delimiter is appended when
// missing); an empty Dir restores the real program directory.
void SetModulePathOverride(const std::string &Dir);

struct TFileVersion
{
    std::uint16_t Major = 0;
    std::uint16_t Minor = 0;
    std::uint16_t Release = 0;
    std::uint16_t Build = 0;
};

// Four-part file version. The running program's own file (and, on Linux and macOS where
// files carry no version resource, only that file) reports the version compiled into it;
// any other file, or a missing one, gives four zeros. Windows reads the version resource.
TFileVersion GetFileVersion(const std::string &FileName);
// "major.minor.release.build".
std::string GetFileVersionText(const std::string &FileName);

// Adds Folder + name for every entry of Folder matching Mask ("*" and "?" wildcards, letters
// compared without regard to case; ordinary files and folders, hidden entries skipped; "."
// and ".." never), unless List already holds that path (compared without regard to case).
// A delimiter is appended to Folder when missing. With Recursive, descends into every
// sub-folder (hidden ones included, symbolic links to folders not followed). Entries come in
// the file system's order. A null List does nothing.
void FindFiles(std::vector<std::string> *List, const std::string &Folder, const std::string &Mask,
               bool Recursive);

// A local date and time as the file system packs it: two-second resolution, years 1980-2107.
// The zero value is 1899-12-30 00:00:00 (what a missing file gives).
struct TFileDateTime
{
    int Year = 1899;
    int Month = 12;
    int Day = 30;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;

    bool IsZero() const
    {
        return Year == 1899 && Month == 12 && Day == 30 && Hour == 0 && Minute == 0 && Second == 0;
    }
    // Days since 1899-12-30 with the time of day as the fraction.
    double Serial() const;
    // "yyyy-mm-dd hh:nn:ss"
    std::string Text() const;
};

enum : std::uint8_t { fdtCreation = 0, fdtLastWrite = 1, fdtLastAccess = 2 };

// Time stamp of FileName by Kind (0 creation, 1 last write, 2 last access, anything else last
// write) in local time, truncated to an even second; the zero value when the file cannot be
// found. Where a file system keeps no creation time, the last status change stands in.
TFileDateTime GetFileDateTime(const std::string &FileName, std::uint8_t Kind = fdtLastWrite);
