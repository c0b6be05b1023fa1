// The window base classes: creation order, docking and floating, closing, form mode and
// parameters, running components by name, language hooks and the data-view contract.
#include "forms/ufrmBaseDataView.h"
#include "settings/Configuration.h"
#include "settings/uIniResource.h"
#include "settings/uOption.h"

#include <QAction>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

// Records what the base classes call, in order.
class TfrmProbe : public TfrmBusiness
{
    Q_OBJECT
public:
    // Builds a form with a plain button, an action, a tool button bound to that action and a
    // label. Each has an object name so CallObjectMethod can find it, and every hook and click
    // appends to log.
    explicit TfrmProbe(QWidget *AOwner = nullptr, QWidget *ADockParent = nullptr)
        : TfrmBusiness(AOwner, ADockParent)
    {
        btnRun = new QPushButton("Run", this);
        btnRun->setObjectName("btnRun");
        connect(btnRun, &QPushButton::clicked, this, [this] { log << "btnRun clicked"; });
        actGo = new QAction("Go", this);
        actGo->setObjectName("actGo");
        connect(actGo, &QAction::triggered, this, [this] { log << "actGo triggered"; });
        tbGo = new QToolButton(this);
        tbGo->setObjectName("tbGo");
        tbGo->setDefaultAction(actGo);
        auto *label = new QLabel("Label", this);
        label->setObjectName("lblInfo");
    }

    // Docks a form of its own, whose components belong to that form.
    void embed()
    {
        // The embedded form is both owned by and docked into this probe, so the button created
        // next belongs to the embedded form rather than to the probe.
        embedded = TfrmBase::New<TfrmBase>(this, this);
        embedded->setObjectName("frmEmbedded");
        auto *inner = new QPushButton("Inner", embedded);
        inner->setObjectName("btnInner");
        connect(inner, &QPushButton::clicked, this, [this] { log << "btnInner clicked"; });
    }
    TfrmBase *embedded = nullptr;

    QStringList log;
    QPushButton *btnRun;
    QAction *actGo;
    QToolButton *tbGo;

protected:
    void FormCreate() override
    {
        // The base runs first, so the logged dock state, mode and caption are the ones it leaves
        // after creation.
        TfrmBusiness::FormCreate();
        log << QString("FormCreate docked=%1 mode=%2 caption=%3")
                   .arg(IsDock())
                   .arg(FormModel())
                   .arg(windowTitle());
    }
    void FormModelChanged() override { log << QString("FormModelChanged %1").arg(FormModel()); }
    void InitParamsChanged() override { log << "InitParamsChanged " + InitParams(); }
    void LanguageApplied() override { log << "LanguageApplied"; }
    void BeforeDockForm() override { log << "BeforeDockForm"; }
    void AfterDockForm() override
    {
        TfrmBusiness::AfterDockForm();
        log << "AfterDockForm";
    }
};

namespace {

class FormBase : public ::testing::Test
{
protected:
    // Writes a [TfrmProbe] section with a translated caption, one message and a line whose name is
    // empty; a test later shows that line is not used for an empty lookup.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        langFile = dir.filePath("lang.ini");
        QFile f(langFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[TfrmProbe]\nCaption=Translated\nMessage.Hello=Hallo\n=empty name\n");
    }
    // Clears the language file so later tests start without a language.
    void TearDown() override { LanguageResource()->setFileName(QString()); }

    QTemporaryDir dir;
    QString langFile;
};

} // namespace

TEST_F(FormBase, CreationDocksFirstThenRunsTheCreationChainOnce)
{
    LanguageResource()->setFileName(langFile);
    QWidget host;
    // No owner but a dock parent. The log shows docking runs before the mode hook, the language
    // hook and FormCreate, and that the caption is already translated when FormCreate runs.
    auto *form = TfrmBase::New<TfrmProbe>(nullptr, &host);
    EXPECT_EQ(form->log, (QStringList{"BeforeDockForm", "AfterDockForm", "FormModelChanged 1",
                                      "LanguageApplied", "FormCreate docked=1 mode=1 caption=Translated"}));
    form->AfterConstruction(); // a second call does nothing
    EXPECT_EQ(form->log.size(), 5);
    EXPECT_FALSE(form->AutoFree());
    EXPECT_EQ(form->GetLanguages("Message.Hello", "Hello"), "Hallo");
    EXPECT_EQ(form->GetLanguages("", "default"), "default"); // despite the entry with an empty name

    // Without a language the hook is not called and lookups give their defaults.
    LanguageResource()->setFileName(QString());
    // Without a language file LanguageApplied is skipped; the default 686 by 445 size and 12 pixel
    // font are checked on this form.
    auto *plain = TfrmBase::New<TfrmProbe>();
    EXPECT_FALSE(plain->log.contains("LanguageApplied"));
    EXPECT_TRUE(plain->log.last().startsWith("FormCreate docked=0 mode=1"));
    EXPECT_EQ(plain->GetLanguages("Message.Hello", "Hello"), "Hello");
    EXPECT_EQ(plain->size(), QSize(686, 445));
    EXPECT_EQ(plain->font().pixelSize(), 12);
    delete plain;
}

TEST_F(FormBase, DockedFormFillsItsParentAndTakesItsColour)
{
    QWidget host;
    QPalette pal = host.palette();
    pal.setColor(host.backgroundRole(), QColor(10, 120, 200));
    host.setPalette(pal);
    host.resize(500, 300);
    // Owned and docked by host. The form alone has neither, so it stays a top-level window and is
    // deleted by hand.
    auto *docked = TfrmBase::New<TfrmProbe>(&host, &host);
    auto *alone = TfrmBase::New<TfrmProbe>();
    host.show();
    QCoreApplication::processEvents();

    EXPECT_TRUE(docked->IsDock());
    EXPECT_FALSE(docked->isWindow());
    EXPECT_TRUE(docked->isVisible());
    // A docked form covers the host's whole client rect and follows it on resize, as checked again
    // after 640 by 480.
    EXPECT_EQ(docked->geometry(), host.rect());
    EXPECT_EQ(docked->palette().color(QPalette::Window), QColor(10, 120, 200));
    EXPECT_FALSE(alone->IsDock());
    // Undocked, the window colour matches the button colour instead of a host's.
    EXPECT_EQ(alone->palette().color(QPalette::Window), alone->palette().color(QPalette::Button));

    host.resize(640, 480);
    QCoreApplication::processEvents();
    EXPECT_EQ(docked->size(), QSize(640, 480));

    // Floating keeps the 200 by 100 size set here and centres the form on the primary screen. On a
    // 1920 by 1080 screen at the origin the top left is ((1920 - 200) / 2, (1080 - 100) / 2) =
    // (860, 490).
    docked->resize(200, 100);
    docked->ManualFloatForm();
    EXPECT_TRUE(docked->isWindow());
    EXPECT_FALSE(docked->IsDock());
    EXPECT_TRUE(docked->isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(docked->geometry().topLeft(),
              QPoint(screen.left() + (screen.width() - 200) / 2, screen.top() + (screen.height() - 100) / 2));
    EXPECT_EQ(docked->parent(), &host); // still owned: destroyed with its owner
    delete alone;
}

TEST_F(FormBase, FormModeAndParameterHooks)
{
    auto form = std::unique_ptr<TfrmProbe>(TfrmBase::New<TfrmProbe>());
    form->log.clear();
    // Only a real change notifies. dfmEdit and the repeated dfmView are silent, leaving one
    // FormModelChanged, while setInitParams notifies on every call.
    form->setFormModel(dfmEdit); // the mode it already has
    form->setFormModel(dfmView);
    form->setFormModel(dfmView);
    form->setInitParams("a=1");
    form->setInitParams("a=1"); // the same string still notifies
    EXPECT_EQ(form->log,
              (QStringList{"FormModelChanged 3", "InitParamsChanged a=1", "InitParamsChanged a=1"}));
}

TEST_F(FormBase, CallObjectMethodRunsActionsAndButtonsByName)
{
    auto form = std::unique_ptr<TfrmProbe>(TfrmBase::New<TfrmProbe>());
    form->embed();
    // Names match case-insensitively, and only among the form's own components. The effect column
    // is the single log entry expected after the call.
    const struct
    {
        const char *name;
        bool result;
        const char *effect; // nullptr: nothing happens
    } cases[] = {
        {"btnRun", true, "btnRun clicked"}, // button without action: clicked
        {"BTNRUN", true, "btnRun clicked"}, // names ignore case
        {"actGo", true, "actGo triggered"},
        {"tbGo", true, "actGo triggered"}, // button bound to an action: the action runs
        {"lblInfo", false, nullptr},       // a label cannot be run
        {"nothing", false, nullptr},
        {"", false, nullptr},
        {"btnInner", false, nullptr}, // owned by the embedded form, not by this one
        {"frmEmbedded", false, nullptr},
    };
    // The trace names the failing case, and the log is cleared so each row sees only its own
    // effect.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        form->log.clear();
        EXPECT_EQ(form->CallObjectMethod(c.name), c.result);
        EXPECT_EQ(form->log, c.effect ? QStringList{c.effect} : QStringList{});
    }
}

TEST_F(FormBase, ClosingHidesOrFreesAndTellsTheMainWindow)
{
    QPointer<TfrmProbe> kept = TfrmBase::New<TfrmProbe>();
    QPointer<TfrmProbe> freed = TfrmBase::New<TfrmProbe>();
    QList<QObject *> senders;
    for (TfrmProbe *f : {kept.data(), freed.data()})
        f->setFreeMainFormRef([&senders](QObject *sender) { senders << sender; });
    freed->setAutoFree(true);
    QObject *const keptPtr = kept.data();
    QObject *const freedPtr = freed.data();
    kept->show();
    freed->show();

    EXPECT_TRUE(kept->close());
    EXPECT_TRUE(freed->close());
    // Runs the pending deferred deletions so the auto-free form is destroyed before the QPointer
    // checks; the kept form is only hidden.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(kept.isNull());
    EXPECT_TRUE(kept->isHidden());
    EXPECT_TRUE(freed.isNull());
    // Each form passes itself to the callback when closed, whether it ends up hidden or freed.
    EXPECT_EQ(senders, (QList<QObject *>{keptPtr, freedPtr}));
    // The kept form has no owner, so the test frees it.
    delete kept.data();
}

TEST_F(FormBase, ShowModalReturnsTheModalResult)
{
    auto form = std::unique_ptr<TfrmProbe>(TfrmBase::New<TfrmProbe>());
    bool modalSeen = false;
    // The timer fires inside the event loop ShowModal runs. There IsShowModal is true, and setting
    // a modal result ends that loop with 2 as its return value.
    QTimer::singleShot(0, form.get(), [&] {
        modalSeen = form->IsShowModal();
        form->setModalResult(2);
    });
    EXPECT_EQ(form->ShowModal(), 2);
    EXPECT_TRUE(modalSeen);
    EXPECT_FALSE(form->IsShowModal());
    EXPECT_TRUE(form->isHidden());
}

TEST_F(FormBase, BareDataViewAnswersTheContractAndHoldsTheOptionsOnlyOnceUsed)
{
    // Redirects the configuration file into the temporary directory so the save on release can be
    // seen.
    TConfiguration::SetFileOverride(dir.filePath("Config.ini"));

    // Makes the protected GetOption callable from the test.
    class TfrmOptionUser : public TfrmBaseDataView
    {
    public:
        using TfrmBaseDataView::GetOption;
    };
    auto *view = TfrmBase::New<TfrmOptionUser>();
    EXPECT_EQ(view->windowTitle(), "Base data view");
    EXPECT_FALSE(view->Connected());
    EXPECT_FALSE(view->Busy());
    EXPECT_TRUE(view->IsEmpty());
    EXPECT_FALSE(view->CheckBusy());
    EXPECT_TRUE(view->SaveData().isEmpty());
    EXPECT_TRUE(view->ExportData().isEmpty());

    // The reference count without touching it (GetInstance leaves an existing counter alone).
    const auto references = [] {
        // HasInstance is checked first so reading the count never creates the options object.
        return TOption::HasInstance() ? TOption::GetInstance(faNone)->Counter() : 0;
    };
    const int before = references();
    EXPECT_EQ(references(), before) << "creating a data view must not take the options";

    // The first GetOption takes a reference; a second call returns the same pointer without taking
    // another.
    TOption *option = view->GetOption();
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(view->GetOption(), option);
    EXPECT_EQ(option->Counter(), before + 1); // one reference, however often used
    // While the reference is held, nothing has been written yet.
    EXPECT_FALSE(QFile::exists(dir.filePath("Config.ini")));

    delete view; // releasing the reference saves the options
    EXPECT_EQ(option->Counter(), before);
    EXPECT_TRUE(QFile::exists(dir.filePath("Config.ini")));
    // Removes the override so later tests use the default configuration file.
    TConfiguration::SetFileOverride(QString());
}

#include "test_formbase.moc"
