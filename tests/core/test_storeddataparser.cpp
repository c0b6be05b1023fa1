#include "core/StoredDataParser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Expected
{
    unsigned level;
    bool aWeight;
    std::string date;
    std::string time;
};

std::vector<Expected> simplify(const std::vector<StoredReading> &readings)
{
    std::vector<Expected> out;
    for (const auto &r : readings)
        out.push_back({r.level, r.aWeight, std::string(r.date()), std::string(r.time())});
    return out;
}

bool operator==(const Expected &a, const Expected &b)
{
    return a.level == b.level && a.aWeight == b.aWeight && a.date == b.date && a.time == b.time;
}

void PrintTo(const Expected &e, std::ostream *os)
{
    *os << e.level << (e.aWeight ? " A " : " C ") << e.date << " " << e.time;
}

// 0xFD, mode, second, minute, hour, day, month, year, interval.
Bytes header(uint8_t mode, uint8_t s, uint8_t mi, uint8_t h, uint8_t d, uint8_t mo, uint8_t y,
             uint8_t interval)
{
    return {0xFD, mode, s, mi, h, d, mo, y, interval};
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes examplePair = {0x51, 0x45, 0x7C}; // 650 and 702

TEST(StoredDataParser, KnownAnswers)
{
    struct Case
    {
        const char *name;
        Bytes stream;
        StoredDataStatus status;
        std::vector<Expected> readings;
    };
    const Case cases[] = {
        {"the example stream",
         {0xFD, 0x00, 0x00, 0x30, 0x14, 0x07, 0x03, 0x18, 0x02, 0x51, 0x45, 0x7C, 0xFF, 0xFF, 0xFF, 0xFF},
         StoredDataStatus::EndMarker,
         {{650, true, "2018-3-7", "14:30:0"}, {702, true, "2018-3-7", "14:30:2"}}},
        {"first byte ends the stream", {0xFF, 0x51, 0x45, 0x7C}, StoredDataStatus::EndMarker, {}},
        {"second 75 becomes 0",
         cat({header(0, 0x75, 0x05, 0x09, 0x07, 0x03, 0x18, 1), examplePair}),
         StoredDataStatus::EndOfData,
         {{650, true, "2018-3-7", "9:5:0"}, {702, true, "2018-3-7", "9:5:1"}}},
        {"minute 60 becomes 0, hour 24 becomes 0",
         cat({header(0, 0x10, 0x60, 0x24, 0x07, 0x03, 0x18, 1), examplePair}),
         StoredDataStatus::EndOfData,
         {{650, true, "2018-3-7", "0:0:10"}, {702, true, "2018-3-7", "0:0:11"}}},
        {"day 35 becomes 1, month 13 becomes 12",
         cat({header(0, 0, 0, 0, 0x35, 0x13, 0x18, 1), examplePair}),
         StoredDataStatus::EndOfData,
         {{650, true, "2018-12-1", "0:0:0"}, {702, true, "2018-12-1", "0:0:1"}}},
        {"year 99 is 2099, non-BCD year 9A is 2000",
         cat({header(0, 0, 0, 0, 1, 1, 0x99, 0), examplePair, header(0, 0, 0, 0, 1, 1, 0x9A, 0),
              examplePair}),
         StoredDataStatus::EndOfData,
         {{650, true, "2099-1-1", "0:0:0"},
          {702, true, "2099-1-1", "0:0:0"},
          {650, true, "2000-1-1", "0:0:0"},
          {702, true, "2000-1-1", "0:0:0"}}},
        {"second header takes over time base and weighting",
         cat({header(0, 0, 0, 0x12, 0x01, 0x06, 0x20, 10),
              examplePair,
              header(0x10, 0x30, 0x15, 0x08, 0x02, 0x06, 0x20, 60),
              {0x00, 0x00, 0x02}}),
         StoredDataStatus::EndOfData,
         {{650, true, "2020-6-1", "12:0:0"},
          {702, true, "2020-6-1", "12:0:10"},
          {0, false, "2020-6-2", "8:15:30"},
          {1, false, "2020-6-2", "8:16:30"}}},
        {"0xFD inside a pair is pair data",
         cat({header(0, 0, 0, 0, 1, 1, 0x21, 1), {0x10, 0xFD, 0x10}}),
         StoredDataStatus::EndOfData,
         // a = 0x10FD10: first 0x087 = 135, second (a >> 1) & 0xFFF = 0xE88 = 3720
         {{135, true, "2021-1-1", "0:0:0"}, {3720, true, "2021-1-1", "0:0:1"}}},
        {"readings are not capped",
         cat({header(0, 0, 0, 0, 1, 1, 0x21, 0), {0xFE, 0x1F, 0xFE}}),
         StoredDataStatus::EndOfData,
         {{2032, true, "2021-1-1", "0:0:0"}, {4095, true, "2021-1-1", "0:0:0"}}},
        {"readings before the first header are kept undated",
         cat({examplePair, header(0x10, 0, 0, 0, 1, 1, 0x21, 1), examplePair}),
         StoredDataStatus::EndOfData,
         {{650, true, "", ""},
          {702, true, "", ""},
          {650, false, "2021-1-1", "0:0:0"},
          {702, false, "2021-1-1", "0:0:1"}}},
        {"0xFF inside a header ends the stream",
         cat({examplePair, {0xFD, 0x00, 0x00, 0xFF}, examplePair}),
         StoredDataStatus::EndMarker,
         {{650, true, "", ""}, {702, true, "", ""}}},
        {"0xFF inside a pair ends the stream",
         cat({header(0, 0, 0, 0, 1, 1, 0x21, 1), {0x51, 0xFF}, examplePair}),
         StoredDataStatus::EndMarker,
         {}},
    };
    for (const Case &c : cases) {
        StoredDataStatus status = StoredDataStatus::Parsing;
        const auto readings = parseStoredData(c.stream.data(), c.stream.size(), &status);
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(simplify(readings), c.readings) << c.name;
    }
}

// Calendar arithmetic against an independent reference (std::chrono's civil calendar).
std::string refDate(std::chrono::sys_seconds t)
{
    const auto days = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::year_month_day ymd{days};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d-%u-%u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
    return buf;
}

std::string refTime(std::chrono::sys_seconds t)
{
    const auto days = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::hh_mm_ss hms{t - days};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d:%d:%d", int(hms.hours().count()), int(hms.minutes().count()),
                  int(hms.seconds().count()));
    return buf;
}

TEST(StoredDataParser, TimeAdvancesAlongTheCalendar)
{
    struct Case
    {
        int y, mo, d, h, mi, s;
        unsigned interval;
        std::size_t count;
    };
    const Case cases[] = {
        {2018, 3, 7, 23, 59, 58, 5, 4},     // across midnight: 0:0:3 on the 8th
        {2018, 4, 30, 23, 59, 59, 1, 2},    // month end
        {2018, 12, 31, 23, 58, 0, 61, 4},   // year end
        {2020, 2, 28, 23, 59, 0, 30, 6},    // leap year: 29 February
        {2019, 2, 28, 23, 59, 0, 30, 6},    // common year: 1 March
        {2000, 2, 28, 23, 0, 0, 254, 40},   // 2000 is a leap year
        {2099, 12, 31, 23, 50, 0, 254, 6},  // into 2100
        {2099, 12, 1, 0, 0, 0, 254, 40000}, // 2100 is a common year: 28 February, then 1 March
        {2021, 1, 31, 0, 0, 0, 254, 20000}, // two months of readings over three month ends
        {2022, 6, 15, 12, 0, 0, 0, 4},      // interval 0: every reading at the same time
    };
    for (const Case &c : cases) {
        StoredRecording rec;
        rec.year = c.y, rec.month = c.mo, rec.day = c.d, rec.hour = c.h, rec.minute = c.mi, rec.second = c.s;
        rec.interval = c.interval;
        rec.modeByte = 0x10;
        for (std::size_t i = 0; i < c.count; ++i)
            rec.levels.push_back(static_cast<unsigned>(300 + i % 1000));
        Bytes stream;
        ASSERT_EQ(encodeStoredLog({rec}, stream), StoredLogStatus::Ok);
        StoredDataStatus status{};
        const auto readings = parseStoredData(stream.data(), stream.size(), &status);
        EXPECT_EQ(status, StoredDataStatus::EndMarker);
        ASSERT_EQ(readings.size(), c.count);

        const std::chrono::sys_seconds start = std::chrono::sys_days{std::chrono::year{c.y} / c.mo / c.d} +
                                               std::chrono::hours{c.h} + std::chrono::minutes{c.mi} +
                                               std::chrono::seconds{c.s};
        for (std::size_t i = 0; i < c.count; ++i) {
            const auto t = start + std::chrono::seconds{static_cast<long>(i * c.interval)};
            ASSERT_EQ(readings[i].date(), refDate(t)) << c.y << "-" << c.mo << "-" << c.d << " #" << i;
            ASSERT_EQ(readings[i].time(), refTime(t)) << c.y << "-" << c.mo << "-" << c.d << " #" << i;
            ASSERT_EQ(readings[i].level, rec.levels[i]);
            ASSERT_FALSE(readings[i].aWeight);
        }
    }
}

TEST(StoredDataParser, HeaderThatIsNoCalendarDateStopsTheParse)
{
    struct Case
    {
        const char *name;
        uint8_t day, month, year;
    };
    const Case cases[] = {
        {"30 February", 0x30, 0x02, 0x20}, {"29 February of a common year", 0x29, 0x02, 0x19},
        {"31 April", 0x31, 0x04, 0x20},    {"day 0", 0x00, 0x05, 0x20},
        {"month 0", 0x05, 0x00, 0x20},     {"non-BCD day", 0x1A, 0x05, 0x20},
    };
    for (const Case &c : cases) {
        const Bytes stream = cat({header(0, 0, 0, 0, 1, 1, 0x20, 1), examplePair,
                                  header(0x10, 0, 0, 0, c.day, c.month, c.year, 1), examplePair});
        StoredDataParser parser;
        std::vector<StoredReading> out;
        EXPECT_EQ(parser.feed(stream.data(), stream.size(), out), StoredDataStatus::InvalidHeader) << c.name;
        EXPECT_EQ(parser.errorOffset(), 12u) << c.name; // the second header's 0xFD
        EXPECT_EQ(parser.bytesConsumed(), 21u) << c.name;
        // The readings before the bad header stay; nothing after it is read.
        EXPECT_EQ(simplify(out),
                  (std::vector<Expected>{{650, true, "2020-1-1", "0:0:0"}, {702, true, "2020-1-1", "0:0:1"}}))
            << c.name;
        EXPECT_EQ(parser.finish(), StoredDataStatus::InvalidHeader);
    }
    // 29 February of a leap year is a date.
    const Bytes leap = cat({header(0, 0, 0, 0, 0x29, 0x02, 0x20, 1), examplePair});
    StoredDataStatus status{};
    EXPECT_EQ(parseStoredData(leap.data(), leap.size(), &status).size(), 2u);
    EXPECT_EQ(status, StoredDataStatus::EndOfData);
}

TEST(StoredDataParser, CountersAndUnfinishedItems)
{
    // Two undated readings, a header, two dated readings, then half a pair and no end marker.
    const Bytes stream = cat({examplePair, header(0, 0, 0, 0, 1, 1, 0x20, 1), examplePair, {0x51, 0x45}});
    StoredDataParser parser;
    std::vector<StoredReading> out;
    EXPECT_EQ(parser.feed(stream.data(), stream.size(), out), StoredDataStatus::Parsing);
    EXPECT_EQ(parser.pendingBytes(), 2u);
    EXPECT_EQ(parser.finish(), StoredDataStatus::EndOfData);
    EXPECT_EQ(parser.droppedBytes(), 2u);
    EXPECT_EQ(parser.readingCount(), 4u);
    EXPECT_EQ(parser.undatedCount(), 2u);
    EXPECT_EQ(out.size(), 4u);

    // An unfinished header counts its marker too; bytes after the end are ignored.
    parser.reset();
    out.clear();
    const Bytes cut = {0xFD, 0x00, 0x00};
    parser.feed(cut.data(), cut.size(), out);
    EXPECT_EQ(parser.pendingBytes(), 3u);
    EXPECT_EQ(parser.readingCount(), 0u);
    parser.finish();
    EXPECT_EQ(parser.droppedBytes(), 3u);
    EXPECT_EQ(parser.feed(examplePair.data(), examplePair.size(), out), StoredDataStatus::EndOfData);
    EXPECT_TRUE(out.empty());

    // After an end marker, later bytes add nothing either.
    parser.reset();
    const Bytes ended = cat({examplePair, {0xFF}});
    EXPECT_EQ(parser.feed(ended.data(), ended.size(), out), StoredDataStatus::EndMarker);
    EXPECT_EQ(parser.bytesConsumed(), 4u);
    EXPECT_EQ(parser.feed(examplePair.data(), examplePair.size(), out), StoredDataStatus::EndMarker);
    EXPECT_EQ(out.size(), 2u);
}

// A stream with every kind of item: undated pairs, headers of both weightings, a pair
// holding 0xFD, a day boundary and an end marker in the middle of trailing data.
Bytes mixedStream()
{
    std::vector<StoredRecording> recs(3);
    recs[0] = {2018, 3, 7, 23, 59, 0, 7, 0x00, {}};
    recs[1] = {2019, 12, 31, 23, 59, 50, 3, 0x54, {}};
    recs[2] = {2020, 2, 29, 12, 0, 0, 0, 0x10, {}};
    for (std::size_t i = 0; i < recs.size(); ++i)
        for (unsigned k = 0; k < 40; ++k)
            recs[i].levels.push_back(200 + k * 37 % 1500);
    Bytes log;
    EXPECT_EQ(encodeStoredLog(recs, log), StoredLogStatus::Ok);
    return cat({examplePair, {0x10, 0xFD, 0x10}, log, examplePair});
}

TEST(StoredDataParser, ResultsDoNotDependOnHowTheBytesAreSplit)
{
    const Bytes stream = mixedStream();
    StoredDataStatus wholeStatus{};
    const auto whole = simplify(parseStoredData(stream.data(), stream.size(), &wholeStatus));
    ASSERT_EQ(wholeStatus, StoredDataStatus::EndMarker);
    ASSERT_EQ(whole.size(), 4u + 120u);

    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round) {
        // Fixed chunk sizes 1 to 12 first, then random splits.
        std::uniform_int_distribution<std::size_t> pick(1, 20);
        StoredDataParser parser;
        std::vector<StoredReading> out;
        std::size_t pos = 0;
        while (pos < stream.size()) {
            const std::size_t n =
                std::min(stream.size() - pos, round < 12 ? std::size_t(round + 1) : pick(rng));
            parser.feed(stream.data() + pos, n, out);
            EXPECT_LE(parser.pendingBytes(), 9u);
            pos += n;
        }
        EXPECT_EQ(parser.finish(), wholeStatus) << "round " << round;
        EXPECT_EQ(parser.undatedCount(), 4u);
        ASSERT_EQ(simplify(out), whole) << "round " << round;
    }
}

TEST(StoredDataParser, EncoderRefusesWhatTheStreamCannotCarry)
{
    const StoredRecording good{2020, 5, 17, 8, 30, 0, 2, 0x00, {650, 702}};
    struct Case
    {
        const char *name;
        StoredRecording rec;
        StoredLogStatus status;
    };
    auto with = [&](auto change) {
        StoredRecording r = good;
        change(r);
        return r;
    };
    const Case cases[] = {
        {"29 February 2019", with([](auto &r) { r.year = 2019, r.month = 2, r.day = 29; }),
         StoredLogStatus::BadStartTime},
        {"year 2100", with([](auto &r) { r.year = 2100; }), StoredLogStatus::BadStartTime},
        {"second 60", with([](auto &r) { r.second = 60; }), StoredLogStatus::BadStartTime},
        {"interval 255 would be an end marker", with([](auto &r) { r.interval = 255; }),
         StoredLogStatus::BadInterval},
        {"odd count", with([](auto &r) { r.levels.push_back(1); }), StoredLogStatus::OddLevelCount},
        {"first 2048", with([](auto &r) {
             r.levels = {2048, 0};
         }),
         StoredLogStatus::BadLevel},
        {"first 2024 starts with 0xFD", with([](auto &r) {
             r.levels = {2024, 0};
         }),
         StoredLogStatus::BadLevel},
        {"first 2047 starts with 0xFF", with([](auto &r) {
             r.levels = {2047, 0};
         }),
         StoredLogStatus::BadLevel},
        {"middle byte 0xFF", with([](auto &r) {
             r.levels = {7, 3968};
         }),
         StoredLogStatus::BadLevel},
        {"second 4096", with([](auto &r) {
             r.levels = {0, 4096};
         }),
         StoredLogStatus::BadLevel},
    };
    for (const Case &c : cases) {
        Bytes out = {1, 2, 3};
        std::size_t bad = 99;
        EXPECT_EQ(encodeStoredLog({good, c.rec}, out, &bad), c.status) << c.name;
        EXPECT_EQ(bad, 1u) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }

    // The largest levels that do travel come back unchanged; the log is whole blocks.
    const StoredRecording edge{2020, 5, 17, 8, 30, 0, 0, 0xFF, {2032, 4095, 2023, 3967, 2023, 0}};
    Bytes log;
    ASSERT_EQ(encodeStoredLog({edge}, log), StoredLogStatus::Ok);
    EXPECT_EQ(log.size() % 8, 0u);
    EXPECT_EQ(log[1], 0x7F); // bit 7 of the mode byte is sent as 0
    const auto readings = parseStoredData(log.data(), log.size());
    ASSERT_EQ(readings.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(readings[i].level, edge.levels[i]);
    EXPECT_FALSE(readings[0].aWeight);
}

TEST(StoredDataParser, HostileStreamsEndQuicklyWithoutGrowth)
{
    const std::size_t MB = 1 << 20;
    struct Case
    {
        const char *name;
        Bytes stream;
        StoredDataStatus status;
        uint64_t consumed;
    };
    Bytes nonBcd(MB);
    for (std::size_t i = 0; i < MB; i += 9)
        nonBcd[i] = 0xFD;
    for (std::size_t i = 0; i < MB; ++i)
        if (nonBcd[i] == 0)
            nonBcd[i] = 0xAB;
    const Case cases[] = {
        // Every header of 0xFD bytes has day 0: the first one stops the parse.
        {"a megabyte of 0xFD", Bytes(MB, 0xFD), StoredDataStatus::InvalidHeader, 9},
        {"headers of 0xFF", cat({{0xFD}, Bytes(MB, 0xFF)}), StoredDataStatus::EndMarker, 2},
        {"non-BCD headers", nonBcd, StoredDataStatus::InvalidHeader, 9},
    };
    for (const Case &c : cases) {
        StoredDataParser parser;
        std::vector<StoredReading> out;
        EXPECT_EQ(parser.feed(c.stream.data(), c.stream.size(), out), c.status) << c.name;
        EXPECT_EQ(parser.bytesConsumed(), c.consumed) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }

    // Random garbage, fed in odd-sized chunks: never more than two readings per three
    // bytes, never more than one unfinished item held.
    std::mt19937 rng(42);
    for (int round = 0; round < 20; ++round) {
        Bytes junk(64 * 1024 + round);
        for (auto &b : junk)
            b = static_cast<uint8_t>(rng() % 0xFF); // no 0xFF, so the whole input is read
        StoredDataParser parser;
        std::vector<StoredReading> out;
        for (std::size_t pos = 0; pos < junk.size() && !parser.ended(); pos += 7) {
            parser.feed(junk.data() + pos, std::min<std::size_t>(7, junk.size() - pos), out);
            ASSERT_LE(parser.pendingBytes(), 9u);
        }
        parser.finish();
        EXPECT_LE(out.size(), parser.bytesConsumed() * 2 / 3);
        EXPECT_EQ(out.size(), parser.readingCount());
        if (parser.status() == StoredDataStatus::InvalidHeader) {
            EXPECT_LT(parser.errorOffset(), parser.bytesConsumed());
        }
    }
}

} // namespace
