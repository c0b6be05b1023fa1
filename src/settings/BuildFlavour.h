#pragma once
#include <QString>

// The two programs are built from the same sources and differ only in the points held
// here. Each program's main() selects its flavour before any window or option exists;
// everything else asks buildFlavour() instead of testing a compile-time switch.
struct BuildFlavour
{
    QString programName;      // "KelvaraVR2207" or "Kelvara"
    QString configFileName;   // "Config.ini" (later build) or "general.ini" (earlier build)
    bool presenceWatcher;     // the main window watches the meter's plug and unplug
    bool builtInSupportEmail; // the About window has a built-in support e-mail address
    bool xlsAsBiff8; // a spreadsheet export named neither .xls nor .xlsx becomes .xls (BIFF8), not .xlsx

    static BuildFlavour later();   // KelvaraVR2207
    static BuildFlavour earlier(); // Kelvara
};

// The flavour in force; the later build until a program selects another.
const BuildFlavour &buildFlavour();
void setBuildFlavour(const BuildFlavour &flavour);
