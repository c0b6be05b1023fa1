#include "shell/uModule.h"

#include "core/IniFile.h"
#include "core/ParamStrings.h"
#include "forms/ufrmBusiness.h"
#include "shell/ModuleClasses.h"

#include <QCoreApplication>
#include <QTabBar>
#include <QTimer>

namespace {
std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The widget a module form is docked into when it is shown on a tab.
bool isTabSheet(const QWidget *widget, const QTabWidget *pages)
{
    return widget && pages && pages->indexOf(const_cast<QWidget *>(widget)) >= 0;
}
} // namespace

TModule::TModule() = default;

TModule::~TModule()
{
    SetModule(nullptr);
}

TfrmBusiness *TModule::Module() const
{
    return FModule.data();
}

void TModule::SetModule(TfrmBusiness *value)
{
    if (FAutoFreeModule && FModule && FModule.data() != value)
        delete FModule.data();
    FModule = value;
}

void TModule::SetInitParams(const QString &value)
{
    FInitParams = value;
    const std::string params = utf8(value);
    auto apply = [&params](const char *key, auto &&store) {
        if (HasParam(params, key))
            store(fromUtf8(GetParamValue(params, key)));
    };
    apply("ModuleCategory", [this](const QString &v) { FCategory = v; });
    apply("ModuleCategoryClass", [this](const QString &v) { FCategoryClass = v; });
    apply("ModuleTitle", [this](const QString &v) { FTitle = v; });
    apply("ModuleDesc", [this](const QString &v) { FDesc = v; });
    apply("ImageIndex", [this](const QString &v) {
        int index = 0;
        if (TIniFile::ParseInteger(utf8(v.trimmed()), index))
            FImageIndex = index;
    });
}

QString TModule::Caption() const
{
    const QString own = FModule ? FModule->windowTitle() : QString();
    return own.isEmpty() ? FTitle : own;
}

void TModule::Show()
{
    if (!FModule)
        return;
    FModule->show();
    FModule->raise();
}

QTabWidget::TabPosition tabPositionFromSetting(int tabSheetPos)
{
    switch (tabSheetPos) {
    case 0:
        return QTabWidget::North;
    case 1:
        return QTabWidget::West;
    case 2:
        return QTabWidget::East;
    default:
        return QTabWidget::South;
    }
}

TModuleWorkspace::TModuleWorkspace(QWidget *host, QWidget *clientPanel)
    : QObject(host), FHost(host), FClientPanel(clientPanel), FPageControl(new QTabWidget(clientPanel))
{
    FPageControl->setObjectName(QStringLiteral("pcModules"));
    FPageControl->setTabsClosable(true);
    FPageControl->setDocumentMode(true);
    FPageControl->setTabPosition(QTabWidget::South);
    // The selected tab's text is blue; tabs keep a fixed height of 18 pixels plus padding.
    FPageControl->tabBar()->setStyleSheet(
        QStringLiteral("QTabBar::tab:selected { color: blue; } QTabBar::tab { min-height: 18px; }"));
    FPageControl->hide();
    connect(FPageControl, &QTabWidget::currentChanged, this, &TModuleWorkspace::onCurrentChanged);
    connect(FPageControl, &QTabWidget::tabCloseRequested, this, &TModuleWorkspace::onTabCloseRequested);
}

TModuleWorkspace::~TModuleWorkspace()
{
    // Descriptors destroy their forms; the tab sheets go with the widgets that own them.
    FModuleList.clear();
    const auto modules = FModules;
    FModules.clear();
    qDeleteAll(modules);
}

void TModuleWorkspace::SetTabSheetPos(int tabSheetPos)
{
    FPageControl->setTabPosition(tabPositionFromSetting(tabSheetPos));
}

TModule *TModuleWorkspace::OpenModule(const QString &name, const QString &formClass,
                                      const QString &initParams, int imageIndex)
{
    if (TModule *open = FModules.value(name)) {
        ActivateModule(open);
        return open;
    }
    const ModuleFormFactory factory = moduleClassFactory(formClass);
    if (!factory)
        return nullptr;

    QWidget *sheet = nullptr;
    TfrmBusiness *form = nullptr;
    if (FRequiredModuleTab) {
        sheet = new QWidget(FHost);
        sheet->setObjectName(QStringLiteral("tsModule_") + name);
        // The page is added before the form is created so that the form docks into a sheet
        // that already has its final size.
        FPageControl->addTab(sheet, QString());
        form = factory(sheet, sheet);
    } else {
        form = factory(FHost, FClientPanel);
    }
    if (!form) {
        if (sheet) {
            FPageControl->removeTab(FPageControl->indexOf(sheet));
            delete sheet;
        }
        return nullptr;
    }

    auto *module = new TModule;
    module->SetName(name);
    module->SetModule(form);
    form->setFreeMainFormRef([this](QObject *sender) { OnModuleFormClosed(sender); });
    module->SetImageIndex(imageIndex);
    module->SetInitParams(initParams);
    form->setInitParams(module->InitParams());
    if (module->Title().isEmpty())
        module->SetTitle(form->windowTitle());
    if (sheet) {
        setTabCaption(sheet, module);
        // The form's caption follows its language (applied now or on a later switch).
        QPointer<QWidget> page = sheet;
        connect(form, &QWidget::windowTitleChanged, sheet, [this, page] {
            if (TModule *shown = page ? ModuleOnPage(FPageControl->indexOf(page)) : nullptr)
                setTabCaption(page, shown);
        });
    }

    if (TModule *replaced = FModules.value(name))
        delete replaced;
    FModules.insert(name, module);
    ActivateModule(module);
    emit modulesChanged();
    return module;
}

void TModuleWorkspace::ActivateModule(TModule *module)
{
    if (!module)
        return;
    FModuleList.removeAll(module);
    FModuleList.append(module);
    module->Show();
    if (TfrmBusiness *form = module->Module()) {
        QWidget *parent = form->parentWidget();
        if (isTabSheet(parent, FPageControl)) {
            FPageControl->setCurrentWidget(parent);
            if (FPageControl->isHidden())
                FPageControl->show();
        }
    }
}

TModule *TModuleWorkspace::GetActiveModule() const
{
    if (FRequiredModuleTab && FPageControl->count() > 0) {
        if (QWidget *page = FPageControl->currentWidget()) {
            const auto controls = page->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
            if (!controls.isEmpty()) {
                for (TModule *module : FModuleList)
                    if (module->Module() == controls.first())
                        return module;
                return nullptr;
            }
        }
    }
    return FModuleList.isEmpty() ? nullptr : FModuleList.last();
}

void TModuleWorkspace::CloseModule(TModule *module)
{
    if (!module)
        return;
    QPointer<QWidget> sheet;
    if (TfrmBusiness *form = module->Module())
        if (isTabSheet(form->parentWidget(), FPageControl))
            sheet = form->parentWidget();
    // A tab closed with its own close button need not be the one in front: the tab in front
    // then stays in front. Only closing the front tab brings the most recently activated
    // module forward.
    TModule *front = nullptr;
    if (sheet && FPageControl->currentWidget() != sheet.data())
        front = ModuleOnPage(FPageControl->currentIndex());

    FModuleList.removeAll(module);
    FModules.remove(module->Name());
    delete module;

    if (FModuleList.isEmpty()) {
        destroyAllPages();
        FPageControl->hide();
        emit modulesChanged();
        emit lastModuleClosed();
        return;
    }
    ActivateModule(front ? front : FModuleList.last());
    if (sheet) {
        FPageControl->removeTab(FPageControl->indexOf(sheet));
        delete sheet.data();
    }
    emit modulesChanged();
}

void TModuleWorkspace::CloseAll()
{
    const auto modules = FModules;
    FModules.clear();
    FModuleList.clear();
    qDeleteAll(modules);
    destroyAllPages();
    FPageControl->hide();
    emit modulesChanged();
    emit lastModuleClosed();
}

TModule *TModuleWorkspace::GetModule(const QString &moduleName) const
{
    return FModules.value(moduleName);
}

TModule *TModuleWorkspace::GetModuleByClassName(const QString &className, const QString &initParams) const
{
    const std::string wanted = utf8(initParams);
    for (TModule *module : FModules) {
        TfrmBusiness *form = module->Module();
        if (!form ||
            QString::fromLatin1(form->metaObject()->className()).compare(className, Qt::CaseInsensitive) != 0)
            continue;
        if (initParams.isEmpty())
            return module;
        if (module->InitParams().isEmpty())
            continue;
        const std::string own = utf8(module->InitParams());
        const int pairs = CountSeparators(wanted, ";") + 1;
        for (int i = 0; i < pairs; ++i) {
            const std::string name = GetItemName(wanted, i, false);
            const QString value = fromUtf8(GetItemValue(wanted, i));
            const QString ownValue = fromUtf8(GetParamValue(own, name));
            if (value.compare(ownValue, Qt::CaseInsensitive) == 0)
                return module;
        }
    }
    return nullptr;
}

void TModuleWorkspace::OnModuleFormClosed(QObject *sender)
{
    // Runs inside the form's close event: the form must outlive this call, so the module is
    // closed from the event loop, and only if the form still belongs to an open module then.
    QPointer<QObject> form(sender);
    QTimer::singleShot(0, this, [this, form] {
        if (!form || FModuleList.isEmpty())
            return;
        for (TModule *module : FModuleList)
            if (module->Module() == form.data()) {
                CloseModule(module);
                return;
            }
    });
}

void TModuleWorkspace::onCurrentChanged(int)
{
    // A tab chosen by hand stays selected; only ActivateModule changes the activation order.
    if (FPageControl->count() > 0 && FPageControl->isHidden())
        FPageControl->show();
}

void TModuleWorkspace::onTabCloseRequested(int index)
{
    // The close button closes the module of the tab it sits on, which need not be the one in
    // front; the page control itself destroys no page.
    TModule *module = ModuleOnPage(index);
    if (!module)
        return;
    if (onCloseRequested)
        onCloseRequested(module);
    else
        CloseModule(module);
}

void TModuleWorkspace::setTabCaption(QWidget *sheet, const TModule *module)
{
    QString caption = module->Caption();
    caption.replace(QLatin1Char('&'), QStringLiteral("&&")); // plain text, no mnemonic
    FPageControl->setTabText(FPageControl->indexOf(sheet), caption);
}

void TModuleWorkspace::RefreshCaptions()
{
    // Qt gives each tab's close button its tip once, in the language of that moment.
    for (int i = 0; i < FPageControl->count(); ++i)
        if (QWidget *button = FPageControl->tabBar()->tabButton(i, QTabBar::RightSide))
            button->setToolTip(QCoreApplication::translate("CloseButton", "Close Tab"));
    for (TModule *module : FModuleList)
        if (TfrmBusiness *form = module->Module())
            if (isTabSheet(form->parentWidget(), FPageControl))
                setTabCaption(form->parentWidget(), module);
}

TModule *TModuleWorkspace::ModuleOnPage(int index) const
{
    QWidget *page = FPageControl->widget(index);
    if (!page)
        return nullptr;
    for (TModule *module : FModuleList)
        if (TfrmBusiness *form = module->Module())
            if (form->parentWidget() == page)
                return module;
    return nullptr;
}

void TModuleWorkspace::destroyAllPages()
{
    while (FPageControl->count() > 0) {
        QWidget *page = FPageControl->widget(FPageControl->count() - 1);
        FPageControl->removeTab(FPageControl->count() - 1);
        delete page;
    }
}
