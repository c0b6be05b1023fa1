#include "dataview/PrinterSetup.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QHash>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSet>

#include <memory>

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

DataViewPrinter::RunningPrint::RunningPrint()
{
    ++runningPrints();
}

DataViewPrinter::RunningPrint::~RunningPrint()
{
    --runningPrints();
}

void DataViewPrinter::redirectFileName(const QString &tempName, const QString &userName)
{
    if (userName.isEmpty())
        redirectedFileNames().remove(tempName);
    else
        redirectedFileNames().insert(tempName, userName);
}

void DataViewPrinter::markSpoiled(const QPrinter &printer)
{
    spoiledPrinters().insert(&printer);
}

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
    // Titled after what it shows (the printer's document name), not after the program.
    if (!printer.docName().isEmpty())
        dialog.setWindowTitle(printer.docName());
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&paint](QPrinter *p) {
        if (p)
            paint(*p);
    });
    return dialog.exec() == QDialog::Accepted;
}
