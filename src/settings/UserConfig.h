#pragma once
// Where the configuration file ("Config.ini" or "general.ini") is read and written.
//
// The portable layout keeps it beside the program, and that place keeps precedence whenever
// the program may write there: the folder takes a new file (a save writes a temporary file
// beside the target and renames it over) and an existing file is writable. Otherwise (every
// installed copy: /usr/bin is not the user's) the file lives in the user's configuration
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

// Full path of the configuration file called FileName for this user (see above).
QString ResolveConfigFile(const QString &FileName);

// The per-user folder, with a final "/"; empty when the system names none.
QString UserConfigFolder();

// For tests: forgets the cached decisions.
void ResetConfigLocation();
