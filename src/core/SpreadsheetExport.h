#pragma once
// Spreadsheet writers for exported record tables: one header row of column titles and one row
// of text cells per table row (numbers too are written as the texts given). Three formats:
//   writeXlsx      Office Open XML workbook (.xlsx content), streamed row by row;
//   writeBiff8Xls  Excel 97-2003 BIFF8 workbook inside an OLE2 compound document;
//   writeCsv       RFC 4180 text: comma separated, CR LF line ends, the titles as the first
//                  line, a field quoted (quotes doubled) when it holds a comma, a quotation
//                  mark, CR or LF. No types (NumberColumns does not matter), styles, column or
//                  row limits (one file, no further sheets). A field that a spreadsheet would
//                  run as a formula (OWASP's rule for CSV injection: it starts with =, +, -, @,
//                  TAB or CR) is written as text: an apostrophe in front and the field quoted
//                  ("'=HYPERLINK(...)"); a number in the standard form ("-2.5") is left as it is.
//                  Only CSV needs this: the workbook formats store such fields as text cells.
// Header cells: bold font, thin border all round, solid silver fill RGB(192,192,192) (palette
// colour 22). Body cells: thin border all round. No widths, number formats or panes.
//
// Rows beyond what one sheet holds (65,536 rows in BIFF8, 1,048,576 in .xlsx, header included)
// continue on further sheets "Sheet2", "Sheet3", ..., each starting with the same header row.
// A workbook of several tables (the overloads taking a list) puts each table on sheets of its own,
// in order: a table with a SheetName on "Name", "Name (2)", ...; one without on "SheetN", N
// counting the workbook's sheets from 1.
//
// All writers write through AtomicFile (core/AtomicFile.h): the target is replaced only when the
// workbook is complete and flushed; on any failure an existing file of that name is left byte for
// byte and no temporary file stays behind; a read-only target is refused, a symbolic link keeps
// pointing at the replaced file and the file's mode is kept. The libraries' own temporary parts go
// to a private folder beside the target, and a finished .xlsx package is read back and checked
// (the library does not report failed writes of its parts). Texts are UTF-8; invalid byte
// sequences are written as U+FFFD.
// Standard C++ (plus the C libraries libxlsxwriter and libgsf); no exceptions leave these
// functions. They keep no state and may run on any thread, one call per table.

#include "core/Outcome.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

enum class SpreadsheetStatus {
    Ok,
    NoColumns,       // the table has no column titles: nothing written
    TooManyColumns,  // more columns than a sheet holds (256 in BIFF8, 16,384 in .xlsx)
    CellTextTooLong, // a text longer than a cell may hold (BIFF8: 8,215 Latin-1 or 4,107 other
                     // characters, one record; .xlsx: 32,767 bytes)
    TooLarge,        // BIFF8 only: the workbook stream would pass 4 GiB
    CannotCreate,    // no temporary file could be created beside the target (missing or
                     // read-only folder)
    ReadOnlyTarget,  // the file exists and is read-only: it is not replaced
    WriteFailed,     // the library or the disk failed while the workbook was written
    ReplaceFailed,   // the finished file could not be renamed over the target
};

// English description of a status, for messages and logs.
const char *spreadsheetStatusText(SpreadsheetStatus Status);

// A table to export. CellsOf fills Cells with the texts of row Row (0 .. RowCount-1); Cells
// arrives sized to Titles.size() with empty texts, and entries beyond that size are ignored.
// The writers call it once per row, in increasing row order, on the calling thread.
struct SpreadsheetTable
{
    std::vector<std::string> Titles;
    // Columns whose body cells are written as number cells wherever their text is a number in
    // the standard form ("65.3", "-2", "1e3"; NumberText.h); other texts stay text cells.
    // Missing entries (the default: none) mean text cells throughout.
    std::vector<bool> NumberColumns;
    std::size_t RowCount = 0;
    std::function<void(std::size_t Row, std::vector<std::string> &Cells)> CellsOf;
    // Name of its sheet in a workbook of several tables (at most 27 characters, none of
    // []:*?/\); empty: "SheetN".
    std::string SheetName;
    // CSV only: lines written before the titles (a metadata block); the workbooks leave it out.
    std::vector<std::vector<std::string>> Preamble;
};

// A table over rows held in memory (moved into the table; the result is self-contained).
SpreadsheetTable spreadsheetTableFromRows(std::vector<std::string> Titles,
                                          std::vector<std::vector<std::string>> Rows);

// Rows per sheet, header row included.
constexpr std::size_t kBiff8RowsPerSheet = 65536;
constexpr std::size_t kXlsxRowsPerSheet = 1048576;

// On failure the outcome's reason says why, in English: the system's error text when the disk
// or the file refused (e.g. "the file could not be written completely: File too large"), else
// the status text.
Outcome<SpreadsheetStatus> writeXlsx(const std::string &Path, const SpreadsheetTable &Table);
Outcome<SpreadsheetStatus> writeBiff8Xls(const std::string &Path, const SpreadsheetTable &Table);
Outcome<SpreadsheetStatus> writeCsv(const std::string &Path, const SpreadsheetTable &Table);
// A workbook of several tables (at least one; each checked as a single table is).
Outcome<SpreadsheetStatus> writeXlsx(const std::string &Path, const std::vector<SpreadsheetTable> &Tables);
Outcome<SpreadsheetStatus> writeBiff8Xls(const std::string &Path,
                                         const std::vector<SpreadsheetTable> &Tables);
