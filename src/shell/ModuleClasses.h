#pragma once
// Window classes the shell creates by class name.
//
// The shell does not include the meter windows' headers anywhere but in one place,
// RegisterWindows.cpp, which registers a factory per class. The module commands of the main
// window (Real Time Measure, Import, Open) and its dialog commands (Config) are enabled only
// when their class is registered. Tests register classes of their own.
#include <QString>

#include <functional>

class QWidget;
class TfrmBusiness;

// Creates a module form docked into dockParent (the two-argument docking constructor of the
// window base classes), owner being the widget that owns it. Must return a form whose
// creation steps have run (language applied).
using ModuleFormFactory = std::function<TfrmBusiness *(QWidget *owner, QWidget *dockParent)>;
// Creates a dialog window owned by owner, to be shown modally and destroyed by the caller.
using DialogFactory = std::function<TfrmBusiness *(QWidget *owner)>;

// Registering a class name again replaces its factory; an empty factory unregisters it.
void registerModuleClass(const QString &className, ModuleFormFactory factory);
ModuleFormFactory moduleClassFactory(const QString &className);
bool isModuleClassRegistered(const QString &className);

void registerDialogClass(const QString &className, DialogFactory factory);
DialogFactory dialogClassFactory(const QString &className);
bool isDialogClassRegistered(const QString &className);

// Registers every window class of the program (defined in RegisterWindows.cpp, the one place
// that knows the window classes). Idempotent; the main window calls it on creation.
void registerProgramWindows();

// The live module's two meter commands, registered with its class (RegisterWindows.cpp):
// watchRemote shows a meter elsewhere in the module form (asking which through a dialog owned by
// its second argument; true when it does now), useLocal takes the form back to the meter on this
// PC when it does not measure. Empty functions: the commands do nothing.
struct LiveMeterCommands
{
    std::function<bool(TfrmBusiness *form, QWidget *owner)> watchRemote;
    std::function<void(TfrmBusiness *form)> useLocal;
};
void registerLiveMeterCommands(LiveMeterCommands commands);
const LiveMeterCommands &liveMeterCommands();
