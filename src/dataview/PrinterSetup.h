#pragma once
// The printer the data views print on, its set-up dialog and the print preview: the seams a test
// answers in place of the modal dialogs. GUI thread only.

#include <QString>

#include <functional>

class QPrinter;
class QWidget;

// The printer the data views print on: the one chosen with the main window's Print setup. It
// is created on first use at screen resolution (PDF output where no printer exists, with no
// file until one is chosen). Tests may register a printer of their own.
class DataViewPrinter
{
public:
    DataViewPrinter() = delete;
    // Not owned; it must outlive its registration. nullptr returns to the printer of our own.
    static void setPrinter(QPrinter *printer);
    static QPrinter &printer();

    // A print that cannot start may leave the printer "active" for good (Qt's PDF engine does so
    // for a PDF printer without a file): it then refuses every later change and print. A print
    // whose file could not be written completely spoils the printer as well (Qt's PDF writer
    // keeps the failed write and writes every later document incomplete). When printer() is in
    // either state and no print of ours runs, it is replaced by a fresh printer
    // with the same settings (printer or file, page, resolution, copies, colour, duplex), which
    // from then on is printer(); a registered printer is given up. Returns printer().
    static QPrinter &recover();

    // Print setup: lets the user choose the printer (or a PDF file) and the page, modal over
    // parent, titled title. On Linux the print dialog (the page set-up dialog there offers no
    // printer), elsewhere the native page set-up dialog, which reaches the printer choice. True
    // when the user confirmed. A test hook receives the printer instead of a modal dialog.
    using SetupHook = std::function<bool(QPrinter &printer)>;
    static SetupHook setSetupHook(SetupHook hook); // empty removes it; returns the replaced hook
    static bool setup(QWidget *parent, const QString &title);

    // For the print functions. While a RunningPrint lives, recover() replaces no printer.
    class RunningPrint
    {
    public:
        RunningPrint();
        ~RunningPrint();
        RunningPrint(const RunningPrint &) = delete;
        RunningPrint &operator=(const RunningPrint &) = delete;
    };
    // A print to a file prints to tempName in place of the user's file userName (empty: the
    // redirection ends); a printer left active with tempName gets userName again in recover().
    static void redirectFileName(const QString &tempName, const QString &userName);
    // The printer's PDF writer failed a write: recover() replaces it.
    static void markSpoiled(const QPrinter &printer);
};

// Whether the printer has somewhere to print: a PDF printer needs a file name. Printing on one
// without a file fails and, in Qt, leaves the printer unusable; the page functions refuse first.
bool PrinterHasTarget(const QPrinter &printer);

// The one seam for the print preview. The program shows QPrintPreviewDialog on the printer;
// tests install a hook that receives the printer and the paint function instead of a modal
// dialog (calling paint(printer) is what printing from the preview does).
class PrintPreview
{
public:
    PrintPreview() = delete;

    using Paint = std::function<void(QPrinter &)>;
    // Returns true when the user printed from the preview.
    using Hook = std::function<bool(QPrinter &printer, const Paint &paint)>;
    static Hook setHook(Hook hook); // an empty function removes it; returns the replaced hook

    // Shows the preview of paint on printer (modal, parented to parent), titled with the
    // printer's docName() (set it to what is printed, in the user's language), or hands both
    // to the installed hook. Returns true when the user printed.
    static bool exec(QPrinter &printer, const Paint &paint, QWidget *parent = nullptr);
};
