#include "shell/ufrmAbout.h"

#include "core/FileUtils.h"
#include "core/platform/SystemInfo.h"
#include "forms/uPublic.h"
#include "settings/BuildFlavour.h"
#include "settings/Configuration.h"
#include "shell/LinkLabel.h"
#include "shell/ProductInfo.h"
#include "shell/ShellOpen.h"

#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSvgRenderer>
#include <QSysInfo>
#include <QVBoxLayout>

#include <algorithm>

QPixmap renderShellPicture(const QString &resource, const QSize &size); // ufrmHelp.cpp

QString memorySizeText(std::uint64_t bytes, const QString &decimalSeparator)
{
    double value = double(bytes);
    QString unit;
    if (value >= 1024) {
        value /= 1024;
        unit = QStringLiteral("KiB");
    }
    if (value >= 1024) {
        value /= 1024;
        unit = QStringLiteral("MiB");
    }
    if (value >= 1024) {
        value /= 1024;
        unit = QStringLiteral("GiB");
    }
    QString number = QString::number(value, 'f', 2);
    number.replace(QLatin1Char('.'), decimalSeparator);
    return number + QLatin1Char(' ') + unit;
}

QString memoryInfoLine(const QString &label, std::uint64_t totalBytes, const QString &decimalSeparator)
{
    return label + QStringLiteral(": ") + memorySizeText(totalBytes, decimalSeparator);
}

QString memoryLine(const QString &format, const MemoryStatus &memory, const QString &decimalSeparator)
{
    QString line = format;
    const QString total =
        memory.totalBytes ? memorySizeText(memory.totalBytes, decimalSeparator) : QStringLiteral("?");
    const QString available =
        memory.availableBytes ? memorySizeText(memory.availableBytes, decimalSeparator) : QStringLiteral("?");
    const qsizetype first = line.indexOf(QStringLiteral("%s"));
    if (first >= 0) {
        line.replace(first, 2, total);
        const qsizetype second = line.indexOf(QStringLiteral("%s"), first + total.size());
        if (second >= 0)
            line.replace(second, 2, available);
    }
    return line;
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

MemoryStatus parseMemInfo(const QByteArray &memInfo)
{
    // Lines such as "MemTotal:       24680448 kB".
    MemoryStatus status;
    for (const QByteArray &line : memInfo.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = line.left(colon);
        std::uint64_t *field = name == "MemTotal"       ? &status.totalBytes
                               : name == "MemAvailable" ? &status.availableBytes
                                                        : nullptr;
        if (!field)
            continue;
        QByteArray value = line.mid(colon + 1).trimmed();
        std::uint64_t factor = 1;
        if (value.endsWith(" kB")) {
            value.chop(3);
            factor = 1024;
        }
        bool ok = false;
        const qulonglong number = value.trimmed().toULongLong(&ok);
        if (ok)
            *field = std::uint64_t(number) * factor;
    }
    return status;
}

MemoryStatus currentMemoryStatus()
{
    MemoryStatus status;
#if defined(Q_OS_LINUX)
    // MemAvailable counts what programs can still get (free memory plus caches that can be
    // dropped); free pages alone would show a busy machine as nearly full.
    QFile file(QStringLiteral("/proc/meminfo"));
    if (file.open(QIODevice::ReadOnly))
        status = parseMemInfo(file.read(64 * 1024));
#endif
    // Elsewhere the total only; what is available stays unknown ("?").
    if (status.totalBytes == 0)
        status.totalBytes = platform::physicalMemoryBytes();
    return status;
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

    lblOsPlatform = label(this, "lblOsPlatform", QString(), 198, 155);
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

    // The operating-system line is shown whole: a long one wraps onto a second line and the
    // lines below it move down by as much.
    const int width = this->width() - 18 - lblOsPlatform->x();
    lblOsPlatform->setWordWrap(true);
    lblOsPlatform->setText(currentOsPlatformLine());
    const int oneLine = lblOsPlatform->fontMetrics().height();
    const int osHeight = std::max(oneLine, lblOsPlatform->heightForWidth(width));
    lblOsPlatform->setGeometry(lblOsPlatform->x(), lblOsPlatform->y(), width, osHeight);
    const int shift = osHeight - oneLine;
    for (QWidget *below : {static_cast<QWidget *>(lblMemoryInfo), static_cast<QWidget *>(lblCompanyName),
                           static_cast<QWidget *>(lblWebSite), static_cast<QWidget *>(lblWebSiteAddress)})
        below->move(below->x(), below->y() + shift);

    // The memory of the machine the program runs on: all of it, and what is still available.
    lblMemoryInfo->setText(memoryLine(
        GetLanguages(QStringLiteral("String.MemoryInfo"), QStringLiteral("Memory: %s total, %s available")),
        currentMemoryStatus(), TPublicHelper::LocalDecimalSeparator()));
    lblMemoryInfo->adjustSize();

    lblSystemTitle->setText(GetLanguages(QStringLiteral("String.Title"), productTitle()));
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

void TfrmAbout::keyPressEvent(QKeyEvent *event)
{
    // Escape closes the dialog, as Close does.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    TfrmBusiness::keyPressEvent(event);
}
