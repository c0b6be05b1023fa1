// Build tool: renders the user manual (HTML) to "help.pdf" with Qt's own text layout, so the
// manual needs nothing but Qt to build. Runs under QT_QPA_PLATFORM=offscreen.
// Usage: kelvara-helppdf <manual.html> <help.pdf> [<name>=<text file>...]
// Each <name>=<file> puts the file's text, as it stands, in place of the comment
// "<!-- insert name -->" of the manual (the build inserts kelvara-cli's own usage text, so the
// manual lists every command and option it has).
#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: kelvara-helppdf <manual.html> <help.pdf> [<name>=<text file>...]\n");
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
    QString html = QString::fromUtf8(source.readAll());
    for (int i = 3; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        QFile inserted(argument.mid(equals + 1));
        const QString marker = QStringLiteral("<!-- insert %1 -->").arg(argument.left(equals));
        if (equals <= 0 || !inserted.open(QIODevice::ReadOnly) || !html.contains(marker)) {
            std::fprintf(stderr, "kelvara-helppdf: cannot insert %s\n", argv[i]);
            return 1;
        }
        html.replace(marker, QString::fromUtf8(inserted.readAll()).toHtmlEscaped());
    }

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

        // The document is laid out for the writer itself (its resolution and the printable
        // area inside the margins), not for the screen: QTextDocument::print would add margins
        // of its own to ours and lay the text out in a column half the page wide, where the
        // manual's command lines did not fit.
        QTextDocument document;
        document.documentLayout()->setPaintDevice(&writer);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSizeF(10.5);
        document.setDefaultFont(font);
        document.setDefaultStyleSheet(QStringLiteral("pre, tt { font-family: 'DejaVu Sans Mono'; }"
                                                     "pre { font-size: 8.5pt; }"));
        document.setHtml(html);
        const QRect area = writer.pageLayout().paintRectPixels(writer.resolution());
        const qreal footer = QFontMetricsF(font, &writer).height() * 2.5;
        const QSizeF page(area.width(), area.height() - footer);
        document.setPageSize(page);
        document.setDocumentMargin(0);

        QPainter painter(&writer);
        const int pages = document.pageCount();
        for (int i = 0; i < pages; ++i) {
            if (i > 0)
                writer.newPage();
            painter.save();
            painter.translate(0, -i * page.height());
            document.drawContents(&painter, QRectF(QPointF(0, i * page.height()), page));
            painter.restore();
            painter.setFont(font);
            painter.drawText(QRectF(0, page.height(), page.width(), footer), Qt::AlignRight | Qt::AlignBottom,
                             QString::number(i + 1));
        }
        if (!painter.end()) {
            std::fprintf(stderr, "kelvara-helppdf: cannot write %s\n", argv[2]);
            QFile::remove(temporary);
            return 1;
        }
        // Every line of the manual must fit its page: a cut-off command cannot be typed.
        if (document.idealWidth() > page.width() + 0.5) {
            std::fprintf(stderr, "kelvara-helppdf: a line of %s is wider than the page\n", argv[1]);
            QFile::remove(temporary);
            return 1;
        }
    }
    QFile::remove(target);
    if (!QFile::rename(temporary, target)) {
        std::fprintf(stderr, "kelvara-helppdf: cannot write %s\n", argv[2]);
        QFile::remove(temporary);
        return 1;
    }
    return 0;
}
