#pragma once
// Opening an address, a "mailto:" link or a document with the desktop's default handler.
// Every such launch of the shell goes through openWithDefaultHandler, so tests can install
// a hook that records the address instead of starting a browser or a mail program.
//
// Addresses come from the configuration file and the language files, which anyone may edit:
// only web addresses (http, https) and plain e-mail addresses are ever handed on, never a
// local program or document named there, nor mail parameters (recipients, subject, body)
// smuggled into an address.
#include <QUrl>

#include <functional>

using UrlOpenHook = std::function<bool(const QUrl &url)>;

// Opens url with QDesktopServices, or hands it to the hook when one is installed. False when no
// program took it; for a local document on Linux also when the desktop names no program for its
// type (the launcher itself would report success and then fail out of sight).
bool openWithDefaultHandler(const QUrl &url);

// Installs the hook (an empty function removes it); returns the hook it replaces.
UrlOpenHook setUrlOpenHook(UrlOpenHook hook);

// The "mailto:" address for an e-mail address shown in a label (blanks around it removed), or
// an invalid QUrl when the text is not one plain address "name@domain": no "?", "&", "#", "%",
// ",", ";", blanks, quotes or angle brackets, one "@", a domain of dot-separated labels.
QUrl mailtoUrl(const QString &address);

// The web address a label's text names: an http or https URL with a host, also written
// without its scheme ("www.example.org"); an invalid QUrl for anything else (a local path,
// "file:", "javascript:", another scheme).
QUrl webSiteUrl(const QString &text);
