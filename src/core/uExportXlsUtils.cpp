#include "core/uExportXlsUtils.h"

#include "core/AsciiText.h"
#include "core/NumberText.h"
#include "core/ParamStrings.h"
#include "core/RecordStore.h"

#include <memory>
#include <string_view>

namespace {

bool endsWithIgnoringCase(const std::string &s, const std::string &suffix)
{
    return s.size() >= suffix.size() && equalsIgnoringAsciiCase(s.substr(s.size() - suffix.size()), suffix);
}

std::string trimmedBlanks(const std::string &s)
{
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

std::string labelOf(const ExportDataSet::Field &f)
{
    return f.DisplayLabel.empty() ? f.Name : f.DisplayLabel;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// File names and formats

std::string SpreadsheetNaming::FileNameFor(const std::string &FileName) const
{
    if (FileName.empty())
        return FileName;
    if (endsWithIgnoringCase(FileName, ".xls") || endsWithIgnoringCase(FileName, ".xlsx"))
        return FileName;
    return FileName + "." + DefaultSuffix();
}

SpreadsheetFormat SpreadsheetNaming::FormatFor(const std::string &FileName) const
{
    return endsWithIgnoringCase(FileNameFor(FileName), ".xlsx") ? SpreadsheetFormat::Xlsx
                                                                : SpreadsheetFormat::Biff8;
}

std::string SpreadsheetNaming::DefaultSuffix() const
{
    return XlsxDefault ? "xlsx" : "xls";
}

std::string SpreadsheetNaming::DialogFilter() const
{
    return XlsxDefault ? "*.xlsx (*.xlsx);;*.xls (*.xls)" : "*.xls (*.xls);;*.xlsx (*.xlsx)";
}

SpreadsheetNaming SpreadsheetNaming::ForDialogFilter(const std::string &Filter)
{
    return SpreadsheetNaming{Filter.rfind("*.xlsx", 0) == 0};
}

// ---------------------------------------------------------------------------------------------
// Columns

std::vector<ExportColumn> ExportColumnsOf(const std::vector<ExportDataSet::Field> &Fields,
                                          const std::string &Params)
{
    std::vector<ExportColumn> columns;
    if (!HasParam(Params, "Fields")) {
        const bool all = HasParam(Params, "ExportAllField");
        for (std::size_t i = 0; i < Fields.size(); ++i)
            if (all || Fields[i].Visible)
                columns.push_back({i, labelOf(Fields[i])});
        return columns;
    }

    const std::string list = GetParamValue(Params, "Fields");
    const int entries = CountSeparators(list, ",") + 1; // 0 for an empty list
    for (int e = 0; e < entries; ++e) {
        // GetItem gives "" for an empty entry; such entries name no field.
        const std::string entry = GetItem(list, e, ",");
        const std::size_t colon = entry.find(':');
        const std::string name = trimmedBlanks(entry.substr(0, colon));
        const std::string title =
            colon == std::string::npos ? std::string() : trimmedBlanks(entry.substr(colon + 1));
        if (name.empty())
            continue;
        std::size_t field = 0;
        while (field < Fields.size() && !equalsIgnoringAsciiCase(Fields[field].Name, name))
            ++field;
        if (field == Fields.size())
            continue; // the table has no such field
        const std::string chosen = title.empty() ? labelOf(Fields[field]) : title;
        bool repeated = false;
        for (ExportColumn &c : columns)
            if (c.Field == field) {
                c.Title = chosen; // first place, last title
                repeated = true;
            }
        if (!repeated)
            columns.push_back({field, chosen});
    }
    return columns;
}

// ---------------------------------------------------------------------------------------------
// Export

Outcome<SpreadsheetStatus> ExportDataSetToXls(const ExportDataSet &Table, const std::string &FileName,
                                              const std::string &Params, SpreadsheetFormat Format,
                                              const std::vector<SpreadsheetTable> &MoreSheets)
{
    auto failed = [](SpreadsheetStatus Status) {
        return Outcome<SpreadsheetStatus>::failure(Status, spreadsheetStatusText(Status));
    };
    if (FileName.empty())
        return failed(SpreadsheetStatus::CannotCreate);
    const std::vector<ExportColumn> columns = ExportColumnsOf(Table.Fields, Params);
    if (columns.empty())
        return failed(SpreadsheetStatus::NoColumns);

    const std::size_t first = HasParam(Params, "ExportAllData") ? 0 : Table.CurrentRecord;
    SpreadsheetTable sheet;
    std::vector<std::size_t> fieldIndexes;
    for (const ExportColumn &c : columns) {
        sheet.Titles.push_back(c.Title);
        sheet.NumberColumns.push_back(Table.Fields[c.Field].Number);
        fieldIndexes.push_back(c.Field);
    }
    sheet.RowCount = first < Table.RecordCount ? Table.RecordCount - first : 0;
    sheet.CellsOf = [&](std::size_t row, std::vector<std::string> &cells) {
        if (Table.CellsOf)
            Table.CellsOf(first + row, fieldIndexes, cells);
    };
    sheet.Preamble = Table.CsvPreamble;
    if (Format == SpreadsheetFormat::Csv)
        return writeCsv(FileName, sheet);
    std::vector<SpreadsheetTable> sheets{std::move(sheet)};
    sheets.insert(sheets.end(), MoreSheets.begin(), MoreSheets.end());
    return Format == SpreadsheetFormat::Xlsx ? writeXlsx(FileName, sheets) : writeBiff8Xls(FileName, sheets);
}

// ---------------------------------------------------------------------------------------------
// Record store

ExportDataSet RecordStoreExportDataSet(const RecordStore &Store, RecordStoreExportOptions Options)
{
    ExportDataSet set;
    for (const char *name : {"RecNo", "MeaValue", "Weight", "Time", "Date", "DataGroupIndex"}) {
        const bool number = Options.NumberCells && std::string_view(name) != "Weight" &&
                            std::string_view(name) != "Time" && std::string_view(name) != "Date";
        set.Fields.push_back({name, name, true, number});
    }
    if (Options.NumberCells)
        Options.FormatValue = nullptr;

    std::shared_ptr<const std::vector<uint32_t>> rows;
    if (Options.DataGroupIndex != -1) {
        const auto group = Store.groupRows(Options.DataGroupIndex);
        rows = std::make_shared<const std::vector<uint32_t>>(group.begin(), group.end());
        set.RecordCount = rows->size();
    } else {
        set.RecordCount = std::size_t(Store.recordCount());
    }
    set.CellsOf = [&Store, rows, format = std::move(Options.FormatValue)](
                      std::size_t record, const std::vector<std::size_t> &fields,
                      std::vector<std::string> &cells) {
        const std::size_t row = rows ? (*rows)[record] : record;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            switch (fields[i]) {
            case 0:
                cells[i] = std::to_string(Store.recNo(row));
                break;
            case 1:
                cells[i] = format ? format(Store.meaValue(row)) : formatStandardNumber(Store.meaValue(row));
                break;
            case 2:
                cells[i] = std::string(Store.weight(row));
                break;
            case 3:
                cells[i] = std::string(Store.time(row));
                break;
            case 4:
                cells[i] = std::string(Store.date(row));
                break;
            case 5:
                cells[i] = std::to_string(Store.dataGroupIndex(row));
                break;
            default:
                break;
            }
        }
    };
    return set;
}
