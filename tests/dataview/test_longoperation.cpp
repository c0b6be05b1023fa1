// The data view's long operations (open, save, export, print) end the same way whatever ends
// them: normally, failing, by an exception, or by the window being destroyed in the middle.
#include "core/RecordStore.h"
#include "dataview/DataViewPrinting.h"
#include "dataview/DataViewProbe.h"
#include "dataview/ufrmDataView.h"
#include "forms/FileDialogs.h"
#include "forms/LongOperation.h"
#include "forms/uPublic.h"
#include "settings/Configuration.h"
#include "settings/uOption.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QPrinter>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

const QString kFixture = QStringLiteral(KELVARA_FIXTURES "/kvd/live_session.kvd");

// Makes a sparse file twice the size of physical memory. Empty text when the file system
// refuses sparse files that large (then the caller skips).
QString sparseFileLargerThanMemory(const QString &path)
{
#if defined(__linux__)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return {};
    const off_t size = off_t(pages) * off_t(pageSize) * 2;
    const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0)
        return {};
    const bool made = ::ftruncate(fd, size) == 0;
    ::close(fd);
    if (!made) {
        QFile::remove(path);
        return {};
    }
    return path;
#else
    Q_UNUSED(path);
    return {};
#endif
}

enum class WayOut { Normally, Fails, Throws, WindowClosed };

const char *name(WayOut w)
{
    switch (w) {
    case WayOut::Normally:
        return "ends normally";
    case WayOut::Fails:
        return "fails";
    case WayOut::Throws:
        return "throws";
    case WayOut::WindowClosed:
        return "window closed";
    }
    return "";
}

class LongOperationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        TConfiguration::SetFileOverride(dir.filePath(QStringLiteral("Config.ini")));
        TPublicHelper::setLocalSeparators(QStringLiteral("."), QStringLiteral(","));
    }
    void TearDown() override
    {
        LongOperation::SetPumpHook({});
        PrintPreview::setHook({});
        DataViewPrinter::setPrinter(nullptr);
        TConfiguration::SetFileOverride({});
    }
    QString path(const char *name) const { return dir.filePath(QLatin1String(name)); }

    QTemporaryDir dir;
};

// Every operation by every way out: the window is enabled again, its busy flag cleared and
// its progress bar hidden; a failure or an exception is reported with the operation's own
// message, leaves the records as they were and no file behind; a window destroyed in the
// middle is not touched again.
TEST_F(LongOperationTest, EveryOperationRestoresTheWindowOnEveryWayOut)
{
    const QString sparse = sparseFileLargerThanMemory(path("huge.kvd"));
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    DataViewPrinter::setPrinter(&printer);

    struct Operation
    {
        const char *what;
        // Sets up the way out (files, printer, seams) and runs the operation on view.
        std::function<bool(TfrmDataView *view, WayOut way)> run;
        const char *failedText; // the start of the operation's failure message
        bool pumps;             // an exception or a close comes in through the event pump
        // The start of the message when the way out is a file that cannot be written, where
        // it differs from failedText (a print to a file reports it as Save does).
        const char *fileFailedText = nullptr;
    };
    QPointer<TfrmDataView> current;
    // The interruption of the current case, at a pump or at a dialog seam.
    WayOut interruption = WayOut::Normally;
    auto interrupt = [&] {
        const WayOut way = std::exchange(interruption, WayOut::Normally); // once a case
        if (way == WayOut::Throws)
            throw std::runtime_error("injected fault");
        if (way == WayOut::WindowClosed && current)
            delete current.data();
    };
    const Operation operations[] = {
        {"open",
         [&](TfrmDataView *view, WayOut way) {
             return view->OpenData(way == WayOut::Fails ? sparse : kFixture);
         },
         "Unable to read", true},
        {"save",
         [&](TfrmDataView *view, WayOut way) {
             return view->SaveData(way == WayOut::Fails ? path("missing/out.kvd") : path("out.kvd"), -1);
         },
         "Unable to write to", true},
        {"export",
         [&](TfrmDataView *view, WayOut way) {
             return view->ExportData(way == WayOut::Fails ? path("missing/out.xlsx") : path("out.xlsx"), -1);
         },
         "", true},
        {"print graph",
         [&](TfrmDataView *view, WayOut way) {
             // No target asks for one through the message box, where the interruption comes in.
             printer.setOutputFileName(way == WayOut::Normally ? path("chart.pdf")
                                       : way == WayOut::Fails  ? path("missing/chart.pdf")
                                                               : QString());
             view->PrintChart();
             return QFile::exists(path("chart.pdf"));
         },
         "The printer could not be started.", false, "Unable to write to"},
        {"print",
         [&](TfrmDataView *view, WayOut way) {
             printer.setOutputFileName(way == WayOut::Fails ? path("missing/report.pdf")
                                                            : path("report.pdf"));
             bool printed = false;
             PrintPreview::setHook([&](QPrinter &p, const PrintPreview::Paint &paint) {
                 interrupt();
                 if (!current)
                     return false;
                 paint(p);
                 printed = true;
                 return true;
             });
             view->PrintData();
             PrintPreview::setHook({});
             return printed && QFile::exists(path("report.pdf"));
         },
         "The printer could not be started.", false, "Unable to write to"},
    };

    for (const Operation &op : operations) {
        for (WayOut way : {WayOut::Normally, WayOut::Fails, WayOut::Throws, WayOut::WindowClosed}) {
            SCOPED_TRACE(std::string(op.what) + ", " + name(way));
            if (way == WayOut::Fails && sparse.isEmpty() && std::string(op.what) == "open") {
                std::printf("skipped: the file system refuses a sparse file larger than memory\n");
                continue;
            }
            for (const char *f : {"out.kvd", "out.xlsx", "chart.pdf", "report.pdf"})
                QFile::remove(path(f));
            current = TfrmBase::New<TfrmDataView>();
            ASSERT_TRUE(current->OpenData(kFixture));
            const int records = current->RecordCount();
            const int groups = current->Store().groupCount();

            interruption = way == WayOut::Throws || way == WayOut::WindowClosed ? way : WayOut::Normally;
            LongOperation::SetPumpHook([&](QWidget *window) {
                EXPECT_EQ(window, current.data());
                EXPECT_FALSE(window->isEnabled()) << "disabled while it runs";
                EXPECT_TRUE(current->Busy());
                if (op.pumps)
                    interrupt();
            });
            ScopedMessageBoxHook boxes([&](const ScopedMessageBoxHook::Call &) {
                if (!op.pumps)
                    interrupt();
                return IDOK;
            });
            const bool result = op.run(current, way);
            LongOperation::SetPumpHook({});

            if (way == WayOut::WindowClosed) {
                // An export finishes its file from the store it shares; the others stop.
                EXPECT_TRUE(current.isNull());
                if (std::string(op.what) != "export") {
                    EXPECT_FALSE(result);
                }
                continue;
            }
            ASSERT_FALSE(current.isNull());
            EXPECT_TRUE(current->isEnabled());
            EXPECT_FALSE(current->Busy());
            EXPECT_TRUE(ProgressBar(current)->isHidden());
            EXPECT_EQ(result, way == WayOut::Normally);
            if (way == WayOut::Normally) {
                EXPECT_TRUE(boxes.calls().isEmpty());
            } else {
                // The failure is the last box (a print asks for a printer first).
                ASSERT_FALSE(boxes.calls().isEmpty());
                const char *failedText =
                    way == WayOut::Fails && op.fileFailedText ? op.fileFailedText : op.failedText;
                EXPECT_TRUE(boxes.calls().back().text.startsWith(QLatin1String(failedText)) ||
                            (!*failedText &&
                             boxes.calls().back().text.startsWith(QDir::toNativeSeparators(path("")))))
                    << qPrintable(boxes.calls().back().text);
                EXPECT_EQ(boxes.calls().back().flags & MB_ICONERROR, MB_ICONERROR);
                EXPECT_EQ(current->RecordCount(), records) << "the records are as they were";
                EXPECT_EQ(current->Store().groupCount(), groups);
                for (const char *f : {"out.kvd", "out.xlsx", "chart.pdf", "report.pdf"})
                    EXPECT_FALSE(QFile::exists(path(f))) << f;
            }
            if (way == WayOut::Throws) {
                EXPECT_TRUE(boxes.calls().back().text.contains(QLatin1String("injected fault")));
            }
            delete current.data();
        }
    }
    const QStringList left =
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &entry : left) {
        EXPECT_TRUE(entry == QLatin1String("Config.ini") || entry == QLatin1String("huge.kvd") ||
                    entry.endsWith(QLatin1String(".pdf")))
            << "left behind: " << qPrintable(entry);
    }
}

// The part is given back as it was itself: one disabled only through a disabled ancestor is
// enabled again with that ancestor; one disabled of its own stays disabled.
TEST_F(LongOperationTest, ThePartGetsBackItsOwnEnabledState)
{
    QWidget window;
    auto *part = new QWidget(&window);
    auto *ownDisabled = new QWidget(&window);
    ownDisabled->setEnabled(false);
    window.setEnabled(false);
    bool busyA = false, busyB = false;
    {
        LongOperation a(&window, busyA, nullptr, part);
        LongOperation b(&window, busyB, nullptr, ownDisabled);
        EXPECT_TRUE(busyA && busyB);
    }
    EXPECT_FALSE(busyA || busyB);
    window.setEnabled(true);
    EXPECT_TRUE(part->isEnabled());
    EXPECT_FALSE(ownDisabled->isEnabled());
}

// Opening a file larger than memory (sparse: it takes no disk) is refused before anything is
// read, with the open-failed message; the window is enabled and its records unchanged.
TEST_F(LongOperationTest, AFileLargerThanMemoryIsRefused)
{
    const QString sparse = sparseFileLargerThanMemory(path("huge.kvd"));
    if (sparse.isEmpty())
        GTEST_SKIP() << "the file system refuses a sparse file larger than memory";
    QPointer<TfrmDataView> view = TfrmBase::New<TfrmDataView>();
    ASSERT_TRUE(view->OpenData(kFixture));
    const int records = view->RecordCount();
    const double total = view->Store().total();

    ScopedMessageBoxHook boxes(IDOK);
    EXPECT_FALSE(view->OpenData(sparse));
    ASSERT_EQ(boxes.calls().size(), 1);
    // The reason is the same as the CLI's, in brackets on a line of its own.
    EXPECT_TRUE(boxes.calls()[0].text.startsWith(QStringLiteral("Unable to read ") +
                                                 QDir::toNativeSeparators(sparse) +
                                                 QStringLiteral("\n(it is larger than ")))
        << boxes.calls()[0].text.toStdString();
    EXPECT_EQ(boxes.calls()[0].flags, MB_OK | MB_ICONERROR);
    EXPECT_TRUE(view->isEnabled());
    EXPECT_FALSE(view->Busy());
    EXPECT_TRUE(ProgressBar(view)->isHidden());
    EXPECT_EQ(view->RecordCount(), records);
    EXPECT_EQ(view->Store().groupCount(), 1);
    EXPECT_EQ(view->Store().total(), total);
    EXPECT_EQ(view->ChartView()->LegendNames().size(), 1);
    delete view.data();
}

} // namespace
