#include "cli/CliStats.h"

#include "cli/CliArchive.h"
#include "cli/CliArguments.h"
#include "cli/CliCommands.h"
#include "cli/CliSigning.h"

#include "core/Analysis.h"
#include "core/AnalysisJson.h"
#include "core/MeasurementFile.h"
#include "core/RecordStore.h"

#include <QFile>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

std::string fixed(std::optional<double> v, int decimals)
{
    if (!v || !std::isfinite(*v))
        return "-";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, *v);
    return buffer;
}

// Two decimals, or two significant digits for a dose below 1 % (0.0012 %, not 0.00 %).
std::string percent(std::optional<double> v)
{
    if (!v || !std::isfinite(*v))
        return "-";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, *v >= 1.0 || *v == 0.0 ? "%.2f %%" : "%.2g %%", *v);
    return buffer;
}

std::string durationText(double seconds)
{
    const long long total = (long long)std::llround(seconds);
    char buffer[64];
    if (total >= 86400)
        std::snprintf(buffer, sizeof buffer, "%lld d %02lld:%02lld:%02lld", total / 86400, total / 3600 % 24,
                      total / 60 % 60, total % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                      total % 60);
    return buffer;
}

// A file some of whose lines held no reading (MeasurementFileReadResult::skippedLines).
struct SkippedLines
{
    QString file;
    std::size_t lines = 0;
    std::size_t firstLine = 0;
};

std::string jsonString(const QString &text)
{
    std::string out = "\"";
    for (const char c : escapedForTerminal(text).toUtf8().toStdString()) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// "skipped_lines": how many lines of all files held no reading; "skipped": per such file its
// name (control characters as \xNN), the count and the first line's number.
void addSkipped(JsonObject &o, const std::vector<SkippedLines> &skipped)
{
    std::size_t total = 0;
    std::string list = "[";
    for (const SkippedLines &s : skipped) {
        total += s.lines;
        JsonObject file;
        file.add("file", jsonString(s.file))
            .add("lines", std::to_string(s.lines))
            .add("first_line", std::to_string(s.firstLine));
        list += (list.size() > 1 ? ", " : "") + file.text();
    }
    o.add("skipped_lines", std::to_string(total)).add("skipped", list + "]");
}

// extraMembers: further members (", \"name\": value"...) added at the end of the object.
std::string jsonText(const Analysis &a, bool withIntervals, const std::vector<SkippedLines> &skipped,
                     const std::string &extraMembers = {})
{
    std::string text = analysisJson(a, withIntervals, [&](JsonObject &o) { addSkipped(o, skipped); });
    text.insert(text.size() - 1, extraMembers);
    return text;
}

// The interval table: one row per interval and weighting present.
std::string csvText(const Analysis &a)
{
    std::string out = "start,weighting,readings,duration_s,leq,lmin,lmax,l10,l50,l90\r\n";
    auto cell = [](std::optional<double> v) {
        return v && std::isfinite(*v) ? jsonNumber(v) : std::string();
    };
    for (const IntervalFigures &i : a.intervals)
        for (const auto &[w, f] : {std::pair{'A', &i.a}, std::pair{'C', &i.c}}) {
            if (!*f)
                continue;
            const LevelFigures &x = **f;
            out += formatRecordTime(i.start) + ',' + w + ',' + std::to_string(x.readings) + ',' +
                   jsonNumber(x.durationS) + ',' + cell(x.leq) + ',' + cell(x.lmin) + ',' + cell(x.lmax) +
                   ',' + cell(x.l10) + ',' + cell(x.l50) + ',' + cell(x.l90) + "\r\n";
        }
    return out;
}

std::string lexVerdict(double lex)
{
    switch (exposureBand(lex)) {
    case ExposureBand::Limit:
        return "at or above the exposure limit value of 87 dB(A)";
    case ExposureBand::UpperAction:
        return "at or above the upper action value of 85 dB(A)";
    case ExposureBand::LowerAction:
        return "at or above the lower action value of 80 dB(A)";
    case ExposureBand::BelowLowerAction:
        break;
    }
    return "below the lower action value of 80 dB(A)";
}

std::string hours(int h)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d", h);
    return buffer;
}

std::string readableText(const Analysis &a, int files)
{
    std::string out;
    auto line = [&](const std::string &name, const std::string &value) {
        char buffer[200];
        std::snprintf(buffer, sizeof buffer, "%-18s %s\n", name.c_str(), value.c_str());
        out += buffer;
    };
    auto level = [](std::optional<double> v, const char *unit) {
        return v ? fixed(v, 2) + " " + unit : std::string("-");
    };
    line("files", std::to_string(files));
    line("readings", std::to_string(a.readings));
    line("duration", durationText(a.durationS) + " (" + jsonNumber(a.durationS) + " s)");
    if (a.otherWeighted > 0)
        line("other weighting", std::to_string(a.otherWeighted) + " readings (in no figure below)");

    for (const auto &[name, unit, f] :
         {std::tuple{"A-weighted", "dB(A)", &a.a}, std::tuple{"C-weighted", "dB(C)", &a.c}}) {
        out += "\n";
        if (!*f) {
            line(name, "no readings");
            continue;
        }
        const LevelFigures &x = **f;
        line(name, std::to_string(x.readings) + " readings, " + durationText(x.durationS));
        line("  Leq", level(x.leq, unit));
        line("  Lmin", level(x.lmin, unit));
        line("  Lmax", level(x.lmax, unit));
        line("  L10", level(x.l10, unit));
        line("  L50", level(x.l50, unit));
        line("  L90", level(x.l90, unit));
        line("  SEL", level(x.sel, unit));
    }

    out += "\n";
    line("LEX,8h", a.lex8h ? level(a.lex8h, "dB(A)") + " (" + lexVerdict(*a.lex8h) + ")"
                           : "- (no A-weighted readings)");
    const char *none = "- (no A-weighted readings)";
    line("NIOSH dose", a.nioshDosePct ? percent(a.nioshDosePct) : none);
    line("NIOSH TWA", a.nioshTwa ? level(a.nioshTwa, "dB(A)") : "-");
    line("OSHA dose", a.oshaDosePct ? percent(a.oshaDosePct) : none);
    line("OSHA TWA", a.oshaTwa ? level(a.oshaTwa, "dB(A)") : "-");
    const DayPeriods &p = a.periods;
    line("Lday", level(a.lday, "dB(A)") + " (" + hours(p.day) + ":00-" + hours(p.evening) + ":00)");
    line("Levening", level(a.levening, "dB(A)") + " (" + hours(p.evening) + ":00-" + hours(p.night) + ":00)");
    line("Lnight", level(a.lnight, "dB(A)") + " (" + hours(p.night) + ":00-" + hours(p.day) + ":00)");
    line("Lden",
         a.lden ? level(a.lden, "dB(A)") : "- (needs readings in the day, the evening and the night)");

    out += "\n";
    line("events", std::to_string(a.events.size()) + " at or above " + fixed(a.threshold, 1) + " dB, " +
                       durationText(a.timeAboveS) + " in all");
    if (!a.events.empty()) {
        char buffer[200];
        std::snprintf(buffer, sizeof buffer, "  %-19s %-3s %8s %10s %8s %8s %8s\n", "start", "w", "readings",
                      "duration", "Lmax", "Leq", "SEL");
        out += buffer;
        for (const Event &e : a.events) {
            const std::string start = e.start == kNoTime ? "-" : formatRecordTime(e.start);
            std::snprintf(buffer, sizeof buffer, "  %-19s %-3c %8zu %10s %8.2f %8.2f %8.2f\n", start.c_str(),
                          e.weighting, e.readings, durationText(e.durationS).c_str(), e.lmax, e.leq, e.sel);
            out += buffer;
        }
    }

    if (a.intervalS > 0) {
        out += "\n";
        line("intervals",
             intervalWidthText(a.intervalS) + ", " + std::to_string(a.intervals.size()) + " with readings");
        char buffer[240];
        std::snprintf(buffer, sizeof buffer, "  %-19s %-3s %8s %10s %8s %8s %8s %8s %8s %8s\n", "start", "w",
                      "readings", "duration", "Leq", "Lmin", "Lmax", "L10", "L50", "L90");
        out += buffer;
        for (const IntervalFigures &i : a.intervals)
            for (const auto &[w, f] : {std::pair{'A', &i.a}, std::pair{'C', &i.c}}) {
                if (!*f)
                    continue;
                const LevelFigures &x = **f;
                std::snprintf(buffer, sizeof buffer, "  %-19s %-3c %8zu %10s %8s %8s %8s %8s %8s %8s\n",
                              formatRecordTime(i.start).c_str(), w, x.readings,
                              durationText(x.durationS).c_str(), fixed(x.leq, 2).c_str(),
                              fixed(x.lmin, 2).c_str(), fixed(x.lmax, 2).c_str(), fixed(x.l10, 2).c_str(),
                              fixed(x.l50, 2).c_str(), fixed(x.l90, 2).c_str());
                out += buffer;
            }
    }
    return out;
}

} // namespace

QString checkStatsInterval(const QString &value)
{
    if (intervalWidthFromText(value.toStdString()))
        return {};
    return QStringLiteral("--interval is 1m, 5m, 15m, 1h or 1d, not \"%1\"").arg(value);
}

QString checkStatsThreshold(const QString &value)
{
    bool ok = false;
    const double v = value.toDouble(&ok);
    if (ok && std::isfinite(v))
        return {};
    return QStringLiteral("--threshold is a level in dB such as 85, not \"%1\"").arg(value);
}

QString checkStatsPeriods(const QString &value)
{
    if (dayPeriodsFromText(value.toStdString()))
        return {};
    return QStringLiteral("--periods is the hours at which day, evening and night begin, rising, such as "
                          "7,19,23, not \"%1\"")
        .arg(value);
}

int runStats(const CliArgs &args, THidDeviceAccess *)
{
    if (args.flag(QStringLiteral("db")))
        return runStatsFromArchive(args);
    const bool json = args.flag(QStringLiteral("json"));
    const bool csv = args.flag(QStringLiteral("csv"));
    AnalysisOptions options;
    if (args.flag(QStringLiteral("interval")))
        options.intervalS =
            intervalWidthFromText(args.text(QStringLiteral("interval")).toStdString()).value_or(0);
    if (args.flag(QStringLiteral("threshold")))
        options.threshold = args.text(QStringLiteral("threshold")).toDouble();
    if (args.flag(QStringLiteral("periods")))
        options.periods =
            dayPeriodsFromText(args.text(QStringLiteral("periods")).toStdString()).value_or(DayPeriods{});
    if (csv && (options.intervalS == 0 || json)) {
        return cliMessage(json ? QStringLiteral("--csv and --json do not go together")
                               : QStringLiteral("--csv prints the interval table: it needs --interval"),
                          kExitUsage);
    }

    const QStringList files = args.positionals();
    RecordStore store;
    bool ok = true;
    std::vector<SkippedLines> skipped;
    for (const QString &file : files) {
        const MeasurementFileReadResult result = readMeasurementFile(cliFileName(file), store);
        reportSkippedLines(file, result);
        if (result.skippedLines > 0)
            skipped.push_back({file, result.skippedLines, result.firstSkippedLine});
        switch (result.status) {
        case MeasurementFileStatus::Ok:
            if (result.recordsAdded == 0) {
                cliMessage(QStringLiteral("%1: no measurement lines (date,time,value,weight)").arg(file));
                ok = false;
            }
            break;
        default:
            cliMessage(measurementFileReadError(file, result));
            ok = false;
            break;
        }
    }
    if (!ok)
        return kExitFailure;

    // Calibration offset and exclusions (the files' records and --offset/--exclude): the figures
    // are those with exclusions, "as measured" beside them.
    SignedAnalysisInput signing;
    signing.options = options;
    QString signingError;
    if (!loadSigningInput(args, files, signing, signingError))
        return cliMessage(signingError, kExitUsage);
    const SignedAnalysis signedResult = signedAnalysis(store, signing);
    const Analysis &analysis = signedResult.analysis.withExclusions;
    const std::string text = csv    ? csvText(analysis)
                             : json ? jsonText(analysis, options.intervalS > 0, skipped,
                                               signingJsonMembers(signedResult, signing, files,
                                                                  jsonText(signedResult.analysis.asMeasured,
                                                                           options.intervalS > 0, skipped))) +
                                          "\n"
                                    : readableText(analysis, int(files.size())) +
                                          signingReadableText(signedResult, signing, files);
    return writeStandardOutput(text) ? kExitOk : kExitFailure;
}

std::string statsText(const Analysis &analysis, bool json, bool csv, const std::vector<StatsDay> &days,
                      int files)
{
    if (csv)
        return csvText(analysis);
    if (json) {
        std::string text = jsonText(analysis, analysis.intervalS > 0, {});
        if (days.empty())
            return text;
        std::string list = "[";
        for (const StatsDay &d : days) {
            JsonObject day;
            day.add("date", "\"" + formatRecordTime(d.date).substr(0, 10) + "\"")
                .add("lday", jsonNumber(d.lday))
                .add("levening", jsonNumber(d.levening))
                .add("lnight", jsonNumber(d.lnight))
                .add("lden", jsonNumber(d.lden));
            list += (list.size() > 1 ? ", " : "") + day.text();
        }
        text.insert(text.size() - 2, ", \"days\": " + list + "]");
        return text;
    }
    std::string text = readableText(analysis, files);
    if (files < 0)
        text.erase(0, text.find('\n') + 1);
    if (!days.empty()) {
        text += "\ndays (Lday, Levening, Lnight, Lden in dB(A))\n";
        for (const StatsDay &d : days)
            text += "  " + formatRecordTime(d.date).substr(0, 10) + "  " + fixed(d.lday, 2) + "  " +
                    fixed(d.levening, 2) + "  " + fixed(d.lnight, 2) + "  " + fixed(d.lden, 2) + "\n";
    }
    return text;
}
