#pragma once
// Where the program finds the files it ships with: the manual "help.pdf", the alarm sounds, the
// "language" folder and the default configuration files.
//
// Two layouts are supported, searched in this order:
//   1. beside the program (a build folder, or a copy unpacked anywhere: the portable layout);
//   2. the share folder of an installation, found relative to the program's folder (for
//      <prefix>/bin/KelvaraVR2207 that is <prefix>/share/kelvara/), so an installed tree can
//      be moved or unpacked under another root and still finds its data.
// Paths are UTF-8 byte strings; folders end with the path delimiter.

#include <string>
#include <vector>

// The folders searched, in order: GetModulePath(), then the installed share folder.
std::vector<std::string> DataFolders();

// Full path of the shipped file or folder Name ("help.pdf", "highalarm.wav", "language/"): the
// first folder of DataFolders() that holds an entry of that name; when none does, the path
// beside the program (so a caller that tests for existence sees the file as missing).
std::string DataFilePath(const std::string &Name);
