#include "core/MeasurementAdjustments.h"

#include <algorithm>
#include <cstdio>

namespace {

bool digitsAt(std::string_view text, std::size_t from, std::size_t count)
{
    for (std::size_t i = from; i < from + count; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// The levels with only the rows for which keep(row) holds, offset added. Empty groups stay.
template <class Keep>
AdjustedStore buildStore(const RecordStore &source, const Adjustments &adjustments, Keep keep)
{
    AdjustedStore out;
    for (int32_t g = 0; g < source.groupCount(); ++g)
        out.store.addGroup();
    out.store.reserve(std::size_t(source.recordCount()));
    out.originalRows.reserve(std::size_t(source.recordCount()));
    for (int32_t g = 0; g < source.groupCount(); ++g) {
        const double offsetDb = adjustments.offsetOfGroup(g);
        for (const uint32_t row : source.groupRows(g)) {
            if (!keep(row))
                continue;
            out.store.appendToGroup(g, {.meaValue = source.meaValue(row) + offsetDb,
                                        .weight = source.weight(row),
                                        .date = source.date(row),
                                        .time = source.time(row)});
            out.originalRows.push_back(row);
        }
    }
    return out;
}

std::optional<double> leqOf(const std::optional<LevelFigures> &f)
{
    return f ? f->leq : std::nullopt;
}

std::optional<double> change(const std::optional<double> &without, const std::optional<double> &with)
{
    if (!without || !with)
        return std::nullopt;
    return *without - *with;
}

} // namespace

std::optional<int64_t> localDateTimeFromText(std::string_view text)
{
    // YYYY-MM-DD HH:MM:SS
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':' || !digitsAt(text, 0, 4) || !digitsAt(text, 5, 2) || !digitsAt(text, 8, 2) ||
        !digitsAt(text, 11, 2) || !digitsAt(text, 14, 2) || !digitsAt(text, 17, 2))
        return std::nullopt;
    return recordSeconds(text.substr(0, 10), text.substr(11));
}

std::string localDateTimeText(int64_t seconds)
{
    std::string s = formatRecordTime(seconds);
    if (s.size() > 10)
        s[10] = ' ';
    return s;
}

std::optional<Marker> exclusionFromText(std::string_view text, std::string &error)
{
    const std::size_t first = text.find('/');
    const std::size_t second = first == std::string_view::npos ? first : text.find('/', first + 1);
    if (first == std::string_view::npos) {
        error = "an exclusion is START/END[/REASON], each time as \"YYYY-MM-DD HH:MM:SS\"";
        return std::nullopt;
    }
    const std::string_view startText = text.substr(0, first);
    const std::string_view endText = second == std::string_view::npos
                                         ? text.substr(first + 1)
                                         : text.substr(first + 1, second - first - 1);
    const auto start = localDateTimeFromText(startText);
    const auto end = localDateTimeFromText(endText);
    if (!start || !end) {
        error = "\"" + std::string(!start ? startText : endText) +
                "\" is not a local time \"YYYY-MM-DD HH:MM:SS\"";
        return std::nullopt;
    }
    if (*end <= *start) {
        error = "the end of an exclusion must come after its start";
        return std::nullopt;
    }
    Marker m;
    m.label = "excluded";
    m.start = *start;
    m.end = *end;
    m.exclude = true;
    if (second != std::string_view::npos)
        m.reason = std::string(text.substr(second + 1));
    return m;
}

bool Adjustments::offsets() const
{
    return offsetTenths != 0 ||
           std::any_of(groupOffsetTenths.begin(), groupOffsetTenths.end(), [](int t) { return t != 0; });
}

double Adjustments::offsetOfGroup(int32_t group) const
{
    const int extra = group >= 0 && std::size_t(group) < groupOffsetTenths.size()
                          ? groupOffsetTenths[std::size_t(group)]
                          : 0;
    return (offsetTenths + extra) / 10.0;
}

bool Adjustments::excludes() const
{
    return std::any_of(markers.begin(), markers.end(), [](const Marker &m) { return m.exclude; });
}

AdjustedStore adjustStore(const RecordStore &source, const Adjustments &adjustments)
{
    std::vector<const Marker *> excluding;
    for (const Marker &m : adjustments.markers)
        if (m.exclude)
            excluding.push_back(&m);
    return buildStore(source, adjustments, [&](uint32_t row) {
        if (excluding.empty())
            return true;
        const auto s = recordSeconds(source.date(row), source.time(row));
        if (!s)
            return true;
        return std::none_of(excluding.begin(), excluding.end(),
                            [&](const Marker *m) { return m->contains(*s); });
    });
}

AdjustedAnalysis analyseAdjusted(const RecordStore &store, const Adjustments &adjustments,
                                 const AnalysisOptions &options)
{
    AdjustedAnalysis out;
    // As measured: the store itself when there is no offset, so that its figures are today's.
    Adjustments offsetOnly;
    offsetOnly.offsetTenths = adjustments.offsetTenths;
    offsetOnly.groupOffsetTenths = adjustments.groupOffsetTenths;
    std::optional<AdjustedStore> offsetStore;
    const RecordStore *measured = &store;
    if (adjustments.offsets()) {
        offsetStore = adjustStore(store, offsetOnly);
        measured = &offsetStore->store;
    }
    out.asMeasured = analyse(*measured, StoreRecordings(*measured), options);
    if (!adjustments.excludes()) {
        out.withExclusions = out.asMeasured;
        return out;
    }

    const AdjustedStore all = adjustStore(store, adjustments);
    out.withExclusions = analyse(all.store, StoreRecordings(all.store), options);
    out.excludedReadings = std::size_t(store.recordCount()) - all.originalRows.size();

    // Each exclusion alone, for how much it changes Leq; only the level figures are needed.
    AnalysisOptions plain = options;
    plain.intervalS = 0;
    for (const Marker &m : adjustments.markers) {
        if (!m.exclude)
            continue;
        Adjustments one = offsetOnly;
        one.markers.push_back(m);
        const AdjustedStore alone = adjustStore(store, one);
        const Analysis a = analyse(alone.store, StoreRecordings(alone.store), plain);
        ExclusionEffect e;
        e.marker = m;
        e.readings = std::size_t(store.recordCount()) - alone.originalRows.size();
        e.laeqChangeDb = change(leqOf(a.a), leqOf(out.asMeasured.a));
        e.lceqChangeDb = change(leqOf(a.c), leqOf(out.asMeasured.c));
        out.exclusions.push_back(std::move(e));
    }
    return out;
}

namespace {

template <class Take>
std::optional<RangeLevel> laeqOver(const RecordStore &store, const StoreRecordings &recordings, Take take)
{
    std::vector<Sample> samples;
    for (std::size_t row = 0; row < std::size_t(store.recordCount()); ++row)
        if (take(row))
            samples.push_back({store.meaValue(row), recordings.durationOf(row), 'A'});
    if (samples.empty())
        return std::nullopt;
    const LevelFigures f = levelFigures(samples, 'A');
    if (!f.leq)
        return std::nullopt;
    return RangeLevel{*f.leq, f.durationS, f.readings};
}

} // namespace

std::optional<RangeLevel> rangeLaeq(const RecordStore &store, const StoreRecordings &recordings,
                                    int64_t start, int64_t end)
{
    Marker range;
    range.start = start;
    range.end = end;
    return laeqOver(store, recordings, [&](std::size_t row) {
        return store.weight(row) == "A" && range.contains(recordings.seconds(row));
    });
}

std::optional<RangeLevel> groupLaeq(const RecordStore &store, const StoreRecordings &recordings,
                                    int32_t group)
{
    return laeqOver(store, recordings, [&](std::size_t row) {
        return store.weight(row) == "A" && store.dataGroupIndex(row) == group;
    });
}
