#include "cli/CliSigning.h"

#include "cli/CliCommands.h"

#include "core/JsonText.h"
#include "core/KelvaraVersion.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <cstdio>

namespace {

std::string number(std::optional<double> v)
{
    return v ? jsonNumberText(*v) : "null";
}

std::string fixed(std::optional<double> v, int decimals = 1)
{
    if (!v || !std::isfinite(*v))
        return "-";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, *v);
    return buffer;
}

std::string fileName(const QStringList &files, std::size_t i)
{
    return i < std::size_t(files.size()) ? QFileInfo(files[int(i)]).fileName().toStdString() : std::string();
}

} // namespace

CliOptionSpec cliOffsetOption()
{
    return {"--offset", CliValue::Text, "DB", 0, 0, false, checkCliOffset};
}

CliOptionSpec cliExcludeOption()
{
    CliOptionSpec option{"--exclude", CliValue::Text, "\"START/END[/REASON]\"", 0, 0, false, checkCliExclude};
    option.repeatable = true;
    return option;
}

QString checkCliOffset(const QString &value)
{
    if (offsetTenthsFromText(value.toStdString()))
        return {};
    return QStringLiteral(
               "--offset is a level in tenths of a decibel within +-10 dB, such as -0.3, not \"%1\"")
        .arg(value);
}

QString checkCliExclude(const QString &value)
{
    std::string error;
    if (exclusionFromText(value.toStdString(), error))
        return {};
    return QStringLiteral("--exclude \"%1\": %2").arg(value, QString::fromStdString(error));
}

bool loadSigningInput(const CliArgs &args, const QStringList &files, SignedAnalysisInput &input,
                      QString &error)
{
    for (const QString &file : files) {
        const std::string path = sidecarPathOf(QFile::encodeName(file).toStdString());
        const SidecarReadResult read = readSidecar(path);
        if (read.status != SidecarStatus::Ok && read.status != SidecarStatus::Missing)
            cliMessage(QStringLiteral("%1: %2; the readings are used without it")
                           .arg(QFile::decodeName(path.c_str()), QString::fromStdString(read.reason)));
        input.records.push_back(read.ok() ? read.sidecar : MeasurementSidecar{});
    }
    if (args.flag(QStringLiteral("offset")))
        input.extraOffsetTenths =
            offsetTenthsFromText(args.text(QStringLiteral("offset")).toStdString()).value_or(0);
    for (const QString &text : args.texts(QStringLiteral("exclude"))) {
        std::string why;
        if (const auto m = exclusionFromText(text.toStdString(), why))
            input.extraMarkers.push_back(*m);
    }
    if (!offsetsWithinRange(input)) {
        error = QStringLiteral("--offset and a file's calibration offset add up to more than 10 dB");
        return false;
    }
    return true;
}

std::string signingJsonMembers(const SignedAnalysis &s, const SignedAnalysisInput &input,
                               const QStringList &files, const std::string &asMeasuredJson)
{
    std::string out = ", \"as_measured\": " + asMeasuredJson;
    out += ", \"offset_db\": " + jsonNumberText(input.extraOffsetTenths / 10.0);
    out += ", \"excluded_readings\": " + std::to_string(s.analysis.excludedReadings);
    out += ", \"exclusions\": [";
    for (std::size_t i = 0; i < s.analysis.exclusions.size(); ++i) {
        const ExclusionEffect &e = s.analysis.exclusions[i];
        out += std::string(i ? ", " : "") + "{\"start\": " + jsonQuoted(localDateTimeText(e.marker.start)) +
               ", \"end\": " + jsonQuoted(localDateTimeText(e.marker.end)) +
               ", \"label\": " + jsonQuoted(e.marker.label) + ", \"reason\": " + jsonQuoted(e.marker.reason) +
               ", \"readings\": " + std::to_string(e.readings) +
               ", \"laeq_change_db\": " + number(e.laeqChangeDb) +
               ", \"lceq_change_db\": " + number(e.lceqChangeDb) + "}";
    }
    out += "]";

    out +=
        ", \"calibration\": {\"verdict\": " + jsonQuoted(calibrationVerdictKey(s.verdict)) + ", \"files\": [";
    for (std::size_t i = 0; i < input.records.size(); ++i) {
        const MeasurementSidecar &r = input.records[i];
        const CalibrationCheck &c = s.calibrations[i];
        const CalibrationRecord cal = r.calibration.value_or(CalibrationRecord{});
        out += std::string(i ? ", " : "") + "{\"file\": " + jsonQuoted(fileName(files, i)) +
               ", \"site\": " + jsonQuoted(r.site) + ", \"meter_serial\": " + jsonQuoted(r.meterSerial) +
               ", \"meter_model\": " + jsonQuoted(r.meterModel) +
               ", \"time_zone\": " + jsonQuoted(r.timeZone) +
               ", \"offset_db\": " + jsonNumberText(s.adjustments.offsetOfGroup(int32_t(i))) +
               ", \"reference_db\": " + number(cal.referenceDb) +
               ", \"meter_reading_db\": " + number(cal.meterReadingDb) +
               ", \"end_check_db\": " + number(cal.endCheckDb) + ", \"drift_db\": " + number(c.driftDb) +
               ", \"calibrator\": " + jsonQuoted(cal.calibrator) +
               ", \"date_time\": " + jsonQuoted(cal.dateTime) +
               ", \"verdict\": " + jsonQuoted(calibrationVerdictKey(c.verdict)) + "}";
    }
    out += "]}";

    out += ", \"metadata\": {\"program_version\": " + jsonQuoted(kelvara::kVersionText) + ", \"files\": [";
    for (std::size_t i = 0; i < input.records.size(); ++i) {
        const MeasurementSidecar &r = input.records[i];
        out += std::string(i ? ", " : "") + "{\"file\": " + jsonQuoted(fileName(files, i)) +
               ", \"site\": " + jsonQuoted(r.site) + ", \"meter_model\": " + jsonQuoted(r.meterModel) +
               ", \"meter_serial\": " + jsonQuoted(r.meterSerial) +
               ", \"meter_class\": " + std::to_string(r.meterClass) +
               ", \"time_zone\": " + jsonQuoted(r.timeZone) + "}";
    }
    out += "]}";

    const ExposureResult &x = s.exposure;
    const std::optional<double> upper = x.lexPlusU();
    auto reached = [&](double value) {
        return upper ? std::string(exposureValueReached(*upper, value) ? "true" : "false")
                     : std::string("null");
    };
    out +=
        ", \"exposure\": {\"strategy\": " + jsonQuoted(exposureStrategyKey(s.strategy)) +
        ", \"status\": " + jsonQuoted(x.status == ExposureStatus::Ok ? "ok" : exposureStatusText(x.status)) +
        ", \"samples\": " + std::to_string(x.samples) + ", \"meter_class\": " + std::to_string(s.meterClass) +
        ", \"lex_8h\": " + number(x.lex8h) + ", \"u1\": " + number(x.u1) + ", \"c1u1\": " + number(x.c1u1) +
        ", \"u2\": " + jsonNumberText(x.u2) + ", \"u3\": " + jsonNumberText(x.u3) +
        ", \"combined_u\": " + number(x.combinedU) +
        ", \"coverage_factor\": " + jsonNumberText(kExposureCoverageFactor) +
        ", \"expanded_u\": " + number(x.expandedU) + ", \"lex_8h_plus_u\": " + number(upper) +
        ", \"lower_action_80\": " + reached(kLexLowerAction) +
        ", \"upper_action_85\": " + reached(kLexUpperAction) + ", \"limit_87\": " + reached(kLexLimit) + "}";
    return out;
}

std::string signingReadableText(const SignedAnalysis &s, const SignedAnalysisInput &input,
                                const QStringList &files)
{
    std::string out;
    auto line = [&](const std::string &name, const std::string &value) {
        char buffer[400];
        std::snprintf(buffer, sizeof buffer, "%-18s %s\n", name.c_str(), value.c_str());
        out += buffer;
    };
    out += "\n";
    line("calibration", calibrationVerdictText(s.verdict));
    for (std::size_t i = 0; i < input.records.size(); ++i) {
        const MeasurementSidecar &r = input.records[i];
        std::string text = fileName(files, i) + ": offset " +
                           offsetText(int(std::lround(s.adjustments.offsetOfGroup(int32_t(i)) * 10)));
        if (r.calibration && r.calibration->meterReadingDb) {
            const CalibrationRecord &c = *r.calibration;
            text += ", calibrator " + fixed(c.referenceDb) + " dB read " + fixed(c.meterReadingDb) + " dB";
            if (c.endCheckDb)
                text += ", end check " + fixed(c.endCheckDb) + " dB (drift " +
                        fixed(s.calibrations[i].driftDb, 2) + " dB)";
        }
        if (!r.site.empty())
            text += ", site " + r.site;
        if (!r.meterSerial.empty() || !r.meterModel.empty())
            text += ", meter " + r.meterModel + " " + r.meterSerial;
        line("", text);
    }
    if (!s.analysis.exclusions.empty()) {
        line("exclusions", std::to_string(s.analysis.excludedReadings) +
                               " readings left out; the figures above are with exclusions");
        for (const ExclusionEffect &e : s.analysis.exclusions)
            line("",
                 localDateTimeText(e.marker.start) + " - " + localDateTimeText(e.marker.end) + "  " +
                     std::to_string(e.readings) + " readings, LAeq " +
                     (e.laeqChangeDb ? (*e.laeqChangeDb >= 0 ? "+" : "") + fixed(e.laeqChangeDb, 2) + " dB"
                                     : std::string("-")) +
                     (e.marker.reason.empty() ? "" : "  (" + e.marker.reason + ")"));
        const auto &m = s.analysis.asMeasured;
        const auto &w = s.analysis.withExclusions;
        line("LAeq", "as measured " + fixed(m.a ? m.a->leq : std::nullopt, 2) + " / with exclusions " +
                         fixed(w.a ? w.a->leq : std::nullopt, 2) + " dB(A)");
        line("LCeq", "as measured " + fixed(m.c ? m.c->leq : std::nullopt, 2) + " / with exclusions " +
                         fixed(w.c ? w.c->leq : std::nullopt, 2) + " dB(C)");
        line("LEX,8h",
             "as measured " + fixed(m.lex8h, 2) + " / with exclusions " + fixed(w.lex8h, 2) + " dB(A)");
    }
    const ExposureResult &x = s.exposure;
    std::string lex = "LEX,8h " + fixed(x.lex8h) + " dB(A)";
    if (x.expandedU)
        lex += ", U " + fixed(x.expandedU) + " dB, LEX,8h + U " + fixed(x.lexPlusU()) + " dB(A)";
    else
        lex += std::string(", no uncertainty: ") + exposureStatusText(x.status);
    line("uncertainty", std::string(exposureStrategyKey(s.strategy)) + ", " + std::to_string(x.samples) +
                            " samples, meter class " + std::to_string(s.meterClass) + ": " + lex);
    return out;
}
