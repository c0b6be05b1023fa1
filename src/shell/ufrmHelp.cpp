#include "shell/ufrmHelp.h"

#include "core/DataFiles.h"
#include "core/FileUtils.h"
#include "forms/uPublic.h"
#include "settings/Configuration.h"
#include "shell/LinkLabel.h"
#include "shell/ProductInfo.h"
#include "shell/ShellOpen.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSvgRenderer>

// Renders one of the shell's SVG pictures at the given size (transparent background).
QPixmap renderShellPicture(const QString &resource, const QSize &size)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(resource);
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        renderer.render(&painter);
    }
    return pixmap;
}

namespace {
QString helpFile()
{
    return QString::fromStdString(DataFilePath("help.pdf"));
}
} // namespace

TfrmHelp::TfrmHelp(QWidget *AOwner, QWidget *ADockParent) : TfrmBusiness(AOwner, ADockParent)
{
    setWindowTitle(QStringLiteral("Sound Level Meter Help"));
    setWindowFlags((windowFlags() & ~(Qt::WindowMinMaxButtonsHint)) | Qt::Dialog |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(475, 184);

    imgHelp = new QLabel(this);
    imgHelp->setObjectName(QStringLiteral("imgHelp"));
    imgHelp->setGeometry(24, 22, 128, 128);
    imgHelp->setPixmap(renderShellPicture(QStringLiteral(":/shell/pictures/help.svg"), QSize(128, 128)));

    lblPrompt = new QLabel(
        QStringLiteral(
            "    If you use this software found BUG，Or have any suggestions, Please send E-MAIL to:"),
        this);
    lblPrompt->setObjectName(QStringLiteral("lblPrompt"));
    lblPrompt->setWordWrap(true);
    lblPrompt->setGeometry(168, 40, 288, 32);

    lblEMail = new LinkLabel(this);
    lblEMail->setObjectName(QStringLiteral("lblEMail"));
    // Both builds invite the report to the support address here; the earlier build leaves its
    // built-in address out of the About window only.
    lblEMail->setText(supportEMail());
    lblEMail->move(192, 74);
    lblEMail->adjustSize();
    connect(lblEMail, &LinkLabel::clicked, this, &TfrmHelp::lblEMailClick);

    lblHelp = new LinkLabel(this);
    lblHelp->setObjectName(QStringLiteral("lblHelp"));
    lblHelp->setText(QStringLiteral("Help"));
    lblHelp->move(168, 148);
    lblHelp->adjustSize();
    connect(lblHelp, &LinkLabel::clicked, this, &TfrmHelp::lblHelpClick);

    btnClose = new QPushButton(QStringLiteral("&Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setGeometry(380, 143, 73, 25);
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
}

void TfrmHelp::FormCreate()
{
    TfrmBusiness::FormCreate();
    lblHelp->setVisible(QFileInfo::exists(helpFile()));
    lblHelp->adjustSize();
    const TConfiguration config = TConfiguration::Read();
    if (config.Exists()) {
        const QString mail = config.Value(ConfigKey::MakerEMail);
        if (!mail.isEmpty()) {
            lblEMail->setText(mail);
            lblEMail->adjustSize();
        }
    }
}

void TfrmHelp::lblEMailClick()
{
    const QUrl mail = mailtoUrl(lblEMail->text());
    if (mail.isValid())
        openWithDefaultHandler(mail);
}

void TfrmHelp::lblHelpClick()
{
    const QString file = helpFile();
    if (!QFileInfo::exists(file) || openWithDefaultHandler(QUrl::fromLocalFile(file)))
        return;
    // The user asked for the manual: say why it does not appear.
    QString text =
        GetLanguages(QStringLiteral("Message.NoPdfViewer"),
                     QStringLiteral("No program to open %s was found. Please install a PDF viewer."));
    text.replace(QStringLiteral("%s"), QDir::toNativeSeparators(file));
    TPublicHelper::MessageBox(text, MB_OK | MB_ICONERROR);
}
