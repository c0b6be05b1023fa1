#include "shell/ShellOpen.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {
UrlOpenHook &urlOpenHook()
{
    static UrlOpenHook hook;
    return hook;
}

// Whether the desktop names a program for the document's type. Only where xdg-utils decide
// (Linux and other free desktops); elsewhere the system's shell reports a missing program.
bool desktopHasProgramFor(const QString &file)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty())
        return true; // nothing to ask; QDesktopServices decides
    const QString type = QMimeDatabase().mimeTypeForFile(file).name();
    QProcess query;
    query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), type});
    if (!query.waitForFinished(5000) || query.exitStatus() != QProcess::NormalExit)
        return true;
    return !query.readAllStandardOutput().trimmed().isEmpty();
#else
    Q_UNUSED(file);
    return true;
#endif
}
} // namespace

bool openWithDefaultHandler(const QUrl &url)
{
    if (const UrlOpenHook &hook = urlOpenHook())
        return hook(url);
    if (url.isLocalFile() && QFileInfo::exists(url.toLocalFile()) && !desktopHasProgramFor(url.toLocalFile()))
        return false;
    return QDesktopServices::openUrl(url);
}

UrlOpenHook setUrlOpenHook(UrlOpenHook hook)
{
    UrlOpenHook previous = std::move(urlOpenHook());
    urlOpenHook() = std::move(hook);
    return previous;
}

QUrl mailtoUrl(const QString &address)
{
    // Letters and digits of any script, and "." "_" "+" "-" in the name; labels of letters,
    // digits and "-" in the domain.
    static const QRegularExpression plain(
        QStringLiteral("^[\\p{L}\\p{N}._+-]+@[\\p{L}\\p{N}](?:[\\p{L}\\p{N}-]*[\\p{L}\\p{N}])?"
                       "(?:\\.[\\p{L}\\p{N}](?:[\\p{L}\\p{N}-]*[\\p{L}\\p{N}])?)*$"),
        QRegularExpression::UseUnicodePropertiesOption);
    const QString trimmed = address.trimmed();
    if (!plain.match(trimmed).hasMatch())
        return {};
    return QUrl(QStringLiteral("mailto:") + trimmed, QUrl::StrictMode);
}

QUrl webSiteUrl(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    // fromUserInput would turn an existing local path into a file: URL; a web address written
    // without its scheme gets http.
    QUrl url(trimmed, QUrl::StrictMode);
    if (url.scheme().isEmpty() && !trimmed.startsWith(QLatin1Char('/')) &&
        !trimmed.startsWith(QLatin1Char('\\')))
        url = QUrl(QStringLiteral("http://") + trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return {};
    return url;
}
