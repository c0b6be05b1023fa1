#pragma once
#include <QHash>
#include <QString>
#include <QStringList>

class QSoundEffect;

// The alarm sounds of live measurement. A sound is named by its plain file name
// ("highalarm.wav", "lowalarm.wav") and looked up in the program's folder. Playing is
// asynchronous; a missing file plays nothing (no default sound), and a request made
// while a sound still plays is dropped rather than interrupting it.
class AlarmSoundPlayer
{
public:
    virtual ~AlarmSoundPlayer();
    // Returns true when the sound was started.
    virtual bool play(const QString &fileName) = 0;
};

// The player of the program: one QSoundEffect per file, created on first request.
// Must be used on the GUI thread. Without an audio device QSoundEffect keeps reporting
// that it plays, so after the first sound later requests are dropped there.
class SoundEffectAlarmPlayer : public AlarmSoundPlayer
{
public:
    // folder: where the sound files are looked up; empty means the program's folder.
    explicit SoundEffectAlarmPlayer(const QString &folder = QString());
    ~SoundEffectAlarmPlayer() override;
    bool play(const QString &fileName) override;

private:
    bool anyPlaying() const;

    QString m_folder;
    QHash<QString, QSoundEffect *> m_effects;
};

// Records every request and plays nothing; for tests and benchmarks.
class RecordingAlarmPlayer : public AlarmSoundPlayer
{
public:
    bool play(const QString &fileName) override;
    QStringList requests;
};

// The file names the live window asks for.
inline const QString kHighAlarmSound = QStringLiteral("highalarm.wav");
inline const QString kLowAlarmSound = QStringLiteral("lowalarm.wav");
