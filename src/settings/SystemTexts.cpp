#include "settings/SystemTexts.h"

#include "settings/uIniResource.h"

#include <QStringList>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

struct KnownReason
{
    const char *key;
    const char *text;           // ours, English
    int code = 0;               // the C library's error whose text it replaces (0: none)
    const char *also = nullptr; // a further English wording of the same reason
};

const std::vector<KnownReason> &knownReasons()
{
    static const std::vector<KnownReason> reasons = {
        {"Message.ReasonDiskFull", "the disk is full", ENOSPC},
        {"Message.ReasonQuota", "the disk quota is used up", EDQUOT},
        {"Message.ReasonNoPermission", "permission denied", EACCES},
        {"Message.ReasonNotPermitted", "the operation is not permitted", EPERM},
        {"Message.ReasonReadOnlyDisk", "the disk is read-only", EROFS},
        {"Message.ReasonNotFound", "no such file or folder", ENOENT, "no such file"},
        {"Message.ReasonIoError", "an input/output error occurred", EIO},
        {"Message.ReasonFileTooLarge", "the file is too large", EFBIG},
        {"Message.ReasonNameTooLong", "the name is too long", ENAMETOOLONG},
        {"Message.ReasonIsFolder", "it is a folder", EISDIR},
        {"Message.ReasonNotFolder", "a part of the path is not a folder", ENOTDIR},
        {"Message.ReasonConnectionRefused", "connection refused", ECONNREFUSED},
        {"Message.ReasonTimedOut", "the connection timed out", ETIMEDOUT},
        {"Message.ReasonHostUnreachable", "the host cannot be reached", EHOSTUNREACH},
        {"Message.ReasonNetworkUnreachable", "the network cannot be reached", ENETUNREACH},
        {"Message.ReasonConnectionReset", "the connection was reset", ECONNRESET},
        {"Message.ReasonNoSuchHost", "no such host"},
        {"Message.ReasonReadOnlyFile", "the file is read-only"},
        {"Message.ReasonCannotCreate", "no file can be created in that folder"},
        {"Message.ReasonIncomplete", "the file could not be written completely"},
        {"Message.ReasonNotReplaced", "the new file could not take the place of the old one"},
        {"Message.ReasonNotAFile", "the name is not that of an ordinary file"},
    };
    return reasons;
}

QString normalised(QString text)
{
    text = text.trimmed();
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text.toCaseFolded();
}

QString publicText(const char *key, const char *english)
{
    return LanguageResource()->GetValue(QStringLiteral("PUBLIC"), QLatin1String(key),
                                        QString::fromUtf8(english));
}

QString localLink(const QString &link)
{
    const QString wanted = normalised(link);
    for (const KnownReason &r : knownReasons()) {
        if (wanted == normalised(QString::fromUtf8(r.text)) ||
            (r.also && wanted == normalised(QString::fromUtf8(r.also))) ||
            (r.code && wanted == normalised(QString::fromLocal8Bit(std::strerror(r.code)))))
            return publicText(r.key, r.text);
    }
    return link;
}

} // namespace

QString LocalReason(const QString &english)
{
    if (english.isEmpty())
        return english;
    const QStringList links = english.split(QStringLiteral(": "));
    QStringList local;
    for (const QString &link : links)
        local << localLink(link);
    return local.join(publicText("String.ReasonSeparator", ": "));
}

QString LocalWriteFailure(const QString &english)
{
    static const QString prefix = QStringLiteral("Unable to write to ");
    if (!english.startsWith(prefix))
        return english;
    QString text = publicText("Message.UnableToWrite", "Unable to write to %s");
    return text.replace(QLatin1String("%s"), english.mid(prefix.size()));
}
