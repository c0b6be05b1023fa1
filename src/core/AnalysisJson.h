#pragma once
// The analysis (core/Analysis.h) as JSON: the one writer of `kelvara-cli stats --json` and of
// the figures in the recorder's daily summaries, so that both carry the same keys.
// Standard C++ only.

#include "core/Analysis.h"

#include <functional>
#include <optional>
#include <string>

// Shortest text that reads back as the same double; "null" for no value (JSON has no infinity).
std::string jsonNumber(std::optional<double> v);
// A JSON string of UTF-8 text: quotes, backslashes and control characters escaped.
std::string jsonString(const std::string &text);

// A JSON object written member by member, in the order given.
class JsonObject
{
public:
    JsonObject &add(const char *name, const std::string &value);
    std::string text() const { return "{" + m_text + "}"; }

private:
    std::string m_text;
};

// One object with exactly the keys
//   readings, duration_s, A{readings, duration_s, leq, lmin, lmax, l10, l50, l90, sel}, C{...},
//   niosh_dose_pct, niosh_twa, osha_dose_pct, osha_twa, lex_8h, lday, levening, lnight, lden,
//   events{threshold, count, time_above_s, list[{start, weighting, readings, duration_s, lmax,
//   leq, sel}]}
// and withIntervals also intervals[{start, readings, duration_s, A{readings, duration_s, leq,
// lmin, lmax, l10, l50, l90}, C{...}}]: null where a figure has no readings, a weighting's object
// absent when it has none, times "YYYY-MM-DDTHH:MM:SS" as stored (no zone; null when a time does
// not parse). No line end. afterDuration, when given, adds members of the caller's right after
// duration_s (kelvara-cli stats puts its skipped lines there).
std::string analysisJson(const Analysis &a, bool withIntervals,
                         const std::function<void(JsonObject &)> &afterDuration = {});
