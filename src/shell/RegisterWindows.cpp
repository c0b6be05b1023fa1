// The one place that knows the program's window classes: each module form and dialog the
// main window's commands create is registered here by its class name. A command whose class
// is not registered stays disabled.
#include "dataview/ufrmDataView.h"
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
    // The live measurement (TfrmRealTimeMeasure) and import (TfrmImport) modules and the
    // configuration dialog (TfrmConfig) are registered here the same way once they exist.

    // Dialogs of the Help menu.
    registerDialog<TfrmAbout>();
    registerDialog<TfrmHelp>();
}
