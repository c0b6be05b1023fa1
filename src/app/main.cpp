// Entry point of both programs. KELVARA_FLAVOUR_LATER selects the build flavour; the
// code paths are the same.
//
// Program options beyond the system's own: --simulate-meter puts a simulated meter behind the
// meter link, plugged in from the start, so the program can be tried without a meter;
// --check-install starts the program, reports where it finds its files and settings, and quits.
#include "app/InstallCheck.h"
#include "core/KelvaraVersion.h"
#include "core/uSingletonObject.h"
#include "forms/uPublic.h"
#include "link/uHidDeviceAccess.h"
#include "settings/BuildFlavour.h"
#include "settings/Configuration.h"
#include "settings/uIniResource.h"
#include "shell/JournalRecovery.h"
#include "shell/ProductInfo.h"
#include "shell/ufrmMain.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
bool hasDisplay()
{
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char *value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

void printUsage(const char *program)
{
    std::printf("usage: %s [--simulate-meter] [--check-install] [--version]\n"
                "  --simulate-meter  run with a simulated sound level meter plugged in\n"
                "  --check-install   start, tell where the program's files and settings are, quit\n"
                "  --version         show the version and quit\n",
                program);
}
} // namespace

int main(int argc, char **argv)
{
    setBuildFlavour(KELVARA_FLAVOUR_LATER ? BuildFlavour::later() : BuildFlavour::earlier());

    bool simulateMeter = false;
    bool checkInstall = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--simulate-meter") == 0) {
            simulateMeter = true;
        } else if (std::strcmp(argv[i], "--check-install") == 0) {
            checkInstall = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printUsage(argv[0]);
            return 0;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", buildFlavour().programName.toUtf8().constData(), kelvara::kVersionText);
            return 0;
        }
        // Other arguments are left to Qt (for example -platform, -style).
    }

    // Without a display Qt would abort with a platform plug-in error; say what is missing.
    if (!hasDisplay()) {
        std::fprintf(stderr,
                     "%s: no graphical display found (DISPLAY and WAYLAND_DISPLAY are not set).\n"
                     "Start it from a desktop session, or without a screen under a virtual display:\n"
                     "  xvfb-run -a %s%s\n",
                     argv[0], argv[0], simulateMeter ? " --simulate-meter" : "");
        return 1;
    }

    if (simulateMeter)
        UseSimulatedMeterBackend();

    QApplication app(argc, argv);
    QApplication::setApplicationName(productTitle());
    // No application display name: the desktop would append it to every window title ("Sound
    // Level Meter Help - Sound Level Meter", "Information - Sound Level Meter"), and each
    // title already says what it needs to.
    // Ties the windows to the installed desktop entry (task bar icon, Wayland app id).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kelvara.") + buildFlavour().programName);

    // Start-up before any window: the user's number symbols and system language, then the
    // language chosen in the configuration file.
    TPublicHelper::InitPublic(QLocale::system());
    ReadLanguageChoice();

    int result = 0;
    {
        TfrmMain *main = TfrmBase::New<TfrmMain>();
        QApplication::setWindowIcon(main->windowIcon());
        main->show();
        if (checkInstall)
            QTimer::singleShot(0, main, [] { QApplication::exit(RunInstallCheck(stdout)); });
        else // a settings file that cannot be read is said once, then readings a crash left
             // behind are offered, once the window is up
            QTimer::singleShot(0, main, [main] {
                const QString settingsProblem = ConfigStartupProblem(TPublicHelper::GetLanguages(
                    QStringLiteral("Message.SettingsUnreadable"),
                    QString::fromUtf8(ConfigStartupProblemDefault)));
                if (!settingsProblem.isEmpty())
                    TPublicHelper::MessageBox(settingsProblem, MB_ICONWARNING);
                OfferJournalRecovery(main);
            });
        result = QApplication::exec();
        // Destroying the main window destroys every module and the forms they hold.
        delete main;
    }
    FinalizeLanguage();
    TSingletonObjectList::FreeSingletons();
    return result;
}
