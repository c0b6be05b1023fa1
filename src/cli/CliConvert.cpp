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

#include "core/AtomicFile.h"
#include "core/MeasurementFile.h"
#include "core/RecordStore.h"
#include "core/uExportXlsUtils.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <string>
#include <vector>

namespace {

enum class ConvertFormat { Xlsx, Xls, Csv, Unknown };

ConvertFormat formatOf(const QString &name)
{
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix == QLatin1String("xlsx"))
        return ConvertFormat::Xlsx;
    if (suffix == QLatin1String("xls"))
        return ConvertFormat::Xls;
    if (suffix == QLatin1String("csv"))
        return ConvertFormat::Csv;
    return ConvertFormat::Unknown;
}

int fail(const QString &message)
{
    std::fprintf(stderr, "kelvara-cli: %s\n", message.toLocal8Bit().constData());
    return 1;
}

std::string local(const QString &name)
{
    return QFile::encodeName(name).toStdString();
}

// RFC 4180: a field with a comma, a quotation mark, CR or LF is quoted, quotes doubled.
void appendCsvField(std::string &out, const std::string &field)
{
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

bool writeCsv(const ExportDataSet &set, const std::vector<ExportColumn> &columns, const std::string &path,
              std::string &reason)
{
    AtomicFile file(path);
    if (!file.open()) {
        reason = file.errorText();
        return false;
    }
    std::vector<std::size_t> fields;
    std::string chunk;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i)
            chunk += ',';
        appendCsvField(chunk, columns[i].Title);
        fields.push_back(columns[i].Field);
    }
    chunk += "\r\n";
    std::vector<std::string> cells;
    for (std::size_t record = 0; record < set.RecordCount; ++record) {
        cells.assign(columns.size(), std::string());
        set.CellsOf(record, fields, cells);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i)
                chunk += ',';
            appendCsvField(chunk, cells[i]);
        }
        chunk += "\r\n";
        if (chunk.size() >= (1u << 16)) {
            if (!file.write(chunk))
                break;
            chunk.clear();
        }
    }
    if (!file.write(chunk) || !file.commit()) {
        reason = file.errorText();
        return false;
    }
    return true;
}

} // namespace

int runConvert(const CliArgs &args, THidDeviceAccess *)
{
    QStringList inputs = args.positionals();
    const QString output = inputs.takeLast();
    const ConvertFormat format = formatOf(output);
    if (format == ConvertFormat::Unknown)
        return fail(QStringLiteral("cannot tell the format of %1: name it .xlsx, .xls or .csv").arg(output));

    RecordStore store;
    for (const QString &input : std::as_const(inputs)) {
        std::string reason;
        MeasurementFileOptions options;
        options.errorReason = &reason;
        const MeasurementFileReadResult read = readMeasurementFile(local(input), store, options);
        switch (read.status) {
        case MeasurementFileStatus::Ok:
            break;
        case MeasurementFileStatus::NotFound:
            return fail(QStringLiteral("%1: no such file").arg(input));
        case MeasurementFileStatus::NoLines:
            return fail(QStringLiteral("%1: the file is empty").arg(input));
        default:
            return fail(QStringLiteral("%1: cannot be read: %2").arg(input, QString::fromStdString(reason)));
        }
    }
    if (store.isEmpty())
        return fail(QStringLiteral("no readings in %1").arg(inputs.join(QStringLiteral(", "))));

    // Every record from the first; Fields as given ("=" in a title is written twice).
    std::string params = "ExportAllData";
    if (args.flag(QStringLiteral("fields")))
        params += ";Fields=" +
                  args.text(QStringLiteral("fields")).replace(u'=', QStringLiteral("==")).toStdString();
    RecordStoreExportOptions options;
    options.NumberCells = args.flag(QStringLiteral("numbers"));
    const ExportDataSet set = RecordStoreExportDataSet(store, options);
    const std::vector<ExportColumn> columns = ExportColumnsOf(set.Fields, params);
    if (columns.empty())
        return fail(QStringLiteral("--fields names no field of a measurement file "
                                   "(RecNo, MeaValue, Weight, Time, Date, DataGroupIndex)"));

    if (format == ConvertFormat::Csv) {
        std::string reason;
        if (!writeCsv(set, columns, local(output), reason))
            return fail(
                QStringLiteral("cannot write %1: %2").arg(output, QString::fromLocal8Bit(reason.c_str())));
        return 0;
    }
    std::string reason;
    const SpreadsheetStatus status = ExportDataSetToXls(
        set, local(output), params,
        format == ConvertFormat::Xlsx ? SpreadsheetFormat::Xlsx : SpreadsheetFormat::Biff8, &reason);
    if (status != SpreadsheetStatus::Ok)
        return fail(QStringLiteral("cannot write %1: %2").arg(output, QString::fromStdString(reason)));
    return 0;
}
