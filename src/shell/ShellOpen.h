#pragma once
// Opening an address, a "mailto:" link or a document with the desktop's default handler.
// Every such launch of the shell goes through openWithDefaultHandler, so tests can install
// a hook that records the address instead of starting a browser or a mail program.
#include <QUrl>

#include <functional>

using UrlOpenHook = std::function<bool(const QUrl &url)>;

// Opens url with QDesktopServices, or hands it to the hook when one is installed. The result
// (whether a handler took it) is reported but the program's callers ignore it.
bool openWithDefaultHandler(const QUrl &url);

// Installs the hook (an empty function removes it); returns the hook it replaces.
UrlOpenHook setUrlOpenHook(UrlOpenHook hook);

// The address a mail link opens for an e-mail address shown in a label.
QUrl mailtoUrl(const QString &address);
