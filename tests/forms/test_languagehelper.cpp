// Applying a language section to a window's component tree and looking texts up in it.
#include "forms/ufrmBase.h"
#include "settings/uIniResource.h"
#include "settings/uLanguageHelper.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

// A window with one component of each kind the language files address.
class TfrmSample : public QWidget
{
    Q_OBJECT
public:
    TfrmSample()
    {
        setWindowTitle("Sample");
        auto *layout = new QVBoxLayout(this);
        btnSave = add<QPushButton>("btnSave", "Save");
        btnClose = add<QPushButton>("btnClose", "Close");
        lblValue = add<QLabel>("lblValue", "0.0");
        edtName = add<QLineEdit>("edtName", "");
        grpMode = add<QGroupBox>("grpMode", "");
        grpMode->setTitle("Mode");
        pnlTop = add<QWidget>("pnlTop", "");
        btnInner = new QPushButton("Inner", pnlTop);
        btnInner->setObjectName("btnInner");
        tabs = add<QTabWidget>("pcPages", "");
        tabPage = new QWidget;
        tabPage->setObjectName("tsFirst");
        tabs->addTab(new QWidget, "Zero");
        tabs->addTab(tabPage, "First");
        actStart = new QAction("Start", this);
        actStart->setObjectName("actStart");
        mnuFile = new QMenu("File", this);
        mnuFile->setObjectName("mnuFile");
        // A window embedded in this one owns its components itself.
        embedded = new TfrmBase(nullptr, this);
        btnEmbedded = new QPushButton("Embedded", embedded);
        btnEmbedded->setObjectName("btnEmbedded");
        layout->addWidget(embedded);
    }

    template <class T> T *add(const char *name, const QString &text)
    {
        T *w;
        if constexpr (std::is_constructible_v<T, QString, QWidget *>)
            w = new T(text, this);
        else
            w = new T(this);
        w->setObjectName(name);
        layout()->addWidget(w);
        return w;
    }

    QPushButton *btnSave, *btnClose, *btnInner, *btnEmbedded;
    QLabel *lblValue;
    QLineEdit *edtName;
    QGroupBox *grpMode;
    QWidget *pnlTop, *tabPage;
    QTabWidget *tabs;
    QAction *actStart;
    QMenu *mnuFile;
    TfrmBase *embedded;
};

namespace {

// A store filled from text, reloaded each time so that LoadCounter moves like a real load.
class TextResource : public TAbstractResource
{
public:
    void load(const QByteArray &text)
    {
        m_text = text;
        Reload();
    }

protected:
    void DoLoad() override
    {
        const auto sections = parseLanguageFile(m_text);
        for (auto it = sections.begin(); it != sections.end(); ++it)
            sectionForLoad(it.key()) = it.value();
    }

private:
    QByteArray m_text;
};

} // namespace

class LanguageHelper : public ::testing::Test
{
protected:
    void SetUp() override
    {
        helper.setResource(&store);
        helper.setComponent(&form);
    }
    TfrmSample form;
    TextResource store;
    TLanguageHelper helper;
};

TEST_F(LanguageHelper, AppliesTheSectionOfTheWindowsClass)
{
    const int originalWidth = form.btnSave->width();
    store.load("[TfrmSample]\n"
               "Caption=Fenster\n"
               "btnSave.Caption=Sichern\n"
               "BTNSAVE.hint=Speichert die Daten\n"
               "lblValue.Font.Name=Noto Serif\n"
               "edtName.Text=Name\n"
               "grpMode.caption=Modus\n"
               "actStart.Caption=Starten\n"
               "mnuFile.Caption=Datei\n"
               "tsFirst.Caption=Erste\n"
               "pnlTop.btnInner.Caption=Innen\n"
               "  btnClose.Caption  =  Schliessen  \n"
               "btnSave.Width=99\n"
               "lblValue.Font.PointSize=40\n"
               "lblValue.objectName=renamed\n"
               "btnClose.styleSheet=QPushButton { max-width: 0px; }\n"
               "styleSheet=* { color: white; }\n"
               "btnSave.statusTip=not a text of the system\n"
               "edtName.placeholderText=not a text of the system\n"
               "lblValue.Font.Family=Noto Sans Mono\n"
               "lblValue.Font.StyleName=Italic\n"
               "nobody.Caption=nothing\n"
               "btnEmbedded.Caption=must not reach other windows\n"
               "message.HidBusy=a lookup text, not a property\n"
               "string.Caption=also a lookup text\n"
               "[TfrmOther]\n"
               "Caption=another window's text\n");
    ASSERT_TRUE(helper.Apply());
    EXPECT_TRUE(helper.Applied());

    EXPECT_EQ(form.windowTitle(), "Fenster");
    EXPECT_EQ(form.btnSave->text(), "Sichern");
    EXPECT_EQ(form.btnSave->toolTip(), "Speichert die Daten");
    EXPECT_EQ(form.lblValue->font().family(), "Noto Serif");
    EXPECT_EQ(form.edtName->text(), "Name");
    EXPECT_EQ(form.grpMode->title(), "Modus");
    EXPECT_EQ(form.actStart->text(), "Starten");
    EXPECT_EQ(form.mnuFile->title(), "Datei");
    EXPECT_EQ(form.tabs->tabText(1), "Erste");
    EXPECT_EQ(form.tabs->tabText(0), "Zero");
    EXPECT_EQ(form.btnInner->text(), "Innen");
    EXPECT_EQ(form.btnClose->text(), "Schliessen");

    // Entries that must have no effect.
    EXPECT_EQ(form.btnSave->width(), originalWidth);
    EXPECT_NE(form.lblValue->font().pointSize(), 40);
    EXPECT_EQ(form.lblValue->objectName(), "lblValue");
    // Only the text properties Caption, Hint, Text and Font.Name: a style sheet could hide a
    // window's buttons, and nothing but texts belongs in a language file.
    EXPECT_TRUE(form.btnClose->styleSheet().isEmpty());
    EXPECT_TRUE(form.styleSheet().isEmpty());
    EXPECT_TRUE(form.btnSave->statusTip().isEmpty());
    EXPECT_TRUE(form.edtName->placeholderText().isEmpty());
    EXPECT_TRUE(form.lblValue->font().styleName().isEmpty());
    EXPECT_EQ(form.btnEmbedded->text(), "Embedded");
}

TEST_F(LanguageHelper, EmptyValuesAndMissingSectionsChangeNothing)
{
    store.load("[TfrmSample]\nbtnSave.Caption=\n");
    EXPECT_TRUE(helper.Apply()); // a section with entries counts as applied
    EXPECT_EQ(form.btnSave->text(), "Save");

    TLanguageHelper other;
    other.setResource(&store);
    other.setComponent(&form);
    other.setSectionName("TfrmMissing");
    EXPECT_FALSE(other.Apply());
    EXPECT_FALSE(other.Applied());
    EXPECT_EQ(other.GetLanguages("Message.HidBusy", "default"), "default");

    store.load("[TfrmSample]\n[Other]\nk=v\n"); // the window's section is empty
    EXPECT_FALSE(other.Apply());
    store.load(""); // English: empty store
    EXPECT_FALSE(helper.Apply());

    TLanguageHelper noComponent;
    noComponent.setResource(&store);
    EXPECT_FALSE(noComponent.Apply());
    EXPECT_TRUE(noComponent.SectionName().isEmpty());
}

TEST_F(LanguageHelper, LookupIsExactAndFollowsReloads)
{
    store.load("[TfrmSample]\nmessage.HidBusy=small m\nMessage.HidDisconnected=sample text\n=empty name\n"
               "[TfrmOther]\nMessage.HidDisconnected=other text\n");
    TLanguageHelper other;
    other.setResource(&store);
    other.setSectionName("TfrmOther");

    const struct
    {
        TLanguageHelper *helper;
        const char *key;
        const char *expected;
    } cases[] = {
        {&helper, "Message.HidDisconnected", "sample text"},
        {&other, "Message.HidDisconnected", "other text"}, // each window its own section
        {&helper, "Message.HidBusy", "dflt"},              // key case is exact
        {&helper, "", "dflt"},                             // empty key: default despite "=empty name"
        {&helper, "Message.Missing", "dflt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.helper->GetLanguages(c.key, "dflt"), QString(c.expected));
    }

    const TResourceSection *before = helper.Section();
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(helper.Section(), before); // served from the cache

    store.load("[TfrmSample]\nMessage.HidDisconnected=reloaded\n");
    EXPECT_EQ(helper.GetLanguages("Message.HidDisconnected", "dflt"), "reloaded");

    helper.setSectionName("TfrmOther"); // a new name resolves the section again at once
    EXPECT_EQ(helper.GetLanguages("Message.HidDisconnected", "dflt"), "dflt");
    helper.setSectionName(QString());
    EXPECT_EQ(helper.SectionName(), "TfrmSample");
    EXPECT_EQ(helper.GetLanguages("Message.HidDisconnected", "dflt"), "reloaded");
}

TEST_F(LanguageHelper, SwitchingLanguagesOverwritesOnlyWhatTheNewFileHas)
{
    store.load("[TfrmSample]\nCaption=Erste Sprache\nbtnSave.Caption=Eins\n");
    ASSERT_TRUE(helper.Apply());
    store.load("[TfrmSample]\nCaption=Second language\n");
    ASSERT_TRUE(helper.Apply());
    EXPECT_EQ(form.windowTitle(), "Second language");
    EXPECT_EQ(form.btnSave->text(), "Eins");
}

#include "test_languagehelper.moc"
