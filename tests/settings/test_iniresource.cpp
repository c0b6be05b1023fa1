// Language files: parsing rules, encodings, malformed input, the store's reload rules, the
// discovery of language files, the selection of a language and its configuration key.
#include "settings/Configuration.h"
#include "settings/uIniResource.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QByteArray utf16le(const QString &text)
{
    QStringEncoder enc(QStringConverter::Utf16LE);
    return QByteArray("\xFF\xFE") + QByteArray(enc.encode(text));
}

template <std::size_t N> QByteArray bytes(const char (&s)[N])
{
    return QByteArray(s, qsizetype(N - 1)); // keeps embedded NUL bytes
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QString fileText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

const char *const kSample = "; translated texts\n"
                            "orphan=before any section\n"
                            "[TfrmMain]\n"
                            "Caption = Main window \n"
                            "btnSave.Caption=\"  Save  \"\n"
                            "btnOpen.Caption='Open'\n"
                            "Half=\"quoted once\n"
                            "Lone=\"\n"
                            "Expr=a=b\n"
                            "=empty name\n"
                            "Caption=second occurrence\n"
                            "no equals sign here\n"
                            "   ; indented comment=not a key\n"
                            "\n"
                            "[tfrmmain]\n"
                            "Caption=other case is another section\n"
                            "[ PUBLIC ]\n"
                            "Message.MessageBoxTitle=Notice\n"
                            "[TfrmMain]\n"
                            "Caption=repeated section does not override\n"
                            "Extra=added by repeated section\n";

} // namespace

TEST(IniResource, ParsesTheLanguageFileRules)
{
    const QMap<QString, TResourceSection> s = parseLanguageFile(kSample);
    ASSERT_EQ(s.size(), 3);
    const TResourceSection &main = s.value("TfrmMain");
    const struct
    {
        const char *key;
        const char *value; // nullptr: absent
    } cases[] = {
        {"Caption", "Main window"},      // blanks around key and value removed, first occurrence
        {"btnSave.Caption", "  Save  "}, // a pair of double quotes removed, inner blanks kept
        {"btnOpen.Caption", "Open"},     // single quotes
        {"Half", "\"quoted once"},       // no pair: kept
        {"Lone", "\""},                  // one quote character is no pair
        {"Expr", "a=b"},                 // key ends at the first "="
        {"", nullptr},                   // an empty name is no key (as in every INI file)
        {"Extra", "added by repeated section"},
        {"orphan", nullptr}, // before the first section head
        {"no equals sign here", nullptr},
        {"; indented comment", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        if (c.value) {
            ASSERT_TRUE(main.contains(c.key));
            EXPECT_EQ(main.value(c.key), QString::fromUtf8(c.value));
        } else {
            EXPECT_FALSE(main.contains(c.key));
        }
    }
    EXPECT_EQ(s.value("tfrmmain").value("Caption"), "other case is another section");
    EXPECT_EQ(s.value("PUBLIC").value("Message.MessageBoxTitle"), "Notice");
}

TEST(IniResource, EncodingsAndLineEndingsGiveTheSameStore)
{
    const QString text = QString::fromUtf8("[TfrmMain]\nCaption=声级计\nbtnStart.Caption=开始\n");
    QString crlf = text;
    crlf.replace("\n", "\r\n");
    QString cr = text;
    cr.replace("\n", "\r");
    const struct
    {
        const char *name;
        QByteArray data;
    } cases[] = {
        {"utf-16 le with bom, crlf", utf16le(crlf)},
        {"utf-8 without bom, lf", text.toUtf8()},
        {"utf-8 with bom, cr", QByteArray("\xEF\xBB\xBF") + cr.toUtf8()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = parseLanguageFile(c.data);
        EXPECT_EQ(s.value("TfrmMain").value("Caption"), QString::fromUtf8("声级计"));
        EXPECT_EQ(s.value("TfrmMain").value("btnStart.Caption"), QString::fromUtf8("开始"));
    }
}

TEST(IniResource, ValuesAreCutTo2047Characters)
{
    const QString longValue(5000, QChar(u'x'));
    const auto s = parseLanguageFile(("[S]\nk=" + longValue + "\n").toUtf8());
    EXPECT_EQ(s.value("S").value("k"), QString(2047, QChar(u'x')));

    // A cut that would split a surrogate pair drops the whole character.
    QString emoji = QString(2046, QChar(u'y')) + QString::fromUtf8("😀") + "tail";
    const auto t = parseLanguageFile(("[S]\nk=" + emoji + "\n").toUtf8());
    EXPECT_EQ(t.value("S").value("k"), QString(2046, QChar(u'y')));
}

TEST(IniResource, MalformedFilesLoadWhatTheyCan)
{
    QByteArray garbage;
    for (int i = 0; i < 4096; ++i)
        garbage.append(char((i * 7919) & 0xFF));
    const QByteArray megabyteLine = "[S]\nk=" + QByteArray(2 * 1024 * 1024, 'z') + "\nafter=ok\n";
    const struct
    {
        const char *name;
        QByteArray data;
        const char *section; // a section expected afterwards, or nullptr
        const char *key;
        const char *value;
    } cases[] = {
        {"bom without content", QByteArray("\xFF\xFE"), nullptr, nullptr, nullptr},
        {"utf-8 bom only", QByteArray("\xEF\xBB\xBF"), nullptr, nullptr, nullptr},
        {"odd byte in utf-16", bytes("\xFF\xFE[\0S\0]\0\n\0k\0=\0v\0\n\0X"), "S", "k", "v"},
        {"garbage, then a good section", garbage + "\n[Good]\nk=v\n", "Good", "k", "v"},
        {"line of megabytes", megabyteLine, "S", "after", "ok"},
        {"unterminated head keeps previous section", "[S]\n[Broken\nk=v\n", "S", "k", "v"},
        {"invalid utf-8 in value",
         "[S]\nk=a\xC3\x28\xFF"
         "b\nz=ok\n",
         "S", "z", "ok"},
        {"nul bytes", bytes("[S]\nk\0=v\nz=ok\n"), "S", "z", "ok"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = parseLanguageFile(c.data);
        if (c.section)
            EXPECT_EQ(s.value(c.section).value(c.key), QString::fromUtf8(c.value));
        else
            EXPECT_TRUE(s.isEmpty());
    }
    EXPECT_FALSE(parseLanguageFile("[S]\n[Broken\nk=v\n").contains("Broken"));
    // Not UTF-8 as a whole (and no mark): the file is Latin-1, each byte one character.
    EXPECT_EQ(parseLanguageFile("[S]\nk=a\xFF"
                                "b\n")
                  .value("S")
                  .value("k"),
              QString::fromUtf8("a\u00FFb"));
}

class LanguageStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(writeFile(path("one.ini"), "[A]\nk=1\n[Empty]\n"));
        ASSERT_TRUE(writeFile(path("two.ini"), utf16le("[A]\nk=2\n")));
    }
    QString path(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

TEST_F(LanguageStore, LookupsAndReloadCounting)
{
    TIniResource store;
    EXPECT_EQ(store.LoadCounter(), 0);
    EXPECT_EQ(store.SectionCount(), 0);
    EXPECT_FALSE(store.SectionExits("A"));
    EXPECT_EQ(store.GetValue("A", "k", "dflt"), "dflt");

    store.setFileName(path("one.ini"));
    EXPECT_EQ(store.LoadCounter(), 1);
    EXPECT_EQ(store.SectionCount(), 2);
    EXPECT_TRUE(store.SectionExits("A"));
    EXPECT_FALSE(store.SectionExits("a")); // exact names
    EXPECT_TRUE(store.SectionExits("Empty"));
    EXPECT_FALSE(store.ValueExits("Empty", ""));
    EXPECT_EQ(store.GetValueCount("Empty"), 0);
    EXPECT_EQ(store.GetValueCount("Missing"), 0);
    EXPECT_EQ(store.GetSection("Missing"), nullptr);
    EXPECT_TRUE(store.ValueExits("A", "k"));
    EXPECT_FALSE(store.ValueExits("A", "K"));
    EXPECT_EQ(store.GetValue("A", "k", "dflt"), "1");

    store.setFileName(path("one.ini")); // same name: not read again
    EXPECT_EQ(store.LoadCounter(), 1);

    store.setFileName(path("two.ini"));
    EXPECT_EQ(store.LoadCounter(), 2);
    EXPECT_EQ(store.GetValue("A", "k", "dflt"), "2");
    EXPECT_FALSE(store.SectionExits("Empty")); // the old file's sections are gone

    store.setFileName(path("vanished.ini"));
    EXPECT_EQ(store.LoadCounter(), 3);
    EXPECT_EQ(store.SectionCount(), 0);

    store.setFileName(QString());
    EXPECT_EQ(store.LoadCounter(), 4);
    store.Reload();
    EXPECT_EQ(store.LoadCounter(), 5);
}

// Language files of the worst size or kind load nothing (the windows keep their English
// texts), at once: a file over the size rule is not read, a FIFO or device is not opened.
TEST_F(LanguageStore, FilesOfTheWorstSizeLoadNothing)
{
    QFile huge(path("huge.ini"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.write("[A]\nk=1\n") > 0);
    ASSERT_TRUE(huge.resize(40ll * 1024 * 1024 * 1024)); // sparse: takes no disk space
    huge.close();
    ASSERT_EQ(::mkfifo(path("fifo.ini").toLocal8Bit().constData(), 0600), 0);
    for (const QString &name : {path("huge.ini"), path("fifo.ini"), QStringLiteral("/dev/zero")}) {
        SCOPED_TRACE(name.toStdString());
        TIniResource store;
        store.setFileName(name);
        EXPECT_EQ(store.SectionCount(), 0);
    }
}

TEST_F(LanguageStore, FileNameInOtherLetterCase)
{
    ASSERT_TRUE(writeFile(path("ONE.ini"), "[A]\nk=upper\n"));
    TIniResource store;
    store.setFileName(path("one.ini"));
    store.setFileName(path("ONE.ini"));
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    // The same file there: not read again.
    EXPECT_EQ(store.LoadCounter(), 1);
    EXPECT_EQ(store.GetValue("A", "k", ""), "1");
#else
    // Two different files on a case-sensitive file system: the store must follow the name.
    EXPECT_EQ(store.LoadCounter(), 2);
    EXPECT_EQ(store.GetValue("A", "k", ""), "upper");
#endif
}

class LanguageSelection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath("language/y.ini"));
        for (const char *name : {"chinese.ini", "taiwan.ini", "german.ini", "Chinese.ini", "x.INI"}) {
            const QString section = QString("[PUBLIC]\nName=%1\n").arg(name);
            ASSERT_TRUE(writeFile(langPath(name), utf16le(section)));
        }
        ASSERT_TRUE(writeFile(langPath("readme.txt"), "[PUBLIC]\nName=readme\n"));
        setLanguageFolder(dir.filePath("language"));
        TConfiguration::SetFileOverride(dir.filePath("Config.ini"));
        SelectLanguage(QString());
    }
    void TearDown() override
    {
        SelectLanguage(QString());
        FinalizeLanguage();
        setLanguageFolder(QString());
        TConfiguration::SetFileOverride(QString());
    }
    QString langPath(const QString &name) const { return dir.filePath("language/" + name); }
    QString loadedName() const { return LanguageResource()->GetValue("PUBLIC", "Name", "<none>"); }

    QTemporaryDir dir;
};

TEST_F(LanguageSelection, LanguageFilesAreNamedByTheirFileInSortedOrder)
{
    const QMap<QString, QString> &files = LanguageFiles();
    EXPECT_EQ(files.keys(), (QStringList{"Chinese", "chinese", "german", "taiwan", "x"}));
    EXPECT_EQ(files.value("x"), langPath("x.INI"));
    EXPECT_EQ(files.value("Chinese"), langPath("Chinese.ini"));

    // Built once: files added later are not seen.
    ASSERT_TRUE(writeFile(langPath("french.ini"), "[PUBLIC]\n"));
    EXPECT_FALSE(LanguageFiles().contains("french"));
}

TEST_F(LanguageSelection, NoLanguageFolderMeansOnlyEnglish)
{
    setLanguageFolder(dir.filePath("nowhere"));
    EXPECT_TRUE(LanguageFiles().isEmpty());
    EXPECT_FALSE(SelectLanguage("chinese"));
    EXPECT_TRUE(CurrentLanguage().isEmpty());
}

TEST_F(LanguageSelection, SelectLanguageChangesOnlyForAKnownDifferentName)
{
    TIniResource *store = LanguageResource();
    ASSERT_TRUE(SelectLanguage("chinese"));
    EXPECT_EQ(CurrentLanguage(), "chinese");
    EXPECT_EQ(loadedName(), "chinese.ini");
    const int counter = store->LoadCounter();

    EXPECT_FALSE(SelectLanguage("chinese")); // the current name
    EXPECT_FALSE(SelectLanguage("french"));  // no such file
    EXPECT_FALSE(SelectLanguage("y"));       // a folder is no language
    EXPECT_EQ(store->LoadCounter(), counter);
    EXPECT_EQ(CurrentLanguage(), "chinese");

    ASSERT_TRUE(SelectLanguage("Chinese")); // another file on this file system
    EXPECT_EQ(loadedName(), "Chinese.ini");

    ASSERT_TRUE(SelectLanguage(QString())); // back to English: the store is emptied
    EXPECT_TRUE(CurrentLanguage().isEmpty());
    EXPECT_EQ(store->SectionCount(), 0);
    EXPECT_GT(store->LoadCounter(), counter);
}

TEST_F(LanguageSelection, StartUpReadsTheChoiceFromTheConfigurationFile)
{
    const struct
    {
        const char *config; // nullptr: no configuration file
        const char *current;
        const char *loaded;
    } cases[] = {
        {"[Config]\nlanguage=taiwan\n", "taiwan", "taiwan.ini"},
        {"[config]\nLANGUAGE=german\n", "german", "german.ini"}, // INI names ignore case
        {"[Config]\nlanguage=CHINESE\n", "", "<none>"},          // language names do not
        {"[Config]\nlanguage=<English>\n", "", "<none>"},
        {"[Config]\nlanguage=gone\n", "", "<none>"},
        {nullptr, "", "<none>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.config ? c.config : "no file");
        QFile::remove(dir.filePath("Config.ini"));
        if (c.config) {
            ASSERT_TRUE(writeFile(dir.filePath("Config.ini"), c.config));
        }
        SelectLanguage("chinese"); // something loaded before, to see it replaced or emptied
        ReadLanguageChoice();
        EXPECT_EQ(CurrentLanguage(), QString(c.current));
        EXPECT_EQ(loadedName(), QString(c.loaded));
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("Config.ini"))); // reading creates nothing
}

TEST_F(LanguageSelection, TheChoiceIsWrittenWithoutDisturbingTheFile)
{
    const QString config = dir.filePath("Config.ini");
    ASSERT_TRUE(
        writeFile(config, "; kept\n[Kelvara]\nWeight=1\n[Config]\nlanguage=german\nShowTabSheet=1\n"));
    ASSERT_TRUE(SelectLanguage("taiwan"));
    ASSERT_TRUE(WriteLanguageChoice());
    EXPECT_EQ(fileText(config), "; kept\n[Kelvara]\nWeight=1\n[Config]\nlanguage=taiwan\nShowTabSheet=1\n");

    ASSERT_TRUE(SelectLanguage(QString()));
    ASSERT_TRUE(WriteLanguageChoice());
    EXPECT_TRUE(fileText(config).contains("language=<English>\n"));
    ReadLanguageChoice();
    EXPECT_TRUE(CurrentLanguage().isEmpty());
}

TEST_F(LanguageSelection, AFailedWriteIsReportedWithThePath)
{
    // A folder where the file should be: cannot be replaced by a file.
    const QString config = dir.filePath("blocked/Config.ini");
    ASSERT_TRUE(QDir(dir.path()).mkpath("blocked/Config.ini"));
    TConfiguration::SetFileOverride(config);
    ASSERT_TRUE(SelectLanguage("german"));
    const Outcome<LanguageChoiceStatus, QString> written = WriteLanguageChoice();
    EXPECT_EQ(written.status, LanguageChoiceStatus::NotWritten);
    const QString &message = written.reason;
    EXPECT_TRUE(message.startsWith("Unable to write to ")) << message.toStdString();
    EXPECT_TRUE(message.section(QLatin1Char('\n'), 0, 0).endsWith("Config.ini")) << message.toStdString();
    EXPECT_EQ(CurrentLanguage(), "german"); // the choice stays current
}

TEST(IniResource, ShippedLanguageFilesDecodeCleanly)
{
    const QDir folder(QStringLiteral(KELVARA_SOURCE_DIR "/resources/language"));
    const QStringList files = folder.entryList({"*.ini"}, QDir::Files);
    if (files.isEmpty())
        GTEST_SKIP() << "no language files in " << folder.path().toStdString();
    for (const QString &name : files) {
        SCOPED_TRACE(name.toStdString());
        TIniResource store;
        store.setFileName(folder.filePath(name));
        EXPECT_TRUE(store.SectionExits("PUBLIC"));
        EXPECT_TRUE(store.SectionExits("TfrmMain"));
        for (const QString &section : {QStringLiteral("PUBLIC"), QStringLiteral("TfrmMain")}) {
            const TResourceSection *s = store.GetSection(section);
            if (!s)
                continue;
            for (auto it = s->cbegin(); it != s->cend(); ++it) {
                EXPECT_FALSE(it.key().contains(QChar::ReplacementCharacter)) << it.key().toStdString();
                EXPECT_FALSE(it.value().contains(QChar::ReplacementCharacter)) << it.key().toStdString();
            }
        }
    }
}
