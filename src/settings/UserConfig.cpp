#include "settings/UserConfig.h"

#include "core/DataFiles.h"
#include "core/FileUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {

QHash<QString, bool> &folderWritableCache()
{
    static QHash<QString, bool> cache;
    return cache;
}

// Whether a new file can be created in Folder. Asked of the file system itself (a probe file)
// rather than from permission bits: read-only mounts, ACLs and Windows' protected folders
// all answer truthfully this way.
bool folderTakesNewFiles(const QString &Folder)
{
    auto &cache = folderWritableCache();
    const auto it = cache.constFind(Folder);
    if (it != cache.constEnd())
        return it.value();
    QTemporaryFile probe(Folder + QStringLiteral(".kelvara-probe-XXXXXX"));
    const bool writable = probe.open();
    cache.insert(Folder, writable);
    return writable;
}

bool besideProgramUsable(const QString &Path)
{
    const QFileInfo info(Path);
    if (info.exists() && (!info.isFile() || !info.isWritable()))
        return false;
    return folderTakesNewFiles(info.absolutePath() + QLatin1Char('/'));
}

// Copies the shipped file to Target (a missing source leaves Target missing). The copy is
// made writable for the user whatever the shipped file's mode.
void seed(const QString &Target, const QString &FileName)
{
    QString source = QString::fromStdString(GetModulePath()) + FileName;
    if (!QFileInfo(source).isFile())
        source = QString::fromStdString(DataFilePath(FileName.toStdString()));
    if (!QFileInfo(source).isFile())
        return;
    QDir().mkpath(QFileInfo(Target).absolutePath());
    // Copy under a temporary name and rename, so that a half-written copy never counts as seeded.
    const QString partial = Target + QStringLiteral(".seed");
    QFile::remove(partial);
    if (!QFile::copy(source, partial))
        return;
    QFile::setPermissions(partial, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                       QFileDevice::ReadOther);
    if (!QFile::rename(partial, Target))
        QFile::remove(partial);
}

} // namespace

QString UserConfigFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty())
        return QString();
    return base + QStringLiteral("/kelvara/");
}

QString ResolveConfigFile(const QString &FileName)
{
    const QString beside = QString::fromStdString(GetModulePath()) + FileName;
    if (besideProgramUsable(beside))
        return beside;
    const QString folder = UserConfigFolder();
    if (folder.isEmpty())
        return beside; // nowhere better: saves fail with the usual message
    const QString user = folder + FileName;
    if (!QFileInfo::exists(user))
        seed(user, FileName);
    return user;
}

void ResetConfigLocation()
{
    folderWritableCache().clear();
}
