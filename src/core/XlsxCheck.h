#pragma once
// Read-back check of a finished .xlsx package, for writers whose library does not report
// failed writes of its temporary parts (libxlsxwriter): such a failure leaves a well-formed zip
// whose parts are cut short.
//
// The check passes when the file is a zip package whose every entry inflates to its recorded
// size and CRC-32, every XML part ends with the closing tag of its root element, there is one
// worksheet part "xl/worksheets/sheetN.xml" per entry of SheetRows, and the last row of sheet N
// is row SheetRows[N-1] (1-based, header row included). Zip64 packages are checked the same way.
// Reads the file in chunks; memory stays small whatever the package's size. Never throws.

#include <cstddef>
#include <string>
#include <vector>

bool checkXlsxPackage(const std::string &Path, const std::vector<std::size_t> &SheetRows);
