#include "shell/ModuleClasses.h"

#include <QMap>

namespace {
QMap<QString, ModuleFormFactory> &moduleClasses()
{
    static QMap<QString, ModuleFormFactory> classes;
    return classes;
}

QMap<QString, DialogFactory> &dialogClasses()
{
    static QMap<QString, DialogFactory> classes;
    return classes;
}
} // namespace

void registerModuleClass(const QString &className, ModuleFormFactory factory)
{
    if (factory)
        moduleClasses().insert(className, std::move(factory));
    else
        moduleClasses().remove(className);
}

ModuleFormFactory moduleClassFactory(const QString &className)
{
    return moduleClasses().value(className);
}

bool isModuleClassRegistered(const QString &className)
{
    return moduleClasses().contains(className);
}

void registerDialogClass(const QString &className, DialogFactory factory)
{
    if (factory)
        dialogClasses().insert(className, std::move(factory));
    else
        dialogClasses().remove(className);
}

DialogFactory dialogClassFactory(const QString &className)
{
    return dialogClasses().value(className);
}

bool isDialogClassRegistered(const QString &className)
{
    return dialogClasses().contains(className);
}

namespace {
LiveMeterCommands &liveCommands()
{
    static LiveMeterCommands commands;
    return commands;
}
} // namespace

void registerLiveMeterCommands(LiveMeterCommands commands)
{
    liveCommands() = std::move(commands);
}

const LiveMeterCommands &liveMeterCommands()
{
    return liveCommands();
}
