#pragma once
// What the program asks of the operating system about itself and the machine: its own file,
// its process id, the machine's memory, local time, file time stamps and attributes.
//
// Contract: paths are UTF-8; nothing throws; a fact that cannot be had gives the value the
// function names for "unknown". Threading: any thread; no state of its own.

#include <cstdint>
#include <ctime>
#include <string>

namespace platform {

// Full path of the running program file; "" when unknown.
std::string programFileName();

// This process's id.
int processId();

// Physical memory of the machine in bytes; 0 when unknown.
std::uint64_t physicalMemoryBytes();

// True when this process may write files only up to a size limit (RLIMIT_FSIZE); false where
// there is none or the system has no such limit (Windows).
bool fileSizeLimited();

// The smaller of this process's address-space and data-size limits in bytes (ulimit -v, -d);
// 0 when neither is set or the platform has none.
std::uint64_t addressSpaceLimitBytes();

// Converts a time to local broken-down time; false when it cannot be represented.
bool localTime(std::time_t When, std::tm &Out);

enum class FileTimeKind { Creation, LastWrite, LastAccess };
// A time stamp of Path (creation falls back to the last status change where the file system
// keeps no creation time); false when the file cannot be found.
bool fileTime(const std::string &Path, FileTimeKind Kind, std::time_t &When);

// True for an entry that folder listings hide: the hidden or system attribute on Windows, a
// name starting with "." elsewhere. Path names the entry, Name is its last part.
bool isHiddenEntry(const std::string &Path, const std::string &Name);

// The four-part version of Path's version resource (Windows); false where files carry none
// (every other platform) or Path has none.
bool fileVersionResource(const std::string &Path, std::uint16_t (&Parts)[4]);

} // namespace platform
