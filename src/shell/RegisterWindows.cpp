// The one place that knows the program's window classes: each module form and dialog the
// main window's commands create is registered here by its class name. A command whose class
// is not registered stays disabled.
#include "dataview/ufrmDataView.h"
#include "meter/ufrmConfig.h"
#include "meter/ufrmImport.h"
#include "meter/ufrmRealTimeMeasure.h"
#include "meter/ufrmRemoteMeter.h"
#include "shell/ModuleClasses.h"
#include "shell/ufrmAbout.h"
#include "shell/ufrmHelp.h"

namespace {
template <class T> void registerModule()
{
    registerModuleClass(QString::fromLatin1(T::staticMetaObject.className()),
                        [](QWidget *owner, QWidget *dockParent) -> TfrmBusiness * {
                            return TfrmBase::New<T>(owner, dockParent);
                        });
}

template <class T> void registerDialog()
{
    registerDialogClass(QString::fromLatin1(T::staticMetaObject.className()),
                        [](QWidget *owner) -> TfrmBusiness * { return TfrmBase::New<T>(owner); });
}
} // namespace

void registerProgramWindows()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;

    // Modules (opened as tabs by the File commands).
    registerModule<TfrmDataView>();
    registerModule<TfrmRealTimeMeasure>();
    registerModule<TfrmImport>();
    // The live module is created here, so here its form is known for what it is.
    registerLiveMeterCommands(
        {[](TfrmBusiness *form, QWidget *owner) {
             return WatchRemoteMeter(qobject_cast<TfrmRealTimeMeasure *>(form), owner);
         },
         [](TfrmBusiness *form) { UseLocalMeter(qobject_cast<TfrmRealTimeMeasure *>(form)); }});

    // Dialogs of the Option and Help menus.
    registerDialog<TfrmConfig>();
    registerDialog<TfrmAbout>();
    registerDialog<TfrmHelp>();
}
