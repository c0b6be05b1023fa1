#pragma once
// The general spreadsheet export routine: writes any table of named fields to a workbook, steered
// by a parameter text, and the rule that picks the workbook format from the file name.
//
// Parameter text (items "Name=Value" separated by ";", names without regard to case; see
// ParamStrings.h):
//   Fields=Name[:Title],Name[:Title],...
//       Export exactly these fields, in this order. A field is titled with the text after the
//       first ":" of its entry, or with its display label where the entry has no ":" (or an empty
//       title). Names are compared without regard to case; blanks around names and titles are
//       removed; empty entries are ignored. Names the table does not have are skipped. A name
//       given twice keeps the place of its first mention and the title of its last one (a last
//       mention without a title gives the display label). A value "==" stands for "=".
//       A "Fields" item whose list names no field of the table exports nothing (NoColumns).
//   ExportAllField
//       Only without "Fields": export every field, hidden ones too (otherwise only the visible
//       ones). The value does not matter; the item's presence counts.
//   ExportAllData
//       Export every record from the first one (otherwise from the table's current record to
//       the end). The value does not matter.
//
// Workbook layout (SpreadsheetExport.h): one header row of the titles, bold, outlined and silver,
// then one row of outlined text cells per exported record. An earlier file of that name is
// replaced only once the new workbook is complete; on failure it stays as it was.
//
// Standard C++ only. No state; one call per table on the caller's thread.

#include "core/SpreadsheetExport.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class RecordStore;

// Workbook formats the export can write.
enum class SpreadsheetFormat {
    Biff8, // Excel 97-2003 workbook, file names ending in ".xls"
    Xlsx,  // Office Open XML workbook, file names ending in ".xlsx"
    Csv,   // comma-separated text (the command-line tool's ".csv"; the naming rule never picks it)
};

// Extension-to-format rule, the same in both builds. The format always matches the name's
// extension, so a file opens by its name in every reader: ".xlsx" gives Xlsx, ".xls" gives
// Biff8 (compared without regard to case). Only a name with neither gets the build's default
// extension: ".xlsx" in the later build (XlsxDefault), ".xls" in the earlier one.
struct SpreadsheetNaming
{
    bool XlsxDefault = true;

    // The name the workbook is written under: FileName itself when it ends in ".xlsx" or ".xls",
    // otherwise FileName with the default extension appended ("day.csv" -> "day.csv.xlsx", in the
    // earlier build "day" -> "day.xls"). An empty name stays empty.
    std::string FileNameFor(const std::string &FileName) const;
    // The format of a name as FileNameFor returns it.
    SpreadsheetFormat FormatFor(const std::string &FileName) const;
    // Default extension without the dot ("xlsx" or "xls") and the save dialog's filter list,
    // default first: "*.xlsx (*.xlsx);;*.xls (*.xls)" or "*.xls (*.xls);;*.xlsx (*.xlsx)".
    std::string DefaultSuffix() const;
    std::string DialogFilter() const;
    // The default extension a dialog filter of DialogFilter() stands for ("*.xls (*.xls)" ->
    // Biff8's), so that a name typed without extension gets the one of the filter chosen.
    static SpreadsheetNaming ForDialogFilter(const std::string &Filter);
};

// A table to export: its fields, its records and the current record.
struct ExportDataSet
{
    struct Field
    {
        std::string Name;         // matched by "Fields", without regard to case
        std::string DisplayLabel; // title when no other is given; empty means Name
        bool Visible = true;
        // Written as a number cell where its text is a number in the standard form.
        bool Number = false;
    };
    std::vector<Field> Fields;
    std::size_t RecordCount = 0;
    // Record the export starts from without "ExportAllData" (0-based); RecordCount or beyond
    // exports the header alone.
    std::size_t CurrentRecord = 0;
    // Fills Cells[i] with the display text of field FieldIndexes[i] in record Record. Cells
    // arrives sized to FieldIndexes.size(). Called once per exported record, in record order.
    std::function<void(std::size_t Record, const std::vector<std::size_t> &FieldIndexes,
                       std::vector<std::string> &Cells)>
        CellsOf;
    // CSV only: lines written before the header row (SpreadsheetTable::Preamble).
    std::vector<std::vector<std::string>> CsvPreamble;
};

// One exported column: the index of its field in ExportDataSet::Fields and its title.
struct ExportColumn
{
    std::size_t Field = 0;
    std::string Title;

    bool operator==(const ExportColumn &) const = default;
};

// The columns the parameter text selects from Fields (see the top of this file).
std::vector<ExportColumn> ExportColumnsOf(const std::vector<ExportDataSet::Field> &Fields,
                                          const std::string &Params);

// Writes the table as a workbook of the given format under FileName exactly (no extension
// added: see SpreadsheetNaming). Returns Ok when the workbook was written; NoColumns when the
// parameter text selects no field (nothing written); CannotCreate for an empty file name;
// otherwise the writer's outcome. On failure the reason says why, in English: the writer's
// reason (the system's error text where the disk or the file refused), else the status text.
// MoreSheets: tables written after the data set's sheets, each on sheets of its own (.xlsx and
// .xls; CSV holds one table and leaves them out).
Outcome<SpreadsheetStatus> ExportDataSetToXls(const ExportDataSet &Table, const std::string &FileName,
                                              const std::string &Params, SpreadsheetFormat Format,
                                              const std::vector<SpreadsheetTable> &MoreSheets = {});

// Texts of a record store as the export writes them.
struct RecordStoreExportOptions
{
    // Records of this DataGroupIndex only, in table order; -1 for all records.
    int DataGroupIndex = -1;
    // Text of a MeaValue; empty gives the standard number form ("65.3", NumberText.h).
    std::function<std::string(double)> FormatValue;
    // RecNo, MeaValue and DataGroupIndex as number cells instead of text cells (MeaValue then
    // takes the standard number form whatever FormatValue says).
    bool NumberCells = false;
};

// The six record fields "RecNo", "MeaValue", "Weight", "Time", "Date", "DataGroupIndex" (all
// visible, titled with their names) over the store's records; the current record is the first.
// RecNo and DataGroupIndex are decimal integers, Weight, Time and Date the stored texts. The
// data set reads the store when it is exported: the store must outlive it and not change
// meanwhile (a restricted data set copies the group's row list when it is made).
ExportDataSet RecordStoreExportDataSet(const RecordStore &Store, RecordStoreExportOptions Options = {});
