#include "meter/AlarmSound.h"
#include "core/DataFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

AlarmSoundPlayer::~AlarmSoundPlayer() = default;

SoundEffectAlarmPlayer::SoundEffectAlarmPlayer(const QString &folder) : m_folder(folder) {}

SoundEffectAlarmPlayer::~SoundEffectAlarmPlayer()
{
    qDeleteAll(m_effects);
}

bool SoundEffectAlarmPlayer::anyPlaying() const
{
    for (const QSoundEffect *e : m_effects)
        if (e->isPlaying())
            return true;
    return false;
}

bool SoundEffectAlarmPlayer::play(const QString &fileName)
{
    // Only a plain file name is accepted: the sounds live beside the program.
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')) || fileName.contains(QLatin1Char('\\')))
        return false;
    if (anyPlaying())
        return false;
    const QString path = m_folder.isEmpty() ? QString::fromStdString(DataFilePath(fileName.toStdString()))
                                            : QDir(m_folder).filePath(fileName);
    if (!QFileInfo(path).isFile())
        return false;

    QSoundEffect *&effect = m_effects[fileName];
    if (!effect) {
        effect = new QSoundEffect;
        effect->setSource(QUrl::fromLocalFile(path));
    }
    effect->play();
    return true;
}

bool RecordingAlarmPlayer::play(const QString &fileName)
{
    requests.append(fileName);
    return true;
}
