#include "core/AnalysisJson.h"

#include <charconv>
#include <cmath>
#include <cstdio>

std::string jsonNumber(std::optional<double> v)
{
    if (!v || !std::isfinite(*v))
        return "null";
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, *v);
    return std::string(buffer, result.ptr);
}

std::string jsonString(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

JsonObject &JsonObject::add(const char *name, const std::string &value)
{
    if (!m_text.empty())
        m_text += ", ";
    m_text += '"';
    m_text += name;
    m_text += "\": ";
    m_text += value;
    return *this;
}

namespace {

std::string jsonTime(int64_t seconds)
{
    return seconds == kNoTime ? "null" : "\"" + formatRecordTime(seconds) + "\"";
}

std::string jsonFigures(const LevelFigures &f, bool withSel)
{
    JsonObject o;
    o.add("readings", std::to_string(f.readings))
        .add("duration_s", jsonNumber(f.durationS))
        .add("leq", jsonNumber(f.leq))
        .add("lmin", jsonNumber(f.lmin))
        .add("lmax", jsonNumber(f.lmax))
        .add("l10", jsonNumber(f.l10))
        .add("l50", jsonNumber(f.l50))
        .add("l90", jsonNumber(f.l90));
    if (withSel)
        o.add("sel", jsonNumber(f.sel));
    return o.text();
}

} // namespace

std::string analysisJson(const Analysis &a, bool withIntervals,
                         const std::function<void(JsonObject &)> &afterDuration)
{
    JsonObject o;
    o.add("readings", std::to_string(a.readings)).add("duration_s", jsonNumber(a.durationS));
    if (afterDuration)
        afterDuration(o);
    if (a.a)
        o.add("A", jsonFigures(*a.a, true));
    if (a.c)
        o.add("C", jsonFigures(*a.c, true));
    o.add("niosh_dose_pct", jsonNumber(a.nioshDosePct))
        .add("niosh_twa", jsonNumber(a.nioshTwa))
        .add("osha_dose_pct", jsonNumber(a.oshaDosePct))
        .add("osha_twa", jsonNumber(a.oshaTwa))
        .add("lex_8h", jsonNumber(a.lex8h))
        .add("lday", jsonNumber(a.lday))
        .add("levening", jsonNumber(a.levening))
        .add("lnight", jsonNumber(a.lnight))
        .add("lden", jsonNumber(a.lden));
    std::string list = "[";
    for (const Event &e : a.events) {
        JsonObject event;
        event.add("start", jsonTime(e.start))
            .add("weighting", std::string("\"") + e.weighting + "\"")
            .add("readings", std::to_string(e.readings))
            .add("duration_s", jsonNumber(e.durationS))
            .add("lmax", jsonNumber(e.lmax))
            .add("leq", jsonNumber(e.leq))
            .add("sel", jsonNumber(e.sel));
        list += (list.size() > 1 ? ", " : "") + event.text();
    }
    list += "]";
    JsonObject events;
    events.add("threshold", jsonNumber(a.threshold))
        .add("count", std::to_string(a.events.size()))
        .add("time_above_s", jsonNumber(a.timeAboveS))
        .add("list", list);
    o.add("events", events.text());
    if (withIntervals) {
        std::string intervals = "[";
        for (const IntervalFigures &i : a.intervals) {
            JsonObject row;
            row.add("start", jsonTime(i.start))
                .add("readings", std::to_string(i.readings))
                .add("duration_s", jsonNumber(i.durationS));
            if (i.a)
                row.add("A", jsonFigures(*i.a, false));
            if (i.c)
                row.add("C", jsonFigures(*i.c, false));
            intervals += (intervals.size() > 1 ? ", " : "") + row.text();
        }
        intervals += "]";
        o.add("intervals", intervals);
    }
    return o.text();
}
