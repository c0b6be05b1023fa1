#include "core/MeasurementSidecar.h"

#include "core/AtomicFile.h"
#include "core/InputLimits.h"
#include "core/JsonText.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

constexpr const char *kFormatName = "kelvara-measurement";

SidecarReadResult corrupt(const std::string &why)
{
    SidecarReadResult r;
    r.status = SidecarStatus::Corrupt;
    r.reason = why;
    return r;
}

// Reads one member into out by its kind; false (with the reason) when present with another type.
struct Reader
{
    std::string error;

    bool text(const JsonValue &object, const char *name, std::string &out)
    {
        const JsonValue *v = object.find(name);
        if (!v || v->isNull())
            return true;
        if (auto s = v->asString()) {
            out = *s;
            return true;
        }
        error = std::string("\"") + name + "\" is not a text";
        return false;
    }

    bool number(const JsonValue &object, const char *name, std::optional<double> &out)
    {
        const JsonValue *v = object.find(name);
        if (!v || v->isNull())
            return true;
        if (auto n = v->asNumber()) {
            out = *n;
            return true;
        }
        error = std::string("\"") + name + "\" is not a number";
        return false;
    }

    bool flag(const JsonValue &object, const char *name, bool &out)
    {
        const JsonValue *v = object.find(name);
        if (!v || v->isNull())
            return true;
        if (auto b = v->asBool()) {
            out = *b;
            return true;
        }
        error = std::string("\"") + name + "\" is not true or false";
        return false;
    }

    bool time(const JsonValue &object, const char *name, int64_t &out)
    {
        std::string s;
        if (!text(object, name, s))
            return false;
        const auto t = localDateTimeFromText(s);
        if (!t) {
            error = std::string("\"") + name + "\" is not a time \"YYYY-MM-DD HH:MM:SS\"";
            return false;
        }
        out = *t;
        return true;
    }

    const JsonValue *object(const JsonValue &parent, const char *name)
    {
        const JsonValue *v = parent.find(name);
        if (!v || v->isNull())
            return nullptr;
        if (!v->isObject())
            error = std::string("\"") + name + "\" is not an object";
        return v->isObject() ? v : nullptr;
    }

    const JsonValue *list(const JsonValue &parent, const char *name)
    {
        const JsonValue *v = parent.find(name);
        if (!v || v->isNull())
            return nullptr;
        if (!v->isArray())
            error = std::string("\"") + name + "\" is not a list";
        return v->isArray() ? v : nullptr;
    }
};

std::string optionalNumber(const std::optional<double> &v)
{
    return v ? jsonNumberText(*v) : "null";
}

// Days since 1970-01-01 to the civil date (proleptic Gregorian).
void civilFromDays(int64_t z, int &y, unsigned &m, unsigned &d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = int(yy + (m <= 2));
}

std::string utcOffsetText(int minutes)
{
    char buffer[16];
    const int a = minutes < 0 ? -minutes : minutes;
    std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", minutes < 0 ? '-' : '+', a / 60, a % 60);
    return buffer;
}

} // namespace

bool MeasurementSidecar::empty() const
{
    return *this == MeasurementSidecar{};
}

const char *sidecarStatusText(SidecarStatus status)
{
    switch (status) {
    case SidecarStatus::Ok:
        return "done";
    case SidecarStatus::Missing:
        return "no record beside the measurement file";
    case SidecarStatus::Corrupt:
        return "the measurement's record cannot be read";
    case SidecarStatus::NewerVersion:
        return "the measurement's record was written by a newer version of the program";
    case SidecarStatus::ReadError:
        return "the measurement's record could not be read";
    case SidecarStatus::WouldReplace:
        return "the existing record beside the file cannot be read, so it was not replaced";
    case SidecarStatus::WriteError:
        return "the measurement's record could not be written";
    }
    return "";
}

std::string sidecarPathOf(const std::string &measurementPath)
{
    return measurementPath + kSidecarSuffix;
}

SidecarReadResult parseSidecar(std::string_view text)
{
    // A UTF-8 byte-order mark is allowed (some editors add one).
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    const JsonParseResult parsed = parseJson(text);
    if (!parsed.value)
        return corrupt("not JSON (" + parsed.error + ")");
    const JsonValue &root = *parsed.value;
    if (!root.isObject())
        return corrupt("not a JSON object");
    const JsonValue *format = root.find("format");
    if (!format || format->asString() != std::optional<std::string>(kFormatName))
        return corrupt(std::string("its \"format\" is not \"") + kFormatName + "\"");
    const JsonValue *version = root.find("version");
    const std::optional<double> v = version ? version->asNumber() : std::nullopt;
    if (!v || *v < 1 || *v != std::floor(*v))
        return corrupt("its \"version\" is not a whole number from 1");
    if (*v > kSidecarVersion) {
        SidecarReadResult r;
        r.status = SidecarStatus::NewerVersion;
        r.reason = "it is version " + jsonNumberText(*v) + "; this program reads version " +
                   std::to_string(kSidecarVersion);
        return r;
    }

    Reader read;
    MeasurementSidecar s;
    bool ok = read.text(root, "site", s.site) && read.text(root, "time_zone", s.timeZone);
    if (ok && !s.timeZone.empty() && !utcOffsetMinutes(s.timeZone))
        return corrupt("its \"time_zone\" is not a UTC offset such as \"+01:00\"");
    if (ok) {
        if (const JsonValue *meter = read.object(root, "meter")) {
            std::optional<double> cls;
            ok = read.text(*meter, "serial", s.meterSerial) && read.text(*meter, "model", s.meterModel) &&
                 read.number(*meter, "class", cls);
            if (ok && cls) {
                if (*cls != 1 && *cls != 2)
                    return corrupt("the meter's \"class\" is 1 or 2");
                s.meterClass = int(*cls);
            }
        }
        ok = ok && read.error.empty();
    }
    if (ok) {
        if (const JsonValue *cal = read.object(root, "calibration")) {
            CalibrationRecord c;
            std::optional<double> offset;
            ok = read.number(*cal, "offset_db", offset) && read.number(*cal, "reference_db", c.referenceDb) &&
                 read.number(*cal, "meter_reading_db", c.meterReadingDb) &&
                 read.text(*cal, "calibrator", c.calibrator) && read.text(*cal, "date_time", c.dateTime) &&
                 read.number(*cal, "end_check_db", c.endCheckDb);
            if (ok && offset) {
                const auto tenths = offsetTenthsFromText(jsonNumberText(*offset));
                if (!tenths)
                    return corrupt("its \"offset_db\" is not whole tenths of a decibel within +-10 dB");
                c.offsetTenths = *tenths;
            }
            if (ok && !c.dateTime.empty() && !localDateTimeFromText(c.dateTime))
                return corrupt("its calibration \"date_time\" is not a time \"YYYY-MM-DD HH:MM:SS\"");
            s.calibration = c;
        }
        ok = ok && read.error.empty();
    }
    if (ok) {
        if (const JsonValue *markers = read.list(root, "markers")) {
            for (const JsonValue &item : markers->items()) {
                if (!item.isObject())
                    return corrupt("a marker is not an object");
                Marker m;
                ok = read.text(item, "label", m.label) && read.text(item, "reason", m.reason) &&
                     read.time(item, "start", m.start) && read.time(item, "end", m.end) &&
                     read.flag(item, "exclude", m.exclude);
                if (!ok)
                    break;
                if (m.end <= m.start)
                    return corrupt("a marker ends before it starts");
                s.markers.push_back(std::move(m));
            }
        }
        ok = ok && read.error.empty();
    }
    if (ok) {
        if (const JsonValue *exposure = read.object(root, "exposure")) {
            ExposurePlan plan;
            std::string strategy;
            ok = read.text(*exposure, "strategy", strategy) &&
                 read.number(*exposure, "effective_day_h", plan.effectiveDayHours);
            if (ok && !strategy.empty()) {
                const auto st = exposureStrategyFromKey(strategy);
                if (!st)
                    return corrupt("its exposure \"strategy\" is not task-based, job-based or full-day");
                plan.strategy = *st;
            }
            const JsonValue *tasks = ok ? read.list(*exposure, "tasks") : nullptr;
            for (std::size_t i = 0; ok && tasks && i < tasks->items().size(); ++i) {
                const JsonValue &item = tasks->items()[i];
                if (!item.isObject())
                    return corrupt("a task is not an object");
                ExposurePlan::Task t;
                std::optional<double> hours;
                ok = read.text(item, "label", t.label) && read.number(item, "hours", hours) &&
                     read.number(item, "min_hours", t.minHours) && read.number(item, "max_hours", t.maxHours);
                t.hours = hours.value_or(0.0);
                plan.tasks.push_back(std::move(t));
            }
            s.exposure = plan;
        }
        ok = ok && read.error.empty();
    }
    if (!ok)
        return corrupt(read.error);
    SidecarReadResult r;
    r.sidecar = std::move(s);
    return r;
}

SidecarReadResult readSidecar(const std::string &sidecarPath)
{
    std::string bytes;
    const Outcome<InputReadStatus> read =
        readInput(sidecarPath, InputKind::IniFile, InputSource::RegularFileOnly, bytes);
    if (read.status == InputReadStatus::NotFound) {
        SidecarReadResult r;
        r.status = SidecarStatus::Missing;
        r.reason = sidecarStatusText(SidecarStatus::Missing);
        return r;
    }
    if (!read) {
        SidecarReadResult r;
        r.status = SidecarStatus::ReadError;
        r.reason = read.reason;
        return r;
    }
    return parseSidecar(bytes);
}

std::string sidecarText(const MeasurementSidecar &s)
{
    std::string out = "{\n";
    out += "  \"format\": " + jsonQuoted(kFormatName) + ",\n";
    out += "  \"version\": " + std::to_string(kSidecarVersion) + ",\n";
    out += "  \"site\": " + jsonQuoted(s.site) + ",\n";
    out += "  \"meter\": {\"serial\": " + jsonQuoted(s.meterSerial) +
           ", \"model\": " + jsonQuoted(s.meterModel) + ", \"class\": " + std::to_string(s.meterClass) +
           "},\n";
    out += "  \"time_zone\": " + jsonQuoted(s.timeZone);
    if (s.calibration) {
        const CalibrationRecord &c = *s.calibration;
        out += ",\n  \"calibration\": {\"offset_db\": " + jsonNumberText(c.offsetDb()) +
               ", \"reference_db\": " + optionalNumber(c.referenceDb) +
               ", \"meter_reading_db\": " + optionalNumber(c.meterReadingDb) +
               ", \"calibrator\": " + jsonQuoted(c.calibrator) +
               ", \"date_time\": " + jsonQuoted(c.dateTime) +
               ", \"end_check_db\": " + optionalNumber(c.endCheckDb) + "}";
    }
    out += ",\n  \"markers\": [";
    for (std::size_t i = 0; i < s.markers.size(); ++i) {
        const Marker &m = s.markers[i];
        out += std::string(i ? "," : "") + "\n    {\"label\": " + jsonQuoted(m.label) +
               ", \"reason\": " + jsonQuoted(m.reason) +
               ", \"start\": " + jsonQuoted(localDateTimeText(m.start)) +
               ", \"end\": " + jsonQuoted(localDateTimeText(m.end)) +
               ", \"exclude\": " + (m.exclude ? "true" : "false") + "}";
    }
    out += s.markers.empty() ? "]" : "\n  ]";
    if (s.exposure) {
        const ExposurePlan &p = *s.exposure;
        out += ",\n  \"exposure\": {\"strategy\": " + jsonQuoted(exposureStrategyKey(p.strategy)) +
               ", \"effective_day_h\": " + optionalNumber(p.effectiveDayHours) + ", \"tasks\": [";
        for (std::size_t i = 0; i < p.tasks.size(); ++i) {
            const ExposurePlan::Task &t = p.tasks[i];
            out += std::string(i ? ", " : "") + "{\"label\": " + jsonQuoted(t.label) +
                   ", \"hours\": " + jsonNumberText(t.hours) +
                   ", \"min_hours\": " + optionalNumber(t.minHours) +
                   ", \"max_hours\": " + optionalNumber(t.maxHours) + "}";
        }
        out += "]}";
    }
    out += "\n}\n";
    return out;
}

Outcome<SidecarStatus> writeSidecar(const std::string &sidecarPath, const MeasurementSidecar &sidecar,
                                    bool replaceUnreadable)
{
    if (!replaceUnreadable) {
        const SidecarReadResult existing = readSidecar(sidecarPath);
        if (existing.status != SidecarStatus::Ok && existing.status != SidecarStatus::Missing)
            return Outcome<SidecarStatus>::failure(
                SidecarStatus::WouldReplace,
                std::string(sidecarStatusText(SidecarStatus::WouldReplace)) + " (" + existing.reason + ")");
    }
    const Outcome<AtomicFileStatus> written = writeFileAtomically(sidecarPath, sidecarText(sidecar));
    if (!written)
        return Outcome<SidecarStatus>::failure(SidecarStatus::WriteError, written.reason);
    return Outcome<SidecarStatus>::success();
}

std::optional<int> utcOffsetMinutes(std::string_view text)
{
    if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':')
        return std::nullopt;
    for (const std::size_t i : {1u, 2u, 4u, 5u})
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
    const int h = (text[1] - '0') * 10 + (text[2] - '0');
    const int m = (text[4] - '0') * 10 + (text[5] - '0');
    if (h > 14 || m > 59)
        return std::nullopt;
    return (text[0] == '-' ? -1 : 1) * (h * 60 + m);
}

std::string localUtcOffsetAt(int64_t wallClockSeconds)
{
    if (wallClockSeconds == kNoTime)
        return "";
    const int64_t days =
        wallClockSeconds >= 0 ? wallClockSeconds / 86400 : (wallClockSeconds - 86399) / 86400;
    const int64_t rest = wallClockSeconds - days * 86400;
    int y = 0;
    unsigned mo = 0, d = 0;
    civilFromDays(days, y, mo, d);
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = int(mo) - 1;
    tm.tm_mday = int(d);
    tm.tm_hour = int(rest / 3600);
    tm.tm_min = int(rest / 60 % 60);
    tm.tm_sec = int(rest % 60);
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == std::time_t(-1))
        return "";
    const int64_t offset = wallClockSeconds - int64_t(t);
    if (offset % 60 != 0 || offset > 14 * 3600 || offset < -14 * 3600)
        return "";
    return utcOffsetText(int(offset / 60));
}

std::string isoTimeWithOffset(int64_t wallClockSeconds, const std::string &timeZone)
{
    if (wallClockSeconds == kNoTime)
        return "";
    const std::string zone = !timeZone.empty() ? timeZone : localUtcOffsetAt(wallClockSeconds);
    return formatRecordTime(wallClockSeconds) + zone;
}
