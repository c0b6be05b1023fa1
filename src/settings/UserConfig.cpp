#include "settings/UserConfig.h"

#include "core/AtomicFile.h"
#include "core/DataFiles.h"
#include "core/FileUtils.h"
#include "core/InputLimits.h"
#include "settings/Configuration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <string>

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
    const QString folder = info.absolutePath();
    if (IsSystemProgramFolder(folder) &&
        !QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(kPortableMarker)))
        return false;
    if (info.exists() && (!info.isFile() || !info.isWritable()))
        return false;
    return folderTakesNewFiles(info.absolutePath() + QLatin1Char('/'));
}

// The first use of the user's copy: its folder is created, and the file starts out as the
// shipped one (beside the program, else the installed default in the share folder) when there
// is a readable one, else with the default options. Written through AtomicFile, so a
// half-written copy never counts as seeded. A failure leaves the file missing: the first save
// tries again and reports why it cannot.
void seed(const QString &Target, const QString &FileName)
{
    if (!QDir().mkpath(QFileInfo(Target).absolutePath()))
        return;
    for (const std::string &source :
         {GetModulePath() + FileName.toStdString(), DataFilePath(FileName.toStdString())}) {
        std::string bytes;
        if (readInput(source, InputKind::IniFile, InputSource::RegularFileOnly, bytes)) {
            writeFileAtomically(Target.toUtf8().toStdString(), bytes);
            return;
        }
    }
    WriteDefaultConfiguration(Target);
}

} // namespace

bool IsSystemProgramFolder(const QString &Folder)
{
    const QString folder = QDir::cleanPath(QDir::fromNativeSeparators(Folder)) + QLatin1Char('/');
#if defined(Q_OS_WIN)
    for (const char *variable : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) {
        const QString system = QDir::fromNativeSeparators(qEnvironmentVariable(variable));
        if (!system.isEmpty() &&
            folder.startsWith(QDir::cleanPath(system) + QLatin1Char('/'), Qt::CaseInsensitive))
            return true;
    }
    return false;
#else
    for (const char *system : {"/usr/", "/bin/", "/sbin/", "/opt/", "/snap/", "/nix/store/"}) {
        if (folder.startsWith(QLatin1String(system)))
            return true;
    }
    return false;
#endif
}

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
    const QFileInfo info(user);
    if (!info.exists() && !info.isSymLink())
        seed(user, FileName);
    return user;
}

void ResetConfigLocation()
{
    folderWritableCache().clear();
}
