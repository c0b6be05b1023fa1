/*
 * Tests RecordStore, which keeps measurement rows in append order, groups holding row indices, and
 * a record number running from 1 across all groups, plus running min, max and total. append takes
 * a live reading with an A-weight flag and puts it in the last group, opening group 0 on an empty
 * store. appendToGroup takes a weight text and an explicit group, and appendReadings takes a
 * batch. Text fields are cut to their sizes counted in characters. The batch test builds the same
 * data one reading at a time and in batches, then compares every field and statistic.
 */
#include "core/RecordStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Copies the group's row range into a vector so EXPECT_EQ can compare and print it.
std::vector<uint32_t> rowsOf(const RecordStore &s, int32_t group)
{
    const auto rows = s.groupRows(group);
    return {rows.begin(), rows.end()};
}

TEST(RecordStore, FirstAppendOpensGroupZeroAndLaterAppendsGoToTheLastGroup)
{
    RecordStore s;
    EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(s.groupCount(), 0);

    // append returns the new record number, 1 here, and creates group 0 because none exists yet.
    EXPECT_EQ(s.append({.meaValue = 65.3, .weightA = true, .date = "2024-05-01", .time = "10:00:00"}), 1);
    EXPECT_EQ(s.groupCount(), 1);
    // The weight text comes from the flag: true gives "A", false gives "C".
    EXPECT_EQ(s.record(0), (MeasurementRecord{1, 65.3, "A", "10:00:00", "2024-05-01", 0}));
    EXPECT_EQ(s.minValue(), 65.3);
    EXPECT_EQ(s.maxValue(), 65.3);
    EXPECT_EQ(s.total(), 65.3);

    EXPECT_EQ(s.append({.meaValue = 70.0, .weightA = false, .date = "2024-05-01", .time = "10:00:01"}), 2);
    EXPECT_EQ(s.record(1), (MeasurementRecord{2, 70.0, "C", "10:00:01", "2024-05-01", 0}));

    // A file opened in between takes the next group; live appends then follow it into that group.
    EXPECT_EQ(s.addGroup(), 1);
    EXPECT_EQ(s.append({.meaValue = 50.0, .weightA = true, .date = "d", .time = "t"}), 3);
    EXPECT_EQ(s.dataGroupIndex(2), 1);
    EXPECT_EQ(rowsOf(s, 0), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(rowsOf(s, 1), (std::vector<uint32_t>{2}));
}

TEST(RecordStore, GroupsKeepTheirOwnRowsInOrderAndRecNoRunsOverAllGroups)
{
    RecordStore s;
    const int32_t g0 = s.addGroup();
    const int32_t g1 = s.addGroup();
    const int32_t g2 = s.addGroup(); // stays empty
    // Record numbers 1 to 4 follow append order whatever the group, and so do rows 0 to 3.
    EXPECT_EQ(s.appendToGroup(g0, {.meaValue = 1.0, .weight = "A", .date = "d", .time = "t"}), 1);
    EXPECT_EQ(s.appendToGroup(g1, {.meaValue = 2.0, .weight = "C", .date = "d", .time = "t"}), 2);
    EXPECT_EQ(s.appendToGroup(g0, {.meaValue = 3.0, .weight = "A", .date = "d", .time = "t"}), 3);
    EXPECT_EQ(s.appendToGroup(g1, {.meaValue = 4.0, .weight = "", .date = "d", .time = "t"}), 4);

    EXPECT_EQ(rowsOf(s, g0), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(rowsOf(s, g1), (std::vector<uint32_t>{1, 3}));
    EXPECT_TRUE(s.groupRows(g2).empty());
    // Unknown groups, above or below the range, give an empty row list, not an error.
    EXPECT_TRUE(s.groupRows(3).empty());
    EXPECT_TRUE(s.groupRows(-1).empty());
    EXPECT_EQ(s.weight(3), "");

    // Appending to a group that does not exist stores nothing.
    EXPECT_EQ(s.appendToGroup(7, {.meaValue = 9.0, .weight = "A", .date = "d", .time = "t"}), 0);
    EXPECT_EQ(s.appendToGroup(-1, {.meaValue = 9.0, .weight = "A", .date = "d", .time = "t"}), 0);
    EXPECT_EQ(s.recordCount(), 4);
    EXPECT_EQ(s.maxValue(), 4.0);

    // findRecNo maps a record number to row recNo - 1; numbers outside 1..4 give -1.
    for (const int32_t recNo : {1, 2, 3, 4})
        EXPECT_EQ(s.findRecNo(recNo), recNo - 1);
    for (const int32_t recNo : {0, -1, 5})
        EXPECT_EQ(s.findRecNo(recNo), -1);
}

TEST(RecordStore, StatisticsCoverExactlyTheRecordsSinceTheStoreWasEmptied)
{
    RecordStore s;
    // An empty store averages to 0 instead of dividing by zero.
    EXPECT_EQ(s.avg(), 0.0);

    for (const double v : {60.0, 80.0, 40.0, 70.0})
        s.append({.meaValue = v, .weightA = true, .date = "d", .time = "t"});
    EXPECT_EQ(s.minValue(), 40.0);
    EXPECT_EQ(s.maxValue(), 80.0);
    EXPECT_EQ(s.total(), 250.0);
    // 250 / 4 = 62.5.
    EXPECT_EQ(s.avg(), 62.5);

    // clear drops rows and groups; avg goes to 0, while min, max and total keep their old values.
    s.clear();
    EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(s.groupCount(), 0);
    EXPECT_EQ(s.avg(), 0.0);
    // Kept until the next record restarts them.
    EXPECT_EQ(s.minValue(), 40.0);
    EXPECT_EQ(s.maxValue(), 80.0);
    EXPECT_EQ(s.total(), 250.0);

    // A value inside the old range must still restart Min, Max and Total.
    EXPECT_EQ(s.append({.meaValue = 65.0, .weightA = false, .date = "d", .time = "t"}), 1);
    EXPECT_EQ(s.dataGroupIndex(0), 0);
    EXPECT_EQ(s.minValue(), 65.0);
    EXPECT_EQ(s.maxValue(), 65.0);
    EXPECT_EQ(s.total(), 65.0);
    EXPECT_EQ(s.avg(), 65.0);
}

TEST(RecordStore, TextsAreCutToTheirFieldSizes)
{
    struct Case
    {
        std::string date, time, weight;
        std::string wantDate, wantTime, wantWeight;
    };
    const Case cases[] = {
        {"2024-05-01xx", "10:00:00.5", "AC", "2024-05-01", "10:00:00", "A"},
        {"2024-05-01", "10:00:00", "C", "2024-05-01", "10:00:00", "C"}, // exactly full
        {"2024-5-1", "9:5:3", "", "2024-5-1", "9:5:3", ""},
        // Sizes count characters, whatever their bytes: "é" and "ä" are two bytes, CJK three.
        {"2024-05-0\xC3\xA9", "10:00:0\xC3\xA9", "\xC3\xA4", "2024-05-0\xC3\xA9", "10:00:0\xC3\xA9",
         "\xC3\xA4"},
        {"2018\xE5\xB9\xB4"
         "3\xE6\x9C\x88"
         "10\xE6\x97\xA5"
         "x",
         "12\xE6\x97\xB6"
         "05\xE5\x88\x86"
         "3\xE7\xA7\x92"
         "x",
         "\xE4\xB8\xAD",
         "2018\xE5\xB9\xB4"
         "3\xE6\x9C\x88"
         "10\xE6\x97\xA5",
         "12\xE6\x97\xB6"
         "05\xE5\x88\x86"
         "3\xE7\xA7\x92",
         "\xE4\xB8\xAD"},
        {"\xF0\x9F\x98\x80", "", "\xF0\x9F\x98\x80z", "\xF0\x9F\x98\x80", "", "\xF0\x9F\x98\x80"},
        // A text starting with the byte that marks long texts inside the store stays itself.
        {"\xFF"
         "1",
         "\xFF", "\xFF",
         "\xFF"
         "1",
         "\xFF", "\xFF"},
        {"12\0:34"s, "1\0"s, "\0A"s, "12", "1", ""}, // a NUL ends a text
    };
    RecordStore s;
    for (const auto &c : cases) {
        const int32_t recNo = s.appendToGroup(
            s.addGroup(), {.meaValue = 1.0, .weight = c.weight, .date = c.date, .time = c.time});
        // Rows are counted over the whole store, not per group, so each case's row is its record
        // number minus 1.
        const auto row = static_cast<std::size_t>(recNo - 1);
        EXPECT_EQ(s.date(row), c.wantDate) << c.date;
        EXPECT_EQ(s.time(row), c.wantTime) << c.time;
        EXPECT_EQ(s.weight(row), c.wantWeight) << c.weight;
    }
}

// Every field, group list and statistic of two stores, compared exactly.
void expectSameStore(const RecordStore &a, const RecordStore &b)
{
    ASSERT_EQ(a.recordCount(), b.recordCount());
    for (std::size_t row = 0; row < static_cast<std::size_t>(a.recordCount()); ++row)
        EXPECT_EQ(a.record(row), b.record(row)) << "row " << row;
    ASSERT_EQ(a.groupCount(), b.groupCount());
    for (int32_t g = 0; g < a.groupCount(); ++g)
        EXPECT_EQ(rowsOf(a, g), rowsOf(b, g)) << "group " << g;
    EXPECT_EQ(a.minValue(), b.minValue());
    EXPECT_EQ(a.maxValue(), b.maxValue());
    EXPECT_EQ(a.total(), b.total());
    EXPECT_EQ(a.avg(), b.avg());
}

TEST(RecordStore, BatchAppendStoresWhatAppendingOneByOneStores)
{
    // The states tried before appending: empty; cleared after two records; or a live record
    // followed by a second group holding one record, so appends go into group 1.
    enum class Before { Empty, Cleared, OpenedFileAfterLiveRecords };
    struct Case
    {
        const char *name;
        Before before;
        std::size_t batchSize; // the readings go in as batches of this many
    };
    const Case cases[] = {
        {"empty store, one batch", Before::Empty, 1000},
        {"empty store, batches of 1", Before::Empty, 1},
        {"cleared store restarts the statistics", Before::Cleared, 7},
        {"appends follow the last (opened) group", Before::OpenedFileAfterLiveRecords, 64},
    };
    // Values whose sum depends on the order of addition, and texts that need cutting.
    std::vector<std::string> dates, times;
    std::vector<RecordReading> readings;
    for (int i = 0; i < 300; ++i) {
        // Every 50th date needs cutting; times use a two-byte last character every 61st reading
        // and an embedded NUL every 67th. i = 0 meets both of these conditions, and the first
        // branch wins.
        dates.push_back(i % 50 == 0 ? "2024-05-01xx" : "2024-5-" + std::to_string(1 + i % 28));
        times.push_back(i % 61 == 0   ? "10:00:0\xC3\xA9"
                        : i % 67 == 0 ? "1\0:2"s
                                      : "9:5:" + std::to_string(i % 60));
    }
    for (int i = 0; i < 300; ++i)
        readings.push_back({.meaValue = (i % 3 ? 1e16 : 0.1) * ((i * 37) % 101 - 50),
                            .weightA = i % 4 != 0,
                            .date = dates[std::size_t(i)],
                            .time = times[std::size_t(i)]});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordStore single, batched;
        for (RecordStore *s : {&single, &batched}) {
            if (c.before == Before::Cleared) {
                // These values must leave no trace in the statistics once clear has run.
                s->append({.meaValue = -500.0, .weightA = true, .date = "d", .time = "t"});
                s->append({.meaValue = 900.0, .weightA = true, .date = "d", .time = "t"});
                s->clear();
            } else if (c.before == Before::OpenedFileAfterLiveRecords) {
                s->append({.meaValue = 50.0, .weightA = true, .date = "d", .time = "t"});
                const int32_t g = s->addGroup();
                s->appendToGroup(g, {.meaValue = 40.0, .weight = "C", .date = "d", .time = "t"});
            }
        }
        int32_t lastSingle = 0;
        for (const RecordReading &r : readings)
            lastSingle = single.append(r);
        int32_t lastBatched = 0;
        // The last batch is shorter: 300 in batches of 7 gives 42 full batches and one of 6.
        for (std::size_t pos = 0; pos < readings.size(); pos += c.batchSize)
            lastBatched = batched.appendReadings(
                std::span(readings).subspan(pos, std::min(c.batchSize, readings.size() - pos)));
        // appendReadings returns the record number of the last reading it stored, the same as the
        // last single append.
        EXPECT_EQ(lastBatched, lastSingle);
        expectSameStore(single, batched);
    }

    // An empty batch changes nothing, not even the group list.
    RecordStore s;
    // An empty batch returns 0 and, unlike a first append, opens no group.
    EXPECT_EQ(s.appendReadings({}), 0);
    EXPECT_EQ(s.groupCount(), 0);
}

} // namespace
