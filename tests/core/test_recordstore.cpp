#include "core/RecordStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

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

    EXPECT_EQ(s.append(65.3, true, "2024-05-01", "10:00:00"), 1);
    EXPECT_EQ(s.groupCount(), 1);
    EXPECT_EQ(s.record(0), (MeasurementRecord{1, 65.3, "A", "10:00:00", "2024-05-01", 0}));
    EXPECT_EQ(s.minValue(), 65.3);
    EXPECT_EQ(s.maxValue(), 65.3);
    EXPECT_EQ(s.total(), 65.3);

    EXPECT_EQ(s.append(70.0, false, "2024-05-01", "10:00:01"), 2);
    EXPECT_EQ(s.record(1), (MeasurementRecord{2, 70.0, "C", "10:00:01", "2024-05-01", 0}));

    // A file opened in between takes the next group; live appends then follow it into that group.
    EXPECT_EQ(s.addGroup(), 1);
    EXPECT_EQ(s.append(50.0, true, "d", "t"), 3);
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
    EXPECT_EQ(s.appendToGroup(g0, 1.0, "A", "t", "d"), 1);
    EXPECT_EQ(s.appendToGroup(g1, 2.0, "C", "t", "d"), 2);
    EXPECT_EQ(s.appendToGroup(g0, 3.0, "A", "t", "d"), 3);
    EXPECT_EQ(s.appendToGroup(g1, 4.0, "", "t", "d"), 4);

    EXPECT_EQ(rowsOf(s, g0), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(rowsOf(s, g1), (std::vector<uint32_t>{1, 3}));
    EXPECT_TRUE(s.groupRows(g2).empty());
    EXPECT_TRUE(s.groupRows(3).empty());
    EXPECT_TRUE(s.groupRows(-1).empty());
    EXPECT_EQ(s.weight(3), "");

    // Appending to a group that does not exist stores nothing.
    EXPECT_EQ(s.appendToGroup(7, 9.0, "A", "t", "d"), 0);
    EXPECT_EQ(s.appendToGroup(-1, 9.0, "A", "t", "d"), 0);
    EXPECT_EQ(s.recordCount(), 4);
    EXPECT_EQ(s.maxValue(), 4.0);

    for (const int32_t recNo : {1, 2, 3, 4})
        EXPECT_EQ(s.findRecNo(recNo), recNo - 1);
    for (const int32_t recNo : {0, -1, 5})
        EXPECT_EQ(s.findRecNo(recNo), -1);
}

TEST(RecordStore, StatisticsCoverExactlyTheRecordsSinceTheStoreWasEmptied)
{
    RecordStore s;
    EXPECT_EQ(s.avg(), 0.0);

    for (const double v : {60.0, 80.0, 40.0, 70.0})
        s.append(v, true, "d", "t");
    EXPECT_EQ(s.minValue(), 40.0);
    EXPECT_EQ(s.maxValue(), 80.0);
    EXPECT_EQ(s.total(), 250.0);
    EXPECT_EQ(s.avg(), 62.5);

    s.clear();
    EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(s.groupCount(), 0);
    EXPECT_EQ(s.avg(), 0.0);
    // Kept until the next record restarts them.
    EXPECT_EQ(s.minValue(), 40.0);
    EXPECT_EQ(s.maxValue(), 80.0);
    EXPECT_EQ(s.total(), 250.0);

    // A value inside the old range must still restart Min, Max and Total.
    EXPECT_EQ(s.append(65.0, false, "d", "t"), 1);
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
        // A cut never splits a UTF-8 character: "é" is two bytes and would straddle the limit.
        {"2024-05-0\xC3\xA9", "10:00:0\xC3\xA9", "\xC3\xA9", "2024-05-0", "10:00:0", ""},
        {"\xE5\xB9\xB4\xE5\xB9\xB4\xE5\xB9\xB4\xE5\xB9\xB4", "", "a", "\xE5\xB9\xB4\xE5\xB9\xB4\xE5\xB9\xB4",
         "", "a"},
        {"12\0:34"s, "1\0"s, "\0A"s, "12", "1", ""}, // a NUL ends a text
    };
    RecordStore s;
    for (const auto &c : cases) {
        const int32_t recNo = s.appendToGroup(s.addGroup(), 1.0, c.weight, c.time, c.date);
        const auto row = static_cast<std::size_t>(recNo - 1);
        EXPECT_EQ(s.date(row), c.wantDate) << c.date;
        EXPECT_EQ(s.time(row), c.wantTime) << c.time;
        EXPECT_EQ(s.weight(row), c.wantWeight) << c.weight;
    }
}

} // namespace
