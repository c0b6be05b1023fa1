#pragma once
// Set-up shared by the benchmarks that drive real windows.

#include "forms/uPublic.h"
#include "settings/Configuration.h"
#include "settings/uOption.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QTemporaryDir>
#include <QtGlobal>

// Runs without a display unless a platform was chosen. Call before creating QApplication.
inline void preferOffscreenPlatform()
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Keeps the options of the run in Dir, so no benchmark writes the configuration file beside
// the program, and fixes the number format to the standard one. The crash journals of the
// recordings go there too (the user's data folder would offer them at the next start).
inline void keepOptionsIn(const QTemporaryDir &Dir)
{
    TConfiguration::SetFileOverride(Dir.filePath(QStringLiteral("Config.ini")));
    qputenv("XDG_DATA_HOME", Dir.filePath(QStringLiteral("data")).toUtf8());
    TPublicHelper::InitPublic(QLocale::c());
}

inline double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}
