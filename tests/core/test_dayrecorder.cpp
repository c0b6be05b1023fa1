#include "core/DayRecorder.h"
#include "core/MeasurementFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int64_t kSecond = 1000;
constexpr int64_t kHour = 3600 * kSecond;
constexpr int64_t kDay = 24 * kHour;

int64_t civilMs(int y, unsigned m, unsigned d)
{
    using namespace std::chrono;
    return sys_days{year_month_day{year{y}, month{m}, day{d}}}.time_since_epoch().count() * kDay;
}

// A zone of its own: UTC+1, and UTC+2 from one instant to another (a summer time that starts
// and ends inside the month under test).
struct TestZone
{
    int64_t summerFromS = 0;
    int64_t summerToS = 0;
    int32_t operator()(int64_t s) const { return s >= summerFromS && s < summerToS ? 7200 : 3600; }
};

// The local date and time texts of an instant, computed here independently of the recorder.
std::pair<std::string, std::string> localTexts(const TestZone &zone, int64_t utcMs)
{
    using namespace std::chrono;
    const int64_t s = utcMs / 1000 + zone(utcMs / 1000); // the month lies after 1970: no negative times
    const year_month_day ymd{sys_days{days{s / 86400}}};
    char date[16], time[16];
    std::snprintf(date, sizeof date, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()));
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", int(s % 86400 / 3600), int(s % 3600 / 60),
                  int(s % 60));
    return {date, time};
}

// A folder in memory with a disk that can fill up and a journal that a kill leaves behind.
class MemoryStorage : public RecorderStorage
{
public:
    std::map<std::string, std::string> files;
    std::vector<RecorderReading> journal;
    std::vector<std::vector<RecorderReading>> leftovers; // journals of killed runs
    bool full = false;
    bool keepJournalOnRestart = false; // a kill between appending and emptying the journal
    int writesWhileFull = 0;
    int journalWhileFull = 0;

    std::vector<std::string> list() override
    {
        std::vector<std::string> names;
        for (const auto &[name, text] : files)
            names.push_back(name);
        return names;
    }
    Outcome<RecorderIoStatus> read(const std::string &name, std::string &out) override
    {
        const auto it = files.find(name);
        if (it == files.end())
            return Outcome<RecorderIoStatus>::failure(RecorderIoStatus::NotFound, "no such file");
        out = it->second;
        return {};
    }
    Outcome<RecorderIoStatus> append(const std::string &name, std::string_view text) override
    {
        if (full) {
            ++writesWhileFull;
            return Outcome<RecorderIoStatus>::failure(RecorderIoStatus::NoSpace, "no space left on device");
        }
        files[name] += text;
        return {};
    }
    Outcome<RecorderIoStatus> replace(const std::string &name, std::string_view text) override
    {
        if (full) {
            ++writesWhileFull;
            return Outcome<RecorderIoStatus>::failure(RecorderIoStatus::NoSpace, "no space left on device");
        }
        files[name] = std::string(text);
        return {};
    }
    std::optional<Space> space() override
    {
        const uint64_t total = uint64_t(64) << 30;
        return Space{full ? uint64_t(50) << 20 : total / 2, total};
    }
    Outcome<RecorderIoStatus> journalAppend(const RecorderReading &reading) override
    {
        if (full)
            ++journalWhileFull;
        journal.push_back(reading);
        return {};
    }
    void journalRestart() override
    {
        if (!keepJournalOnRestart)
            journal.clear();
    }
    std::vector<RecorderReading> journalLeftovers() override
    {
        std::vector<RecorderReading> all;
        for (const auto &j : leftovers)
            all.insert(all.end(), j.begin(), j.end());
        return all;
    }
    void journalLeftoversDone() override { leftovers.clear(); }

    // SIGKILL: memory is gone, the journal stays behind.
    void kill()
    {
        if (!journal.empty())
            leftovers.push_back(journal);
        journal.clear();
    }
};

struct Line
{
    std::string date, time, value;
    const std::string *file = nullptr; // the day file's name (a key of the storage's files)
};

// Every line of every day file, files in name (date) order.
std::vector<Line> dayFileLines(const MemoryStorage &storage)
{
    std::vector<Line> lines;
    for (const auto &[name, text] : storage.files) {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".kvd") != 0)
            continue;
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = text.find("\r\n", at);
            EXPECT_NE(end, std::string::npos) << name << " ends in a half line";
            if (end == std::string::npos)
                break;
            MeasurementLine fields;
            EXPECT_TRUE(parseMeasurementLine(std::string_view(text).substr(at, end - at), fields));
            lines.push_back(
                {std::string(fields.date), std::string(fields.time), std::string(fields.value), &name});
            at = end + 2;
        }
    }
    return lines;
}

struct Summary
{
    std::string text;
    std::vector<RecorderGap> gaps;
    int64_t start = 0, end = 0, until = 0;
    uint64_t readings = 0, droppedClock = 0;
};

Summary summaryOf(const std::string &json)
{
    Summary s;
    s.text = json;
    auto member = [&](const char *key) {
        std::smatch m;
        const std::regex re(std::string("\"") + key + "\": \"?([^\",}]*)");
        return std::regex_search(json, m, re) ? m[1].str() : std::string();
    };
    s.start = parseIsoUtcMs(member("start")).value_or(0);
    s.end = parseIsoUtcMs(member("end")).value_or(0);
    s.until = parseIsoUtcMs(member("until")).value_or(0);
    s.readings = std::strtoull(member("readings").c_str(), nullptr, 10);
    s.droppedClock = std::strtoull(member("dropped_clock").c_str(), nullptr, 10);
    const std::regex gap(R"re(\{"start": "([^"]+)", "end": "([^"]+)", "cause": "([^"]+)"\})re");
    for (std::sregex_iterator it(json.begin(), json.end(), gap), end; it != end; ++it)
        s.gaps.push_back({parseIsoUtcMs((*it)[1].str()).value(), parseIsoUtcMs((*it)[2].str()).value(),
                          gapCauseFromText((*it)[3].str()).value()});
    return s;
}

TEST(DayRecorderTexts, TimesAndCausesRoundTrip)
{
    const int64_t t = civilMs(2026, 3, 29) + kHour + 250;
    EXPECT_EQ(isoUtcMs(t), "2026-03-29T01:00:00.250Z");
    EXPECT_EQ(parseIsoUtcMs("2026-03-29T01:00:00.250Z"), t);
    EXPECT_EQ(isoUtcMs(-1), "1969-12-31T23:59:59.999Z");
    for (const char *bad : {"2026-02-30T00:00:00.000Z", "2026-03-29T24:00:00.000Z", "2026-03-29T01:00:00Z",
                            "2026-03-29 01:00:00.000Z"})
        EXPECT_FALSE(parseIsoUtcMs(bad)) << bad;
    for (GapCause c : {GapCause::Unplugged, GapCause::NoAccess, GapCause::Silent, GapCause::NotRunning,
                       GapCause::DiskFull, GapCause::Clock})
        EXPECT_EQ(gapCauseFromText(gapCauseText(c)), c);
    EXPECT_EQ(recorderFileNamePart("plant a/door:1"), "plant-a-door-1");
    EXPECT_EQ(recorderFileNamePart("../.."), "-..");
    EXPECT_EQ(recorderFileNamePart(""), "meter");
}

TEST(DayRecorderTexts, LocalDaysFollowTheZoneThroughClockChanges)
{
    // The system's zone, as the recorder uses it by default, against the fixed rules of Berlin
    // (summer time 2026: March 29 01:00 UTC to October 25 01:00 UTC).
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    const LocalDays days(systemLocalOffset);
    struct Case
    {
        int month, day;
        int64_t hours; // length of the local day
    } cases[] = {{3, 28, 24}, {3, 29, 23}, {3, 30, 24}, {10, 25, 25}};
    for (const Case &c : cases) {
        const int32_t d = int32_t(civilMs(2026, unsigned(c.month), unsigned(c.day)) / kDay);
        EXPECT_EQ(days.dayStartMs(d + 1) - days.dayStartMs(d), c.hours * kHour) << c.month << "-" << c.day;
        EXPECT_EQ(days.dayOf(days.dayStartMs(d)), d);
        EXPECT_EQ(days.dayOf(days.dayStartMs(d) - 1), d - 1);
    }
    std::string date, time;
    days.localTexts(civilMs(2026, 3, 29) + kHour, date, time); // the first instant of summer time
    EXPECT_EQ(date + " " + time, "2026-03-29 03:00:00");
    ::unsetenv("TZ");
    ::tzset();
}

// 30 days; in the sanitized build (CI: every test runs under AddressSanitizer at -O0, where a
// month of readings takes many minutes) a compressed month of 6 days with the same events.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kMonthDays = 6;
#else
constexpr int kMonthDays = 30;
#endif

// A month at 1 Hz in simulated time: unplugs, kills, clock changes both ways, the clock set
// back and forward, and an hour of full disk. Every reading the meter gave while the recorder
// ran is in its day's file exactly once (in the order taken), every other second of every day is
// in one listed gap, and each gap has the cause the simulation knows.
TEST(DayRecorderMonth, EveryReadingOnceAndEveryOtherSecondInAGapWithItsCause)
{
    const int64_t base = civilMs(2026, 3, 1) - kHour; // local midnight of March 1 (UTC+1)
    // The events fall on the same fractions of the month whatever its length.
    auto dayAt = [](double fraction) { return int64_t(fraction * kMonthDays); };
    TestZone zone{(base + dayAt(0.3) * kDay + 2 * kHour) / 1000,
                  (base + dayAt(0.67) * kDay + 3 * kHour) / 1000};
    const int64_t seconds = kMonthDays * 86400;
    const int64_t firstStart = 6 * 3600; // the first day begins without the recorder

    std::mt19937 random(20260301u);
    auto uniform = [&](int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(random);
    };
    const int64_t diskFullFrom = uniform(firstStart + 3600, seconds - 3 * 3600);
    const int64_t diskFullTo = diskFullFrom + 3600;
    // Kills (a kill while the disk is full loses what waits in memory: not this test's point).
    std::set<int64_t> kills;
    while (kills.size() < 5) {
        const int64_t at = uniform(firstStart + 3600, seconds - 5 * 3600);
        if (at < diskFullFrom - 60 || at > diskFullTo + 60)
            kills.insert(at);
    }
    const int64_t stepBack = dayAt(0.4) * 86400 + 4321, stepForward = dayAt(0.57) * 86400 + 999;
    // Unplugs (start, length), apart from each other.
    std::map<int64_t, int64_t> unplugs;
    while (unplugs.size() < 100) {
        const int64_t at = uniform(firstStart, seconds - 7200), length = uniform(5, 3 * seconds / 30 / 100);
        const auto next = unplugs.lower_bound(at);
        if ((next != unplugs.end() && next->first <= at + length + 2) ||
            (next != unplugs.begin() && std::prev(next)->first + std::prev(next)->second + 2 >= at))
            continue;
        unplugs[at] = length;
    }

    MemoryStorage storage;
    DayRecorderOptions options;
    options.meterName = "door-1";
    options.figuresIntervalMs = 0;
    options.localOffset = zone;
    std::unique_ptr<DayRecorder> recorder;
    std::vector<std::string> notices;

    std::vector<RecorderReading> written; // what the files must hold, in order
    uint64_t droppedByClock = 0;
    int64_t lastWall = INT64_MIN, accounted = INT64_MIN;
    // Why there is no reading, by wall second from the month's start (the clock's steps stay
    // within a minute before it).
    std::vector<int8_t> causeAt(std::size_t(seconds + 600), -1);
    auto causeIndex = [&](int64_t wall) { return std::size_t((wall - base) / kSecond + 120); };
    std::vector<int64_t> killWalls;
    int64_t wallShift = 0, restartAt = firstStart, unpluggedUntil = -1;
    bool justCame = false;
    auto noReading = [&](int64_t from, int64_t to, GapCause cause) {
        for (int64_t s = std::max(from, accounted); s < to; s += kSecond)
            causeAt[causeIndex(s)] = int8_t(cause);
        accounted = std::max(accounted, to);
    };

    for (int64_t tau = 0; tau < seconds; ++tau) {
        if (tau == stepBack)
            wallShift -= 45 * kSecond;
        if (tau == stepForward) {
            noReading(base + tau * kSecond + wallShift, base + tau * kSecond + wallShift + 300 * kSecond,
                      recorder ? GapCause::Clock
                               : GapCause::NotRunning); // a recorder that is down sees no step
            wallShift += 300 * kSecond;
        }
        const int64_t wall = base + tau * kSecond + wallShift, mono = tau * kSecond + 5;
        storage.full = tau >= diskFullFrom && tau < diskFullTo;
        if (recorder && kills.count(tau)) {
            storage.kill();
            recorder.reset();
            killWalls.push_back(wall);
            restartAt = tau + uniform(60, 4 * 3600);
        }
        if (!recorder && tau == restartAt) {
            recorder = std::make_unique<DayRecorder>(storage, options);
            recorder->onNotice = [&](const std::string &text) { notices.push_back(text); };
            ASSERT_TRUE(recorder->start(wall, mono).ok());
            if (tau < unpluggedUntil)
                recorder->meterState(RecorderMeterState::Unplugged, wall, mono);
            justCame = true;
        }
        if (auto u = unplugs.find(tau); u != unplugs.end()) {
            unpluggedUntil = tau + u->second;
            if (recorder)
                recorder->meterState(RecorderMeterState::Unplugged, wall, mono);
        }
        if (tau == unpluggedUntil) {
            justCame = true;
            if (recorder)
                recorder->meterState(RecorderMeterState::Present, wall, mono);
        }
        const bool plugged = tau >= unpluggedUntil;
        if (recorder && plugged && !justCame) {
            const RecorderReading r{wall, int32_t(550 + tau % 301), tau % 7 == 0 ? 'C' : 'A'};
            recorder->reading(r, mono);
            if (wall > lastWall) {
                written.push_back(r);
                lastWall = wall;
                accounted = std::max(accounted, wall + kSecond);
            } else {
                ++droppedByClock;
            }
        } else {
            noReading(wall, wall + kSecond,
                      !recorder  ? GapCause::NotRunning
                      : !plugged ? GapCause::Unplugged
                                 : GapCause::Silent);
            justCame = false;
        }
        if (recorder)
            recorder->tick(wall, mono);
    }
    const int64_t endWall = base + seconds * kSecond + wallShift;
    ASSERT_TRUE(recorder->stop(endWall, seconds * kSecond + 5).ok());
    EXPECT_EQ(storage.writesWhileFull, 0) << "no day file or summary is written below the reserve";
    EXPECT_LE(storage.journalWhileFull, options.flushIntervalMs / kSecond)
        << "the journal stops at the first flush below the reserve";
    EXPECT_EQ(storage.journal.size(), 0u) << "a clean stop empties the journal";

    // Every reading in its day's file, once, in the order taken.
    const std::vector<Line> lines = dayFileLines(storage);
    ASSERT_EQ(lines.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        const auto [date, time] = localTexts(zone, written[i].utcMs);
        const Line &l = lines[i];
        ASSERT_EQ(*l.file, date + "_door-1.kvd") << i;
        ASSERT_EQ(l.date + " " + l.time, date + " " + time) << i;
        ASSERT_DOUBLE_EQ(std::strtod(l.value.c_str(), nullptr), written[i].tenths / 10.0) << i;
    }

    // Every day: its summary, its length, and each second covered by a reading or in one gap
    // whose cause is the one the simulation knows.
    std::map<std::string, std::size_t> linesOfFile;
    for (const Line &l : lines)
        ++linesOfFile[*l.file];
    uint64_t summaryDropped = 0;
    std::set<int64_t> dayLengths;
    int days = 0;
    for (const auto &[name, text] : storage.files) {
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0)
            continue;
        ++days;
        const Summary s = summaryOf(text);
        SCOPED_TRACE(name);
        dayLengths.insert(s.end - s.start);
        summaryDropped += s.droppedClock;
        EXPECT_EQ(s.readings, linesOfFile[name.substr(0, name.size() - 5) + ".kvd"]);
        const int64_t until = s.until;
        EXPECT_EQ(until, std::min(s.end, endWall))
            << "accounted to the day's end (the last one: to the stop)";
        for (std::size_t g = 0; g < s.gaps.size(); ++g) {
            const RecorderGap &gap = s.gaps[g];
            ASSERT_LT(gap.startMs, gap.endMs);
            ASSERT_GE(gap.startMs, s.start);
            ASSERT_LE(gap.endMs, s.end);
            if (g > 0) {
                ASSERT_GE(gap.startMs, s.gaps[g - 1].endMs) << "gaps are sorted and apart";
            }
            for (int64_t t = gap.startMs; t < gap.endMs; t += kSecond) {
                const int8_t known = causeAt[causeIndex(t)];
                ASSERT_NE(known, -1) << "a gap where the meter gave a reading: " << isoUtcMs(t);
                // A kill cuts off the last flush interval's news: the cause of the seconds just
                // before it may read "not-running".
                const auto nearKill = [&] {
                    return std::any_of(killWalls.begin(), killWalls.end(),
                                       [&](int64_t k) { return t < k && t >= k - options.flushIntervalMs; });
                };
                if (gap.cause != GapCause(known)) {
                    ASSERT_TRUE(nearKill() && gap.cause == GapCause::NotRunning)
                        << isoUtcMs(t) << " listed as " << gapCauseText(gap.cause) << ", was "
                        << gapCauseText(GapCause(known));
                }
            }
        }
        // Walk the day: readings and gaps together leave no second out.
        int64_t at = s.start;
        auto gapIt = s.gaps.begin();
        auto coverIt = std::upper_bound(written.begin(), written.end(), at - kSecond,
                                        [](int64_t t, const RecorderReading &r) { return t < r.utcMs; });
        while (at < until) {
            if (gapIt != s.gaps.end() && gapIt->startMs <= at) {
                at = std::max(at, gapIt->endMs);
                ++gapIt;
            } else if (coverIt != written.end() && coverIt->utcMs <= at) {
                at = std::max(at, coverIt->utcMs + kSecond);
                ++coverIt;
            } else {
                FAIL() << "neither covered nor in a gap: " << isoUtcMs(at);
            }
        }
    }
    EXPECT_EQ(days, kMonthDays + 1); // the clock set forward ends the month 255 s into the next day
    EXPECT_EQ(dayLengths, (std::set<int64_t>{23 * kHour, 24 * kHour, 25 * kHour}));
    EXPECT_GT(droppedByClock, 0u);
    EXPECT_EQ(summaryDropped, droppedByClock) << "readings the clock made repeat are counted, not written";
    const auto said = [&](const char *what) {
        return std::count_if(notices.begin(), notices.end(),
                             [&](const std::string &n) { return n.find(what) != std::string::npos; });
    };
    EXPECT_EQ(said("writing stops"), 1) << "the full disk is said once";
    EXPECT_EQ(said("writing again"), 1);
    EXPECT_EQ(said("the clock went back"), 1);
}

// The crash cases that the month's random kills may miss: a kill after the day's file got its
// lines but before the journal was emptied, and a power cut that left half a line.
TEST(DayRecorderRecovery, JournalReadingsAlreadyInTheFileAreNotWrittenTwiceAndAHalfLineIsCut)
{
    const int64_t base = civilMs(2026, 6, 1) + 10 * kHour;
    DayRecorderOptions options;
    options.meterName = "m";
    options.localOffset = [](int64_t) { return 0; };
    options.figuresIntervalMs = 0;
    MemoryStorage storage;
    storage.keepJournalOnRestart = true;
    {
        DayRecorder recorder(storage, options);
        ASSERT_TRUE(recorder.start(base, 0).ok());
        for (int i = 1; i <= 25; ++i) {
            recorder.reading({base + i * kSecond, 600 + i, 'A'}, i * kSecond);
            recorder.tick(base + i * kSecond, i * kSecond);
        }
        storage.kill(); // the journal still holds what the flushes appended
    }
    const std::string file = "2026-06-01_m.kvd";
    storage.files[file] += "2026-06-01,10:00:2"; // the power cut's half line
    storage.keepJournalOnRestart = false;
    DayRecorder recorder(storage, options);
    ASSERT_TRUE(recorder.start(base + 100 * kSecond, 100 * kSecond).ok());
    ASSERT_TRUE(recorder.stop(base + 101 * kSecond, 101 * kSecond).ok());
    const std::vector<Line> lines = dayFileLines(storage);
    ASSERT_EQ(lines.size(), 25u);
    for (int i = 1; i <= 25; ++i)
        EXPECT_EQ(lines[std::size_t(i - 1)].time,
                  "10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    const Summary s = summaryOf(storage.files["2026-06-01_m.json"]);
    EXPECT_EQ(s.readings, 25u);
    // Before the first run, its first second, the time killed, the second run's first second.
    EXPECT_EQ(s.droppedClock, 0u) << "readings found in the file are no clock step";
    ASSERT_EQ(s.gaps.size(), 4u);
    EXPECT_EQ(s.gaps[2], (RecorderGap{base + 26 * kSecond, base + 100 * kSecond, GapCause::NotRunning}));
}

// While the disk stays full longer than memory holds, the oldest readings go, and the time
// they covered becomes a gap "disk-full"; the rest is written when there is room.
TEST(DayRecorderDiskFull, MemoryBoundDropsTheOldestAsAGap)
{
    const int64_t base = civilMs(2026, 6, 1);
    DayRecorderOptions options;
    options.meterName = "m";
    options.localOffset = [](int64_t) { return 0; };
    options.memoryLimit = 100;
    MemoryStorage storage;
    DayRecorder recorder(storage, options);
    ASSERT_TRUE(recorder.start(base, 0).ok());
    storage.full = true;
    for (int i = 0; i < 300; ++i) {
        recorder.reading({base + i * kSecond, 500, 'A'}, i * kSecond);
        recorder.tick(base + i * kSecond, i * kSecond);
    }
    EXPECT_TRUE(recorder.holdingForSpace());
    EXPECT_EQ(recorder.waitingReadings(), 100u);
    storage.full = false;
    recorder.tick(base + 300 * kSecond, 300 * kSecond);
    EXPECT_FALSE(recorder.holdingForSpace());
    ASSERT_TRUE(recorder.stop(base + 300 * kSecond, 300 * kSecond).ok());
    EXPECT_EQ(dayFileLines(storage).size(), 100u);
    EXPECT_EQ(recorder.droppedDiskFull(), 200u);
    const Summary s = summaryOf(storage.files["2026-06-01_m.json"]);
    ASSERT_EQ(s.gaps.size(), 1u);
    EXPECT_EQ(s.gaps[0], (RecorderGap{base, base + 200 * kSecond, GapCause::DiskFull}));
    EXPECT_NE(s.text.find("\"disk_full\": [{\"start\": \"2026-06-01T00:00:"), std::string::npos) << s.text;
}

// The real folder: a recorder killed (its object gone without stop, its journal left behind)
// and started again leaves every reading once in the day's file.
TEST(DayRecorderFolder, KilledRecorderResumesFromItsJournal)
{
    const std::string folder =
        (fs::temp_directory_path() / ("kelvara-dayrecorder-" + std::to_string(::getpid()))).string();
    fs::remove_all(folder);
    fs::create_directories(folder);
    ASSERT_TRUE(checkRecorderFolder(folder).ok());
    EXPECT_EQ(checkRecorderFolder(folder + "/missing").status, RecorderIoStatus::NotFound);

    const int64_t base = civilMs(2026, 6, 1) + 12 * kHour;
    DayRecorderOptions options;
    options.meterName = "door-1";
    options.localOffset = [](int64_t) { return 7200; };
    {
        FolderRecorderStorage storage(folder, "door-1");
        DayRecorder recorder(storage, options);
        ASSERT_TRUE(recorder.start(base, 0).ok());
        for (int i = 1; i <= 15; ++i) { // one flush at 10 s, five readings only in the journal
            recorder.reading({base + i * kSecond, 700 + i, 'C'}, i * kSecond);
            recorder.tick(base + i * kSecond, i * kSecond);
        }
        // A kill: the run ends without stop(); its journal file stays behind.
    }
    FolderRecorderStorage storage(folder, "door-1");
    DayRecorder recorder(storage, options);
    ASSERT_TRUE(recorder.start(base + 60 * kSecond, 60 * kSecond).ok());
    ASSERT_TRUE(recorder.stop(base + 61 * kSecond, 61 * kSecond).ok());
    std::string text;
    ASSERT_TRUE(storage.read("2026-06-01_door-1.kvd", text).ok());
    std::string expected;
    for (int i = 1; i <= 15; ++i)
        expected +=
            formatMeasurementLine("2026-06-01", "14:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i),
                                  70 + i / 10.0, "C") +
            "\r\n";
    EXPECT_EQ(text, expected);
    std::string json;
    ASSERT_TRUE(storage.read("2026-06-01_door-1.json", json).ok());
    EXPECT_NE(json.find("\"readings\": 15"), std::string::npos) << json;
    EXPECT_NE(json.find("\"figures\": {\"readings\": 15"), std::string::npos) << json;
    fs::remove_all(folder);
}

} // namespace
