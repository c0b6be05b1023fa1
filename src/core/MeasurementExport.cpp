#include "core/MeasurementExport.h"

#include "core/KelvaraVersion.h"
#include "core/NumberText.h"

#include <algorithm>
#include <memory>

std::vector<std::vector<std::string>> measurementMetadataRows(const SignedAnalysisInput &input,
                                                              const std::vector<std::string> &groupNames)
{
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"program", "Kelvara"});
    rows.push_back({"program_version", kelvara::kVersionText});
    CalibrationVerdict series =
        input.records.empty() ? CalibrationVerdict::NotChecked : CalibrationVerdict::Valid;
    for (std::size_t g = 0; g < input.records.size(); ++g) {
        const MeasurementSidecar &r = input.records[g];
        const int offset = (r.calibration ? r.calibration->offsetTenths : 0) + input.extraOffsetTenths;
        const CalibrationCheck check = r.calibration ? checkCalibration(*r.calibration) : CalibrationCheck{};
        if (check.verdict == CalibrationVerdict::Drifted)
            series = CalibrationVerdict::Drifted;
        else if (check.verdict == CalibrationVerdict::NotChecked && series == CalibrationVerdict::Valid)
            series = CalibrationVerdict::NotChecked;
        rows.push_back({"file", g < groupNames.size() ? groupNames[g] : std::to_string(g + 1)});
        rows.push_back({"site", r.site});
        rows.push_back({"meter_model", r.meterModel});
        rows.push_back({"meter_serial", r.meterSerial});
        rows.push_back({"meter_class", std::to_string(r.meterClass)});
        rows.push_back({"time_zone", r.timeZone.empty() ? "local (not recorded)" : r.timeZone});
        rows.push_back({"offset_db", formatFixedNumber(offset / 10.0, 1)});
        rows.push_back({"calibration", calibrationVerdictKey(check.verdict)});
    }
    rows.push_back({"series", calibrationVerdictKey(series)});
    std::vector<Marker> exclusions;
    for (const MeasurementSidecar &r : input.records)
        for (const Marker &m : r.markers)
            if (m.exclude)
                exclusions.push_back(m);
    for (const Marker &m : input.extraMarkers)
        if (m.exclude)
            exclusions.push_back(m);
    for (const Marker &m : exclusions)
        rows.push_back({"exclusion", localDateTimeText(m.start), localDateTimeText(m.end), m.reason});
    return rows;
}

std::vector<std::vector<std::string>> csvMetadataLines(const std::vector<std::vector<std::string>> &rows)
{
    std::vector<std::vector<std::string>> lines = rows;
    for (auto &line : lines)
        if (!line.empty())
            line.front() = "#" + line.front();
    return lines;
}

SpreadsheetTable measurementSheet(const std::vector<std::vector<std::string>> &rows)
{
    std::size_t width = 2;
    for (const auto &r : rows)
        width = std::max(width, r.size());
    std::vector<std::string> titles = {"Item", "Value"};
    while (titles.size() < width)
        titles.push_back("");
    SpreadsheetTable table = spreadsheetTableFromRows(titles, rows);
    table.SheetName = "Measurement";
    return table;
}

ExportDataSet withIsoTimeField(ExportDataSet set, const RecordStore &store, int dataGroupIndex,
                               std::vector<std::string> zones)
{
    const std::size_t field = set.Fields.size();
    set.Fields.push_back({"DateTime", "DateTime", true, false});
    auto base = std::make_shared<decltype(set.CellsOf)>(std::move(set.CellsOf));
    auto groupRows = std::make_shared<std::vector<uint32_t>>();
    if (dataGroupIndex >= 0) {
        const auto rows = store.groupRows(dataGroupIndex);
        groupRows->assign(rows.begin(), rows.end());
    }
    set.CellsOf = [base, groupRows, field, &store,
                   zones = std::move(zones)](std::size_t record, const std::vector<std::size_t> &indexes,
                                             std::vector<std::string> &cells) {
        // The base fills the fields it knows; ours is filled here.
        std::vector<std::size_t> known;
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < indexes.size(); ++i)
            if (indexes[i] != field) {
                known.push_back(indexes[i]);
                at.push_back(i);
            }
        std::vector<std::string> knownCells(known.size());
        if (*base)
            (*base)(record, known, knownCells);
        for (std::size_t k = 0; k < at.size(); ++k)
            cells[at[k]] = std::move(knownCells[k]);
        for (std::size_t i = 0; i < indexes.size(); ++i) {
            if (indexes[i] != field)
                continue;
            const std::size_t row = groupRows->empty() ? record : (*groupRows)[record];
            const auto seconds = recordSeconds(store.date(row), store.time(row));
            const std::size_t g = std::size_t(store.dataGroupIndex(row));
            cells[i] =
                seconds ? isoTimeWithOffset(*seconds, g < zones.size() ? zones[g] : std::string()) : "";
        }
    };
    return set;
}

std::vector<std::string> groupTimeZones(const SignedAnalysisInput &input)
{
    std::vector<std::string> zones;
    for (const MeasurementSidecar &r : input.records)
        zones.push_back(r.timeZone);
    return zones;
}
