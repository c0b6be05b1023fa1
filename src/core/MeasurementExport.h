#pragma once
// What an export says about the measurement beside its readings: the metadata block of CSV
// files and the "Measurement" sheet of workbooks (site, meter, time zone, offset, calibration
// verdict, exclusions, program version), and the reading's time in ISO 8601 with its UTC offset.
// Standard C++ only.

#include "core/SignedAnalysis.h"
#include "core/SpreadsheetExport.h"
#include "core/uExportXlsUtils.h"

#include <string>
#include <vector>

// Rows of (name, value...) describing the measurement: "program", "program_version", then per
// group "file", "site", "meter_model", "meter_serial", "meter_class", "time_zone", "offset_db",
// "calibration" (valid, invalid, not checked), then "exclusion" rows (start, end, reason) and
// "series" (the overall calibration verdict). groupNames: the file of each group.
std::vector<std::vector<std::string>> measurementMetadataRows(const SignedAnalysisInput &input,
                                                              const std::vector<std::string> &groupNames);

// The metadata as CSV lines before the table's header, each row's first cell starting with "#"
// so that readers told to skip comment lines read the table as before.
std::vector<std::vector<std::string>> csvMetadataLines(const std::vector<std::vector<std::string>> &rows);

// The metadata as a workbook sheet "Measurement" (columns Item, Value, ...).
SpreadsheetTable measurementSheet(const std::vector<std::vector<std::string>> &rows);

// The data set with one more field "DateTime" after the others: the reading's time as
// "YYYY-MM-DDTHH:MM:SS+HH:MM" in its group's time zone (zones[group]; "" or missing: this
// computer's zone at that time), empty when its time does not parse. dataGroupIndex: the group
// the data set was restricted to (-1: every record of the store, in store order).
ExportDataSet withIsoTimeField(ExportDataSet set, const RecordStore &store, int dataGroupIndex,
                               std::vector<std::string> zones);

// The records (site, meter, zone, calibration) of input.records as a zone list for withIsoTimeField.
std::vector<std::string> groupTimeZones(const SignedAnalysisInput &input);
