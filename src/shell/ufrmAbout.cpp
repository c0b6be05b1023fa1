#include "shell/ufrmAbout.h"

#include "core/FileUtils.h"
#include "forms/uPublic.h"
#include "settings/BuildFlavour.h"
#include "settings/Configuration.h"
#include "shell/LinkLabel.h"
#include "shell/ProductInfo.h"
#include "shell/ShellOpen.h"

#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSvgRenderer>
#include <QSysInfo>
#include <QVBoxLayout>

#include <unistd.h>

QPixmap renderShellPicture(const QString &resource, const QSize &size); // ufrmHelp.cpp

QString memoryInfoLine(const QString &label, std::uint64_t totalBytes, const QString &decimalSeparator)
{
    double value = double(totalBytes);
    QString unit;
    if (value >= 1024) {
        value /= 1024;
        unit = QStringLiteral("KB");
    }
    if (value >= 1024) {
        value /= 1024;
        unit = QStringLiteral("MB");
    }
    if (value >= 1024) {
        value /= 1024;
        unit = QStringLiteral("GB");
    }
    QString number = QString::number(value, 'f', 2);
    number.replace(QLatin1Char('.'), decimalSeparator);
    return QStringLiteral("%1: %2 %3").arg(label, number, unit);
}

QString osPlatformLine(const QString &platform, const QString &version, const QString &extra)
{
    QString line = platform;
    if (!version.isEmpty())
        line += QLatin1Char(' ') + version;
    if (!extra.trimmed().isEmpty())
        line += QStringLiteral(" ( ") + extra + QStringLiteral(" )");
    return line;
}

QString osPlatformLineLinux(const QByteArray &osRelease, const QString &kernelRelease)
{
    QString pretty;
    for (const QByteArray &raw : osRelease.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (!line.startsWith("PRETTY_NAME="))
            continue;
        QByteArray value = line.mid(int(sizeof("PRETTY_NAME=") - 1)).trimmed();
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        pretty = QString::fromUtf8(value);
        break;
    }
    return osPlatformLine(QStringLiteral("Linux"), kernelRelease, pretty);
}

QString currentOsPlatformLine()
{
#if defined(Q_OS_LINUX)
    QFile file(QStringLiteral("/etc/os-release"));
    QByteArray text;
    if (file.open(QIODevice::ReadOnly))
        text = file.read(64 * 1024);
    return osPlatformLineLinux(text, QSysInfo::kernelVersion());
#else
    return osPlatformLine(QSysInfo::productType(), QSysInfo::productVersion(), QSysInfo::prettyProductName());
#endif
}

std::uint64_t totalPhysicalMemory()
{
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGE_SIZE)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && pageSize > 0)
        return std::uint64_t(pages) * std::uint64_t(pageSize);
#endif
    return 0;
}

namespace {
QLabel *label(QWidget *parent, const char *name, const QString &text, int x, int y)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->move(x, y);
    l->adjustSize();
    return l;
}

// A right-aligned label whose right edge stays at `right`.
QLabel *rightLabel(QWidget *parent, const char *name, int right, int y)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->setGeometry(right - 120, y, 120, 17);
    return l;
}
} // namespace

TfrmAbout::TfrmAbout(QWidget *AOwner, QWidget *ADockParent) : TfrmBusiness(AOwner, ADockParent)
{
    setWindowTitle(QStringLiteral("About Sound Level Meter"));
    setWindowFlags((windowFlags() & ~(Qt::WindowMinMaxButtonsHint)) | Qt::Dialog |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(510, 321);

    auto *pnlLeft = new QFrame(this);
    pnlLeft->setObjectName(QStringLiteral("pnlLeft"));
    pnlLeft->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnlLeft->setGeometry(0, 0, 170, 321);
    auto *image = new QLabel(pnlLeft);
    image->setObjectName(QStringLiteral("Image1"));
    image->setScaledContents(true);
    image->setGeometry(pnlLeft->rect().adjusted(4, 4, -4, -4));
    image->setPixmap(renderShellPicture(QStringLiteral(":/shell/pictures/about.svg"), image->size()));

    lblSystemTitle = label(this, "lblSystemTitle", productTitle(), 198, 24);
    lblVersion = label(this, "lblVersion", QStringLiteral("Version:"), 198, 56);
    lblFileVersion = rightLabel(this, "lblFileVersion", 331, 56);
    lblBuild = label(this, "lblBuild", QStringLiteral("Build:"), 198, 76);
    lblBuildDate = rightLabel(this, "lblBuildDate", 331, 76);
    lblEMail = new LinkLabel(this);
    lblEMail->setObjectName(QStringLiteral("lblEMail"));
    lblEMail->move(198, 97);
    lblEMail->setText(buildFlavour().builtInSupportEmail ? supportEMail() : QString());
    lblEMail->adjustSize();
    connect(lblEMail, &LinkLabel::clicked, this, &TfrmAbout::lblEMailClick);
    lblNotice = label(this, "lblNotice", QStringLiteral("Kelvara. All rights reserved."), 198, 117);

    auto *bevel = new QFrame(this);
    bevel->setObjectName(QStringLiteral("Bevel1"));
    bevel->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    bevel->setGeometry(184, 140, 308, 2);

    lblOsPlatform = label(this, "lblOsPlatform", QStringLiteral("Windows"), 198, 155);
    lblMemoryInfo = label(this, "lblMemoryInfo", QStringLiteral("Memory info"), 198, 179);
    lblCompanyName = label(this, "lblCompanyName", QString(), 198, 204);
    lblCompanyName->hide();
    lblWebSite = label(this, "lblWebSite", QStringLiteral("WebSite:"), 198, 228);
    lblWebSite->hide();
    lblWebSiteAddress = new LinkLabel(this);
    lblWebSiteAddress->setObjectName(QStringLiteral("lblWebSiteAddress"));
    lblWebSiteAddress->setText(makerWebSite());
    lblWebSiteAddress->move(258, 228);
    lblWebSiteAddress->adjustSize();
    lblWebSiteAddress->hide();
    connect(lblWebSiteAddress, &LinkLabel::clicked, this, &TfrmAbout::lblWebSiteAddressClick);

    btnClose = new QPushButton(QStringLiteral("&Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setGeometry(419, 278, 73, 25);
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
}

void TfrmAbout::FormCreate()
{
    TfrmBusiness::FormCreate();
    const std::string program = GetProgramFileName();
    lblFileVersion->setText(QString::fromStdString(GetFileVersionText(program)));
    const TFileDateTime built = GetFileDateTime(program, fdtLastWrite);
    lblBuildDate->setText(QStringLiteral("%1-%2-%3")
                              .arg(built.Year, 4, 10, QLatin1Char('0'))
                              .arg(built.Month, 2, 10, QLatin1Char('0'))
                              .arg(built.Day, 2, 10, QLatin1Char('0')));

    lblMemoryInfo->setText(memoryInfoLine(GetLanguages(QStringLiteral("Message.AvailableMemory"),
                                                       QStringLiteral("Memory Available to Windows")),
                                          totalPhysicalMemory(), TPublicHelper::LocalDecimalSeparator()));
    lblMemoryInfo->adjustSize();
    // A long distribution name is cut at the dialog's right margin; the full line stays
    // readable as the label's tool tip.
    const QString osLine = currentOsPlatformLine();
    const int width = this->width() - 18 - lblOsPlatform->x();
    lblOsPlatform->setText(lblOsPlatform->fontMetrics().elidedText(osLine, Qt::ElideRight, width));
    lblOsPlatform->setToolTip(osLine);
    lblOsPlatform->adjustSize();

    lblSystemTitle->setText(productTitle());
    QFont titleFont = lblSystemTitle->font();
    titleFont.setPixelSize(26); // 20 points on a 96 dpi screen, independent of the screen's dpi
    titleFont.setBold(true);
    lblSystemTitle->setFont(titleFont);
    lblSystemTitle->adjustSize();

    const TConfiguration config = TConfiguration::Read();
    if (config.Exists()) {
        const QString company = config.Value(ConfigKey::MakerCompanyName);
        if (!company.isEmpty()) {
            lblCompanyName->setText(company);
            lblCompanyName->adjustSize();
            lblCompanyName->show();
        }
        const QString site = config.Value(ConfigKey::MakerWebSite);
        if (!site.isEmpty()) {
            lblWebSiteAddress->setText(site);
            lblWebSiteAddress->adjustSize();
            lblWebSiteAddress->show();
            lblWebSite->show();
        }
        if (config.Has(ConfigKey::MakerEMail)) {
            lblEMail->setText(config.Value(ConfigKey::MakerEMail));
            lblEMail->adjustSize();
            lblEMail->show();
        }
    }
}

void TfrmAbout::lblEMailClick()
{
    const QUrl mail = mailtoUrl(lblEMail->text());
    if (mail.isValid())
        openWithDefaultHandler(mail);
}

void TfrmAbout::lblWebSiteAddressClick()
{
    // Only a web address: the configuration file may name anything (a local program too).
    const QUrl site = webSiteUrl(lblWebSiteAddress->text());
    if (site.isValid())
        openWithDefaultHandler(site);
}
