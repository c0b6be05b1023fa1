#include "settings/BuildFlavour.h"

BuildFlavour BuildFlavour::later()
{
    return {QStringLiteral("KelvaraVR2207"), QStringLiteral("Config.ini"), true, true, false};
}

BuildFlavour BuildFlavour::earlier()
{
    return {QStringLiteral("Kelvara"), QStringLiteral("general.ini"), false, false, true};
}

namespace {
BuildFlavour &currentFlavour()
{
    static BuildFlavour flavour = BuildFlavour::later();
    return flavour;
}
} // namespace

const BuildFlavour &buildFlavour()
{
    return currentFlavour();
}

void setBuildFlavour(const BuildFlavour &flavour)
{
    currentFlavour() = flavour;
}
