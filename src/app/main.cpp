// Entry point of both programs. KELVARA_FLAVOUR_LATER selects the build flavour; the
// code paths are the same.
#include "settings/BuildFlavour.h"

#include <QApplication>

int main(int argc, char **argv)
{
    setBuildFlavour(KELVARA_FLAVOUR_LATER ? BuildFlavour::later() : BuildFlavour::earlier());
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sound Level Meter"));
    return 0;
}
