#include "cli/CliReport.h"

#include "cli/CliArguments.h"
#include "cli/CliCommands.h"
#include "cli/CliSigning.h"

#include "core/Analysis.h"
#include "core/IniFile.h"
#include "core/MeasurementFile.h"
#include "core/RecordStore.h"
#include "report/MeasurementReport.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>

#include <cstdio>
#include <memory>

namespace {

void fail(const QString &message)
{
    cliMessage(message);
}

// The report's texts from a language file: the data view's section (which holds the report's
// keys), then the common one. A key the file lacks keeps its English text.
struct LanguageTexts
{
    IniDocument document;
    QString lookup(const QString &key, const QString &english) const
    {
        for (const char *section : {"TfrmDataView", "PUBLIC"})
            if (const std::string *text = document.Find(section, key.toStdString()))
                return QString::fromStdString(*text);
        return english;
    }
};

} // namespace

int runReport(const CliArgs &args, THidDeviceAccess *)
{
    // --threshold and --periods were checked by the parser (checkStatsThreshold, checkStatsPeriods).
    AnalysisOptions options;
    if (args.flag(QStringLiteral("threshold")))
        options.threshold = args.text(QStringLiteral("threshold")).toDouble();
    if (args.flag(QStringLiteral("periods")))
        options.periods =
            dayPeriodsFromText(args.text(QStringLiteral("periods")).toStdString()).value_or(DayPeriods{});

    auto language = std::make_shared<LanguageTexts>();
    if (args.flag(QStringLiteral("language"))) {
        const QString file = args.text(QStringLiteral("language"));
        const Outcome<InputReadStatus> read =
            TIniFile(QFile::encodeName(file).toStdString()).Document(language->document);
        if (!read) {
            const QString why = read.status == InputReadStatus::NotFound
                                    ? QStringLiteral("no such file")
                                    : QString::fromStdString(read.reason);
            fail(file + QStringLiteral(": the language file cannot be read (") + why + QLatin1Char(')'));
            return 1;
        }
    }

    RecordStore store;
    QStringList names;
    for (const QString &file : args.positionals()) {
        const MeasurementFileReadResult result = readMeasurementFile(cliFileName(file), store);
        QString problem;
        switch (result.status) {
        case MeasurementFileStatus::Ok:
            if (result.recordsAdded == 0)
                problem = QStringLiteral("no measurement lines (date,time,value,weight)");
            break;
        case MeasurementFileStatus::NotFound:
            problem = QStringLiteral("no such file");
            break;
        case MeasurementFileStatus::NoLines:
            problem = QStringLiteral("the file is empty");
            break;
        case MeasurementFileStatus::TooLarge:
            problem = QStringLiteral("too large to read into memory");
            break;
        default:
            problem = QStringLiteral("cannot be read");
            break;
        }
        if (!problem.isEmpty()) {
            fail(file + QStringLiteral(": ") + problem);
            return 1;
        }
        reportSkippedLines(file, result);
        names << QFileInfo(file).fileName();
    }

    // The files' records (calibration, markers) with --offset and --exclude added.
    SignedAnalysisInput signing;
    QString signingError;
    if (!loadSigningInput(args, args.positionals(), signing, signingError)) {
        fail(signingError);
        return 2;
    }

    // Painting needs a Gui application; the offscreen platform needs no display. Qt's own
    // warnings (no runtime folder, fonts) are no concern of a report: failures come from here.
    QLoggingCategory::setFilterRules(QStringLiteral("*.warning=false"));
    static char name[] = "kelvara-cli", platform[] = "-platform", offscreen[] = "offscreen";
    static char *argv[] = {name, platform, offscreen, nullptr};
    static int argc = 3;
    QGuiApplication app(argc, argv);

    MeasurementReportInput input;
    input.store = &store;
    input.groupNames = names;
    input.options = options;
    if (args.flag(QStringLiteral("language"))) {
        input.lookup = [language](const QString &key, const QString &english) {
            return language->lookup(key, english);
        };
        input.tableTexts = ReportTexts::fromLanguage(input.lookup);
    }
    input.signing = &signing;
    for (const QString &file : args.positionals())
        input.recorderGaps << RecorderGapLines(file);
    const QString output = args.text(QStringLiteral("output"));
    const Outcome<PdfFileStatus, QString> written = WriteMeasurementReportPdf(output, input);
    if (!written) {
        fail(QStringLiteral("%1: the report could not be written (%2)").arg(output, written.reason));
        return 1;
    }
    return 0;
}
