#pragma once
// "--check-install": after the main window has come up, tells where the program finds the
// files it ships with and where it keeps the user's settings, and proves that the settings
// can be written there (the options and the language choice are saved once, unchanged).
// Packagers and tests run it against an installed tree; it needs a display (or offscreen).

#include <cstdio>

// Prints one line per item to Out; returns 0 when every file was found and both saves
// succeeded, 1 otherwise.
int RunInstallCheck(std::FILE *Out);
