#pragma once
// Where the configuration file ("Config.ini" or "general.ini") is read and written.
//
// The portable layout keeps it beside the program. A copy is portable only when it says so or
// cannot be an installed one: a marker file kPortableMarker lies beside the program, or the
// program's folder is no system folder (IsSystemProgramFolder: /usr/bin, /usr/local/bin,
// /opt/*/bin, ...). Write access alone decides nothing: root may write /usr/bin, and a copy run
// as root must not leave Config.ini there. A portable copy keeps the file beside the program
// whenever it may write there: the folder takes a new file (a save writes a temporary file
// beside the target and renames it over) and an existing file is writable. Otherwise (every
// installed copy) the file lives in the user's configuration
// folder, <XDG config home>/kelvara/<name> on Linux (QStandardPaths::GenericConfigLocation),
// shared by the two programs (they use different file names). The first time that copy is
// needed its folder is created and it is seeded from the shipped file: the one beside the
// program if there is a readable one, else the installed default in the share folder
// (DataFilePath); without either it starts with the default options
// (WriteDefaultConfiguration), so the user's settings are saved from the first run of any copy.
//
// GUI thread only. The decision for a program folder is made once per process (it creates and
// removes a probe file there); ResetConfigLocation() forgets it for tests.

#include <QString>

// The marker file that makes a copy in a system folder portable (its content does not matter).
inline constexpr const char *kPortableMarker = "kelvara-portable";

// True for folders that packages install programs into: anything under /usr, /bin, /sbin,
// /opt, /snap or /nix/store (Linux and other Unix systems), and under the Program Files folders
// (Windows). Folder is an absolute path; symbolic links are not resolved.
bool IsSystemProgramFolder(const QString &Folder);

// Full path of the configuration file called FileName for this user (see above).
QString ResolveConfigFile(const QString &FileName);

// The per-user folder, with a final "/"; empty when the system names none.
QString UserConfigFolder();

// For tests: forgets the cached decisions.
void ResetConfigLocation();
