#include "meter/AlarmSound.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// The sound files the live window asks for lie beside the programs, as playable PCM WAVs.
TEST(AlarmSound, SoundFilesAreCopiedBesideThePrograms)
{
    for (const QString &name : {kHighAlarmSound, kLowAlarmSound}) {
        SCOPED_TRACE(name.toStdString());
        QFile f(QDir(QStringLiteral(KELVARA_BIN_DIR)).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray head = f.read(44);
        ASSERT_EQ(head.size(), 44);
        EXPECT_EQ(head.mid(0, 4), "RIFF");
        EXPECT_EQ(head.mid(8, 8), "WAVEfmt ");
        EXPECT_EQ(head.at(20), 1); // PCM
        EXPECT_GT(f.size(), 4000); // a short beep, not an empty file
    }
}

// Nothing plays (and no default sound stands in) for a missing file or a name with a
// directory part; the player only looks in its folder.
TEST(AlarmSound, MissingOrForeignFilesPlayNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SoundEffectAlarmPlayer player(dir.path());
    EXPECT_FALSE(player.play(kHighAlarmSound));
    EXPECT_FALSE(player.play(QString()));
    const QString beside = QDir(QStringLiteral(KELVARA_BIN_DIR)).filePath(kLowAlarmSound);
    EXPECT_FALSE(player.play(beside));
    EXPECT_FALSE(player.play(QStringLiteral("../") + kLowAlarmSound));
}
