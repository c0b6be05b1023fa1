#pragma once
// The About window: title, version, build date, operating system, memory, and the company's
// name, web site and e-mail address from the configuration file.
#include "forms/ufrmBusiness.h"

#include <cstdint>

class QKeyEvent;
class QLabel;
class QPushButton;
class LinkLabel;

// A memory size: "<value> <unit>", the value with two decimals and the given decimal
// separator; bytes are divided by 1024 while at least 1024, up to "KiB", "MiB", "GiB" (binary units, named
// so). Counted in 64 bits: machines have more than 4 GiB.
QString memorySizeText(std::uint64_t bytes, const QString &decimalSeparator);
// "<label>: " followed by memorySizeText of totalBytes.
QString memoryInfoLine(const QString &label, std::uint64_t totalBytes, const QString &decimalSeparator);

// The machine's physical memory in bytes: all of it, and what programs can still get; 0 when
// unknown.
struct MemoryStatus
{
    std::uint64_t totalBytes = 0;
    std::uint64_t availableBytes = 0;
};
// From the text of /proc/meminfo (MemTotal and MemAvailable).
MemoryStatus parseMemInfo(const QByteArray &memInfo);
MemoryStatus currentMemoryStatus();
// The About window's memory line: format's first "%s" becomes the total, the second the
// available memory (memorySizeText; "?" when unknown).
QString memoryLine(const QString &format, const MemoryStatus &memory, const QString &decimalSeparator);

// "platform version", followed by " ( extra )" when extra, trimmed, is not empty.
QString osPlatformLine(const QString &platform, const QString &version, const QString &extra);

// The operating-system line on this machine. On Linux: "Linux <kernel release>" with the
// distribution's pretty name (from the text of /etc/os-release) as the extra part.
QString osPlatformLineLinux(const QByteArray &osRelease, const QString &kernelRelease);
QString currentOsPlatformLine();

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
    void keyPressEvent(QKeyEvent *event) override;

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
