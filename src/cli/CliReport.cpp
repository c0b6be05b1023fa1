#include "cli/CliReport.h"

#include "cli/CliArguments.h"

#include "core/Analysis.h"
#include "core/MeasurementFile.h"
#include "core/RecordStore.h"
#include "report/MeasurementReport.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>

#include <cstdio>

namespace {

void fail(const QString &message)
{
    std::fprintf(stderr, "kelvara-cli: %s\n", message.toLocal8Bit().constData());
}

} // namespace

int runReport(const CliArgs &args, THidDeviceAccess *)
{
    // --threshold and --periods were checked by the parser (checkStatsThreshold, checkStatsPeriods).
    AnalysisOptions options;
    if (args.flag(QStringLiteral("threshold")))
        options.threshold = args.text(QStringLiteral("threshold")).toDouble();
    if (args.flag(QStringLiteral("periods")))
        options.periods = dayPeriodsFromText(args.text(QStringLiteral("periods")).toStdString()).value_or(DayPeriods{});

    RecordStore store;
    QStringList names;
    for (const QString &file : args.positionals()) {
        const MeasurementFileReadResult result = readMeasurementFile(QFile::encodeName(file).toStdString(), store);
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
        names << QFileInfo(file).fileName();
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
