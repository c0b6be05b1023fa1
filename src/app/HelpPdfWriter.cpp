// Build tool: renders the user manual (HTML) to "help.pdf" with Qt's own text layout, so the
// manual needs nothing but Qt to build. Runs under QT_QPA_PLATFORM=offscreen.
// Usage: kelvara-helppdf <manual.html> <help.pdf>
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kelvara-helppdf <manual.html> <help.pdf>\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QFile source(QString::fromLocal8Bit(argv[1]));
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "kelvara-helppdf: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString html = QString::fromUtf8(source.readAll());

    // Written beside the target and renamed over it, so a failed run leaves no half file.
    const QString target = QString::fromLocal8Bit(argv[2]);
    const QString temporary = target + QStringLiteral(".tmp");
    {
        QPdfWriter writer(temporary);
        writer.setTitle(QStringLiteral("Sound Level Meter - User Manual"));
        writer.setCreator(QStringLiteral("Kelvara"));
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter));
        writer.setResolution(300);

        QTextDocument document;
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSizeF(10.5);
        document.setDefaultFont(font);
        document.setHtml(html);
        // print() lays the document out on the writer's pages and adds page numbers.
        document.print(&writer);
    }
    QFile::remove(target);
    if (!QFile::rename(temporary, target)) {
        std::fprintf(stderr, "kelvara-helppdf: cannot write %s\n", argv[2]);
        QFile::remove(temporary);
        return 1;
    }
    return 0;
}
