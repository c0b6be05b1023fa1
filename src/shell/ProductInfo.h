#pragma once
// Texts of the product that the windows show when the configuration file gives none.
#include <QString>

// The title of the program and of its main window.
inline QString productTitle()
{
    return QStringLiteral("Sound Level Meter");
}
// The maker's web site (default of "String.WebSiteAddress" and the About window's design text).
inline QString makerWebSite()
{
    return QStringLiteral("https://www.kelvara.example.org/");
}
// The support e-mail address built into the later build.
inline QString supportEMail()
{
    return QStringLiteral("support@kelvara.example.org");
}
