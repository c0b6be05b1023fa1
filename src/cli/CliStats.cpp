#include "cli/CliStats.h"

#include "cli/CliArguments.h"

#include "core/AcousticStats.h"
#include "core/MeasurementFile.h"
#include "core/RecordStore.h"

#include <QFile>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;

void fail(const QString &message)
{
    std::fprintf(stderr, "kelvara-cli: %s\n", message.toLocal8Bit().constData());
}

// Shortest text that reads back as the same double; null for no value (JSON has no infinity).
std::string jsonNumber(std::optional<double> v)
{
    if (!v || !std::isfinite(*v))
        return "null";
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, *v);
    return std::string(buffer, result.ptr);
}

std::string fixed(std::optional<double> v, int decimals)
{
    if (!v || !std::isfinite(*v))
        return "-";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, *v);
    return buffer;
}

// "dB(A)", "dB(C)" or "dB(A+C)" after the weightings of the records; plain "dB" otherwise.
std::string levelUnit(const AcousticStats &s)
{
    if (s.otherWeighted > 0 || (s.aWeighted == 0 && s.cWeighted == 0))
        return "dB";
    if (s.cWeighted == 0)
        return "dB(A)";
    if (s.aWeighted == 0)
        return "dB(C)";
    return "dB(A+C)";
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

std::string jsonText(const AcousticStats &s)
{
    std::string out = "{";
    auto key = [&](const char *name, const std::string &value) {
        if (out.size() > 1)
            out += ", ";
        out += '"';
        out += name;
        out += "\": ";
        out += value;
    };
    key("readings", std::to_string(s.readings));
    key("duration_s", jsonNumber(s.durationS));
    key("leq", jsonNumber(s.leq));
    key("lmin", jsonNumber(s.lmin));
    key("lmax", jsonNumber(s.lmax));
    key("l10", jsonNumber(s.l10));
    key("l50", jsonNumber(s.l50));
    key("l90", jsonNumber(s.l90));
    key("sel", jsonNumber(s.sel));
    key("niosh_dose_pct", jsonNumber(s.nioshDosePct));
    key("niosh_twa", jsonNumber(s.nioshTwa));
    key("osha_dose_pct", jsonNumber(s.oshaDosePct));
    key("osha_twa", jsonNumber(s.oshaTwa));
    out += "}\n";
    return out;
}

std::string readableText(const AcousticStats &s, int files)
{
    const std::string unit = " " + levelUnit(s);
    std::string out;
    auto line = [&](const char *name, const std::string &value) {
        char buffer[160];
        std::snprintf(buffer, sizeof buffer, "%-12s %s\n", name, value.c_str());
        out += buffer;
    };
    auto level = [&](std::optional<double> v) { return v ? fixed(v, 2) + unit : std::string("-"); };
    line("files", std::to_string(files));
    line("readings", std::to_string(s.readings));
    line("duration", durationText(s.durationS) + " (" + jsonNumber(s.durationS) + " s)");
    line("Leq", level(s.leq));
    line("Lmin", level(s.lmin));
    line("Lmax", level(s.lmax));
    line("L10", level(s.l10));
    line("L50", level(s.l50));
    line("L90", level(s.l90));
    line("SEL", level(s.sel));
    const char *none = "- (no A-weighted readings)";
    line("NIOSH dose", s.nioshDosePct ? percent(s.nioshDosePct) : none);
    line("NIOSH TWA", s.nioshTwa ? fixed(s.nioshTwa, 2) + " dB(A)" : "-");
    line("OSHA dose", s.oshaDosePct ? percent(s.oshaDosePct) : none);
    line("OSHA TWA", s.oshaTwa ? fixed(s.oshaTwa, 2) + " dB(A)" : "-");
    return out;
}

} // namespace

int runStats(const CliArgs &args, THidDeviceAccess *)
{
    const bool json = args.flag(QStringLiteral("json"));
    const QStringList files = args.positionals();
    RecordStore store;
    bool ok = true;
    for (const QString &file : files) {
        std::string reason;
        MeasurementFileOptions read;
        read.errorReason = &reason;
        const MeasurementFileReadResult result =
            readMeasurementFile(QFile::encodeName(file).toStdString(), store, read);
        switch (result.status) {
        case MeasurementFileStatus::Ok:
            if (result.recordsAdded == 0) {
                fail(QStringLiteral("%1: no measurement lines (date,time,value,weight)").arg(file));
                ok = false;
            }
            break;
        case MeasurementFileStatus::NotFound:
            fail(QStringLiteral("%1: no such file").arg(file));
            ok = false;
            break;
        case MeasurementFileStatus::NoLines:
            fail(QStringLiteral("%1: the file is empty").arg(file));
            ok = false;
            break;
        default:
            fail(QStringLiteral("%1: cannot be read: %2").arg(file, QString::fromStdString(reason)));
            ok = false;
            break;
        }
    }
    if (!ok)
        return kExitFailure;

    const AcousticStats stats = computeAcousticStats(store, nominalIntervals(store));
    const std::string text = json ? jsonText(stats) : readableText(stats, int(files.size()));
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return std::fflush(stdout) == 0 && written ? kExitOk : kExitFailure;
}
