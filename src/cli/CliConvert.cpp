// convert [--fields LIST] [--numbers] IN.kvd... OUT: measurement files to one spreadsheet.
//
// The format follows OUT's extension: ".xlsx" Office Open XML, ".xls" BIFF8, ".csv" RFC 4180
// text (comma separated, CR LF line ends, a header row, fields quoted when they hold a comma, a
// quotation mark or a line break). Each input becomes one data group, as when the files are
// opened one after the other into a data view; the rows are those of the data view's export
// (RecNo, MeaValue, Weight, Time, Date, DataGroupIndex, MeaValue in the standard number form).
// --fields is the export routine's Fields parameter ("MeaValue:Level,Date"); --numbers writes
// RecNo, MeaValue and DataGroupIndex as number cells instead of text (the CSV has no cell
// types and is the same either way).
//
// Every input is read before OUT is touched, and OUT is replaced only once the new file is
// complete: on any error the earlier OUT stays as it was. Exit 1 with the reason on stderr.
#include "cli/CliArguments.h"
#include "cli/CliCommands.h"
#include "cli/CliSigning.h"

#include "core/MeasurementExport.h"

#include "core/MeasurementFile.h"
#include "core/RecordStore.h"
#include "core/uExportXlsUtils.h"

#include <QFile>
#include <QFileInfo>

#include <optional>
#include <string>
#include <vector>

namespace {

// The format named by OUT's extension, none for any other.
std::optional<SpreadsheetFormat> formatOf(const QString &name)
{
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix == QLatin1String("xlsx"))
        return SpreadsheetFormat::Xlsx;
    if (suffix == QLatin1String("xls"))
        return SpreadsheetFormat::Biff8;
    if (suffix == QLatin1String("csv"))
        return SpreadsheetFormat::Csv;
    return std::nullopt;
}

std::string local(const QString &name)
{
    return cliFileName(name);
}

} // namespace

int runConvert(const CliArgs &args, THidDeviceAccess *)
{
    QStringList inputs = args.positionals();
    const QString output = inputs.takeLast();
    const std::optional<SpreadsheetFormat> format = formatOf(output);
    if (!format)
        return cliMessage(
            QStringLiteral("cannot tell the format of %1: name it .xlsx, .xls or .csv").arg(output));

    RecordStore store;
    for (const QString &input : std::as_const(inputs)) {
        const MeasurementFileReadResult read = readMeasurementFile(local(input), store);
        if (!read)
            return cliMessage(measurementFileReadError(input, read));
        reportSkippedLines(input, read);
    }
    if (store.isEmpty())
        return cliMessage(QStringLiteral("no readings in %1").arg(inputs.join(QStringLiteral(", "))));

    // Every record from the first; Fields as given ("=" in a title is written twice).
    std::string params = "ExportAllData";
    if (args.flag(QStringLiteral("fields")))
        params += ";Fields=" +
                  args.text(QStringLiteral("fields")).replace(u'=', QStringLiteral("==")).toStdString();
    // The files' calibration offsets and --offset are applied to every value; exclusions are
    // listed in the metadata (CSV lines before the header, the workbook's "Measurement" sheet)
    // and every reading stays in the table, so that nothing is left out unsaid.
    SignedAnalysisInput signing;
    QString signingError;
    if (!loadSigningInput(args, inputs, signing, signingError))
        return cliMessage(signingError, CliExitUsage);
    Adjustments offsets;
    offsets.offsetTenths = signing.extraOffsetTenths;
    for (const MeasurementSidecar &r : signing.records)
        offsets.groupOffsetTenths.push_back(r.calibration ? r.calibration->offsetTenths : 0);
    std::optional<AdjustedStore> adjusted;
    if (offsets.offsets())
        adjusted = adjustStore(store, offsets);
    const RecordStore &values = adjusted ? adjusted->store : store;
    std::vector<std::string> names;
    for (const QString &input : std::as_const(inputs))
        names.push_back(QFileInfo(input).fileName().toStdString());
    const auto metadata = measurementMetadataRows(signing, names);

    RecordStoreExportOptions options;
    options.NumberCells = args.flag(QStringLiteral("numbers"));
    ExportDataSet set =
        withIsoTimeField(RecordStoreExportDataSet(values, options), values, -1, groupTimeZones(signing));
    set.CsvPreamble = csvMetadataLines(metadata);
    const std::vector<ExportColumn> columns = ExportColumnsOf(set.Fields, params);
    if (columns.empty())
        return cliMessage(QStringLiteral("--fields names no field of a measurement file "
                                         "(RecNo, MeaValue, Weight, Time, Date, DataGroupIndex, DateTime)"));

    const Outcome<SpreadsheetStatus> written =
        ExportDataSetToXls(set, local(output), params, *format, {measurementSheet(metadata)});
    if (!written)
        return cliMessage(
            QStringLiteral("cannot write %1: %2").arg(output, QString::fromStdString(written.reason)));
    return 0;
}
