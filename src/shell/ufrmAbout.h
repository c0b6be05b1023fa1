#pragma once
// The About window: title, version, build date, operating system, memory, and the company's
// name, web site and e-mail address from the configuration file.
#include "forms/ufrmBusiness.h"

#include <cstdint>

class QLabel;
class QPushButton;
class LinkLabel;

// The memory line: "<label>: <value> <unit>", the value with two decimals and the given
// decimal separator; bytes are divided by 1024 while at least 1024, up to "KB", "MB", "GB".
// Counted in 64 bits: machines have more than 4 GB.
QString memoryInfoLine(const QString &label, std::uint64_t totalBytes, const QString &decimalSeparator);

// "platform version", followed by " ( extra )" when extra, trimmed, is not empty.
QString osPlatformLine(const QString &platform, const QString &version, const QString &extra);

// The operating-system line on this machine. On Linux: "Linux <kernel release>" with the
// distribution's pretty name (from the text of /etc/os-release) as the extra part.
QString osPlatformLineLinux(const QByteArray &osRelease, const QString &kernelRelease);
QString currentOsPlatformLine();

// Total physical memory of this machine in bytes (0 when unknown).
std::uint64_t totalPhysicalMemory();

class TfrmAbout : public TfrmBusiness
{
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget *AOwner = nullptr, QWidget *ADockParent = nullptr);

    // Opening the e-mail address and the web site (what a click on the labels does).
    void lblEMailClick();
    void lblWebSiteAddressClick();

protected:
    void FormCreate() override;

private:
    QLabel *lblSystemTitle;
    QLabel *lblVersion;
    QLabel *lblFileVersion;
    QLabel *lblBuild;
    QLabel *lblBuildDate;
    LinkLabel *lblEMail;
    QLabel *lblNotice;
    QLabel *lblOsPlatform;
    QLabel *lblMemoryInfo;
    QLabel *lblCompanyName;
    QLabel *lblWebSite;
    LinkLabel *lblWebSiteAddress;
    QPushButton *btnClose;
};
