#include "dataview/DataViewPrinting.h"
#include "dataview/DataViewProbe.h"
#include "dataview/RecordTableModel.h"
#include "dataview/ufrmDataView.h"
#include "forms/uPublic.h"
#include "settings/Configuration.h"
#include "settings/uOption.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QPainter>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#if defined(Q_OS_LINUX)
#include <csignal>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace {

QString runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

int pdfPages(const QString &file)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(runTool("pdfinfo", {file}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QSizeF pdfPageSize(const QString &file)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+)"))
            .match(runTool("pdfinfo", {file}));
    return m.hasMatch() ? QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()) : QSizeF();
}

QString pdfText(const QString &file, int page = 0)
{
    QStringList args{QStringLiteral("-layout")};
    if (page > 0)
        args << "-f" << QString::number(page) << "-l" << QString::number(page);
    return runTool("pdftotext", args << file << "-");
}

// Height in PDF points of the first word `word` in the page's text boxes, -1 when absent.
double wordHeight(const QString &file, const QString &word)
{
    const QString html = runTool("pdftotext", {"-bbox", file, "-"});
    const QRegularExpression re(QStringLiteral("yMin=\"([\\d.]+)\"[^>]*yMax=\"([\\d.]+)\">") +
                                QRegularExpression::escape(word) + QStringLiteral("<"));
    const QRegularExpressionMatch m = re.match(html);
    return m.hasMatch() ? m.captured(2).toDouble() - m.captured(1).toDouble() : -1;
}

void pdfOutput(QPrinter &printer, const QString &file, QPageSize::PageSizeId size = QPageSize::A4)
{
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    printer.setPageSize(QPageSize(size));
    printer.setPageOrientation(QPageLayout::Portrait);
}

class PrintingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Set KELVARA_KEEP_PRINTS to look at the printed files afterwards.
        if (qEnvironmentVariableIsSet("KELVARA_KEEP_PRINTS")) {
            dir.setAutoRemove(false);
            std::printf("printed files in %s\n", qPrintable(dir.path()));
        }
        TConfiguration::SetFileOverride(dir.filePath(QStringLiteral("Config.ini")));
        TPublicHelper::setLocalSeparators(QStringLiteral("."), QStringLiteral(","));
        view = TfrmBase::New<TfrmDataView>();
    }
    void TearDown() override
    {
        delete view;
        TConfiguration::SetFileOverride({});
    }
    QString path(const char *name) const { return dir.filePath(QLatin1String(name)); }
    void appendRecords(int n)
    {
        for (int i = 1; i <= n; ++i)
            view->AppendData(40.0 + i / 10.0, i % 2 == 0, QStringLiteral("2026-12-13"),
                             QStringLiteral("23:%1:%2")
                                 .arg(i / 60 % 60, 2, 10, QChar('0'))
                                 .arg(i % 60, 2, 10, QChar('0')));
        // The grid's rows follow the store on the refresh timer's tick.
        view->RefreshAfterAppends();
        ASSERT_EQ(Model(view)->rowCount(), view->RecordCount());
    }

    QTemporaryDir dir;
    QPointer<TfrmDataView> view;
};

TEST_F(PrintingTest, ChartIsOneLandscapePageWithScreenSizedLabelsAndOrientationRestored)
{
    appendRecords(50);
    // A high-resolution printer must not blow the chart's labels up against its geometry.
    double heights[2] = {};
    const QPrinter::PrinterMode modes[2] = {QPrinter::ScreenResolution, QPrinter::HighResolution};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        QPrinter printer(modes[i]);
        const QString file = path(i == 0 ? "chart_screen.pdf" : "chart_high.pdf");
        pdfOutput(printer, file);
        ASSERT_TRUE(PrintChartPage(Chart(view), printer));
        EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Portrait);
        EXPECT_EQ(pdfPages(file), 1);
        const QSizeF size = pdfPageSize(file);
        EXPECT_GT(size.width(), size.height()) << "landscape";
        EXPECT_TRUE(pdfText(file).contains(QStringLiteral("SPL")));
        heights[i] = wordHeight(file, QStringLiteral("SPL"));
        EXPECT_GT(heights[i], 3.0);
        EXPECT_LT(heights[i], 20.0);
    }
    EXPECT_NEAR(heights[0], heights[1], heights[0] * 0.25);

    // Nothing to print on: false, and the orientation still restored.
    QPrinter printer;
    printer.setPageOrientation(QPageLayout::Portrait);
    EXPECT_FALSE(PrintChartPage(nullptr, printer));
    EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Portrait);
}

TEST_F(PrintingTest, ReportShowsTitleHeadersValuesPageNumbersAndCreationDate)
{
    appendRecords(3);
    // A window created before midnight and printed after it.
    const QDate created = QDate::currentDate().addDays(-1);
    ReportTexts texts =
        ReportTexts::fromLanguage([](const QString &, const QString &def) { return def; }, created);
    QPrinter printer(QPrinter::HighResolution);
    const QString file = path("report.pdf");
    pdfOutput(printer, file);
    ASSERT_EQ(PrintReport(Model(view), printer, texts), 1);
    const QString text = pdfText(file);
    for (const QString &s :
         {QStringLiteral("Kelvara Report"), QStringLiteral("No."), QStringLiteral("Level (dB)"),
          QStringLiteral("Weighting"), QStringLiteral("Time"), QStringLiteral("Date"), QStringLiteral("40.1"),
          QStringLiteral("40.3"), QStringLiteral("23:00:02")})
        EXPECT_TRUE(text.contains(s)) << s.toStdString() << "\n" << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("\\b1 +/ +1\\b"))));
    // The footer carries the creation date, not the day of printing.
    const QRegularExpressionMatch footerDate =
        QRegularExpression(QStringLiteral("Date\uFF1A(\\S+)")).match(text);
    ASSERT_TRUE(footerDate.hasMatch()) << text.toStdString();
    EXPECT_EQ(footerDate.captured(1), created.toString(QStringLiteral("yyyy-MM-dd")));
}

TEST(ReportTexts, FooterLinesFromLanguageKeysAndDefaults)
{
    const QDate day(2026, 1, 2);
    const ReportTexts defaults = ReportTexts::fromLanguage({}, day);
    EXPECT_EQ(defaults.title, QStringLiteral("Kelvara Report"));
    EXPECT_EQ(defaults.footerLeft(2, 5), QStringLiteral("2  /  5"));
    EXPECT_EQ(defaults.footerRight(), QStringLiteral("Date\uFF1A2026-01-02"));

    const QMap<QString, QString> file{{"String.PrintTitle", "Bericht"}, {"String.PrintPage1", "Seite "},
                                      {"String.PrintPage2", ""},        {"String.PrintPage3", "von "},
                                      {"String.PrintPage4", " Seiten"}, {"String.PrintDate", "Datum"}};
    const ReportTexts translated = ReportTexts::fromLanguage(
        [&](const QString &key, const QString &def) { return file.value(key, def); }, day);
    EXPECT_EQ(translated.title, QStringLiteral("Bericht"));
    EXPECT_EQ(translated.footerLeft(3, 12), QStringLiteral("Seite 3  von 12 Seiten"));
    EXPECT_EQ(translated.footerRight(), QStringLiteral("Datum\uFF1A2026-01-02"));
}

TEST_F(PrintingTest, HundredRecordsSpanPagesWithHeadersFootersAndEveryRowOnce)
{
    appendRecords(100);
    const ReportTexts texts = ReportTexts::fromLanguage({}, QDate(2026, 12, 13));
    int pagesA4 = 0;
    for (auto size : {QPageSize::A5, QPageSize::A4}) {
        SCOPED_TRACE(int(size));
        QPrinter printer(QPrinter::ScreenResolution);
        const QString file = path(size == QPageSize::A5 ? "a5.pdf" : "a4.pdf");
        pdfOutput(printer, file, size);
        const int pages = PrintReport(Model(view), printer, texts);
        ASSERT_GE(pages, 2);
        EXPECT_EQ(pdfPages(file), pages);
        EXPECT_EQ(ReportPageCount(printer, 100), pages);
        int expectRecNo = 1;
        for (int page = 1; page <= pages; ++page) {
            const QString text = pdfText(file, page);
            EXPECT_EQ(text.contains(QStringLiteral("Kelvara Report")), page == 1) << page;
            EXPECT_TRUE(text.contains(QStringLiteral("Level (dB)"))) << page;
            // pdftotext's layout narrows runs of blanks, so only their presence is checked.
            EXPECT_TRUE(
                text.contains(QRegularExpression(QStringLiteral("\\b%1 +/ +%2\\b").arg(page).arg(pages))))
                << page;
            EXPECT_TRUE(text.contains(QStringLiteral("Date\uFF1A2026-12-13"))) << page;
            // Rows in order: each line that starts with a RecNo continues the sequence.
            const auto lines = text.split('\n');
            int rowsOnPage = 0;
            for (const QString &line : lines) {
                const QRegularExpressionMatch m =
                    QRegularExpression(QStringLiteral("^\\s*(\\d+)\\s+(\\d+(?:\\.\\d)?)\\s+([AC])\\s"))
                        .match(line);
                if (!m.hasMatch())
                    continue;
                EXPECT_EQ(m.captured(1).toInt(), expectRecNo) << line.toStdString();
                EXPECT_EQ(m.captured(2), QString::number(40.0 + expectRecNo / 10.0));
                ++expectRecNo;
                ++rowsOnPage;
            }
            EXPECT_GT(rowsOnPage, 0) << page;
        }
        EXPECT_EQ(expectRecNo, 101);
        if (size == QPageSize::A5)
            pagesA4 = pages;
        else
            EXPECT_LT(pages, pagesA4) << "a larger page holds more rows";
    }
}

// A page too small for the report at its font sizes gets it scaled down: every row comes out
// once with its full date, and every page carries its whole footer.
TEST_F(PrintingTest, SmallPagesGetTheWholeReportScaledDown)
{
    appendRecords(40);
    const ReportTexts texts = ReportTexts::fromLanguage({}, QDate(2026, 12, 13));
    const std::pair<QPageSize::PageSizeId, QPageLayout::Orientation> pages[] = {
        {QPageSize::A7, QPageLayout::Portrait},
        {QPageSize::A8, QPageLayout::Portrait},
        {QPageSize::A10, QPageLayout::Portrait},
        {QPageSize::A10, QPageLayout::Landscape},
    };
    for (const auto &[size, orientation] : pages) {
        SCOPED_TRACE(std::to_string(int(size)) +
                     (orientation == QPageLayout::Portrait ? " portrait" : " landscape"));
        QPrinter printer(QPrinter::HighResolution);
        const QString file =
            path("small") + QString::number(int(size)) + QString::number(int(orientation)) + ".pdf";
        pdfOutput(printer, file, size);
        printer.setPageOrientation(orientation);
        const int count = PrintReport(Model(view), printer, texts, {50, 80, 50, 80, 100});
        ASSERT_GE(count, 1);
        EXPECT_EQ(pdfPages(file), count);
        int recNo = 0;
        for (int page = 1; page <= count; ++page) {
            const QString text = pdfText(file, page);
            EXPECT_TRUE(
                text.contains(QRegularExpression(QStringLiteral("\\b%1 +/ +%2\\b").arg(page).arg(count))))
                << page << "\n"
                << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("Date\uFF1A2026-12-13"))) << page << "\n"
                                                                               << text.toStdString();
            for (const QString &line : text.split('\n')) {
                const QRegularExpressionMatch m =
                    QRegularExpression(
                        QStringLiteral(
                            "^\\s*(\\d+)\\s+\\d+(\\.\\d)?\\s+[AC]\\s+23:\\d\\d:\\d\\d\\s+(\\S+)\\s*$"))
                        .match(line);
                if (!m.hasMatch())
                    continue;
                EXPECT_EQ(m.captured(1).toInt(), ++recNo) << line.toStdString();
                EXPECT_EQ(m.captured(3), QStringLiteral("2026-12-13")) << line.toStdString();
            }
        }
        EXPECT_EQ(recNo, 40) << "every row once, with its full date";
    }
}

TEST_F(PrintingTest, PreviewHandsPrinterToHookAndPrintsFromIt)
{
    QPrinter printer(QPrinter::ScreenResolution);
    const QString file = path("preview.pdf");
    pdfOutput(printer, file);
    const ReportTexts texts;

    int calls = 0;
    const PrintPreview::Hook previous =
        PrintPreview::setHook([&](QPrinter &p, const PrintPreview::Paint &paint) {
            ++calls;
            EXPECT_EQ(&p, &printer);
            paint(p);
            return true;
        });
    // An empty table previews nothing.
    EXPECT_FALSE(PreviewReport(Model(view), printer, texts));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(PreviewReport(nullptr, printer, texts));

    appendRecords(5);
    EXPECT_TRUE(PreviewReport(Model(view), printer, texts, {50, 80, 50, 80, 100}));
    EXPECT_EQ(calls, 1);
    PrintPreview::setHook(previous);
    const QString text = pdfText(file);
    EXPECT_TRUE(text.contains(QStringLiteral("Kelvara Report")));
    EXPECT_TRUE(text.contains(QStringLiteral("40.5")));
}

TEST(PrintPreview, WithoutHookShowsThePreviewDialogThatPaintsThePages)
{
    QPrinter printer(QPrinter::ScreenResolution);
    int painted = 0;
    bool sawDialog = false;
    QTimer::singleShot(0, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QPrintPreviewDialog *>(w); dialog && dialog->isVisible()) {
                sawDialog = true;
                dialog->reject();
            }
    });
    EXPECT_FALSE(PrintPreview::exec(printer, [&](QPrinter &p) {
        EXPECT_NE(&p, nullptr);
        QPainter painter(&p);
        painter.drawText(QPointF(10, 10), QStringLiteral("x"));
        ++painted;
    }));
    EXPECT_TRUE(sawDialog);
    EXPECT_GE(painted, 1);
}

TEST(PrintReport, TextsOutsideTheDigitTableAreStillPrinted)
{
    // Cells with characters the fast glyph table lacks take the text engine's path.
    QStandardItemModel model(2, 2);
    const QString texts[2][2] = {{"45.5", "Größe 50\u066B3"}, {"\u58F0\u538B", "61.2"}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            model.setItem(r, c, new QStandardItem(texts[r][c]));
    model.setHorizontalHeaderLabels({"MeaValue", "Name"});
    QTemporaryDir dir;
    QPrinter printer;
    pdfOutput(printer, dir.filePath("mixed.pdf"));
    ASSERT_EQ(PrintReport(&model, printer, ReportTexts()), 1);
    const QString text = pdfText(dir.filePath("mixed.pdf"));
    for (const auto &row : texts)
        for (const QString &cell : row)
            EXPECT_TRUE(text.contains(cell)) << cell.toStdString() << "\n" << text.toStdString();
}

TEST(PrintReport, NothingToPrintOrPrinterFailing)
{
    QStandardItemModel empty(0, 5);
    QStandardItemModel one(1, 1);
    one.setItem(0, 0, new QStandardItem("1"));
    QPrinter printer;
    EXPECT_EQ(PrintReport(&empty, printer, ReportTexts()), 0);
    EXPECT_EQ(PrintReport(nullptr, printer, ReportTexts()), 0);

    // A printer that cannot start: a failure result, and the chart print leaves the orientation.
    pdfOutput(printer, QStringLiteral("/nonexistent-dir/sub/out.pdf"));
    EXPECT_EQ(PrintReport(&one, printer, ReportTexts()), -1);
    QCustomPlot chart;
    EXPECT_FALSE(PrintChartPage(&chart, printer));
    EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Portrait);
}

// Print sequences on the data view's one printer, as a user runs them: every report page must
// come out whole (all rows with their full date, the "k / N" footer and the date footer),
// whatever was printed before on that printer and at either printer resolution.
TEST_F(PrintingTest, EverySequenceOfPrintsGivesCompleteReportPages)
{
    enum Sequence { ReportAlone, ChartThenReport, FailedChartThenReport };
    const QDate created = QDate::currentDate();
    const QString footerDate = QStringLiteral("Date\uFF1A") + created.toString(QStringLiteral("yyyy-MM-dd"));
    appendRecords(120);
    view->resize(920, 582);
    view->show();
    for (const QPrinter::PrinterMode mode : {QPrinter::ScreenResolution, QPrinter::HighResolution}) {
        for (const Sequence sequence : {ReportAlone, ChartThenReport, FailedChartThenReport}) {
            SCOPED_TRACE(std::string(mode == QPrinter::ScreenResolution ? "screen " : "high ") +
                         std::to_string(int(sequence)));
            QPrinter printer(mode);
            DataViewPrinter::setPrinter(&printer);
            const QString tag = QString::number(int(mode)) + QString::number(int(sequence));
            ScopedMessageBoxHook boxes(IDYES);
            if (sequence == ChartThenReport) {
                pdfOutput(printer, path("chart") + tag + ".pdf");
                view->PrintChart();
                EXPECT_EQ(pdfPages(path("chart") + tag + ".pdf"), 1);
            } else if (sequence == FailedChartThenReport) {
                // No printer chosen: a PDF printer without a file.
                view->PrintChart();
                ASSERT_EQ(boxes.calls().size(), 1);
                EXPECT_EQ(boxes.calls()[0].flags, MB_ICONERROR);
            }
            const QString file = path("report") + tag + ".pdf";
            pdfOutput(DataViewPrinter::printer(), file);
            const PrintPreview::Hook previous =
                PrintPreview::setHook([](QPrinter &p, const PrintPreview::Paint &paint) {
                    paint(p);
                    return true;
                });
            view->PrintData();
            PrintPreview::setHook(previous);
            const int pages = pdfPages(file);
            ASSERT_GE(pages, 2);
            int recNo = 0;
            for (int page = 1; page <= pages; ++page) {
                const QString text = pdfText(file, page);
                EXPECT_TRUE(
                    text.contains(QRegularExpression(QStringLiteral("\\b%1 +/ +%2\\b").arg(page).arg(pages))))
                    << page << "\n"
                    << text.toStdString();
                EXPECT_TRUE(text.contains(footerDate)) << page << "\n" << text.toStdString();
                for (const QString &line : text.split('\n')) {
                    const QRegularExpressionMatch m =
                        QRegularExpression(
                            QStringLiteral(
                                "^\\s*(\\d+)\\s+\\d+(\\.\\d)?\\s+[AC]\\s+23:\\d\\d:\\d\\d\\s+(\\S+)\\s*$"))
                            .match(line);
                    if (!m.hasMatch())
                        continue;
                    EXPECT_EQ(m.captured(1).toInt(), ++recNo) << line.toStdString();
                    EXPECT_EQ(m.captured(3), QStringLiteral("2026-12-13")) << line.toStdString();
                }
            }
            EXPECT_EQ(recNo, 120) << "every row once, with its full date";
            DataViewPrinter::setPrinter(nullptr);
        }
    }
}

// Print Graph to a PDF file that exists asks the replace question of Save first.
TEST_F(PrintingTest, PrintGraphAsksBeforeReplacingAnExistingFile)
{
    appendRecords(5);
    QPrinter printer(QPrinter::ScreenResolution);
    DataViewPrinter::setPrinter(&printer);
    const QString file = path("chart.pdf");
    pdfOutput(printer, file);
    for (const int answer : {IDNO, IDYES}) {
        {
            QFile old(file);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("printed before");
        }
        ScopedMessageBoxHook boxes(answer);
        EXPECT_EQ(PrintChartCommand(Chart(view), [](const QString &, const QString &d) { return d; }),
                  answer == IDYES);
        ASSERT_EQ(boxes.calls().size(), 1);
        EXPECT_EQ(boxes.calls()[0].text, QDir::toNativeSeparators(file) +
                                             QStringLiteral(" already exists. Do you want to replace it?"));
        EXPECT_EQ(boxes.calls()[0].flags, MB_YESNO | MB_ICONQUESTION);
        EXPECT_EQ(pdfPages(file), answer == IDYES ? 1 : -1);
    }
    DataViewPrinter::setPrinter(nullptr);
}

#if defined(Q_OS_LINUX)
// A print to a PDF file that fails midway (file-size limit, full disk) or cannot begin (the
// file is read-only, the folder is missing) is reported in an error box that names the file and
// why; the earlier PDF stays byte for byte, no temporary file stays, and the next print on the
// same printer writes the user's file again. Print Graph and the report from the preview alike.
TEST_F(PrintingTest, FailedPrintToFileKeepsTheEarlierPdfAndSaysWhy)
{
    appendRecords(300);
    view->resize(920, 582);
    view->show();
    const QByteArray earlier = "%PDF-1.4 printed before\n";
    const PrintPreview::Hook previousHook =
        PrintPreview::setHook([](QPrinter &p, const PrintPreview::Paint &paint) {
            paint(p);
            return true;
        });
    const std::function<void()> prints[2] = {[this] { view->PrintChart(); }, [this] { view->PrintData(); }};

    // Sizes of good prints, so that a limit falls in the middle of one.
    qint64 goodSize[2] = {};
    for (int kind = 0; kind < 2; ++kind) {
        QPrinter printer(QPrinter::HighResolution);
        DataViewPrinter::setPrinter(&printer);
        pdfOutput(printer, path("good") + QString::number(kind) + ".pdf");
        ScopedMessageBoxHook boxes(IDYES);
        prints[kind]();
        goodSize[kind] = QFileInfo(printer.outputFileName()).size();
        ASSERT_GT(goodSize[kind], 1000) << kind;
        EXPECT_TRUE(boxes.calls().isEmpty());
    }

    struct Fault
    {
        const char *name;
        // Sets the fault up for a print of about size bytes to folder/file (false: not here).
        std::function<bool(const QString &folder, QString &file, qint64 size)> apply;
        std::function<void(const QString &folder, const QString &file)> undo;
    };
    struct rlimit savedLimit
    {
    };
    ::getrlimit(RLIMIT_FSIZE, &savedLimit);
    const Fault faults[] = {
        {"file-size limit",
         [&](const QString &, QString &, qint64 size) {
             std::signal(SIGXFSZ, SIG_IGN);
             struct rlimit limit = savedLimit;
             limit.rlim_cur = rlim_t(size / 2);
             return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
         },
         [&](const QString &, const QString &) { ::setrlimit(RLIMIT_FSIZE, &savedLimit); }},
        {"full disk",
         [&](const QString &folder, QString &file, qint64) {
             // A private tmpfs over the folder (this test process only), full to the last byte.
             if (::unshare(CLONE_NEWNS) != 0 ||
                 ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=64k") != 0)
                 return false;
             QFile old(file);
             if (!old.open(QIODevice::WriteOnly) || old.write(earlier) != earlier.size())
                 return false;
             old.close();
             QFile filler(folder + "/filler");
             if (!filler.open(QIODevice::WriteOnly))
                 return false;
             const QByteArray block(4096, 'f');
             while (filler.write(block) == block.size() && filler.flush())
                 ;
             for (int i = 0; i < 4096 && filler.write("f", 1) == 1 && filler.flush(); ++i)
                 ;
             return true;
         },
         [&](const QString &folder, const QString &) {
             QFile::remove(folder + "/filler");
             EXPECT_EQ(::umount(QFile::encodeName(folder).constData()), 0) << std::strerror(errno);
         }},
        {"read-only file",
         [&](const QString &, QString &file, qint64) {
             return ::chmod(QFile::encodeName(file).constData(), 0444) == 0;
         },
         [&](const QString &, const QString &file) { ::chmod(QFile::encodeName(file).constData(), 0644); }},
        {"missing folder",
         [&](const QString &folder, QString &file, qint64) {
             file = folder + "/gone/out.pdf";
             return true;
         },
         nullptr},
    };

    int caseNo = 0;
    for (int kind = 0; kind < 2; ++kind) {
        for (const Fault &fault : faults) {
            SCOPED_TRACE(std::string(kind == 0 ? "Print Graph / " : "report / ") + fault.name);
            const QString folder = path("case") + QString::number(++caseNo);
            ASSERT_TRUE(QDir().mkpath(folder));
            QString file = folder + "/out.pdf";
            {
                QFile old(file);
                ASSERT_TRUE(old.open(QIODevice::WriteOnly));
                old.write(earlier);
            }
            if (!fault.apply(folder, file, goodSize[kind])) {
                std::printf("[ SKIPPED  ] %s: the fault cannot be made here\n", fault.name);
                if (fault.undo)
                    fault.undo(folder, file);
                continue;
            }
            const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
            QPrinter printer(QPrinter::HighResolution);
            DataViewPrinter::setPrinter(&printer);
            pdfOutput(printer, file);
            {
                ScopedMessageBoxHook boxes(IDYES);
                prints[kind]();
                const QStringList after =
                    QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
                QByteArray content;
                {
                    QFile kept(file);
                    if (kept.open(QIODevice::ReadOnly))
                        content = kept.readAll();
                }
                if (fault.undo)
                    fault.undo(folder, file);
                ASSERT_FALSE(boxes.calls().isEmpty());
                const auto &box = boxes.calls().last();
                EXPECT_EQ(box.flags, MB_OK | MB_ICONERROR);
                EXPECT_TRUE(box.text.startsWith(QStringLiteral("Unable to write to ") +
                                                QDir::toNativeSeparators(file) + QStringLiteral("\n(")))
                    << box.text.toStdString();
                std::printf("%s: %s\n", fault.name, qPrintable(box.text.section('\n', 1)));
                if (QFileInfo(file).dir().exists())
                    EXPECT_EQ(content, earlier) << "the earlier PDF changed";
                else
                    EXPECT_FALSE(QFileInfo::exists(file));
                EXPECT_EQ(after, before) << "files left behind";
            }
            // The printer is usable again and prints the user's file.
            QPrinter &next = DataViewPrinter::printer();
            EXPECT_EQ(next.outputFileName(), file);
            if (!QFileInfo(file).dir().exists())
                continue;
            ScopedMessageBoxHook boxes(IDYES);
            prints[kind]();
            EXPECT_GE(pdfPages(file), 1);
            for (const auto &box : boxes.calls())
                EXPECT_NE(box.flags & MB_ICONERROR, MB_ICONERROR) << box.text.toStdString();
            EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
        }
    }
    PrintPreview::setHook(previousHook);
    DataViewPrinter::setPrinter(nullptr);
}
#endif

// A printer that a failed start left "active" refuses every change; recover() replaces it by
// one with the same settings, on which printing works again.
TEST(DataViewPrinter, RecoverReplacesAStuckPrinterKeepingItsSettings)
{
    QTemporaryDir dir;
    auto stuck = std::make_unique<QPrinter>(QPrinter::HighResolution);
    stuck->setOutputFormat(QPrinter::PdfFormat);
    stuck->setPageSize(QPageSize(QPageSize::A5));
    stuck->setPageOrientation(QPageLayout::Landscape);
    stuck->setCopyCount(2);
    DataViewPrinter::setPrinter(stuck.get());
    EXPECT_EQ(&DataViewPrinter::recover(), stuck.get()) << "an idle printer stays";
    {
        QPainter painter;
        EXPECT_FALSE(painter.begin(stuck.get())); // no file: Qt leaves the printer active
    }
    ASSERT_EQ(stuck->printerState(), QPrinter::Active);

    QPrinter &fresh = DataViewPrinter::recover();
    ASSERT_NE(&fresh, stuck.get());
    EXPECT_EQ(&DataViewPrinter::printer(), &fresh);
    EXPECT_EQ(fresh.resolution(), stuck->resolution());
    EXPECT_EQ(fresh.pageLayout().pageSize().id(), QPageSize::A5);
    EXPECT_EQ(fresh.pageLayout().orientation(), QPageLayout::Landscape);
    EXPECT_EQ(fresh.copyCount(), 2);
    fresh.setOutputFileName(dir.filePath("after.pdf"));
    QStandardItemModel one(1, 1);
    one.setItem(0, 0, new QStandardItem("1"));
    EXPECT_EQ(PrintReport(&one, fresh, ReportTexts()), 1);
    EXPECT_EQ(pdfPages(dir.filePath("after.pdf")), 1);
    DataViewPrinter::setPrinter(nullptr);
}

// Print setup offers the choice of printer (or a PDF file) and of the page, and prints nothing.
TEST(DataViewPrinter, SetupOffersPrinterAndPageChoice)
{
    QString title;
    QStringList choices;
    bool pageChoice = false;
    bool okCaption = false;
    QTimer::singleShot(0, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QDialog *>(w);
            if (!dialog || !dialog->isVisible())
                continue;
            title = dialog->windowTitle();
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
            if (auto *printers = dialog->findChild<QComboBox *>(QStringLiteral("printers")))
                for (int i = 0; i < printers->count(); ++i)
                    choices << printers->itemText(i);
            pageChoice = dialog->findChild<QPushButton *>(QStringLiteral("properties")) != nullptr;
            if (auto *box = dialog->findChild<QDialogButtonBox *>())
                okCaption = box->button(QDialogButtonBox::Ok) &&
                            !box->button(QDialogButtonBox::Ok)->text().contains(QStringLiteral("Print"));
#endif
            dialog->reject();
        }
    });
    QPrinter mine(QPrinter::ScreenResolution);
    mine.setOutputFormat(QPrinter::PdfFormat);
    DataViewPrinter::setPrinter(&mine);
    EXPECT_FALSE(DataViewPrinter::setup(nullptr, QStringLiteral("Print setup")));
    EXPECT_EQ(title, QStringLiteral("Print setup"));
    EXPECT_FALSE(PrinterHasTarget(mine)) << "cancelled: the proposed file name is not kept";
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
    EXPECT_FALSE(choices.isEmpty()) << "a printer list (at least the PDF file)";
    EXPECT_TRUE(pageChoice);
    EXPECT_TRUE(okCaption) << "the confirming button does not promise to print";
#endif

    int hooked = 0;
    const DataViewPrinter::SetupHook previous = DataViewPrinter::setSetupHook([&](QPrinter &p) {
        EXPECT_EQ(&p, &DataViewPrinter::printer());
        ++hooked;
        return true;
    });
    EXPECT_TRUE(DataViewPrinter::setup(nullptr, {}));
    EXPECT_EQ(hooked, 1);
    DataViewPrinter::setSetupHook(previous);
    DataViewPrinter::setPrinter(nullptr);
}

TEST(DataViewPrinter, RegisteredPrinterUntilUnregistered)
{
    QPrinter &own = DataViewPrinter::printer();
    QPrinter mine;
    DataViewPrinter::setPrinter(&mine);
    EXPECT_EQ(&DataViewPrinter::printer(), &mine);
    DataViewPrinter::setPrinter(nullptr);
    EXPECT_EQ(&DataViewPrinter::printer(), &own);
}

} // namespace
