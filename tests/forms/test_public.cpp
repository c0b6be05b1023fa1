// Message boxes, number text conversion, temperatures, system language, file dialog seam.
#include "forms/FileDialogs.h"
#include "forms/uPublic.h"
#include "settings/uIniResource.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// Restores the standard separators after each test.
class Public : public ::testing::Test
{
protected:
    void TearDown() override { TPublicHelper::setLocalSeparators(".", ","); }
};

} // namespace

TEST_F(Public, MessageBoxHookAnswersAndSeesTheTranslatedTitle)
{
    ScopedMessageBoxHook hook(IDYES);
    EXPECT_EQ(TPublicHelper::MessageBox("Replace it?", MB_YESNO | MB_ICONQUESTION), IDYES);
    EXPECT_EQ(TPublicHelper::MessageBox("Own title", "Caption", MB_OK), IDYES);
    ASSERT_EQ(hook.calls().size(), 2);
    EXPECT_EQ(hook.calls()[0].text, "Replace it?");
    EXPECT_EQ(hook.calls()[0].caption, "Information"); // no language loaded
    EXPECT_EQ(hook.calls()[0].flags, 36);
    EXPECT_EQ(hook.calls()[1].caption, "Caption");

    // With a language whose "PUBLIC" section has the title, and after switching back.
    QTemporaryDir dir;
    const QString file = dir.filePath("lang.ini");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[PUBLIC]\nMessage.MessageBoxTitle=Hinweis\n");
    }
    LanguageResource()->setFileName(file);
    TPublicHelper::MessageBox("x", MB_OK);
    LanguageResource()->setFileName(QString());
    TPublicHelper::MessageBox("y", MB_OK);
    EXPECT_EQ(hook.calls()[2].caption, "Hinweis");
    EXPECT_EQ(hook.calls()[3].caption, "Information");
}

// Esc and the box's close button never answer Yes or No: a question whose No deletes
// something must keep it when the box is only dismissed.
TEST_F(Public, RealMessageBoxMapsStylesToIconsButtonsAndCodes)
{
    enum class Way { Click, Escape, CloseButton };
    const struct
    {
        int flags;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons; // the buttons the user sees
        Way way;
        QMessageBox::StandardButton press; // for Click
        int code;
    } cases[] = {
        {0, QMessageBox::NoIcon, QMessageBox::Ok, Way::Click, QMessageBox::Ok, IDOK},
        {16, QMessageBox::Critical, QMessageBox::Ok, Way::Click, QMessageBox::Ok, IDOK},
        {48, QMessageBox::Warning, QMessageBox::Ok, Way::CloseButton, {}, IDOK},
        {48, QMessageBox::Warning, QMessageBox::Ok, Way::Escape, {}, IDOK},
        {36, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, Way::Click, QMessageBox::Yes, IDYES},
        {36, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, Way::Click, QMessageBox::No, IDNO},
        {36, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, Way::Escape, {}, IDCANCEL},
        {36, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, Way::CloseButton, {}, IDCANCEL},
        {MB_YESNOCANCEL | MB_ICONQUESTION, QMessageBox::Question,
         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, Way::Click, QMessageBox::No, IDNO},
        {MB_YESNOCANCEL | MB_ICONQUESTION,
         QMessageBox::Question,
         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
         Way::Escape,
         {},
         IDCANCEL},
        {MB_YESNOCANCEL | MB_ICONQUESTION,
         QMessageBox::Question,
         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
         Way::CloseButton,
         {},
         IDCANCEL},
        {MB_OKCANCEL, QMessageBox::NoIcon, QMessageBox::Ok | QMessageBox::Cancel, Way::Escape, {}, IDCANCEL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.flags << " way " << int(c.way) << " press " << int(c.press));
        QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons seenButtons;
        QString seenTitle;
        QTimer::singleShot(0, [&] {
            QMessageBox *box = nullptr;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible())
                    box = b;
            ASSERT_NE(box, nullptr);
            seenIcon = box->icon();
            for (QAbstractButton *b : box->buttons())
                if (b->isVisibleTo(box))
                    seenButtons |= box->standardButton(b);
            seenTitle = box->windowTitle();
            switch (c.way) {
            case Way::Click:
                box->button(c.press)->click();
                break;
            case Way::Escape:
                QTest::keyClick(box, Qt::Key_Escape);
                break;
            case Way::CloseButton:
                box->close(); // the window's close button
                break;
            }
        });
        EXPECT_EQ(TPublicHelper::MessageBox("text", c.flags), c.code);
        EXPECT_EQ(seenIcon, c.icon);
        EXPECT_EQ(seenButtons, c.buttons);
        EXPECT_EQ(seenTitle, "Information");
    }
}

TEST_F(Public, NumberTextsConvertBetweenStandardAndLocalForms)
{
    const struct
    {
        const char *decimal;
        const char *thousand;
        bool toLocal;
        const char *input;
        const char *output;
    } cases[] = {
        {",", ".", true, "45.6", "45,6"},
        {",", ".", true, "1,234.5", "1.234,5"},
        {",", ".", false, "1.234,5", "1,234.5"},
        {".", " ", true, "1,234.5", "1 234.5"},
        {".", " ", false, "1 234.5", "1,234.5"},
        {".", ",", true, "1.234,5 any text", "1.234,5 any text"},
        {".", ",", false, "1.234,5 any text", "1.234,5 any text"},
        {",", "'", true, "no number, at all.", "no number' at all,"},
        // The user's decimal symbol is a character of the old markers "[$,$]" and "[$.$]".
        {",", ".", false, "[$,$] 1.234,5", "[$.$] 1,234.5"},
        {"$", ",", true, "1.5", "1$5"},
        // A user's setting without a grouping symbol: only the decimal symbol is converted,
        // nothing is inserted between the characters.
        {",", "", false, "1234,5", "1234.5"},
        {",", "", true, "1,234.5", "1234,5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.input) + (c.toLocal ? " to local" : " to standard"));
        TPublicHelper::setLocalSeparators(c.decimal, c.thousand);
        const QString out = c.toLocal ? TPublicHelper::ConvertNumberLocal(c.input)
                                      : TPublicHelper::ConvertNumberStandard(c.input);
        EXPECT_EQ(out, QString(c.output));
    }
}

TEST_F(Public, NumbersFormatInTheStandardFormWhateverTheLocalSymbols)
{
    for (const char *decimal : {".", ","}) {
        TPublicHelper::setLocalSeparators(decimal, decimal[0] == '.' ? "," : ".");
        EXPECT_EQ(TPublicHelper::ConvertNumberStandard(65.3), "65.3");
        EXPECT_EQ(TPublicHelper::ConvertNumberStandard(-1234567.25), "-1234567.25");
        EXPECT_EQ(TPublicHelper::ConvertNumberStandard(1.0 / 3.0), "0.333333333333333");
        EXPECT_EQ(TPublicHelper::ConvertNumberStandard(1e20), "1E20");
    }
    // Both symbols the same: the marker algorithm would give "1,5"; the number is still right.
    TPublicHelper::setLocalSeparators(",", ",");
    EXPECT_EQ(TPublicHelper::ConvertNumberStandard(1.5), "1.5");
}

TEST_F(Public, TemperaturesRoundToOneDecimal)
{
    const struct
    {
        bool toF;
        double in;
        double out;
    } cases[] = {
        {true, 100, 212.0},  {false, 100, 37.8},   {true, -40, -40.0},
        {false, -40, -40.0}, {true, 36.6, 97.9},   {false, 32.09, 0.1}, // 0.05 exactly in decimal: rounds up
        {true, 0.75, 33.4},  {true, -20.25, -4.5}, // -4.45: away from zero {false, 32.01, 0.0}, {true, 1e300,
                                                   // 1e300 * 1.8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        const double out = c.toF ? TPublicHelper::ConvertTempC2F(c.in) : TPublicHelper::ConvertTempF2C(c.in);
        EXPECT_DOUBLE_EQ(out, c.out);
    }
    EXPECT_FALSE(std::signbit(TPublicHelper::ConvertTempF2C(31.99))); // no "-0.0"
}

TEST_F(Public, SystemLanguageAndSeparatorsComeFromTheLocale)
{
    const struct
    {
        const char *locale;
        int language;
        const char *decimal;
        const char *thousand;
    } cases[] = {
        {"zh_CN", 1, ".", ","}, {"zh_TW", 2, ".", ","}, {"zh_HK", 0, ".", ","},
        {"zh_SG", 0, ".", ","}, {"en_US", 0, ".", ","}, {"de_DE", 0, ",", "."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale);
        TPublicHelper::InitPublic(QLocale(c.locale));
        EXPECT_EQ(TPublicHelper::CheckSystemLanguage(), c.language);
        EXPECT_EQ(TPublicHelper::LocalDecimalSeparator(), QString(c.decimal));
        EXPECT_EQ(TPublicHelper::LocalThousandSeparator(), QString(c.thousand));
    }
    TPublicHelper::InitPublic(QLocale::c());
    EXPECT_EQ(TPublicHelper::ConvertNumberLocal("1,234.5"), "1,234.5");
}

TEST(FileDialogs, HookAnswersEveryKindOfDialog)
{
    ScopedFileDialogHook hook([](FileDialogs::Request &r) -> QStringList {
        if (r.kind == FileDialogs::Request::SaveFile) {
            r.selectedFilter = "Data (*.kvd)";
            return {"/tmp/out.kvd"};
        }
        if (r.kind == FileDialogs::Request::OpenFiles)
            return {"/a.kvd", "/b.kvd"};
        return {}; // cancel
    });
    QString filter = "All (*)";
    EXPECT_EQ(FileDialogs::getSaveFileName(nullptr, "Save", "/tmp", "Data (*.kvd);;All (*)", &filter,
                                           QFileDialog::DontConfirmOverwrite, "kvd"),
              "/tmp/out.kvd");
    EXPECT_EQ(filter, "Data (*.kvd)");
    EXPECT_EQ(FileDialogs::getOpenFileNames(nullptr, "Open", "", "Data (*.kvd)"),
              (QStringList{"/a.kvd", "/b.kvd"}));
    QString untouched = "keep";
    EXPECT_TRUE(FileDialogs::getOpenFileName(nullptr, "Open", "", "Data (*.kvd)", &untouched).isEmpty());
    EXPECT_EQ(untouched, "keep"); // a cancelled dialog leaves the caller's filter alone
    EXPECT_TRUE(FileDialogs::getExistingDirectory(nullptr, "Folder", "/").isEmpty());

    ASSERT_EQ(hook.requests().size(), 4);
    const FileDialogs::Request &save = hook.requests()[0];
    EXPECT_EQ(save.caption, "Save");
    EXPECT_EQ(save.dir, "/tmp");
    EXPECT_EQ(save.defaultSuffix, "kvd");
    EXPECT_TRUE(save.options.testFlag(QFileDialog::DontConfirmOverwrite));
    EXPECT_EQ(hook.requests()[3].kind, FileDialogs::Request::Folder);
}

// Save, export and open dialogs given no folder open where the user chose a file last, at first
// in the documents folder; a folder given by the caller stays, a bare name is put in the folder.
TEST(FileDialogs, OpenInTheFolderLastUsedElseTheDocumentsFolder)
{
    QTemporaryDir last;
    ASSERT_TRUE(last.isValid());
    FileDialogs::setLastFolder(QString());
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty() || !QFileInfo(documents).isDir())
        documents = QDir::homePath();
    QStringList answer{last.filePath("chosen.kvd")};
    ScopedFileDialogHook hook([&](FileDialogs::Request &) { return answer; });

    FileDialogs::getSaveFileName(nullptr, {}, {}, "Data (*.kvd)"); // first: documents
    FileDialogs::getSaveFileName(nullptr, {}, {}, "Data (*.kvd)"); // then where the file went
    FileDialogs::getSaveFileName(nullptr, {}, "day.xlsx", "Workbook (*.xlsx)");
    FileDialogs::getOpenFileName(nullptr, {}, "/tmp/given.kvd", "Data (*.kvd)"); // caller's choice
    answer.clear();                                                              // cancelled
    FileDialogs::getOpenFileName(nullptr, {}, {}, "Data (*.kvd)");
    QDir(last.path()).mkdir("sub");
    answer = QStringList{last.filePath("sub")};
    FileDialogs::getExistingDirectory(nullptr, {}, {});
    FileDialogs::getOpenFileName(nullptr, {}, {}, "Data (*.kvd)");

    QStringList dirs;
    for (const FileDialogs::Request &r : hook.requests())
        dirs << r.dir;
    EXPECT_EQ(dirs, (QStringList{documents, last.path(), last.filePath("day.xlsx"), "/tmp/given.kvd",
                                 last.path(), last.path(), last.filePath("sub")}));

    // A last folder that was removed meanwhile is not offered.
    FileDialogs::setLastFolder(last.filePath("gone"));
    EXPECT_EQ(FileDialogs::startFolder({}), documents);
    FileDialogs::setLastFolder(QString());
}
