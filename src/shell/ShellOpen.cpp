#include "shell/ShellOpen.h"

#include <QDesktopServices>

namespace {
UrlOpenHook &urlOpenHook()
{
    static UrlOpenHook hook;
    return hook;
}
} // namespace

bool openWithDefaultHandler(const QUrl &url)
{
    if (const UrlOpenHook &hook = urlOpenHook())
        return hook(url);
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
    // Blanks around the label's text would become part of the address ("%20") in a URL.
    return QUrl(QStringLiteral("mailto:") + address.trimmed(), QUrl::TolerantMode);
}
