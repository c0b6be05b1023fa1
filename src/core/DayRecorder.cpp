#include "core/DayRecorder.h"

#include "core/Analysis.h"
#include "core/AnalysisJson.h"
#include "core/AtomicFile.h"
#include "core/FileUtils.h"
#include "core/InputLimits.h"
#include "core/MeasurementFile.h"
#include "core/RecordStore.h"
#include "core/RecordingJournal.h"
#include "core/platform/NativeFile.h"
#include "core/platform/SystemInfo.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

struct Civil
{
    int year;
    unsigned month, day;
};

Civil civilOf(int64_t days)
{
    const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
    return {int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day())};
}

std::optional<int64_t> daysOf(int year, unsigned month, unsigned day)
{
    const std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{month},
                                          std::chrono::day{day}};
    if (!ymd.ok())
        return std::nullopt;
    return std::chrono::sys_days{ymd}.time_since_epoch().count();
}

// Appends value as exactly `digits` decimal digits (value >= 0).
void appendDigits(std::string &out, int64_t value, int digits)
{
    char buffer[20];
    for (int i = digits - 1; i >= 0; --i, value /= 10)
        buffer[i] = char('0' + value % 10);
    out.append(buffer, std::size_t(digits));
}

void appendDate(std::string &out, int64_t days)
{
    const Civil c = civilOf(days);
    if (c.year < 0 || c.year > 9999) {
        out += std::to_string(c.year);
    } else {
        appendDigits(out, c.year, 4);
    }
    out += '-';
    appendDigits(out, c.month, 2);
    out += '-';
    appendDigits(out, c.day, 2);
}

void appendTimeOfDay(std::string &out, int64_t seconds)
{
    appendDigits(out, seconds / 3600, 2);
    out += ':';
    appendDigits(out, seconds / 60 % 60, 2);
    out += ':';
    appendDigits(out, seconds % 60, 2);
}

std::string mib(uint64_t bytes)
{
    return std::to_string((bytes + (1u << 19)) >> 20) + " MiB";
}

// "-12.5" style tenths as a measurement value.
double tenthsValue(int32_t tenths)
{
    return tenths / 10.0;
}

// The value of "key": in a summary written by writeSummary (string or bare token), or "".
std::string memberText(std::string_view json, std::string_view key, std::size_t from = 0,
                       std::size_t to = std::string_view::npos)
{
    const std::string pattern = "\"" + std::string(key) + "\": ";
    const std::size_t at = json.find(pattern, from);
    if (at == std::string_view::npos || at >= to)
        return {};
    std::size_t p = at + pattern.size();
    if (p < json.size() && json[p] == '"') {
        const std::size_t end = json.find('"', p + 1);
        return end == std::string_view::npos ? std::string() : std::string(json.substr(p + 1, end - p - 1));
    }
    std::size_t end = p;
    while (end < json.size() && json[end] != ',' && json[end] != '}' && json[end] != ']')
        ++end;
    return std::string(json.substr(p, end - p));
}

// The flat objects of the array "key": [...] (objects without nested braces).
std::vector<std::string_view> arrayObjects(std::string_view json, std::string_view key)
{
    std::vector<std::string_view> out;
    const std::string pattern = "\"" + std::string(key) + "\": [";
    std::size_t p = json.find(pattern);
    if (p == std::string_view::npos)
        return out;
    p += pattern.size();
    while (p < json.size() && json[p] != ']') {
        if (json[p] == '{') {
            const std::size_t end = json.find('}', p);
            if (end == std::string_view::npos)
                break;
            out.push_back(json.substr(p, end - p + 1));
            p = end + 1;
        } else {
            ++p;
        }
    }
    return out;
}

uint64_t toNumber(const std::string &text)
{
    return text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 10);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Texts and times

const char *gapCauseText(GapCause cause)
{
    switch (cause) {
    case GapCause::Unplugged:
        return "unplugged";
    case GapCause::NoAccess:
        return "no-access";
    case GapCause::Silent:
        return "silent";
    case GapCause::NotRunning:
        return "not-running";
    case GapCause::DiskFull:
        return "disk-full";
    case GapCause::Clock:
        return "clock";
    }
    return "silent";
}

std::optional<GapCause> gapCauseFromText(std::string_view text)
{
    for (GapCause c : {GapCause::Unplugged, GapCause::NoAccess, GapCause::Silent, GapCause::NotRunning,
                       GapCause::DiskFull, GapCause::Clock})
        if (text == gapCauseText(c))
            return c;
    return std::nullopt;
}

std::string isoUtcMs(int64_t utcMs)
{
    const int64_t day = floorDiv(utcMs, 86400000);
    const int64_t rest = utcMs - day * 86400000;
    std::string out;
    out.reserve(24);
    appendDate(out, day);
    out += 'T';
    appendTimeOfDay(out, rest / 1000);
    out += '.';
    appendDigits(out, rest % 1000, 3);
    out += 'Z';
    return out;
}

std::optional<int64_t> parseIsoUtcMs(std::string_view t)
{
    // YYYY-MM-DDTHH:MM:SS.mmmZ
    if (t.size() != 24 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
        t[19] != '.' || t[23] != 'Z')
        return std::nullopt;
    auto num = [&](std::size_t at, std::size_t n) -> int {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (t[i] < '0' || t[i] > '9')
                return -1;
            v = v * 10 + (t[i] - '0');
        }
        return v;
    };
    const int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2),
              ms = num(20, 3);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59 || ms < 0)
        return std::nullopt;
    const auto days = daysOf(y, unsigned(mo), unsigned(d));
    if (!days)
        return std::nullopt;
    return ((*days * 24 + h) * 60 + mi) * 60000LL + s * 1000LL + ms;
}

int32_t systemLocalOffset(int64_t utcSeconds)
{
    std::tm tm{};
    if (!platform::localTime(static_cast<std::time_t>(utcSeconds), tm))
        return 0;
    const auto days = daysOf(tm.tm_year + 1900, unsigned(tm.tm_mon + 1), unsigned(tm.tm_mday));
    if (!days)
        return 0;
    const int64_t local = *days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    return int32_t(local - utcSeconds);
}

LocalDays::LocalDays(LocalOffsetFn offset) : m_offset(std::move(offset))
{
    if (!m_offset)
        m_offset = systemLocalOffset;
}

int32_t LocalDays::dayOf(int64_t utcMs) const
{
    const int64_t s = floorDiv(utcMs, 1000);
    return int32_t(floorDiv(s + m_offset(s), 86400));
}

int64_t LocalDays::dayStartMs(int32_t day) const
{
    // Solve x + offset(x) = midnight; the offset at the answer may differ from the first guess
    // by a clock change, so refine a few times.
    const int64_t midnight = int64_t(day) * 86400;
    int64_t x = midnight - m_offset(midnight);
    for (int i = 0; i < 4; ++i) {
        const int64_t next = midnight - m_offset(x);
        if (next == x)
            break;
        x = next;
    }
    // A midnight the clock skipped (a change at 00:00): the day starts at the first instant of it.
    while (floorDiv(x + m_offset(x), 86400) < day)
        x += 60;
    while (floorDiv(x - 60 + m_offset(x - 60), 86400) >= day)
        x -= 60;
    return x * 1000;
}

std::string LocalDays::dateText(int32_t day)
{
    std::string out;
    appendDate(out, day);
    return out;
}

void LocalDays::localTexts(int64_t utcMs, std::string &date, std::string &time) const
{
    const int64_t s = floorDiv(utcMs, 1000);
    const int64_t local = s + m_offset(s);
    const int64_t day = floorDiv(local, 86400);
    date.clear();
    appendDate(date, day);
    time.clear();
    appendTimeOfDay(time, local - day * 86400);
}

std::string recorderFileNamePart(std::string_view name)
{
    std::string out;
    for (const char c : name) {
        if (out.size() >= 100)
            break;
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '_' || c == '.';
        out += keep ? c : '-';
    }
    // No hidden file, no "." or "..".
    while (!out.empty() && out.front() == '.')
        out.erase(out.begin());
    return out.empty() ? std::string("meter") : out;
}

// ---------------------------------------------------------------------------------------------
// DayRecorder

DayRecorder::DayRecorder(RecorderStorage &storage, DayRecorderOptions options)
    : m_storage(storage), m_options(std::move(options)), m_days(m_options.localOffset)
{
    m_options.meterName = recorderFileNamePart(m_options.meterName);
    m_options.intervalMs = std::max(1, m_options.intervalMs);
    m_options.memoryLimit = std::max<std::size_t>(1, m_options.memoryLimit);
}

std::string DayRecorder::dayFileName(int32_t day) const
{
    return LocalDays::dateText(day) + "_" + m_options.meterName + kMeasurementFileExtension;
}

std::string DayRecorder::summaryFileName(int32_t day) const
{
    return LocalDays::dateText(day) + "_" + m_options.meterName + ".json";
}

void DayRecorder::notice(const std::string &text)
{
    if (onNotice)
        onNotice(text);
}

GapCause DayRecorder::stateCause() const
{
    switch (m_state) {
    case RecorderMeterState::Unplugged:
        return GapCause::Unplugged;
    case RecorderMeterState::NoAccess:
        return GapCause::NoAccess;
    case RecorderMeterState::Present:
        break;
    }
    return GapCause::Silent;
}

uint64_t DayRecorder::reserve(const RecorderStorage::Space &space) const
{
    if (m_options.reserveBytes)
        return *m_options.reserveBytes;
    return std::max<uint64_t>(uint64_t(100) << 20, space.totalBytes / 100);
}

std::optional<int32_t> DayRecorder::latestSummaryDay()
{
    const std::string suffix = "_" + m_options.meterName + ".json";
    std::optional<int32_t> latest;
    for (const std::string &name : m_storage.list()) {
        if (name.size() != 10 + suffix.size() || name.compare(10, std::string::npos, suffix) != 0)
            continue;
        const auto day = parseIsoUtcMs(name.substr(0, 10) + "T00:00:00.000Z");
        if (!day)
            continue;
        const int32_t d = int32_t(*day / 86400000);
        if (!latest || d > *latest)
            latest = d;
    }
    return latest;
}

DayRecorder::Day &DayRecorder::day(int32_t d)
{
    auto it = m_open.find(d);
    if (it != m_open.end())
        return it->second;
    Day &created = m_open[d];
    created.day = d;
    created.untilMs = m_days.dayStartMs(d);
    loadSummary(created);
    checkDayFile(created);
    return created;
}

std::vector<RecorderGap> recorderSummaryGaps(std::string_view json)
{
    std::vector<RecorderGap> gaps;
    for (std::string_view o : arrayObjects(json, "gaps")) {
        const auto start = parseIsoUtcMs(memberText(o, "start"));
        const auto end = parseIsoUtcMs(memberText(o, "end"));
        const auto cause = gapCauseFromText(memberText(o, "cause"));
        if (start && end && cause && *start < *end)
            gaps.push_back({*start, *end, *cause});
    }
    return gaps;
}

std::string recorderSummaryNameOf(const std::string &dayFileName)
{
    const std::string extension = kMeasurementFileExtension;
    if (dayFileName.size() > extension.size() &&
        dayFileName.compare(dayFileName.size() - extension.size(), std::string::npos, extension) == 0)
        return dayFileName.substr(0, dayFileName.size() - extension.size()) + ".json";
    return dayFileName + ".json";
}

void DayRecorder::loadSummary(Day &d)
{
    std::string json;
    if (!m_storage.read(summaryFileName(d.day), json))
        return;
    if (const auto until = parseIsoUtcMs(memberText(json, "until")))
        d.untilMs = *until;
    d.gaps = recorderSummaryGaps(json);
    for (std::string_view o : arrayObjects(json, "clock_steps")) {
        ClockStep step;
        step.atMs = parseIsoUtcMs(memberText(o, "at")).value_or(0);
        step.backMs = int64_t(std::strtod(memberText(o, "back_s").c_str(), nullptr) * 1000.0 + 0.5);
        step.dropped = toNumber(memberText(o, "dropped"));
        d.clockSteps.push_back(step);
    }
    for (std::string_view o : arrayObjects(json, "disk_full")) {
        const auto start = parseIsoUtcMs(memberText(o, "start"));
        const auto end = parseIsoUtcMs(memberText(o, "end"));
        if (start)
            d.diskFull.push_back({*start, end.value_or(d.untilMs)});
    }
    d.droppedClock = toNumber(memberText(json, "dropped_clock"));
    d.droppedDisk = toNumber(memberText(json, "dropped_disk_full"));
    d.complete = memberText(json, "complete") == "true";
    d.dirty = false;
}

void DayRecorder::checkDayFile(Day &d)
{
    std::string text;
    if (!m_storage.read(dayFileName(d.day), text))
        return;
    // A crash (power cut) during an append can leave a last line half written, or a tail of
    // zero bytes: cut back to the last whole line.
    std::size_t keep = text.size();
    while (keep > 0 && text[keep - 1] != '\n')
        --keep;
    if (keep != text.size()) {
        text.resize(keep);
        if (m_storage.replace(dayFileName(d.day), text))
            notice(dayFileName(d.day) + ": a half-written last line (left by a crash) was removed");
    }
    d.readings = uint64_t(std::count(text.begin(), text.end(), '\n'));
}

void DayRecorder::insertGap(Day &d, RecorderGap gap)
{
    auto at = std::lower_bound(d.gaps.begin(), d.gaps.end(), gap.startMs,
                               [](const RecorderGap &g, int64_t start) { return g.startMs < start; });
    at = d.gaps.insert(at, gap);
    // Merge with neighbours of the same cause that touch or overlap it.
    if (at != d.gaps.begin()) {
        auto before = at - 1;
        if (before->cause == at->cause && before->endMs >= at->startMs) {
            before->endMs = std::max(before->endMs, at->endMs);
            at = d.gaps.erase(at) - 1;
        }
    }
    while (at + 1 != d.gaps.end() && (at + 1)->cause == at->cause && (at + 1)->startMs <= at->endMs) {
        at->endMs = std::max(at->endMs, (at + 1)->endMs);
        d.gaps.erase(at + 1);
    }
    d.dirty = true;
}

void DayRecorder::addGap(int64_t startMs, int64_t endMs, GapCause cause)
{
    while (startMs < endMs) {
        const int32_t d = m_days.dayOf(startMs);
        const int64_t pieceEnd = std::min(endMs, m_days.dayStartMs(d + 1));
        insertGap(day(d), {startMs, pieceEnd, cause});
        startMs = pieceEnd;
    }
}

void DayRecorder::causeFrom(int64_t utcMs, GapCause cause)
{
    const int64_t at = std::max(utcMs, m_coveredUntil);
    if (m_stretch.empty()) {
        m_stretch.push_back({at, cause});
        return;
    }
    if (at <= m_stretch.back().first) {
        m_stretch.back().second = cause;
    } else if (m_stretch.back().second != cause) {
        m_stretch.push_back({at, cause});
    }
    // Two neighbours with the same cause are one.
    if (m_stretch.size() >= 2 && m_stretch[m_stretch.size() - 2].second == m_stretch.back().second)
        m_stretch.pop_back();
}

void DayRecorder::closeStretch(int64_t endMs)
{
    for (std::size_t i = 0; i < m_stretch.size(); ++i) {
        const int64_t start = std::max(m_stretch[i].first, m_coveredUntil);
        const int64_t end = std::min(i + 1 < m_stretch.size() ? m_stretch[i + 1].first : endMs, endMs);
        if (end > start)
            addGap(start, end, m_stretch[i].second);
    }
}

void DayRecorder::accountTo(int64_t utcMs, bool overdueOnly)
{
    const int64_t slack = overdueOnly ? m_options.intervalMs / 2 : 0;
    if (utcMs <= m_coveredUntil + slack)
        return;
    closeStretch(utcMs);
    const GapCause cause = m_stretch.empty() ? stateCause() : m_stretch.back().second;
    m_coveredUntil = utcMs;
    m_stretch = {{utcMs, cause}};
}

void DayRecorder::checkClock(int64_t utcMs, int64_t monoMs)
{
    m_nowMs = utcMs;
    m_nowMono = monoMs;
    const int64_t offset = utcMs - monoMs;
    if (!m_clockKnown) {
        m_clockKnown = true;
        m_clockOffset = offset;
        return;
    }
    const int64_t step = offset - m_clockOffset;
    if (std::llabs(step) <= kClockStepToleranceMs)
        return;
    m_clockOffset = offset;
    if (step > 0) {
        const GapCause after = m_stretch.empty() ? stateCause() : m_stretch.back().second;
        causeFrom(utcMs - step, GapCause::Clock);
        causeFrom(utcMs, after);
        notice("the clock jumped forward by " + std::to_string(step / 1000) + " s (to " + isoUtcMs(utcMs) +
               "): the time jumped over is listed as a gap");
        return;
    }
    const int64_t last = m_lastReadingMs == INT64_MIN ? utcMs : m_lastReadingMs;
    Day &d = day(m_days.dayOf(last));
    d.clockSteps.push_back({utcMs, -step, 0});
    d.dirty = true;
    notice("the clock went back by " + std::to_string(-step / 1000) + " s (to " + isoUtcMs(utcMs) +
           "): readings stamped before " + isoUtcMs(last) +
           " would repeat times already recorded and are left out until the clock passes it");
}

void DayRecorder::take(const RecorderReading &reading, bool journal)
{
    // The journal keeps whole seconds: readings taken faster than 1 Hz share a second there, so a
    // journalled reading may repeat the time of the one before it without the clock going back.
    const bool repeatsTime = journal ? reading.utcMs <= m_lastReadingMs : reading.utcMs < m_lastReadingMs;
    if (m_lastReadingMs != INT64_MIN && repeatsTime) {
        // The clock went back: this time is in the files already.
        ++m_droppedClock;
        Day &d = day(m_days.dayOf(m_lastReadingMs));
        ++d.droppedClock;
        if (!d.clockSteps.empty())
            ++d.clockSteps.back().dropped;
        d.dirty = true;
        return;
    }
    if (reading.utcMs > m_coveredUntil + m_options.intervalMs / 2)
        closeStretch(reading.utcMs);
    m_coveredUntil = std::max(m_coveredUntil, reading.utcMs + m_options.intervalMs);
    m_stretch = {{m_coveredUntil, stateCause()}};
    m_lastReadingMs = reading.utcMs;
    m_pending.push_back(reading);
    if (journal && !m_held) {
        const auto journalled = m_storage.journalAppend(reading);
        if (!journalled && !m_journalBroken) {
            m_journalBroken = true;
            notice("cannot write the crash journal: " + journalled.reason +
                   "; readings not yet in the day's file would be lost if the recorder were killed");
        } else if (journalled) {
            m_journalBroken = false;
        }
    }
    if (m_pending.size() > m_options.memoryLimit)
        dropOldest();
}

void DayRecorder::dropOldest()
{
    if (m_droppedDisk == 0 || !m_droppingSaid) {
        m_droppingSaid = true;
        notice("the readings waiting for the disk fill their memory (" +
               std::to_string(m_options.memoryLimit) +
               "): the oldest are dropped (listed as gaps \"disk-full\")");
    }
    while (m_pending.size() > m_options.memoryLimit) {
        const RecorderReading r = m_pending.front();
        m_pending.pop_front();
        ++m_droppedDisk;
        Day &d = day(m_days.dayOf(r.utcMs));
        ++d.droppedDisk;
        addGap(r.utcMs, r.utcMs + m_options.intervalMs, GapCause::DiskFull);
    }
}

void DayRecorder::reading(const RecorderReading &reading, int64_t monoMs)
{
    checkClock(reading.utcMs, monoMs);
    take(reading, true);
}

void DayRecorder::meterState(RecorderMeterState state, int64_t utcMs, int64_t monoMs)
{
    checkClock(utcMs, monoMs);
    m_state = state;
    causeFrom(utcMs, stateCause());
}

void DayRecorder::tick(int64_t utcMs, int64_t monoMs)
{
    checkClock(utcMs, monoMs);
    if (monoMs - m_lastFlushMono >= m_options.flushIntervalMs) {
        m_lastFlushMono = monoMs;
        flush(utcMs, false, false);
    }
}

int64_t DayRecorder::untilOf(const Day &d) const
{
    const int64_t start = m_days.dayStartMs(d.day);
    const int64_t end = m_days.dayStartMs(d.day + 1);
    return std::clamp(std::max(m_coveredUntil, d.untilMs), start, end);
}

bool DayRecorder::flush(int64_t utcMs, bool exact, bool ignoreReserve)
{
    accountTo(utcMs, !exact);
    // The lines of each day, one append per day's file.
    std::vector<std::pair<int32_t, std::string>> texts;
    std::vector<std::size_t> counts;
    std::string date, time;
    std::size_t bytes = 0;
    for (const RecorderReading &r : m_pending) {
        const int32_t d = m_days.dayOf(r.utcMs);
        if (texts.empty() || texts.back().first != d) {
            texts.push_back({d, std::string()});
            counts.push_back(0);
        }
        m_days.localTexts(r.utcMs, date, time);
        const std::size_t before = texts.back().second.size();
        appendMeasurementLine(texts.back().second, date, time, tenthsValue(r.tenths),
                              std::string_view(&r.weighting, 1));
        texts.back().second += "\r\n";
        bytes += texts.back().second.size() - before;
        ++counts.back();
    }
    std::string why;
    RecorderIoStatus status = RecorderIoStatus::Ok;
    if (!ignoreReserve) {
        if (const auto space = m_storage.space()) {
            const uint64_t keep = reserve(*space);
            // The summaries and the journal need a little beside the lines.
            if (space->freeBytes < keep + bytes + 65536) {
                status = RecorderIoStatus::NoSpace;
                why = "the file system has " + mib(space->freeBytes) + " free, less than the reserve of " +
                      mib(keep);
            }
        }
    }
    for (std::size_t i = 0; status == RecorderIoStatus::Ok && i < texts.size(); ++i) {
        Day &d = day(texts[i].first);
        const auto appended = m_storage.append(dayFileName(d.day), texts[i].second);
        if (!appended) {
            status = appended.status;
            why = "cannot write " + dayFileName(d.day) + ": " + appended.reason;
            break;
        }
        d.readings += counts[i];
        m_written += counts[i];
        m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(counts[i]));
    }
    if (status != RecorderIoStatus::Ok) {
        m_heldStatus = status;
        if (!m_held) {
            m_held = true;
            m_heldSinceMs = utcMs;
            m_heldReason = why;
            notice(why + ": writing stops; readings are kept in memory (up to " +
                   std::to_string(m_options.memoryLimit) + ") and written as soon as there is room");
        }
        return false; // the summaries wait with the readings
    }
    if (m_held) {
        m_held = false;
        for (int32_t d = m_days.dayOf(m_heldSinceMs); d <= m_days.dayOf(utcMs); ++d) {
            Day &day = this->day(d);
            day.diskFull.push_back(
                {std::max(m_heldSinceMs, m_days.dayStartMs(d)), std::min(utcMs, m_days.dayStartMs(d + 1))});
            day.dirty = true;
        }
        notice("writing again: the readings kept in memory since " + isoUtcMs(m_heldSinceMs) +
               " are in their day's files");
    }
    // The summaries are replaced when something in them changed beyond the count of readings
    // (a gap, a clock step, a day's end), and otherwise once a minute; the journal keeps every
    // reading since the last summary, so that a restart finds the readings the summary's
    // "until" does not tell yet (those already in the file are recognised there).
    bool changed = exact;
    for (const auto &[number, d] : m_open)
        changed = changed || d.dirty || m_coveredUntil >= m_days.dayStartMs(d.day + 1) ||
                  (m_options.figuresIntervalMs > 0 &&
                   (!d.figuresKnown || utcMs - d.figuresAtMs >= m_options.figuresIntervalMs));
    if (!changed && m_summaryKnown && m_nowMono - m_summaryMono < kSummaryIntervalMs)
        return true;

    bool summariesWritten = true;
    for (auto it = m_open.begin(); it != m_open.end();) {
        Day &d = it->second;
        const bool finished = m_coveredUntil >= m_days.dayStartMs(d.day + 1);
        const bool due = m_options.figuresIntervalMs > 0 &&
                         (!d.figuresKnown || utcMs - d.figuresAtMs >= m_options.figuresIntervalMs);
        if (finished)
            d.complete = true;
        d.untilMs = untilOf(d);
        summariesWritten = writeSummary(d, utcMs, finished || exact || due) && summariesWritten;
        if (finished)
            it = m_open.erase(it);
        else
            ++it;
    }
    if (summariesWritten) {
        m_summaryKnown = true;
        m_summaryMono = m_nowMono;
        m_storage.journalRestart();
        if (m_leftoversWaiting) {
            m_leftoversWaiting = false;
            m_storage.journalLeftoversDone();
        }
    }
    return summariesWritten;
}

bool DayRecorder::writeSummary(Day &d, int64_t utcMs, bool withFigures)
{
    if (withFigures && d.readings > 0) {
        std::string text;
        RecordStore store;
        if (m_storage.read(dayFileName(d.day), text) && readMeasurementData(text, store).ok()) {
            const StoreRecordings recordings(store);
            Analysis a = analyse(store, recordings);
            if (!d.complete)
                a.lden.reset(); // Lden is a figure of a whole day
            d.figures = analysisJson(a, false);
            d.figuresAtMs = utcMs;
            d.figuresKnown = true;
        }
    }
    auto list = [](const auto &items, auto member) {
        std::string out = "[";
        for (const auto &item : items)
            out += (out.size() > 1 ? ", " : "") + member(item);
        return out + "]";
    };
    JsonObject o;
    o.add("date", jsonString(LocalDays::dateText(d.day)))
        .add("meter", jsonString(m_options.meterName))
        .add("file", d.readings > 0 ? jsonString(dayFileName(d.day)) : std::string("null"))
        .add("complete", d.complete ? "true" : "false")
        .add("start", jsonString(isoUtcMs(m_days.dayStartMs(d.day))))
        .add("end", jsonString(isoUtcMs(m_days.dayStartMs(d.day + 1))))
        .add("until", jsonString(isoUtcMs(d.untilMs)))
        .add("interval_ms", std::to_string(m_options.intervalMs))
        .add("readings", std::to_string(d.readings))
        .add("gaps", list(d.gaps,
                          [](const RecorderGap &g) {
                              return JsonObject()
                                  .add("start", jsonString(isoUtcMs(g.startMs)))
                                  .add("end", jsonString(isoUtcMs(g.endMs)))
                                  .add("cause", jsonString(gapCauseText(g.cause)))
                                  .text();
                          }))
        .add("clock_steps", list(d.clockSteps,
                                 [](const ClockStep &s) {
                                     return JsonObject()
                                         .add("at", jsonString(isoUtcMs(s.atMs)))
                                         .add("back_s", jsonNumber(double(s.backMs) / 1000.0))
                                         .add("dropped", std::to_string(s.dropped))
                                         .text();
                                 }))
        .add("disk_full", list(d.diskFull,
                               [](const Span &s) {
                                   return JsonObject()
                                       .add("start", jsonString(isoUtcMs(s.startMs)))
                                       .add("end", jsonString(isoUtcMs(s.endMs)))
                                       .text();
                               }))
        .add("dropped_clock", std::to_string(d.droppedClock))
        .add("dropped_disk_full", std::to_string(d.droppedDisk))
        .add("state", jsonString(gapCauseText(m_stretch.empty() ? stateCause() : m_stretch.back().second)))
        .add("figures", d.figures.empty() ? std::string("null") : d.figures);
    const auto replaced = m_storage.replace(summaryFileName(d.day), o.text() + "\n");
    if (!replaced) {
        if (!m_summaryFailing)
            notice("cannot write " + summaryFileName(d.day) + ": " + replaced.reason);
        m_summaryFailing = true;
        return false;
    }
    m_summaryFailing = false;
    d.dirty = false;
    return true;
}

Outcome<RecorderIoStatus> DayRecorder::start(int64_t utcMs, int64_t monoMs)
{
    m_clockKnown = false;
    checkClock(utcMs, monoMs);
    m_lastFlushMono = monoMs;

    // Where the last run's accounts end, and what the meter was doing then.
    GapCause lastCause = GapCause::NotRunning;
    int64_t lastWritten = INT64_MIN; // about the last reading written (the files hold whole seconds)
    int64_t resume = m_days.dayStartMs(m_days.dayOf(utcMs));
    if (const auto latest = latestSummaryDay()) {
        Day &d = day(*latest);
        resume = d.untilMs;
        if (d.readings > 0)
            lastWritten = resume - m_options.intervalMs;
        std::string json;
        if (m_storage.read(summaryFileName(*latest), json))
            lastCause = gapCauseFromText(memberText(json, "state")).value_or(GapCause::NotRunning);
    }
    m_coveredUntil = resume;
    m_stretch = {{resume, lastCause}};

    // Readings a killed run journalled but had not written yet: those their day's file does not
    // end with are written now (a run killed between appending and emptying its journal has
    // them in the file already).
    std::vector<RecorderReading> leftovers = m_storage.journalLeftovers();
    std::stable_sort(leftovers.begin(), leftovers.end(),
                     [](const RecorderReading &a, const RecorderReading &b) { return a.utcMs < b.utcMs; });
    std::string date, time;
    for (std::size_t first = 0; first < leftovers.size();) {
        const int32_t dayNumber = m_days.dayOf(leftovers[first].utcMs);
        std::size_t last = first;
        while (last < leftovers.size() && m_days.dayOf(leftovers[last].utcMs) == dayNumber)
            ++last;
        Day &d = day(dayNumber);
        std::vector<std::string> lines;
        for (std::size_t i = first; i < last; ++i) {
            m_days.localTexts(leftovers[i].utcMs, date, time);
            std::string line;
            appendMeasurementLine(line, date, time, tenthsValue(leftovers[i].tenths),
                                  std::string_view(&leftovers[i].weighting, 1));
            lines.push_back(line + "\r\n");
        }
        // The longest run of the leftovers' first lines that the file ends with.
        std::size_t inFile = 0;
        std::string text;
        if (d.readings > 0 && m_storage.read(dayFileName(dayNumber), text)) {
            for (std::size_t k = lines.size(); k > 0 && inFile == 0; --k) {
                if (text.size() < lines[k - 1].size() ||
                    text.compare(text.size() - lines[k - 1].size(), std::string::npos, lines[k - 1]) != 0)
                    continue;
                std::size_t end = text.size();
                bool match = true;
                for (std::size_t j = k; j > 0 && match; --j) {
                    const std::string &l = lines[j - 1];
                    match = end >= l.size() && text.compare(end - l.size(), l.size(), l) == 0;
                    end -= match ? l.size() : 0;
                }
                if (match)
                    inFile = k;
            }
        }
        for (std::size_t i = first; i < last; ++i) {
            const std::size_t before = m_pending.size();
            take(leftovers[i], false);
            if (i - first < inFile && m_pending.size() > before)
                m_pending.pop_back(); // in the file already: counts as covered, not written again
        }
        first = last;
    }
    // Readings stamped before the last one written would repeat its time (a clock set back
    // while the recorder was not running).
    m_lastReadingMs = std::max(m_lastReadingMs, lastWritten);
    const int64_t aliveEnd = m_coveredUntil;
    causeFrom(aliveEnd, GapCause::NotRunning);
    causeFrom(utcMs, stateCause());
    m_started = true;

    m_leftoversWaiting = !leftovers.empty();
    // A full disk does not keep the recorder from starting: it holds the readings in memory.
    if (!flush(utcMs, true, false) && !(m_held && m_heldStatus == RecorderIoStatus::NoSpace))
        return Outcome<RecorderIoStatus>::failure(RecorderIoStatus::Failed,
                                                  m_held ? m_heldReason : "cannot write the day's summary");
    return {};
}

Outcome<RecorderIoStatus> DayRecorder::stop(int64_t utcMs, int64_t monoMs)
{
    checkClock(utcMs, monoMs);
    const std::size_t waiting = m_pending.size();
    // The reserve is for the rest of the system; what is left in memory is lost otherwise.
    if (flush(utcMs, true, true))
        return {};
    if (m_held)
        return Outcome<RecorderIoStatus>::failure(
            RecorderIoStatus::Failed,
            std::to_string(waiting) + " readings could not be written (" + m_heldReason + ")");
    return Outcome<RecorderIoStatus>::failure(RecorderIoStatus::Failed,
                                              "a day's summary could not be written");
}

// ---------------------------------------------------------------------------------------------
// The real folder

struct FolderRecorderStorage::Journal
{
    RecordingJournal journal;
    std::vector<JournalClaim> claims;
    bool failed = false;
};

FolderRecorderStorage::FolderRecorderStorage(std::string folder, std::string meterName)
    : m_folder(std::move(folder)), m_journal(new Journal)
{
    m_journalFolder = path(".journal-" + recorderFileNamePart(meterName));
}

FolderRecorderStorage::~FolderRecorderStorage()
{
    // An empty journal is removed by Close(); one with readings stays for the next start.
    delete m_journal;
}

std::string FolderRecorderStorage::path(const std::string &name) const
{
    return pathToUtf8(utf8ToPath(m_folder) / utf8ToPath(name));
}

std::vector<std::string> FolderRecorderStorage::list()
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(utf8ToPath(m_folder), ec), end; !ec && it != end; it.increment(ec))
        names.push_back(pathToUtf8(it->path().filename()));
    return names;
}

namespace {

Outcome<RecorderIoStatus> ioFailure(int error)
{
    const RecorderIoStatus status = error == ENOSPC || error == EFBIG
#ifdef EDQUOT
                                            || error == EDQUOT
#endif
                                        ? RecorderIoStatus::NoSpace
                                        : RecorderIoStatus::Failed;
    return Outcome<RecorderIoStatus>::failure(status, std::generic_category().message(error));
}

} // namespace

Outcome<RecorderIoStatus> FolderRecorderStorage::read(const std::string &name, std::string &out)
{
    out.clear();
    const Outcome<InputReadStatus> read =
        readInput(path(name), InputKind::MeasurementFile, InputSource::RegularFileOnly, out);
    if (read)
        return {};
    if (read.status == InputReadStatus::NotFound)
        return Outcome<RecorderIoStatus>::failure(RecorderIoStatus::NotFound, read.reason);
    return Outcome<RecorderIoStatus>::failure(RecorderIoStatus::Failed, read.reason);
}

Outcome<RecorderIoStatus> FolderRecorderStorage::append(const std::string &name, std::string_view text)
{
    const std::string target = path(name);
    std::error_code ec;
    const bool existed = fs::exists(utf8ToPath(target), ec);
    int error = 0;
    const int fd = platform::openForAppend(target, 0666, error);
    if (fd < 0)
        return ioFailure(error);
    // One write of whole lines: a reader never finds a line of another append in between.
    bool ok =
        platform::writeAll(fd, text.data(), text.size(), error) && platform::flushToDisk(fd, true, error);
    int closeError = 0;
    if (!platform::closeFile(fd, closeError) && ok) {
        ok = false;
        error = closeError;
    }
    if (!ok)
        return ioFailure(error);
    if (!existed)
        platform::flushFolder(m_folder);
    return {};
}

Outcome<RecorderIoStatus> FolderRecorderStorage::replace(const std::string &name, std::string_view text)
{
    AtomicFile file(path(name));
    if (file.open() && file.write(text) && file.commit())
        return {};
    if (file.systemError() != 0)
        return ioFailure(file.systemError());
    return Outcome<RecorderIoStatus>::failure(RecorderIoStatus::Failed, file.errorText());
}

std::optional<RecorderStorage::Space> FolderRecorderStorage::space()
{
    std::error_code ec;
    const fs::space_info info = fs::space(utf8ToPath(m_folder), ec);
    if (ec)
        return std::nullopt;
    return Space{info.available, info.capacity};
}

Outcome<RecorderIoStatus> FolderRecorderStorage::journalAppend(const RecorderReading &reading)
{
    RecordingJournal &journal = m_journal->journal;
    if (!journal.IsOpen() || journal.Failed()) {
        if (journal.Begin(m_journalFolder, JournalKind::Live) != JournalStatus::Ok)
            return Outcome<RecorderIoStatus>::failure(RecorderIoStatus::Failed, journal.FailureReason());
    }
    // UTC: the reading goes back to its day whatever the zone does meanwhile. Whole seconds, as
    // the journal's reader takes a time (the day file holds no more).
    const std::string iso = isoUtcMs(reading.utcMs);
    if (journal.AppendReading(iso.substr(0, 10), iso.substr(11, 8), tenthsValue(reading.tenths),
                              reading.weighting == 'A') != JournalStatus::Ok)
        return Outcome<RecorderIoStatus>::failure(RecorderIoStatus::NoSpace, journal.FailureReason());
    return {};
}

void FolderRecorderStorage::journalRestart()
{
    if (m_journal->journal.IsOpen())
        m_journal->journal.Remove();
}

std::vector<RecorderReading> FolderRecorderStorage::journalLeftovers()
{
    std::vector<RecorderReading> readings;
    for (const std::string &file : FindLeftoverJournals(m_journalFolder)) {
        JournalClaim claim(file);
        if (!claim.Held())
            continue;
        JournalContents contents;
        if (ReadJournal(file, contents) == JournalStatus::Ok && contents.Kind == JournalKind::Live) {
            for (const JournalReading &r : contents.Readings) {
                const auto utc = parseIsoUtcMs(r.Date + "T" + r.Time + ".000Z");
                if (utc)
                    readings.push_back(
                        {*utc, int32_t(std::lround(r.MeaValue * 10.0)), r.AWeight ? 'A' : 'C'});
            }
        }
        m_journal->claims.push_back(std::move(claim));
    }
    return readings;
}

void FolderRecorderStorage::journalLeftoversDone()
{
    for (JournalClaim &claim : m_journal->claims)
        claim.Remove();
    m_journal->claims.clear();
}

Outcome<RecorderIoStatus> checkRecorderFolder(const std::string &folder)
{
    std::error_code ec;
    const fs::file_status status = fs::status(utf8ToPath(folder), ec);
    if (!fs::exists(status))
        return Outcome<RecorderIoStatus>::failure(RecorderIoStatus::NotFound, "no such folder");
    if (!fs::is_directory(status))
        return Outcome<RecorderIoStatus>::failure(RecorderIoStatus::Failed, "not a folder");
    const std::string probe = pathToUtf8(
        utf8ToPath(folder) / utf8ToPath(".kelvara-probe-" + std::to_string(platform::processId())));
    int error = 0;
    const int fd = platform::createNewFile(probe, 0600, 0, error);
    if (fd < 0)
        return Outcome<RecorderIoStatus>::failure(
            RecorderIoStatus::Failed, "cannot write in it: " + std::generic_category().message(error));
    platform::closeFile(fd, error);
    platform::removeFile(probe);
    return {};
}
