// The main window: status panel, meter presence, Language menu, start-up language choice,
// and the Open / Save / Close all road with the real data view.
#include "shell/ShellTestSupport.h"

#include "dataview/ufrmDataView.h"
#include "forms/FileDialogs.h"
#include "link/HidBackend.h"
#include "link/SimulatedMeter.h"
#include "link/uHidDeviceAccess.h"
#include "settings/QtTranslations.h"
#include "shell/MeterPresenceWatcher.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>

namespace {
SimulatedMeter *linkBackend = nullptr; // the backend behind the meter link of this test program

class Environment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        SetHidBackendFactory([] {
            auto backend = std::make_unique<SimulatedMeter>();
            linkBackend = backend.get();
            return std::unique_ptr<HidBackend>(std::move(backend));
        });
    }
};
const auto *environment = ::testing::AddGlobalTestEnvironment(new Environment);

class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TPublicHelper::InitPublic(QLocale(QLocale::English, QLocale::UnitedStates));
        folder = std::make_unique<ProgramFolder>();
        registerProgramWindows();
    }
    void TearDown() override
    {
        main.reset();
        folder.reset();
        setBuildFlavour(BuildFlavour::later());
    }
    TfrmMain *window()
    {
        if (!main)
            main = newMainWindow();
        return main.get();
    }
    QStringList languageItems()
    {
        QStringList items;
        for (QAction *a : window()->LanguageMenu()->actions())
            items << (a->isSeparator() ? QStringLiteral("-") : a->text() + (a->isChecked() ? "*" : ""));
        return items;
    }

    std::unique_ptr<ProgramFolder> folder;
    std::unique_ptr<TfrmMain> main;
};

// Counts the pixels of exactly this colour.
int pixelsOf(const QImage &image, QRgb colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    return n;
}
} // namespace

TEST(StatusPanelRules, FollowThePresenceAndTheActiveModule)
{
    constexpr TMeterPresence Absent = TMeterPresence::Absent, Present = TMeterPresence::Connected,
                             NoAccess = TMeterPresence::NoAccess;
    struct Row
    {
        bool watcher;
        TMeterPresence presence;
        bool active, activeConnected;
        int tag;
        const char *text;
    };
    const Row rows[] = {
        {true, Absent, false, false, 0, "Disconnected"},
        {true, Absent, true, true, 0, "Disconnected"}, // no meter: the module's answer does not count
        {true, Present, false, false, 1, "Connected"},
        {true, Present, true, false, 1, "Connected"},
        {true, Present, true, true, 2, "Live Connected"},
        // Plugged in but not accessible: red, and it says so.
        {true, NoAccess, false, false, 0, "No access to the meter"},
        {true, NoAccess, true, false, 0, "No access to the meter"},
        // The earlier build has no watcher: only the active module decides.
        {false, Absent, true, true, 2, "Live Connected"},
        {false, Present, true, false, 0, "Disconnected"},
        {false, Present, false, false, 0, "Disconnected"},
        {false, NoAccess, false, false, 0, "Disconnected"},
    };
    for (const Row &r : rows) {
        const StatusPanelState s =
            statusPanelState(r.watcher, r.presence, r.active, "Live", r.activeConnected,
                             {"Connected", "Disconnected", "No access to the meter"});
        EXPECT_EQ(s.tag, r.tag) << r.watcher << int(r.presence) << r.active << r.activeConnected;
        EXPECT_EQ(s.text, r.text);
    }
}

TEST_F(MainWindowTest, StatusPanelShowsMeterAndModuleInRedOrGreen)
{
    setBuildFlavour(BuildFlavour::later());
    window()->resize(900, 600);
    window()->UpdateActions();
    ASSERT_NE(linkBackend, nullptr);
    EXPECT_EQ(window()->StatusState(), (StatusPanelState{0, "Disconnected"}));
    QWidget *panel = window()->StatusBar()->findChild<QWidget *>("pnlStatus");
    ASSERT_NE(panel, nullptr);
    QImage red = panel->grab().toImage();
    EXPECT_GT(pixelsOf(red, qRgb(255, 0, 0)), 10);
    EXPECT_EQ(pixelsOf(red, qRgb(0, 128, 0)), 0);

    // Plugged in, but this user may not open it: red, and it says why.
    linkBackend->setAccessDenied(linkBackend->nextPath(), true);
    const QString denied = linkBackend->plugMeter();
    QCoreApplication::processEvents();
    window()->UpdateActions();
    EXPECT_EQ(window()->StatusState(), (StatusPanelState{0, "No access to the meter"}));
    EXPECT_EQ(pixelsOf(panel->grab().toImage(), qRgb(0, 128, 0)), 0);
    linkBackend->unplug(denied);

    const QString meter = linkBackend->plugMeter();
    QCoreApplication::processEvents();
    window()->UpdateActions();
    EXPECT_EQ(window()->StatusState(), (StatusPanelState{1, "Connected"}));
    QImage green = panel->grab().toImage();
    EXPECT_GT(pixelsOf(green, qRgb(0, 128, 0)), 10);
    EXPECT_EQ(pixelsOf(green, qRgb(255, 0, 0)), 0);

    registerModuleClass("FakeModule", [](QWidget *o, QWidget *d) -> TfrmBusiness * {
        auto *f = TfrmBase::New<FakeModule>(o, d);
        f->connected = true;
        return f;
    });
    window()->OpenModule("actFake", "FakeModule", {}, 0);
    window()->UpdateActions();
    EXPECT_EQ(window()->StatusState(), (StatusPanelState{2, "Fake module Connected"}));

    linkBackend->unplug(meter);
    window()->UpdateActions();
    EXPECT_EQ(window()->StatusState(), (StatusPanelState{0, "Disconnected"}));
    registerModuleClass("FakeModule", {});
}

TEST_F(MainWindowTest, LanguageMenuWithoutFiles)
{
    EXPECT_EQ(languageItems(), QStringList{"英文/English（缺省/default）*"});
    EXPECT_FALSE(window()->Action("actDefaultLanguage")->isEnabled());
}

TEST_F(MainWindowTest, LanguageMenuListsTheFilesByDisplayName)
{
    folder->addLanguage("chinese", "chinese.ini");
    folder->addLanguage("taiwan", "taiwan.ini");
    EXPECT_EQ(languageItems(), (QStringList{"英文/English（缺省/default）*", "-",
                                            "简体中文 Simplified Chinese", "繁體中文 Traditional Chinese"}));
    EXPECT_TRUE(window()->Action("actDefaultLanguage")->isEnabled());
    EXPECT_NE(window()->LanguageMenu()->findChild<QAction *>("__mni_language_1"), nullptr);
}

TEST_F(MainWindowTest, LanguageFileWithCapitalLetterIsListedByItsName)
{
    folder->addLanguage("chinese", "Chinese.ini");
    folder->writeConfig("[Config]\nlanguage=Chinese\n");
    ReadLanguageChoice();
    EXPECT_EQ(languageItems(), (QStringList{"英文/English（缺省/default）", "-", "Chinese*"}));
    EXPECT_EQ(window()->Action("actOpen")->text(), "打开(&O)");
}

TEST_F(MainWindowTest, StartupLanguageFollowsTheSystemWithoutWritingTheConfiguration)
{
    struct Row
    {
        QLocale locale;
        const char *file;     // language file present
        QByteArray config;    // empty: no configuration file
        const char *language; // CurrentLanguage afterwards
        const char *openCaption;
    };
    const Row rows[] = {
        {QLocale(QLocale::Chinese, QLocale::China), "chinese", {}, "chinese", "打开(&O)"},
        {QLocale(QLocale::Chinese, QLocale::Taiwan), "taiwan", {}, "taiwan", "開啟(&O)"},
        {QLocale(QLocale::Chinese, QLocale::China),
         "Chinese",
         {},
         "Chinese",
         "打开(&O)"}, // caption ignores case
        {QLocale(QLocale::German, QLocale::Germany), "chinese", {}, "", "&Open"},
        {QLocale(QLocale::Chinese, QLocale::China), "chinese", "[Config]\nlanguage=<English>\n", "", "&Open"},
        {QLocale(QLocale::Chinese, QLocale::China), "taiwan", {}, "", "&Open"}, // no file of that language
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.locale.name().toStdString() + " " + row.file);
        main.reset();
        folder.reset(); // puts the program folder back before the next one is set up
        folder = std::make_unique<ProgramFolder>();
        TPublicHelper::InitPublic(row.locale);
        folder->addLanguage(QString::fromLatin1(row.file).toLower(), QString::fromLatin1(row.file) + ".ini");
        if (!row.config.isEmpty())
            folder->writeConfig(row.config);
        ReadLanguageChoice();
        window();
        EXPECT_EQ(CurrentLanguage(), QString::fromUtf8(row.language));
        EXPECT_EQ(window()->Action("actOpen")->text(), QString::fromUtf8(row.openCaption));
        EXPECT_EQ(window()->Action("actDefaultLanguage")->isChecked(), *row.language == 0);
        EXPECT_TRUE(window()->AutoSaveLanguage());
        EXPECT_EQ(folder->readConfig(), row.config) << "the choice is not stored";
    }
}

TEST_F(MainWindowTest, ChoosingALanguageStoresItAndTranslatesOpenWindows)
{
    folder->addLanguage("chinese", "chinese.ini");
    folder->addLanguage("taiwan", "taiwan.ini");
    registerModuleClass("FakeModule", [](QWidget *o, QWidget *d) -> TfrmBusiness * {
        return TfrmBase::New<FakeModule>(o, d);
    });
    TModule *module = window()->OpenModule("actFake", "FakeModule", {}, 0);
    auto items = window()->LanguageMenu()->actions();

    items[3]->trigger(); // Traditional Chinese
    EXPECT_EQ(CurrentLanguage(), "taiwan");
    EXPECT_EQ(window()->Action("actSave")->text(), "儲存(&S)");
    EXPECT_TRUE(folder->readConfig().contains("language=taiwan"));

    // The item of the language in use changes nothing and writes nothing.
    QFile::remove(folder->configPath());
    items[3]->trigger();
    EXPECT_FALSE(QFile::exists(folder->configPath()));
    window()->UpdateActions();
    EXPECT_EQ(window()->Action("actClose")->text(), "關閉 - Fake module");
    EXPECT_EQ(module->Title(), "Fake module") << "the title is fixed when the module opens";

    // Back to English: stored as "<English>", the message in English, nothing re-applied.
    ScopedMessageBoxHook boxes(IDOK);
    window()->Action("actDefaultLanguage")->trigger();
    EXPECT_EQ(CurrentLanguage(), "");
    EXPECT_TRUE(folder->readConfig().contains("language=<English>"));
    ASSERT_EQ(boxes.calls().size(), 1);
    EXPECT_TRUE(boxes.calls()[0].text.startsWith("Please exit system, and then login again"));
    EXPECT_EQ(window()->Action("actSave")->text(), "儲存(&S)");
    registerModuleClass("FakeModule", {});
}

// Qt's own texts (here the standard buttons of a message box) follow the chosen language file;
// back in English they are English again. A language file names its locale in "PUBLIC".
TEST_F(MainWindowTest, QtOwnButtonsFollowTheChosenLanguage)
{
    folder->addLanguage("chinese", "chinese.ini");
    folder->addLanguage("taiwan", "taiwan.ini");
    {
        QFile own(QDir(folder->languageFolder()).filePath("klingon.ini"));
        ASSERT_TRUE(own.open(QIODevice::WriteOnly));
        own.write("[PUBLIC]\nString.Locale=zh_TW\n");
    }
    setLanguageFolder(folder->languageFolder());
    ASSERT_FALSE(qtTranslationFolders().isEmpty());
    auto yesText = [] {
        QDialogButtonBox box(QDialogButtonBox::Yes | QDialogButtonBox::Discard);
        return box.button(QDialogButtonBox::Yes)->text() + "|" +
               box.button(QDialogButtonBox::Discard)->text();
    };
    EXPECT_EQ(yesText(), "&Yes|Discard");
    struct Row
    {
        const char *language;
        const char *buttons;
    };
    const Row rows[] = {
        {"chinese", "是(&Y)|丢弃"}, // simplified and traditional Chinese differ here
        {"taiwan", "是(&Y)|丟棄"},
        {"klingon", "是(&Y)|丟棄"}, // by its "String.Locale" (zh_TW)
        {"", "&Yes|Discard"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.language);
        SelectLanguage(QString::fromUtf8(row.language));
        EXPECT_EQ(yesText(), QString::fromUtf8(row.buttons));
    }
    EXPECT_EQ(languageLocaleName("german", ""), "");
    EXPECT_EQ(languageLocaleName("german", " de_DE "), "de_DE");
}

TEST_F(MainWindowTest, OpenSaveAndCloseAllWithTheDataView)
{
    const QString source = QStringLiteral(KELVARA_FIXTURES "/kvd/live_session.kvd");
    const QString target = folder->path() + "/copy.kvd";
    {
        ScopedFileDialogHook dialogs(QStringList{source});
        window()->Action("actOpen")->trigger();
        ASSERT_EQ(dialogs.requests().size(), 1);
    }
    TModule *module = window()->GetModule("actOpen");
    ASSERT_NE(module, nullptr);
    auto *view = qobject_cast<TfrmDataView *>(module->Module());
    ASSERT_NE(view, nullptr);
    for (int i = 0; i < 100 && view->Busy(); ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(view->IsEmpty());
    window()->UpdateActions();
    EXPECT_TRUE(window()->Action("actSave")->isEnabled());
    EXPECT_EQ(window()->Action("actClose")->text(), "Close - " + module->Title().replace("&", "&&"));

    {
        ScopedFileDialogHook dialogs(QStringList{target});
        ScopedMessageBoxHook boxes(IDYES);
        window()->Action("actSave")->trigger();
        EXPECT_EQ(boxes.calls().size(), 0) << boxes.calls().value(0).text.toStdString();
    }
    QFile original(source), copy(target);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << "the Save command wrote no file";
    EXPECT_EQ(copy.readAll(), original.readAll());

    // Open again while the view exists: it is activated and asked to open again.
    {
        ScopedFileDialogHook dialogs(QStringList{});
        window()->Action("actOpen")->trigger();
        EXPECT_EQ(dialogs.requests().size(), 1);
        EXPECT_EQ(window()->Workspace()->ModuleCount(), 1);
    }

    QPointer<TfrmDataView> guard = view;
    window()->Action("actCloseAll")->trigger();
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(window()->Workspace()->ModuleCount(), 0);
    window()->UpdateActions();
    EXPECT_FALSE(window()->Action("actSave")->isEnabled());
}
