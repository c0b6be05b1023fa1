// The About and Help windows: the text rules and what the configuration file changes.
#include "shell/ShellTestSupport.h"

#include "shell/LinkLabel.h"
#include "shell/ShellOpen.h"
#include "shell/ufrmAbout.h"
#include "shell/ufrmHelp.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {
// Records every address the windows hand to the desktop instead of opening it.
class OpenedUrls
{
public:
    OpenedUrls()
    {
        m_previous = setUrlOpenHook([this](const QUrl &url) {
            urls << url;
            return true;
        });
    }
    ~OpenedUrls() { setUrlOpenHook(m_previous); }
    QList<QUrl> urls;

private:
    UrlOpenHook m_previous;
};

QLabel *labelOf(QWidget *window, const char *name)
{
    auto *label = window->findChild<QLabel *>(QString::fromLatin1(name));
    EXPECT_NE(label, nullptr) << name;
    return label;
}
} // namespace

TEST(AboutTexts, MemoryLineDividesWhileAtLeast1024In64Bits)
{
    struct Row
    {
        std::uint64_t bytes;
        const char *separator;
        const char *line;
    };
    const Row rows[] = {
        {0, ".", "Mem: 0.00 "},
        {1023, ".", "Mem: 1023.00 "},
        {1024, ".", "Mem: 1.00 KiB"},
        {1536 * 1024, ",", "Mem: 1,50 MiB"},
        {std::uint64_t(4) << 30, ".", "Mem: 4.00 GiB"}, // one more than a 32-bit count holds
        {(std::uint64_t(16) << 30) - (std::uint64_t(300) << 20), ".", "Mem: 15.71 GiB"},
        {std::uint64_t(3) << 40, ".", "Mem: 3072.00 GiB"}, // no unit beyond GiB
    };
    for (const Row &row : rows)
        EXPECT_EQ(memoryInfoLine("Mem", row.bytes, row.separator), row.line) << row.bytes;
}

TEST(AboutTexts, MemoryLineShowsTotalAndAvailable)
{
    const MemoryStatus memory = parseMemInfo("MemTotal:       24680448 kB\nMemFree:  100 kB\n"
                                             "MemAvailable:   12689408 kB\nBuffers: 5 kB\n");
    EXPECT_EQ(memory.totalBytes, std::uint64_t(24680448) * 1024);
    EXPECT_EQ(memory.availableBytes, std::uint64_t(12689408) * 1024);
    EXPECT_EQ(memoryLine("Memory: %s total, %s available", memory, ","),
              "Memory: 23,54 GiB total, 12,10 GiB available");
    // Unknown figures are not shown as zero; a translation without both places keeps its text.
    EXPECT_EQ(memoryLine("%s / %s", parseMemInfo("garbage\n"), "."), "? / ?");
    EXPECT_EQ(memoryLine("Mem %s", memory, "."), "Mem 23.54 GiB");
    const MemoryStatus here = currentMemoryStatus();
    EXPECT_GT(here.totalBytes, 0u);
    EXPECT_GT(here.availableBytes, 0u);
    EXPECT_LE(here.availableBytes, here.totalBytes);
}

TEST(AboutTexts, OperatingSystemLine)
{
    EXPECT_EQ(osPlatformLine("Windows NT", "5", "Service Pack 3"), "Windows NT 5 ( Service Pack 3 )");
    EXPECT_EQ(osPlatformLine("Windows NT", "6", "   "), "Windows NT 6");
    EXPECT_EQ(
        osPlatformLineLinux("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
                            "6.1.0-13-amd64"),
        "Linux 6.1.0-13-amd64 ( Debian GNU/Linux 12 (bookworm) )");
    EXPECT_EQ(osPlatformLineLinux("PRETTY_NAME='Alpine'\n", "6.6"), "Linux 6.6 ( Alpine )");
    EXPECT_EQ(osPlatformLineLinux("garbage\n\n", "6.6"), "Linux 6.6");
    EXPECT_TRUE(currentOsPlatformLine().startsWith("Linux "));
}

class AboutHelpTest : public ::testing::Test
{
protected:
    void TearDown() override { setBuildFlavour(BuildFlavour::later()); }
    ProgramFolder folder;
};

TEST_F(AboutHelpTest, WithoutConfigurationTheDesignTextsStay)
{
    std::unique_ptr<TfrmAbout> about(TfrmBase::New<TfrmAbout>());
    EXPECT_EQ(labelOf(about.get(), "lblSystemTitle")->text(), "Sound Level Meter");
    EXPECT_TRUE(labelOf(about.get(), "lblSystemTitle")->font().bold());
    EXPECT_EQ(labelOf(about.get(), "lblFileVersion")->text(), "1.0.0.1");
    EXPECT_TRUE(QDate::fromString(labelOf(about.get(), "lblBuildDate")->text(), "yyyy-MM-dd").isValid());
    const QString memory = labelOf(about.get(), "lblMemoryInfo")->text();
    EXPECT_TRUE(memory.startsWith("Memory: ") && memory.endsWith(" available") && !memory.contains("?"))
        << memory.toStdString();
    EXPECT_FALSE(labelOf(about.get(), "lblOsPlatform")->text().contains("Windows"));
    EXPECT_TRUE(labelOf(about.get(), "lblCompanyName")->isHidden());
    EXPECT_TRUE(labelOf(about.get(), "lblWebSite")->isHidden());
    EXPECT_TRUE(labelOf(about.get(), "lblWebSiteAddress")->isHidden());
    EXPECT_EQ(labelOf(about.get(), "lblEMail")->text(), "support@kelvara.example.org");

    // The earlier build has no address of its own.
    setBuildFlavour(BuildFlavour::earlier());
    std::unique_ptr<TfrmAbout> earlier(TfrmBase::New<TfrmAbout>());
    EXPECT_EQ(labelOf(earlier.get(), "lblEMail")->text(), "");
}

TEST_F(AboutHelpTest, CompanySectionFillsAboutAndHelp)
{
    folder.writeConfig("[Company]\nCompanyName=Acme Acoustics\nWebSite=www.acme.example\nEMail=\n");
    OpenedUrls opened;
    std::unique_ptr<TfrmAbout> about(TfrmBase::New<TfrmAbout>());
    EXPECT_EQ(labelOf(about.get(), "lblCompanyName")->text(), "Acme Acoustics");
    EXPECT_FALSE(labelOf(about.get(), "lblCompanyName")->isHidden());
    EXPECT_FALSE(labelOf(about.get(), "lblWebSite")->isHidden());
    EXPECT_EQ(labelOf(about.get(), "lblWebSiteAddress")->text(), "www.acme.example");
    EXPECT_EQ(labelOf(about.get(), "lblEMail")->text(), "") << "EMail present but empty: an empty label";

    about->lblWebSiteAddressClick();
    about->lblEMailClick(); // nothing to mail to
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls[0].host(), "www.acme.example");

    std::unique_ptr<TfrmHelp> help(TfrmBase::New<TfrmHelp>());
    EXPECT_EQ(labelOf(help.get(), "lblEMail")->text(), "support@kelvara.example.org")
        << "an empty EMail leaves Help's own address";
    help->lblEMailClick();
    ASSERT_EQ(opened.urls.size(), 2);
    EXPECT_EQ(opened.urls[1].toString(), "mailto:support@kelvara.example.org");

    folder.writeConfig("[company]\nEMail= sales@acme.example \n");
    std::unique_ptr<TfrmHelp> configured(TfrmBase::New<TfrmHelp>());
    std::unique_ptr<TfrmAbout> configuredAbout(TfrmBase::New<TfrmAbout>());
    EXPECT_EQ(labelOf(configured.get(), "lblEMail")->text(), "sales@acme.example");
    EXPECT_EQ(labelOf(configuredAbout.get(), "lblEMail")->text(), "sales@acme.example");
}

TEST_F(AboutHelpTest, HelpLinkOnlyWhileTheManualExists)
{
    OpenedUrls opened;
    std::unique_ptr<TfrmHelp> without(TfrmBase::New<TfrmHelp>());
    EXPECT_TRUE(labelOf(without.get(), "lblHelp")->isHidden());

    const QString manual = folder.path() + "/help.pdf";
    {
        QFile file(manual);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n");
    }
    std::unique_ptr<TfrmHelp> with(TfrmBase::New<TfrmHelp>());
    EXPECT_FALSE(labelOf(with.get(), "lblHelp")->isHidden());
    with->lblHelpClick();
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(manual));

    QFile::remove(manual); // vanished while the dialog is open: the click does nothing
    with->lblHelpClick();
    EXPECT_EQ(opened.urls.size(), 1);
}

// Help invites reports to the support address in both builds; the earlier build leaves its
// address out of About only. A configured address replaces it (in Help only when not empty).
TEST_F(AboutHelpTest, EMailLinesByBuildAndConfiguredAddress)
{
    struct Row
    {
        bool earlier;
        const char *config; // nullptr: no configuration file
        const char *help;
        const char *about;
    };
    const char *support = "support@kelvara.example.org";
    const Row rows[] = {
        {false, nullptr, support, support},
        {true, nullptr, support, ""},
        {false, "[Company]\nEMail=\n", support, ""},
        {true, "[Company]\nEMail=\n", support, ""},
        {false, "[Company]\nEMail=sales@acme.example\n", "sales@acme.example", "sales@acme.example"},
        {true, "[Company]\nEMail=sales@acme.example\n", "sales@acme.example", "sales@acme.example"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.earlier ? "earlier " : "later ") + (row.config ? row.config : "-"));
        setBuildFlavour(row.earlier ? BuildFlavour::earlier() : BuildFlavour::later());
        QFile::remove(folder.configPath());
        if (row.config)
            folder.writeConfig(row.config);
        std::unique_ptr<TfrmHelp> help(TfrmBase::New<TfrmHelp>());
        std::unique_ptr<TfrmAbout> about(TfrmBase::New<TfrmAbout>());
        EXPECT_EQ(labelOf(help.get(), "lblEMail")->text(), QString::fromUtf8(row.help));
        EXPECT_EQ(labelOf(about.get(), "lblEMail")->text(), QString::fromUtf8(row.about));
    }
}

// Only web addresses and plain e-mail addresses reach the desktop, whatever the configuration
// file names.
TEST_F(AboutHelpTest, OnlyWebAndPlainMailAddressesAreOpened)
{
    struct Row
    {
        const char *webSite;
        const char *opened; // "" when nothing may be opened
    };
    const Row sites[] = {
        {"https://www.acme.example/support", "https://www.acme.example/support"},
        {"www.acme.example", "http://www.acme.example"},
        {"HTTP://acme.example", "http://acme.example"},
        {"/usr/bin/xterm", ""},
        {"file:///etc/passwd", ""},
        {"javascript:alert(1)", ""},
        {"C:\\Windows\\System32\\calc.exe", ""},
        {"ftp://acme.example/", ""},
        {"smb://acme.example/share", ""},
    };
    for (const Row &row : sites) {
        SCOPED_TRACE(row.webSite);
        folder.writeConfig(QByteArray("[Company]\nWebSite=") + row.webSite + "\n");
        OpenedUrls opened;
        std::unique_ptr<TfrmAbout> about(TfrmBase::New<TfrmAbout>());
        about->lblWebSiteAddressClick();
        EXPECT_EQ(opened.urls.size(), *row.opened ? 1 : 0);
        if (!opened.urls.isEmpty()) {
            EXPECT_EQ(opened.urls[0].toString(), QString::fromUtf8(row.opened));
        }
    }

    const Row mails[] = {
        {"sales@acme.example", "mailto:sales@acme.example"},
        {"  sales@acme.example ", "mailto:sales@acme.example"},
        {"first.last+tag@mail.acme-sound.example", "mailto:first.last+tag@mail.acme-sound.example"},
        {"\xE5\xA3\xB0@\xE4\xBE\x8B\xE5\xAD\x90.example",
         "mailto:\xE5\xA3\xB0@\xE4\xBE\x8B\xE5\xAD\x90.example"},
        {"sales@acme.example?subject=x&attach=/etc/passwd", ""},
        {"sales@acme.example?cc=boss@acme.example", ""},
        {"sales@acme.example,boss@acme.example", ""},
        {"sales@acme.example#x", ""},
        {"Sales <sales@acme.example>", ""},
        {"sales%40acme.example", ""},
        {"sales", ""},
        {"@acme.example", ""},
    };
    for (const Row &row : mails) {
        SCOPED_TRACE(row.webSite);
        folder.writeConfig(QByteArray("[Company]\nEMail=") + row.webSite + "\n");
        OpenedUrls opened;
        std::unique_ptr<TfrmAbout> about(TfrmBase::New<TfrmAbout>());
        std::unique_ptr<TfrmHelp> help(TfrmBase::New<TfrmHelp>());
        about->lblEMailClick();
        help->lblEMailClick();
        ASSERT_EQ(opened.urls.size(), *row.opened ? 2 : 0);
        for (const QUrl &url : opened.urls)
            EXPECT_EQ(url.toString(), QString::fromUtf8(row.opened));
    }
}

// Without a program for PDF documents the Help link says so instead of doing nothing.
TEST_F(AboutHelpTest, HelpLinkReportsAMissingPdfViewer)
{
    const QString manual = folder.path() + "/help.pdf";
    {
        QFile file(manual);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n");
    }
    for (const bool viewer : {true, false}) {
        const UrlOpenHook previous = setUrlOpenHook([viewer](const QUrl &) { return viewer; });
        ScopedMessageBoxHook boxes(IDOK);
        std::unique_ptr<TfrmHelp> help(TfrmBase::New<TfrmHelp>());
        help->lblHelpClick();
        setUrlOpenHook(previous);
        if (viewer) {
            EXPECT_TRUE(boxes.calls().isEmpty());
        } else {
            ASSERT_EQ(boxes.calls().size(), 1);
            EXPECT_EQ(boxes.calls()[0].flags, MB_OK | MB_ICONERROR);
            EXPECT_EQ(boxes.calls()[0].text, "No program to open " + QDir::toNativeSeparators(manual) +
                                                 " was found. Please install a PDF viewer.");
        }
    }
}

TEST_F(AboutHelpTest, HelpMenuCommandsShowTheDialogsModally)
{
    setBuildFlavour(BuildFlavour::earlier());
    std::unique_ptr<TfrmMain> main = newMainWindow();
    QStringList shown;
    for (const char *command : {"actAbout", "actHelp"}) {
        QTimer::singleShot(0, [&shown] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *form = qobject_cast<TfrmBusiness *>(w); form && form->IsShowModal()) {
                    shown << QString::fromLatin1(form->metaObject()->className());
                    form->close();
                }
        });
        main->Action(command)->trigger();
    }
    EXPECT_EQ(shown, (QStringList{"TfrmAbout", "TfrmHelp"}));
    const auto windows = QApplication::topLevelWidgets();
    EXPECT_EQ(
        std::count_if(windows.begin(), windows.end(),
                      [](QWidget *w) { return qobject_cast<TfrmAbout *>(w) || qobject_cast<TfrmHelp *>(w); }),
        0)
        << "the dialogs are destroyed after showing";

    OpenedUrls opened;
    main->Action("actWebSite")->trigger();
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls[0].toString(), "https://www.kelvara.example.org/");
}

// Escape closes About and Help as their Close button does, also while they are shown modally.
TEST_F(AboutHelpTest, EscapeClosesAboutAndHelp)
{
    std::unique_ptr<TfrmAbout> about(TfrmBase::New<TfrmAbout>());
    std::unique_ptr<TfrmHelp> help(TfrmBase::New<TfrmHelp>());
    for (TfrmBase *dialog : {static_cast<TfrmBase *>(about.get()), static_cast<TfrmBase *>(help.get())}) {
        SCOPED_TRACE(dialog->metaObject()->className());
        bool wasShown = false;
        QTimer::singleShot(0, dialog, [dialog, &wasShown] {
            wasShown = dialog->isVisible();
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        EXPECT_EQ(dialog->ShowModal(), 0);
        EXPECT_TRUE(wasShown);
        EXPECT_FALSE(dialog->isVisible());
    }
}

// The operating-system line is never cut: a long one wraps and the lines below make room.
TEST_F(AboutHelpTest, OperatingSystemLineIsShownWhole)
{
    std::unique_ptr<TfrmAbout> about(TfrmBase::New<TfrmAbout>());
    QLabel *os = labelOf(about.get(), "lblOsPlatform");
    QLabel *memory = labelOf(about.get(), "lblMemoryInfo");
    EXPECT_EQ(os->text(), currentOsPlatformLine());
    EXPECT_GE(os->height(), os->heightForWidth(os->width()));
    EXPECT_LE(os->geometry().right(), about->width());
    EXPECT_GE(memory->y(), os->geometry().bottom());
}
