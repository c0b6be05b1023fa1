// The module registry and the command rules of the main window, against fake module forms.
#include "shell/ShellTestSupport.h"

#include "common/EventWaits.h"
#include "forms/FileDialogs.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

class FakeLive : public FakeModule
{
    Q_OBJECT
public:
    FakeLive(QWidget *owner, QWidget *dock) : FakeModule(owner, dock)
    {
        setWindowTitle(QStringLiteral("Real time measure"));
    }
};

class FakeImport : public FakeModule
{
    Q_OBJECT
public:
    FakeImport(QWidget *owner, QWidget *dock) : FakeModule(owner, dock)
    {
        setWindowTitle(QStringLiteral("Import data"));
    }
};

class FakeView : public FakeModule
{
    Q_OBJECT
public:
    FakeView(QWidget *owner, QWidget *dock) : FakeModule(owner, dock)
    {
        setWindowTitle(QStringLiteral("Data View & Analysis"));
    }
};

namespace {
template <class T> ModuleFormFactory factoryOf()
{
    return [](QWidget *owner, QWidget *dock) -> TfrmBusiness * { return TfrmBase::New<T>(owner, dock); };
}

class ModulesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setBuildFlavour(BuildFlavour::earlier()); // no presence watcher: no HID backend needed
        folder = std::make_unique<ProgramFolder>();
        registerProgramWindows();
        registerModuleClass(QStringLiteral("TfrmRealTimeMeasure"), factoryOf<FakeLive>());
        registerModuleClass(QStringLiteral("TfrmImport"), factoryOf<FakeImport>());
        registerModuleClass(QStringLiteral("FakeView"), factoryOf<FakeView>());
        FakeModule::alive = 0;
    }
    void TearDown() override
    {
        main.reset();
        EXPECT_EQ(FakeModule::alive, 0) << "module forms outlived the main window";
        registerModuleClass(QStringLiteral("TfrmRealTimeMeasure"), {});
        registerModuleClass(QStringLiteral("TfrmImport"), {});
        registerModuleClass(QStringLiteral("FakeView"), {});
        folder.reset();
        setBuildFlavour(BuildFlavour::later());
    }
    TfrmMain *window()
    {
        if (!main)
            main = newMainWindow();
        return main.get();
    }
    QAction *act(const char *name) { return window()->Action(QString::fromLatin1(name)); }
    QTabWidget *tabs() { return window()->Workspace()->pcModules(); }
    TModule *openLive() { return window()->OpenModule("actRealTimeMeasure", "TfrmRealTimeMeasure", {}, 0); }
    TModule *openImport() { return window()->OpenModule("actImport", "TfrmImport", {}, 1); }
    TModule *openView() { return window()->OpenModule("actOpen", "FakeView", {}, 2); }
    static FakeModule *fake(TModule *module) { return static_cast<FakeModule *>(module->Module()); }

    std::unique_ptr<ProgramFolder> folder;
    std::unique_ptr<TfrmMain> main;
};
} // namespace

TEST_F(ModulesTest, OpeningTwiceActivatesTheOpenModule)
{
    TModule *first = openImport();
    openLive();
    TModule *second = openImport();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(FakeModule::alive, 2);
    EXPECT_EQ(tabs()->count(), 2);
    EXPECT_EQ(window()->GetActiveModule(), first);
    EXPECT_EQ(tabs()->tabText(tabs()->currentIndex()), "Import data");
    EXPECT_EQ(first->Title(), "Import data");
    EXPECT_EQ(first->ImageIndex(), 1);
    EXPECT_EQ(window()->Workspace()->ModuleList().last(), first);

    // The Real Time Measure command opens the same module once.
    act("actRealTimeMeasure")->trigger();
    act("actRealTimeMeasure")->trigger();
    EXPECT_EQ(FakeModule::alive, 2);
    EXPECT_EQ(window()->GetActiveModule(), window()->GetModule("actRealTimeMeasure"));
}

TEST_F(ModulesTest, CloseActivatesTheMostRecentlyActivatedModuleNotTheLastViewedTab)
{
    window()->setWindowTitle("something else");
    TModule *live = openLive();
    TModule *import = openImport();
    TModule *view = openView();
    window()->ActivateModule(live);
    window()->ActivateModule(import); // activation order: view, live, import

    // Choosing the live tab by hand makes it active but does not change the order.
    tabs()->setCurrentIndex(tabs()->indexOf(live->Module()->parentWidget()));
    EXPECT_EQ(window()->GetActiveModule(), live);
    act("actClose")->trigger();
    EXPECT_EQ(window()->GetModule("actRealTimeMeasure"), nullptr);
    EXPECT_EQ(window()->GetActiveModule(), import);
    EXPECT_EQ(tabs()->currentWidget(), import->Module()->parentWidget());
    EXPECT_EQ(tabs()->count(), 2);

    window()->CloseModule(import);
    EXPECT_EQ(window()->GetActiveModule(), view);
    EXPECT_EQ(window()->windowTitle(), "something else");

    // The last close hides the tab area and puts the title back.
    window()->CloseModule(view);
    EXPECT_EQ(FakeModule::alive, 0);
    EXPECT_EQ(tabs()->count(), 0);
    EXPECT_TRUE(tabs()->isHidden());
    EXPECT_EQ(window()->windowTitle(), "Sound Level Meter");
    EXPECT_EQ(window()->GetActiveModule(), nullptr);
    window()->CloseModule(nullptr); // nothing to close: no effect
}

TEST_F(ModulesTest, CloseAllDestroysEveryFormAndSheet)
{
    openLive();
    openImport();
    openView();
    QList<QPointer<QWidget>> sheets;
    for (int i = 0; i < tabs()->count(); ++i)
        sheets << tabs()->widget(i);
    ASSERT_EQ(sheets.size(), 3);
    window()->UpdateActions();
    EXPECT_EQ(act("actCloseAll")->text(), "Close all(3)");

    act("actCloseAll")->trigger();
    EXPECT_EQ(FakeModule::alive, 0);
    for (const auto &sheet : sheets)
        EXPECT_TRUE(sheet.isNull());
    EXPECT_EQ(window()->Workspace()->ModuleCount(), 0);
    EXPECT_EQ(window()->GetModule("actImport"), nullptr);
    EXPECT_TRUE(tabs()->isHidden());
    EXPECT_EQ(window()->windowTitle(), "Sound Level Meter");
}

// The close button on a tab closes that tab's module, whichever tab is in front.
TEST_F(ModulesTest, TabCloseButtonClosesTheClickedTabsModule)
{
    struct Case
    {
        int open;    // modules opened in this order: live, import, view
        int front;   // tab selected by hand before the click
        int clicked; // tab whose close button is clicked
        std::vector<QString> left;
    };
    const std::vector<Case> cases = {
        {2, 1, 0, {"actImport"}},
        {2, 0, 0, {"actImport"}},
        {2, 0, 1, {"actRealTimeMeasure"}},
        {3, 2, 0, {"actImport", "actOpen"}},
        {3, 0, 1, {"actOpen", "actRealTimeMeasure"}},
        {1, 0, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.open << " open, front " << c.front << ", clicked " << c.clicked);
        openLive();
        if (c.open > 1)
            openImport();
        if (c.open > 2)
            openView();
        tabs()->setCurrentIndex(c.front);
        emit tabs()->tabCloseRequested(c.clicked);
        std::vector<QString> left;
        for (const QString name : {"actImport", "actOpen", "actRealTimeMeasure"})
            if (window()->GetModule(name))
                left.push_back(name);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(tabs()->count(), int(c.left.size()));
        EXPECT_EQ(FakeModule::alive, int(c.left.size()));
        act("actCloseAll")->trigger();
    }
}

TEST_F(ModulesTest, AFormClosingItselfClosesItsModuleFromTheEventLoop)
{
    TModule *live = openLive();
    openImport();
    QPointer<TfrmBusiness> form = live->Module();
    form->close(); // runs FreeMainFormRef inside the close event; the form must survive it
    EXPECT_FALSE(form.isNull());
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(window()->GetModule("actRealTimeMeasure"), nullptr);
    EXPECT_EQ(window()->Workspace()->ModuleCount(), 1);
}

TEST_F(ModulesTest, CommandCaptionsAndEnablingFollowTheActiveModule)
{
    struct Row
    {
        const char *what;
        int open;  // modules opened: live, import, view in that order
        bool busy; // state of the active module (the last opened)
        bool empty;
        const char *close;
        const char *closeAll;
        bool dataCommands; // Save, Export, Print
    };
    const Row rows[] = {
        {"nothing open", 0, false, true, "Close", "Close all", false},
        {"one empty module", 1, false, true, "Close - Real time measure", "Close all(1)", false},
        // "&&" is how an action's text holds a plain "&" (shown as "&", not as a mnemonic).
        {"two modules, view holds records", 3, false, false, "Close - Data View && Analysis", "Close all(3)",
         true},
        {"view holding records is saving", 3, true, false, "Close - Data View && Analysis", "Close all(3)",
         false},
        {"import holds records", 2, false, false, "Close - Import data", "Close all(2)", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        main.reset();
        TModule *active = nullptr;
        if (row.open >= 1)
            active = openLive();
        if (row.open >= 2)
            active = openImport();
        if (row.open >= 3)
            active = openView();
        if (active) {
            fake(active)->busy = row.busy;
            fake(active)->empty = row.empty;
        }
        window()->UpdateActions();
        EXPECT_EQ(act("actClose")->text(), row.close);
        EXPECT_EQ(act("actCloseAll")->text(), row.closeAll);
        EXPECT_EQ(act("actClose")->isEnabled(), row.open > 0);
        EXPECT_EQ(act("actCloseAll")->isEnabled(), row.open > 0);
        for (const char *name : {"actSave", "actExport", "actPrint"})
            EXPECT_EQ(act(name)->isEnabled(), row.dataCommands) << name;

        // Executing them re-checks the rule: the contract is called only when it holds.
        act("actSave")->trigger();
        act("actExport")->trigger();
        act("actPrint")->trigger();
        if (active) {
            const QStringList expected =
                row.dataCommands ? QStringList{"SaveData", "ExportData", "PrintData"} : QStringList{};
            EXPECT_EQ(fake(active)->calls, expected);
        }
    }
}

TEST_F(ModulesTest, CommandsOfWindowsThatDoNotExistAreDisabled)
{
    registerModuleClass(QStringLiteral("TfrmImport"), {});
    window()->UpdateActions();
    EXPECT_TRUE(act("actRealTimeMeasure")->isEnabled());
    EXPECT_FALSE(act("actImport")->isEnabled());
    EXPECT_TRUE(act("actOpen")->isEnabled());
    EXPECT_EQ(window()->OpenModule("actImport", "TfrmImport", {}, 1), nullptr);
    EXPECT_EQ(tabs()->count(), 0);
    EXPECT_TRUE(tabs()->isHidden());
}

TEST_F(ModulesTest, WorkspaceSettingsPlaceTheTabs)
{
    struct Row
    {
        QByteArray config; // empty: no configuration file
        QTabWidget::TabPosition position;
        bool tabs;
    };
    const Row rows[] = {
        {{}, QTabWidget::South, true},
        {"[Config]\nTabSheetPos=0\n", QTabWidget::North, true},
        {"[Config]\nTabSheetPos=1\n", QTabWidget::West, true},
        {"[Config]\nTabSheetPos=2\n", QTabWidget::East, true},
        {"[Config]\nTabSheetPos=5\n", QTabWidget::South, true},
        {"[config]\nShowTabSheet=0\nTabSheetPos=0\n", QTabWidget::North, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.config.toStdString());
        main.reset();
        QFile::remove(folder->configPath());
        if (!row.config.isEmpty())
            folder->writeConfig(row.config);
        EXPECT_EQ(window()->Workspace()->pcModules()->tabPosition(), row.position);
        EXPECT_EQ(window()->RequiredModuleTab(), row.tabs);

        TModule *live = openLive();
        TModule *import = openImport();
        if (row.tabs) {
            EXPECT_EQ(tabs()->count(), 2);
            EXPECT_TRUE(tabs()->isVisibleTo(window()));
        } else {
            // Docked one over the other into the client panel; the activated one in front.
            EXPECT_EQ(tabs()->count(), 0);
            EXPECT_TRUE(tabs()->isHidden());
            EXPECT_EQ(live->Module()->parentWidget(), import->Module()->parentWidget());
            EXPECT_NE(live->Module()->parentWidget(), tabs());
            EXPECT_EQ(window()->GetActiveModule(), import);
            window()->ActivateModule(live);
            EXPECT_EQ(window()->GetActiveModule(), live);
            const auto siblings = live->Module()->parentWidget()->children();
            EXPECT_EQ(siblings.last(), live->Module()) << "the activated form is raised";
            act("actClose")->trigger();
            EXPECT_EQ(window()->GetActiveModule(), import);
        }
        EXPECT_TRUE(folder->readConfig() == row.config) << "the settings are never written";
    }
}

TEST(ModuleDescriptor, InitParamsSetTheDescriptorFields)
{
    struct Row
    {
        const char *params;
        const char *title;
        int image;
        const char *category;
    };
    const Row rows[] = {
        {"ModuleTitle=Live;ImageIndex=abc", "Live", -1, ""},
        {"moduletitle=A==B;IMAGEINDEX=7;ModuleCategory=Meter", "A=B", 7, "Meter"},
        {"ModuleTitle=First;ModuleTitle=Second", "First", -1, ""},
        {"ModuleTitle;ImageIndex=3", "", 3, ""},
        {" ModuleTitle=NotAKey", "", -1, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.params);
        TModule module;
        module.SetInitParams(QString::fromUtf8(row.params));
        EXPECT_EQ(module.Title(), QString::fromUtf8(row.title));
        EXPECT_EQ(module.ImageIndex(), row.image);
        EXPECT_EQ(module.Category(), QString::fromUtf8(row.category));
        EXPECT_EQ(module.InitParams(), QString::fromUtf8(row.params)) << "the string is kept for the form";
    }
}

TEST(ModuleDescriptor, OwnsItsFormUnlessToldOtherwise)
{
    QPointer<QWidget> first = new QWidget;
    QPointer<QWidget> second = new QWidget;
    {
        TModule module;
        auto *formA = TfrmBase::New<FakeView>(nullptr, first.data());
        auto *formB = TfrmBase::New<FakeView>(nullptr, second.data());
        QPointer<TfrmBusiness> a = formA, b = formB;
        module.SetModule(formA);
        module.SetModule(formB); // replaces and destroys A
        EXPECT_TRUE(a.isNull());
        EXPECT_FALSE(b.isNull());
        module.SetAutoFreeModule(false);
        module.SetModule(nullptr);
        EXPECT_FALSE(b.isNull()) << "AutoFreeModule false keeps the form";
        module.SetAutoFreeModule(true);
        module.SetModule(formB);
    } // destruction frees B
    EXPECT_EQ(second->findChildren<FakeView *>().size(), 0);
    delete first;
    delete second;
}

TEST_F(ModulesTest, GetModuleByClassNameMatchesClassAndOnePair)
{
    EXPECT_EQ(window()->GetModuleByClassName("FakeLive", {}), nullptr);
    TModule *live = window()->OpenModule("live", "TfrmRealTimeMeasure", "Port=A;Speed=fast", 0);
    TModule *import = window()->OpenModule("import", "TfrmImport", {}, 1);
    struct Row
    {
        const char *className;
        const char *params;
        TModule *expected;
    };
    const Row rows[] = {
        {"fakelive", "", live},
        {"FakeImport", "", import},
        {"FakeImport", "Port=A", nullptr},       // import has no parameters: skipped
        {"FakeLive", "Port=B;speed=FAST", live}, // one pair is enough, values ignore case
        {"FakeLive", "Port=B", nullptr},
        {"FakeLive", "Port=B;", live}, // the empty item after ";" matches
        {"FakeView", "", nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.className) + " / " + row.params);
        EXPECT_EQ(window()->GetModuleByClassName(row.className, row.params), row.expected);
    }
    EXPECT_EQ(window()->GetModule("Live"), nullptr) << "names are exact";
    EXPECT_EQ(window()->GetModule("live"), live);
}

// The tab-list button at the end of the strip lists the open tabs and selects the chosen one,
// wherever the settings put the tabs.
TEST_F(ModulesTest, TabListButtonListsTheTabsAndSelectsTheChosenOne)
{
    for (const int pos : {3, 0, 1, 2}) {
        SCOPED_TRACE(pos);
        main.reset();
        folder->writeConfig("[Config]\nlanguage=<English>\nTabSheetPos=" + QByteArray::number(pos) + "\n");
        window();
        openLive();
        openImport();
        openView();
        auto *button = tabs()->findChild<QToolButton *>(QStringLiteral("btnTabList"));
        ASSERT_NE(button, nullptr);
        // Shown at the end of the strip, inside the tab area.
        window()->show();
        runPendingEvents();
        EXPECT_TRUE(button->isVisible());
        const QRect area(QPoint(0, 0), tabs()->size());
        const QRect at(button->mapTo(tabs(), QPoint(0, 0)), button->size());
        EXPECT_TRUE(area.contains(at)) << at.x() << "," << at.y();
        const QRect bar = tabs()->tabBar()->geometry();
        if (pos == 1 || pos == 2) { // below the last tab, in the strip's column
            const QRect last = tabs()->tabBar()->tabRect(tabs()->count() - 1).translated(bar.topLeft());
            EXPECT_TRUE(at.left() >= bar.left() && at.right() <= bar.right() && at.top() > last.bottom());
        } else { // beside the strip, after its end
            EXPECT_TRUE(at.top() < bar.bottom() && at.bottom() > bar.top() && at.left() >= bar.right());
        }
        ASSERT_NE(button->menu(), nullptr);
        emit button->menu()->aboutToShow();
        const QList<QAction *> items = button->menu()->actions();
        QStringList texts;
        QList<bool> checked;
        for (QAction *item : items) {
            texts << item->text();
            checked << item->isChecked();
        }
        EXPECT_EQ(texts, (QStringList{"Real time measure", "Import data", "Data View && Analysis"}));
        EXPECT_EQ(checked, (QList<bool>{false, false, true}));
        items[0]->trigger();
        EXPECT_EQ(tabs()->currentIndex(), 0);
        EXPECT_EQ(window()->GetActiveModule(), window()->GetModule("actRealTimeMeasure"));
    }

    // Its tool tip speaks the window's language from the start.
    main.reset();
    folder->addLanguage(QStringLiteral("chinese"), QStringLiteral("chinese.ini"));
    folder->writeConfig("[Config]\nlanguage=chinese\n");
    ReadLanguageChoice();
    window();
    auto *button = tabs()->findChild<QToolButton *>(QStringLiteral("btnTabList"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip(), QString::fromUtf8("\u6807\u7b7e\u9875\u5217\u8868"));
}

// Tabs at the left or right with more tabs than the column holds: the tab bar's scroll buttons
// stay in view beside the tab-list button and scroll the strip when clicked.
TEST_F(ModulesTest, TabListButtonLeavesTheScrollButtonsUsable)
{
    for (const int pos : {1, 2}) {
        SCOPED_TRACE(pos);
        main.reset();
        folder->writeConfig("[Config]\nlanguage=<English>\nTabSheetPos=" + QByteArray::number(pos) + "\n");
        window();
        openLive();
        openImport();
        openView();
        window()->show();
        // A column shorter than the tabs (the window starts maximized).
        window()->setWindowState(Qt::WindowNoState);
        window()->resize(760, 360);
        runPendingEvents();
        ASSERT_EQ(window()->size(), QSize(760, 360));
        QTabBar *bar = tabs()->tabBar();
        ASSERT_GT(bar->sizeHint().height(), tabs()->height()) << "the tabs must not fit";
        auto *button = tabs()->findChild<QToolButton *>(QStringLiteral("btnTabList"));
        ASSERT_NE(button, nullptr);
        const QRect at(button->mapTo(tabs(), QPoint(0, 0)), button->size());
        EXPECT_TRUE(QRect(QPoint(0, 0), tabs()->size()).contains(at));
        QList<QToolButton *> scrolls;
        for (QToolButton *b : bar->findChildren<QToolButton *>())
            if (b->isVisible())
                scrolls << b;
        ASSERT_EQ(scrolls.size(), 2) << "the tab bar shows its scroll buttons";
        for (QToolButton *b : scrolls) {
            const QRect r(b->mapTo(tabs(), QPoint(0, 0)), b->size());
            EXPECT_FALSE(r.intersects(at))
                << qPrintable(b->objectName()) << " lies under the tab-list button";
            EXPECT_EQ(tabs()->childAt(r.center()), b) << qPrintable(b->objectName()) << " is covered";
        }
        // The strip shows its end (the current, last tab); clicking the upper button scrolls the
        // first tab back into view.
        QToolButton *up = scrolls[0]->y() < scrolls[1]->y() ? scrolls[0] : scrolls[1];
        ASSERT_LT(bar->tabRect(0).top(), 0);
        for (int i = 0; i < 3 && up->isEnabled(); ++i)
            QTest::mouseClick(up, Qt::LeftButton);
        EXPECT_EQ(bar->tabRect(0).top(), 0);
        EXPECT_TRUE(button->isVisible());
    }
}

// Ctrl+O, Ctrl+S, Ctrl+P, Ctrl+Q and F1 reach their commands.
TEST_F(ModulesTest, KeyboardShortcutsRunTheirCommands)
{
    window()->show();
    QApplication::setActiveWindow(window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    TModule *view = openView();
    fake(view)->empty = false;
    window()->UpdateActions();
    QTest::keyClick(window(), Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(window(), Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(fake(view)->calls, (QStringList{"SaveData", "PrintData"}));

    int opens = 0;
    QObject::connect(act("actOpen"), &QAction::triggered, [&] { ++opens; });
    ScopedFileDialogHook cancel(QStringList{});
    QTest::keyClick(window(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(opens, 1);

    int helps = 0;
    QObject::connect(act("actHelp"), &QAction::triggered, [&] { ++helps; });
    QTimer::singleShot(0, [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *form = qobject_cast<TfrmBusiness *>(w); form && form->IsShowModal())
                form->close();
    });
    QTest::keyClick(window(), Qt::Key_F1);
    EXPECT_EQ(helps, 1);

    QApplication::setActiveWindow(window()); // back from the Help dialog
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    QTest::keyClick(window(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(window()->isVisible()) << "Ctrl+Q closes the main window";
}

#include "test_modules.moc"
