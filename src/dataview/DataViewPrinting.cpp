#include "dataview/DataViewPrinting.h"

#include "core/AtomicFile.h"
#include "forms/uPublic.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPicture>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRawFont>
#include <QSet>

#include <qcustomplot.h>

#if defined(Q_OS_UNIX)
#include <sys/resource.h>
#include <sys/statvfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace {
QPrinter *&registeredPrinter()
{
    static QPrinter *printer = nullptr;
    return printer;
}

std::unique_ptr<QPrinter> &ownPrinter()
{
    static std::unique_ptr<QPrinter> printer;
    return printer;
}

// Prints of ours that are running (a preview pumps events while it shows): the printer is not
// replaced under them.
int &runningPrints()
{
    static int count = 0;
    return count;
}

class RunningPrint
{
public:
    RunningPrint() { ++runningPrints(); }
    ~RunningPrint() { --runningPrints(); }
    RunningPrint(const RunningPrint &) = delete;
    RunningPrint &operator=(const RunningPrint &) = delete;
};

DataViewPrinter::SetupHook &setupHook()
{
    static DataViewPrinter::SetupHook hook;
    return hook;
}

// A printer left "active" by a print to a temporary file keeps the temporary name, which it
// refuses to give up: its own file name, by the temporary name, for a replacement printer.
QHash<QString, QString> &redirectedFileNames()
{
    static QHash<QString, QString> names;
    return names;
}

// Printers whose PDF writer failed a write: Qt's writer keeps the failure in its stream for
// good, so every later document of that printer would come out incomplete too.
QSet<const QPrinter *> &spoiledPrinters()
{
    static QSet<const QPrinter *> printers;
    return printers;
}

QString userFileName(const QPrinter &printer)
{
    return redirectedFileNames().value(printer.outputFileName(), printer.outputFileName());
}

// The settings a user chooses, carried over to a replacement printer.
void copyPrinterSettings(const QPrinter &from, QPrinter &to)
{
    to.setResolution(from.resolution());
    if (from.outputFormat() == QPrinter::NativeFormat) {
        to.setOutputFormat(QPrinter::NativeFormat);
        to.setPrinterName(from.printerName());
        if (!from.outputFileName().isEmpty())
            to.setOutputFileName(userFileName(from));
    } else {
        to.setOutputFormat(QPrinter::PdfFormat);
        to.setOutputFileName(userFileName(from));
    }
    to.setPageLayout(from.pageLayout());
    to.setFullPage(from.fullPage());
    to.setCopyCount(from.copyCount());
    to.setCollateCopies(from.collateCopies());
    to.setColorMode(from.colorMode());
    to.setDuplex(from.duplex());
    to.setPageOrder(from.pageOrder());
    to.setDocName(from.docName());
    to.setCreator(from.creator());
}
} // namespace

void DataViewPrinter::setPrinter(QPrinter *printer)
{
    if (registeredPrinter())
        spoiledPrinters().remove(registeredPrinter());
    registeredPrinter() = printer;
}

QPrinter &DataViewPrinter::printer()
{
    if (QPrinter *p = registeredPrinter())
        return *p;
    if (!ownPrinter()) {
        ownPrinter() = std::make_unique<QPrinter>(QPrinter::ScreenResolution);
        // The print job's name, from which the set-up dialog also proposes a PDF file name.
        ownPrinter()->setDocName(QCoreApplication::applicationName());
    }
    return *ownPrinter();
}

QPrinter &DataViewPrinter::recover()
{
    QPrinter &current = printer();
    if ((current.printerState() != QPrinter::Active && !spoiledPrinters().contains(&current)) ||
        runningPrints() > 0)
        return current;
    auto fresh = std::make_unique<QPrinter>(QPrinter::ScreenResolution);
    copyPrinterSettings(current, *fresh);
    spoiledPrinters().remove(&current);
    registeredPrinter() = nullptr;
    ownPrinter() = std::move(fresh); // a stuck printer of our own goes here
    return *ownPrinter();
}

DataViewPrinter::SetupHook DataViewPrinter::setSetupHook(SetupHook hook)
{
    SetupHook previous = std::move(setupHook());
    setupHook() = std::move(hook);
    return previous;
}

bool DataViewPrinter::setup(QWidget *parent, const QString &title)
{
    QPrinter &p = recover();
    if (const SetupHook &hook = setupHook())
        return hook(p);
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    QPageSetupDialog dialog(&p, parent);
    if (!title.isEmpty())
        dialog.setWindowTitle(title);
    return dialog.exec() == QDialog::Accepted;
#else
    // A PDF printer without a file gets a name to start from (the dialog would offer a folder);
    // cancelling leaves it without one.
    const bool proposed = !PrinterHasTarget(p);
    if (proposed)
        p.setOutputFileName(QDir::home().filePath(
            (p.docName().isEmpty() ? QStringLiteral("print") : p.docName()) + QStringLiteral(".pdf")));
    QPrintDialog dialog(&p, parent);
    if (!title.isEmpty())
        dialog.setWindowTitle(title);
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize);
    // Here the dialog only chooses; nothing is printed when it closes.
    if (auto *buttons = dialog.findChild<QDialogButtonBox *>())
        if (QPushButton *ok = buttons->button(QDialogButtonBox::Ok))
            ok->setText(QCoreApplication::translate("QPlatformTheme", "OK"));
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (!accepted && proposed && p.outputFormat() == QPrinter::PdfFormat)
        p.setOutputFileName({});
    return accepted;
#endif
}

bool PrinterHasTarget(const QPrinter &printer)
{
    return printer.outputFormat() != QPrinter::PdfFormat || !printer.outputFileName().isEmpty();
}

namespace {
// A print preview paints on the printer through an engine of its own, which needs no target.
bool cannotStart(QPrinter &printer)
{
    const QPaintEngine *engine = printer.paintEngine();
    return !PrinterHasTarget(printer) && engine && engine->type() == QPaintEngine::Pdf;
}
} // namespace

ReportTexts ReportTexts::fromLanguage(const std::function<QString(const QString &, const QString &)> &lookup,
                                      const QDate &creationDate)
{
    ReportTexts t;
    t.creationDate = creationDate;
    if (!lookup)
        return t;
    t.title = lookup(QStringLiteral("String.PrintTitle"), t.title);
    t.page1 = lookup(QStringLiteral("String.PrintPage1"), t.page1);
    t.page2 = lookup(QStringLiteral("String.PrintPage2"), t.page2);
    t.page3 = lookup(QStringLiteral("String.PrintPage3"), t.page3);
    t.page4 = lookup(QStringLiteral("String.PrintPage4"), t.page4);
    t.dateCaption = lookup(QStringLiteral("String.PrintDate"), t.dateCaption);
    return t;
}

QString ReportTexts::footerLeft(int page, int pages) const
{
    return page1 + QString::number(page) + page2 + QStringLiteral("  ") + page3 + QString::number(pages) +
           page4;
}

QString ReportTexts::footerRight() const
{
    return dateCaption + QChar(0xFF1A) + creationDate.toString(QStringLiteral("yyyy-MM-dd"));
}

namespace {

// Restores the printer's orientation on every way out of a chart print.
class OrientationGuard
{
public:
    explicit OrientationGuard(QPrinter &printer)
        : m_printer(printer), m_saved(printer.pageLayout().orientation())
    {
    }
    ~OrientationGuard() { m_printer.setPageOrientation(m_saved); }
    OrientationGuard(const OrientationGuard &) = delete;
    OrientationGuard &operator=(const OrientationGuard &) = delete;

private:
    QPrinter &m_printer;
    QPageLayout::Orientation m_saved;
};

// Puts the painter into a clean default state and makes it send that whole state to the paint
// engine with the next drawing. A printer's PDF engine lives as long as the printer and keeps the
// graphics state of its last document (transform, clip, pen), while a painter only passes on what
// it changes from its own defaults: a report printed after the chart inherited the chart's offset,
// scale and clip, shifted and cut off. Every page of every print starts here.
void startCleanPage(QPainter &painter)
{
    painter.setClipRect(QRectF(0, 0, 1, 1)); // on first, so that switching it off is a change
    painter.setClipping(false);
    painter.setTransform(QTransform::fromTranslate(1, 1));
    painter.setTransform(QTransform());
    painter.setOpacity(0.5);
    painter.setOpacity(1.0);
    painter.setPen(Qt::NoPen);
    painter.setPen(QPen(Qt::black));
    painter.setBrush(Qt::black);
    painter.setBrush(Qt::NoBrush);
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// Size of the area the painter of a printer draws in, in device pixels with (0, 0) at the top
// left of the printable area (or of the paper for a full-page printer).
QSizeF paintArea(QPrinter &printer)
{
    return printer.pageRect(QPrinter::DevicePixel).size();
}

// Fonts of the report. The footer font is 11 pixels at 96 pixels per inch; the grid rows use
// the same size, the title 18 points bold.
QFont footerFont()
{
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSizeF(11.0 * 72.0 / 96.0);
    return f;
}

QFont titleFont()
{
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSizeF(18);
    f.setBold(true);
    return f;
}

QFont headerFont()
{
    QFont f = footerFont();
    f.setBold(true);
    return f;
}

// Vertical layout of the report pages in device pixels; computed the same way for counting
// the pages and for printing them, so the count in the footer is the number printed. A page
// too small for the report at its font sizes is printed scaled down by scale: the layout then
// works on the page's size divided by it.
struct ReportLayout
{
    QSizeF area;
    qreal titleHeight = 0;
    qreal headerHeight = 0;
    qreal rowHeight = 0;
    qreal footerHeight = 0;
    int rowsFirst = 1; // rows on page 1 (below the title)
    int rowsOther = 1; // rows on every later page

    explicit ReportLayout(QPrinter &printer, qreal scale = 1.0)
    {
        area = paintArea(printer) / scale;
        const QFontMetricsF body(footerFont(), &printer);
        const QFontMetricsF title(titleFont(), &printer);
        titleHeight = title.height() * 1.6;
        rowHeight = std::ceil(body.height() * 1.35);
        headerHeight = rowHeight;
        footerHeight = body.height() * 2.0;
        const qreal free = area.height() - headerHeight - footerHeight;
        rowsOther = std::max(1, int(std::floor(free / rowHeight)));
        rowsFirst = std::max(1, int(std::floor((free - titleHeight) / rowHeight)));
    }

    int pageCount(int rows) const
    {
        if (rows <= rowsFirst)
            return 1;
        return 1 + (rows - rowsFirst + rowsOther - 1) / rowsOther;
    }
};

// Column edges filling the page width in proportion to widths, every column at least as wide
// as needed (its widest text) where the page allows: columns that would come out narrower get
// what they need and the others share the rest.
std::vector<qreal> columnEdges(int columns, const QList<int> &widths, qreal pageWidth,
                               const std::vector<qreal> &needed)
{
    std::vector<qreal> weight(columns, 1.0);
    if (widths.size() == columns) {
        qreal sum = 0;
        for (int w : widths)
            sum += std::max(0, w);
        if (sum > 0)
            for (int c = 0; c < columns; ++c)
                weight[c] = std::max(0, widths[c]);
    }
    std::vector<qreal> width(columns, 0.0);
    std::vector<bool> fixed(columns, false);
    for (int round = 0; round <= columns; ++round) {
        qreal free = pageWidth;
        qreal sum = 0;
        for (int c = 0; c < columns; ++c) {
            if (fixed[c])
                free -= needed[c];
            else
                sum += weight[c];
        }
        bool changed = false;
        for (int c = 0; c < columns; ++c) {
            width[c] = fixed[c] ? needed[c] : (sum > 0 ? free * weight[c] / sum : 0);
            if (!fixed[c] && width[c] < needed[c] && free > 0) {
                fixed[c] = true;
                changed = true;
            }
        }
        if (!changed)
            break;
    }
    std::vector<qreal> edges(columns + 1, 0.0);
    for (int c = 0; c < columns; ++c)
        edges[c + 1] = edges[c] + std::max<qreal>(0, width[c]);
    return edges;
}

Qt::Alignment horizontalAlignment(const QAbstractItemModel *model, int column)
{
    const QVariant v = model->index(0, column).data(Qt::TextAlignmentRole);
    if (!v.isValid())
        return Qt::AlignLeft;
    const auto a = Qt::Alignment(v.toInt()) & Qt::AlignHorizontal_Mask;
    return a ? a : Qt::AlignLeft;
}

// The cell texts of one page drawn as one glyph run. Laying out each cell through drawText
// costs the text engine's shaping per call, which made a report of a million records take
// minutes; the grid's texts are digits, separators and the weight letters, whose glyphs and
// advances are looked up once. Texts with any other character are left to drawText.
class PageGlyphs
{
public:
    PageGlyphs(const QFont &font, const QPaintDevice *device)
    {
        m_raw = QRawFont::fromFont(font);
        if (!m_raw.isValid())
            return;
        m_raw.setPixelSize(font.pointSizeF() * device->logicalDpiY() / 72.0);
        for (char16_t ch = 0x20; ch < 0x7F; ++ch) {
            const QList<quint32> glyphs = m_raw.glyphIndexesForString(QString(QChar(ch)));
            if (glyphs.size() != 1 || glyphs[0] == 0)
                continue;
            const QList<QPointF> advances = m_raw.advancesForGlyphIndexes(glyphs);
            m_glyph[ch] = glyphs[0];
            m_advance[ch] = advances.isEmpty() ? 0 : advances[0].x();
        }
    }

    // Width of text, or -1 when a character of it is not in the table.
    qreal width(const QString &text) const
    {
        qreal w = 0;
        for (QChar ch : text) {
            const char16_t u = ch.unicode();
            if (u >= 0x80 || m_glyph[u] == 0)
                return -1;
            w += m_advance[u];
        }
        return w;
    }

    // Adds text with its origin at (x, baseline); the caller has checked width(text) >= 0.
    void add(const QString &text, qreal x, qreal baseline)
    {
        for (QChar ch : text) {
            const char16_t u = ch.unicode();
            m_glyphs.append(m_glyph[u]);
            m_positions.append(QPointF(x, baseline));
            x += m_advance[u];
        }
    }

    void flush(QPainter &painter)
    {
        if (m_glyphs.isEmpty())
            return;
        QGlyphRun run;
        run.setRawFont(m_raw);
        run.setGlyphIndexes(m_glyphs);
        run.setPositions(m_positions);
        painter.drawGlyphRun(QPointF(0, 0), run);
        m_glyphs.clear();
        m_positions.clear();
    }

private:
    QRawFont m_raw;
    quint32 m_glyph[0x80] = {};
    qreal m_advance[0x80] = {};
    QList<quint32> m_glyphs;
    QList<QPointF> m_positions;
};

// Whether the PDF file at path is whole: it ends with the trailer, and its cross-reference
// table lies where the trailer says and points at the start of every object it lists. The PDF
// writer does not report failed writes (a full disk or a file-size limit leaves a file cut off
// or with pieces missing), so the file is checked before it replaces anything.
bool pdfFileIsWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 32)
        return false;
    const qint64 size = file.size();
    const uchar *mapped = file.map(0, size);
    QByteArray read;
    if (!mapped) {
        read = file.readAll();
        if (read.size() != size)
            return false;
    }
    const std::string_view pdf = mapped
                                     ? std::string_view(reinterpret_cast<const char *>(mapped), size_t(size))
                                     : std::string_view(read.constData(), size_t(read.size()));
    if (!pdf.starts_with("%PDF-"))
        return false;
    std::string_view tail = pdf.substr(pdf.size() - std::min<size_t>(pdf.size(), 64));
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' '))
        tail.remove_suffix(1);
    if (!tail.ends_with("%%EOF"))
        return false;
    const size_t start = tail.rfind("startxref");
    if (start == std::string_view::npos)
        return false;

    // Reads an unsigned decimal at pos (after blanks), advancing pos; -1 when there is none.
    auto number = [&pdf](size_t &pos) -> long long {
        while (pos < pdf.size() && (pdf[pos] == ' ' || pdf[pos] == '\r' || pdf[pos] == '\n'))
            ++pos;
        long long value = -1;
        while (pos < pdf.size() && pdf[pos] >= '0' && pdf[pos] <= '9' && value < (1LL << 50))
            value = std::max(0LL, value) * 10 + (pdf[pos++] - '0');
        return value;
    };
    size_t pos = size_t(tail.data() - pdf.data()) + start + std::strlen("startxref");
    const long long xref = number(pos);
    if (xref < 0 || size_t(xref) >= pdf.size() || !pdf.substr(size_t(xref)).starts_with("xref"))
        return false;
    pos = size_t(xref) + 4;
    int objects = 0;
    // Subsections "first count" of 20-byte entries "offset generation n|f".
    for (;;) {
        const size_t before = pos;
        const long long first = number(pos);
        if (first < 0) {
            pos = before;
            break;
        }
        const long long count = number(pos);
        if (count < 0)
            return false;
        while (pos < pdf.size() && (pdf[pos] == '\r' || pdf[pos] == '\n' || pdf[pos] == ' '))
            ++pos;
        for (long long i = 0; i < count; ++i, pos += 20) {
            if (pos + 20 > pdf.size())
                return false;
            const std::string_view entry = pdf.substr(pos, 20);
            if (entry[17] == 'f')
                continue;
            if (entry[17] != 'n')
                return false;
            size_t at = pos;
            const long long offset = number(at);
            const std::string head = std::to_string(first + i) + " ";
            if (offset < 0 || size_t(offset) >= pdf.size() || !pdf.substr(size_t(offset)).starts_with(head) ||
                pdf.substr(size_t(offset), 40).find(" obj") == std::string_view::npos)
                return false;
            ++objects;
        }
    }
    while (pos < pdf.size() && (pdf[pos] == '\r' || pdf[pos] == '\n' || pdf[pos] == ' '))
        ++pos;
    return objects > 0 && pdf.substr(pos).starts_with("trailer");
}

// The likely system error behind a file that came out incomplete (the PDF writer keeps the real
// one to itself): a full disk or a file-size limit the file has reached; 0 when neither.
int likelyWriteError(const QString &path)
{
#if defined(Q_OS_UNIX)
    const QByteArray name = QFile::encodeName(path);
    struct statvfs disk
    {
    };
    if (::statvfs(name.constData(), &disk) == 0 && disk.f_bavail == 0)
        return ENOSPC;
    struct rlimit limit
    {
    };
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        QFileInfo(path).size() >= qint64(limit.rlim_cur))
        return EFBIG;
#else
    Q_UNUSED(path);
#endif
    return 0;
}

// A print to a file, written through AtomicFile: the printer prints to the temporary file,
// which replaces the user's file when the print is complete and the PDF whole. Prints that
// write no file (a printer, the print preview) pass through untouched.
class PrintFileTarget
{
public:
    explicit PrintFileTarget(QPrinter &printer) : m_printer(printer)
    {
        // The preview paints through an engine of its own and writes nothing.
        const QPaintEngine *engine = printer.paintEngine();
        if (printer.outputFileName().isEmpty() || !engine || engine->type() != QPaintEngine::Pdf)
            return;
        m_name = printer.outputFileName();
        m_file = std::make_unique<AtomicFile>(m_name.toUtf8().toStdString());
        if (!m_file->open()) {
            m_reason = QString::fromStdString(m_file->errorText());
            m_file.reset();
            return;
        }
        m_temp = QString::fromUtf8(m_file->tempPath().c_str());
        // The temporary name ends in no ".pdf": the printer keeps its output format.
        printer.setOutputFileName(m_temp);
        redirectedFileNames().insert(m_temp, m_name);
    }
    ~PrintFileTarget() { finish(false, nullptr); }
    PrintFileTarget(const PrintFileTarget &) = delete;
    PrintFileTarget &operator=(const PrintFileTarget &) = delete;

    // False when the file could not even be begun (error says why).
    bool ready(PrintError *error) const
    {
        if (!m_name.isEmpty() && !m_file && error)
            *error = {m_name, m_reason};
        return m_name.isEmpty() || m_file;
    }

    // Ends the print: the printer gets the user's file name back, and a printed file replaces
    // the user's one when it is whole. Returns printed, or false when the file could not be
    // written (error says why). Called with the printer no longer printing.
    bool finish(bool printed, PrintError *error)
    {
        if (!m_file)
            return printed;
        std::unique_ptr<AtomicFile> file = std::move(m_file);
        // A printer left active refuses the change; recover() then takes the name from
        // redirectedFileNames().
        if (m_printer.printerState() != QPrinter::Active) {
            m_printer.setOutputFileName(m_name);
            redirectedFileNames().remove(m_temp);
        }
        QString reason;
        if (!printed) {
            file->discard();
            reason = QStringLiteral("the printer could not write the PDF");
        } else if (!pdfFileIsWhole(m_temp)) {
            file->fail(AtomicFileStatus::WriteFailed, likelyWriteError(m_temp));
            spoiledPrinters().insert(&m_printer);
            reason = QString::fromStdString(file->errorText());
            file->discard();
        } else if (file->commit()) {
            return true;
        } else {
            reason = QString::fromStdString(file->errorText());
        }
        if (error)
            *error = {m_name, reason};
        return false;
    }

private:
    QPrinter &m_printer;
    QString m_name; // the user's file; empty when the print writes no file
    QString m_temp;
    QString m_reason;
    std::unique_ptr<AtomicFile> m_file;
};

} // namespace

bool PrintChartPage(QCustomPlot *chart, QPrinter &printer, PrintError *error)
{
    if (!chart || cannotStart(printer))
        return false;
    const RunningPrint running;
    OrientationGuard guard(printer);
    PrintFileTarget file(printer);
    if (!file.ready(error))
        return false;
    printer.setPageOrientation(QPageLayout::Landscape);

    QPainter painter;
    if (!painter.begin(&printer))
        return file.finish(false, error);
    startCleanPage(painter);
    const QSizeF area = paintArea(printer);
    const QRectF target(area.width() * 0.05, area.height() * 0.04, area.width() * (1.0 - 0.05 - 0.04),
                        area.height() * (1.0 - 0.04 - 0.05));

    // The chart is laid out at the size the target has on paper in the picture's pixels (screen
    // pixels) and recorded as a picture, which the printer plays back over the target. Drawing
    // straight onto a high-resolution printer would size the chart's point-size fonts for the
    // printer's pixels while the chart's geometry stays in screen pixels (huge tick labels).
    // Playing a picture back already scales it by the ratio of the two resolutions; the scale
    // set here only takes up the rounding of the chart's size to whole pixels.
    QPicture picture;
    const qreal pictureDpiX = picture.logicalDpiX() > 0 ? picture.logicalDpiX() : 96.0;
    const qreal pictureDpiY = picture.logicalDpiY() > 0 ? picture.logicalDpiY() : 96.0;
    const qreal printerDpiX = printer.logicalDpiX() > 0 ? printer.logicalDpiX() : pictureDpiX;
    const qreal printerDpiY = printer.logicalDpiY() > 0 ? printer.logicalDpiY() : pictureDpiY;
    const int logicalWidth = std::max(1, int(std::lround(target.width() * pictureDpiX / printerDpiX)));
    const int logicalHeight = std::max(1, int(std::lround(target.height() * pictureDpiY / printerDpiY)));
    {
        QCPPainter recorder;
        if (!recorder.begin(&picture)) {
            painter.end();
            return file.finish(false, error);
        }
        recorder.setMode(QCPPainter::pmVectorized);
        recorder.setMode(QCPPainter::pmNoCaching);
        chart->toPainter(&recorder, logicalWidth, logicalHeight);
        recorder.end();
    }
    painter.translate(target.topLeft());
    painter.scale(target.width() / (logicalWidth * printerDpiX / pictureDpiX),
                  target.height() / (logicalHeight * printerDpiY / pictureDpiY));
    painter.drawPicture(0, 0, picture);
    const bool printed = painter.end();
    return file.finish(printed, error);
}

int ReportPageCount(QPrinter &printer, int rows)
{
    return ReportLayout(printer).pageCount(std::max(0, rows));
}

int PrintReport(const QAbstractItemModel *model, QPrinter &printer, const ReportTexts &texts,
                const QList<int> &columnWidths, PrintError *error)
{
    if (!model)
        return 0;
    const int rows = model->rowCount();
    const int columns = model->columnCount();
    if (rows <= 0 || columns <= 0)
        return 0;
    if (cannotStart(printer))
        return -1;

    const RunningPrint running;
    PrintFileTarget target(printer);
    if (!target.ready(error))
        return -1;
    QPainter painter;
    if (!painter.begin(&printer)) {
        target.finish(false, error);
        return -1;
    }
    const QFont bodyFont = footerFont();
    const QFontMetricsF body(bodyFont, &printer);
    const qreal pad = body.averageCharWidth() * 0.6;
    PageGlyphs glyphs(bodyFont, &printer);

    QStringList headers;
    std::vector<Qt::Alignment> align(columns);
    for (int c = 0; c < columns; ++c) {
        headers << model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        align[c] = horizontalAlignment(model, c);
    }
    const QString right = texts.footerRight();

    // The width every column needs: its widest text, header included. A page narrower than the
    // columns, the title or the footer lines need (or too short for the title, one row and the
    // footer) gets the report scaled down to fit, so that no text is cut off or overlaps.
    std::vector<qreal> needed(columns, 0.0);
    {
        const QFontMetricsF header(headerFont(), &printer);
        for (int c = 0; c < columns; ++c)
            needed[c] = header.horizontalAdvance(headers[c]);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                const QString text = model->index(r, c).data(Qt::DisplayRole).toString();
                qreal w = glyphs.width(text);
                if (w < 0)
                    w = body.horizontalAdvance(text);
                needed[c] = std::max(needed[c], w);
            }
        for (qreal &w : needed)
            w = std::ceil(w + 2 * pad + 1);
    }
    qreal scale = 1.0;
    {
        const ReportLayout natural(printer);
        qreal tableWidth = 0;
        for (qreal w : needed)
            tableWidth += w;
        const QFontMetricsF title(titleFont(), &printer);
        const qreal footerWidth =
            body.horizontalAdvance(texts.footerLeft(rows, rows)) + body.horizontalAdvance(right) + 4 * pad;
        const qreal widest =
            std::max({tableWidth, footerWidth, title.horizontalAdvance(texts.title) + 2 * pad});
        const qreal tallest =
            natural.titleHeight + natural.headerHeight + natural.rowHeight + natural.footerHeight;
        if (widest > natural.area.width())
            scale = natural.area.width() / widest;
        if (tallest * scale > natural.area.height())
            scale = natural.area.height() / tallest;
    }
    const ReportLayout layout(printer, scale);
    const int pages = layout.pageCount(rows);
    const qreal width = layout.area.width();
    const std::vector<qreal> edges = columnEdges(columns, columnWidths, width, needed);
    // Baseline offset of a row's text from the top of the row.
    const qreal baseline = (layout.rowHeight - body.height()) / 2 + body.ascent();
    const QPen linePen(QColor(0x80, 0x80, 0x80), 0);
    // Only the PDF writer (PDF files and the printing system's PDF-based jobs) takes glyph runs
    // cheaply; the print preview records every run with its font's data, which made a preview
    // of 100,000 records take gigabytes. Elsewhere each cell goes through drawText.
    const bool glyphRuns = painter.paintEngine() && painter.paintEngine()->type() == QPaintEngine::Pdf;

    int row = 0;
    QVector<QLineF> lines;
    for (int page = 1; page <= pages; ++page) {
        if (page > 1 && !printer.newPage()) {
            painter.end();
            target.finish(false, error);
            return -1;
        }
        startCleanPage(painter);
        if (scale != 1.0)
            painter.scale(scale, scale);
        qreal y = 0;
        if (page == 1) {
            painter.setFont(titleFont());
            painter.setPen(Qt::black);
            painter.drawText(QRectF(0, 0, width, layout.titleHeight), Qt::AlignCenter, texts.title);
            y = layout.titleHeight;
        }
        const int pageRows = std::min(rows - row, page == 1 ? layout.rowsFirst : layout.rowsOther);
        const qreal tableTop = y;

        // Header row.
        painter.fillRect(QRectF(0, y, width, layout.headerHeight), QColor(0xE8, 0xE8, 0xE8));
        painter.setFont(headerFont());
        painter.setPen(Qt::black);
        for (int c = 0; c < columns; ++c) {
            painter.drawText(
                QRectF(edges[c] + pad, y, edges[c + 1] - edges[c] - 2 * pad, layout.headerHeight),
                Qt::AlignVCenter | Qt::AlignHCenter | Qt::TextSingleLine, headers[c]);
        }
        y += layout.headerHeight;

        // Rows.
        painter.setFont(bodyFont);
        for (int i = 0; i < pageRows; ++i, ++row) {
            const qreal base = y + baseline;
            for (int c = 0; c < columns; ++c) {
                const QString text = model->index(row, c).data(Qt::DisplayRole).toString();
                if (text.isEmpty())
                    continue;
                qreal w = glyphRuns ? glyphs.width(text) : -1;
                const bool fast = w >= 0;
                if (!fast)
                    w = body.horizontalAdvance(text);
                qreal x = edges[c] + pad;
                if (align[c] & Qt::AlignRight)
                    x = edges[c + 1] - pad - w;
                else if (align[c] & Qt::AlignHCenter)
                    x = (edges[c] + edges[c + 1] - w) / 2;
                if (fast)
                    glyphs.add(text, x, base);
                else
                    painter.drawText(QPointF(x, base), text);
            }
            y += layout.rowHeight;
        }
        painter.setPen(Qt::black);
        glyphs.flush(painter);

        // Grid lines of the page in one call.
        lines.clear();
        lines.append(QLineF(0, tableTop, width, tableTop));
        for (int i = 0; i <= pageRows; ++i) {
            const qreal ly = tableTop + layout.headerHeight + i * layout.rowHeight;
            lines.append(QLineF(0, ly, width, ly));
        }
        for (int c = 0; c <= columns; ++c)
            lines.append(QLineF(edges[c], tableTop, edges[c], y));
        painter.setPen(linePen);
        painter.drawLines(lines);

        // Footer.
        painter.setFont(footerFont());
        painter.setPen(Qt::black);
        const QRectF footer(0, layout.area.height() - layout.footerHeight, width, layout.footerHeight);
        painter.drawText(footer, Qt::AlignLeft | Qt::AlignVCenter, texts.footerLeft(page, pages));
        painter.drawText(footer, Qt::AlignRight | Qt::AlignVCenter, right);
    }
    const bool printed = painter.end();
    return target.finish(printed, error) ? pages : -1;
}

namespace {
PrintPreview::Hook &previewHook()
{
    static PrintPreview::Hook hook;
    return hook;
}
} // namespace

PrintPreview::Hook PrintPreview::setHook(Hook hook)
{
    Hook previous = std::move(previewHook());
    previewHook() = std::move(hook);
    return previous;
}

bool PrintPreview::exec(QPrinter &printer, const Paint &paint, QWidget *parent)
{
    if (const Hook &hook = previewHook())
        return hook(printer, paint);
    QPrintPreviewDialog dialog(&printer, parent);
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&paint](QPrinter *p) {
        if (p)
            paint(*p);
    });
    return dialog.exec() == QDialog::Accepted;
}

bool PreviewReport(const QAbstractItemModel *model, QPrinter &printer, const ReportTexts &texts,
                   const QList<int> &columnWidths, QWidget *parent)
{
    if (!model || model->rowCount() <= 0 || model->columnCount() <= 0)
        return false;
    return PrintPreview::exec(
        printer, [&](QPrinter &p) { PrintReport(model, p, texts, columnWidths); }, parent);
}

// ---------------------------------------------------------------------------------------------
// The data view's commands

namespace {
void reportPrintFailed(const PrintTextLookup &lookup, const PrintError &error)
{
    if (error.fileName.isEmpty()) {
        TPublicHelper::MessageBox(lookup(QStringLiteral("Message.PrintFailed"),
                                         QStringLiteral("The printer could not be started.")),
                                  MB_OK | MB_ICONERROR);
        return;
    }
    // As Save reports a file it could not write.
    QString text = lookup(QStringLiteral("Message.SaveDataFailed"), QStringLiteral("Unable to write to %s"));
    text.replace(QStringLiteral("%s"), QDir::toNativeSeparators(error.fileName));
    if (!error.reason.isEmpty())
        text += QStringLiteral("\n(") + error.reason + QStringLiteral(")");
    TPublicHelper::MessageBox(text, MB_OK | MB_ICONERROR);
}
} // namespace

bool PrintChartCommand(QCustomPlot *chart, const PrintTextLookup &lookup)
{
    QPrinter &printer = DataViewPrinter::recover();
    if (!PrinterHasTarget(printer)) {
        TPublicHelper::MessageBox(
            lookup(QStringLiteral("Message.NoPrinter"),
                   QStringLiteral("No printer is chosen. Choose a printer or a PDF file in Print setup.")),
            MB_OK | MB_ICONERROR);
        return false;
    }
    if (printer.outputFormat() == QPrinter::PdfFormat && QFileInfo::exists(printer.outputFileName())) {
        QString text = lookup(QStringLiteral("Message.SaveFileExistsPrompt"),
                              QStringLiteral("%s already exists. Do you want to replace it?"));
        text.replace(QStringLiteral("%s"), QDir::toNativeSeparators(printer.outputFileName()));
        if (TPublicHelper::MessageBox(text, MB_YESNO | MB_ICONQUESTION) != IDYES)
            return false;
    }
    PrintError error;
    if (PrintChartPage(chart, printer, &error))
        return true;
    DataViewPrinter::recover();
    reportPrintFailed(lookup, error);
    return false;
}

bool PreviewReportCommand(const QAbstractItemModel *model, const ReportTexts &texts,
                          const QList<int> &columnWidths, QWidget *parent, const PrintTextLookup &lookup)
{
    QPrinter &printer = DataViewPrinter::recover();
    bool failed = false;
    PrintError error;
    bool printed = false;
    {
        const RunningPrint running;
        if (!model || model->rowCount() <= 0 || model->columnCount() <= 0)
            return false;
        printed = PrintPreview::exec(
            printer,
            [&](QPrinter &p) {
                if (PrintReport(model, p, texts, columnWidths, &error) < 0)
                    failed = true;
            },
            parent);
    }
    if (!failed)
        return printed;
    DataViewPrinter::recover();
    reportPrintFailed(lookup, error);
    return false;
}
