// The reasons of the layers below the windows in the user's language, and Qt's own locale
// following the chosen language, against the language files the program ships.
#include "settings/Configuration.h"
#include "settings/QtTranslations.h"
#include "settings/SystemTexts.h"
#include "settings/uIniResource.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

namespace {

class SystemTexts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        setLanguageFolder(QStringLiteral(KELVARA_SOURCE_DIR "/resources/language"));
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
    QTemporaryDir dir;
};

QString systemText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

TEST_F(SystemTexts, KnownReasonsInEveryLanguageAndUnknownOnesAsGiven)
{
    struct Case
    {
        QString english; // as core, the C library or libmosquitto give it
        const char *inEnglish;
        const char *inChinese;
        const char *inTaiwanese;
    };
    const Case cases[] = {
        {systemText(ENOSPC), "the disk is full", "磁盘已满", "磁碟已滿"},
        {systemText(EROFS), "the disk is read-only", "磁盘为只读", "磁碟為唯讀"},
        {systemText(ECONNREFUSED).toLower(), "connection refused", "连接被拒绝", "連線被拒絕"},
        // A chain "what failed: why": each link on its own.
        {"no file can be created in that folder: " + systemText(EACCES),
         "no file can be created in that folder: permission denied", "无法在该文件夹中创建文件：没有权限",
         "無法在該資料夾中建立檔案：沒有權限"},
        {"the file could not be written completely: " + systemText(EDQUOT) + ".",
         "the file could not be written completely: the disk quota is used up",
         "文件未能完整写入：磁盘配额已用完", "檔案未能完整寫入：磁碟配額已用完"},
        {"a reason nobody wrote down", "a reason nobody wrote down", "a reason nobody wrote down",
         "a reason nobody wrote down"},
    };
    for (const char *language : {"", "chinese", "taiwan"}) {
        SelectLanguage(QString::fromLatin1(language));
        ASSERT_EQ(CurrentLanguage(), QString::fromLatin1(language));
        for (const Case &c : cases) {
            const char *expected = !*language                          ? c.inEnglish
                                   : QByteArray(language) == "chinese" ? c.inChinese
                                                                       : c.inTaiwanese;
            EXPECT_EQ(LocalReason(c.english), QString::fromUtf8(expected))
                << language << ": " << c.english.toStdString();
        }
    }
    SelectLanguage("taiwan");
    EXPECT_EQ(LocalWriteFailure("Unable to write to /media/stick/Config.ini"),
              QStringLiteral("無法寫入 /media/stick/Config.ini"));
    EXPECT_EQ(LocalWriteFailure("Something else"), QStringLiteral("Something else"));
}

TEST_F(SystemTexts, QtsLocaleFollowsTheChosenLanguage)
{
    struct Case
    {
        const char *language;
        QLocale::Language qtLanguage;
        QLocale::Territory territory; // AnyTerritory: the system's
    };
    for (const Case &c : {Case{"chinese", QLocale::Chinese, QLocale::China},
                          Case{"taiwan", QLocale::Chinese, QLocale::Taiwan},
                          Case{"", QLocale::English, QLocale::AnyTerritory}}) {
        SelectLanguage(QString::fromLatin1(c.language));
        EXPECT_EQ(QLocale().language(), c.qtLanguage) << c.language;
        if (c.territory != QLocale::AnyTerritory) {
            EXPECT_EQ(QLocale().territory(), c.territory) << c.language;
        }
    }
    // A date as the file dialog shows it.
    SelectLanguage("taiwan");
    EXPECT_EQ(QLocale().monthName(12, QLocale::ShortFormat), QStringLiteral("12月"));
}

} // namespace
