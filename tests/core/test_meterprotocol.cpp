#include "core/MeterProtocol.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

TEST(MeterProtocol, CommandReportsAreReportIdCodeParameterAndZeros)
{
    struct Case
    {
        MeterCommand command;
        uint8_t parameter;
        uint8_t code;
        uint8_t sentParameter;
    };
    const Case cases[] = {
        {MeterCommand::ReadLevel, 0, 0xB3, 0},
        {MeterCommand::ImportRequest, 0, 0xB5, 0},
        {MeterCommand::ReadBlock, 0, 0xC4, 0},
        {MeterCommand::SetMode, 0x34, 0x56, 0x34},
        // Only SetMode carries its parameter; the others always send 0x00 there.
        {MeterCommand::ReadLevel, 0x7F, 0xB3, 0},
    };
    for (const Case &c : cases) {
        const CommandReport r = buildCommand(c.command, c.parameter);
        ASSERT_EQ(r.size(), 65u);
        std::vector<uint8_t> expected(65, 0);
        expected[1] = c.code;
        expected[2] = c.sentParameter;
        EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.end()), expected) << "code " << int(c.code);
    }
}

TEST(MeterProtocol, ModeByteComposeAndDecode)
{
    struct Case
    {
        int range;
        bool fast, c, max;
        uint8_t byte;
    };
    const Case cases[] = {
        {4, false, true, true, 0x34},  // "80-130", SLOW, C, MAX
        {0, true, false, false, 0x40}, // "30-130", FAST, A
        {2, true, true, false, 0x52},  {0, false, false, false, 0x00}, {3, true, true, true, 0x73},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(composeModeByte(c.range, c.fast, c.c, c.max), c.byte);
        const MeterMode m = decodeModeByte(c.byte);
        EXPECT_EQ(m, (MeterMode{c.range, c.c, c.max, c.fast})) << int(c.byte);
    }
    // Bit 7 is never sent, and a range index is confined to its four bits.
    EXPECT_EQ(composeModeByte(0x1F, true, false, false), 0x4F);
    for (int b = 0; b < 0x80; ++b)
        EXPECT_EQ(composeModeByte(decodeModeByte(static_cast<uint8_t>(b))), b);
}

TEST(MeterProtocol, RangeTable)
{
    const char *labels[] = {"30-130", "30-80", "50-100", "60-110", "80-130"};
    const int bounds[][2] = {{30, 130}, {30, 80}, {50, 100}, {60, 110}, {80, 130}};
    for (int i = 0; i < 5; ++i) {
        const MeasureRange *r = measureRange(i);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->label, labels[i]);
        EXPECT_EQ(r->low, bounds[i][0]);
        EXPECT_EQ(r->high, bounds[i][1]);
        EXPECT_EQ(rangeIndexOfLabel(labels[i]), i);
    }
    EXPECT_EQ(measureRange(5), nullptr);
    EXPECT_EQ(measureRange(15), nullptr);
    EXPECT_EQ(measureRange(-1), nullptr);
    EXPECT_EQ(rangeIndexOfLabel("30-100"), -1);
}

TEST(MeterProtocol, LevelReplyDecoding)
{
    const uint8_t fastC[8] = {0x02, 0x8D, 0x54, 0, 0, 0, 0, 0};
    auto r = decodeLevelReply(fastC, 8);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->level, 653u);
    EXPECT_EQ(levelText(r->level), "65.3");
    EXPECT_EQ(r->modeByte, 0x54);
    EXPECT_EQ(r->mode, (MeterMode{4, true, false, true}));

    const uint8_t zero[64] = {};
    r = decodeLevelReply(zero, 64);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->level, 0u);
    EXPECT_EQ(r->mode, MeterMode{});

    // Seven data bytes are no reply at all.
    EXPECT_FALSE(decodeLevelReply(fastC, 7));
    EXPECT_FALSE(decodeLevelReply(static_cast<const uint8_t *>(nullptr), 8));

    // The link's receive list: integers 0 to 255.
    const int ints[8] = {255, 255, 0x7F, 1, 2, 3, 4, 5};
    r = decodeLevelReply(ints, 8);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->level, 65535u);
    EXPECT_EQ(r->mode.rangeIndex, 15); // outside the table: the caller decides
}

TEST(MeterProtocol, ImportReadyCheck)
{
    std::vector<uint8_t> reply(8, 0);
    reply[0] = 0xEF;
    EXPECT_TRUE(isImportReady(reply.data(), 8));
    EXPECT_FALSE(isImportReady(reply.data(), 7)); // too short to count
    reply[0] = 0xEE;
    EXPECT_FALSE(isImportReady(reply.data(), 8));
    const int received[8] = {239, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(isImportReady(received, 8));
    EXPECT_FALSE(isImportReady(static_cast<const int *>(nullptr), 8));
}

TEST(MeterProtocol, LevelTextIsTheStandardFormOfTheValue)
{
    const std::pair<unsigned, const char *> cases[] = {{0, "0.0"},    {5, "0.5"},      {653, "65.3"},
                                                       {702, "70.2"}, {1400, "140.0"}, {65535, "6553.5"}};
    for (const auto &[tenths, text] : cases) {
        EXPECT_EQ(levelText(tenths), text);
        EXPECT_EQ(levelValue(tenths), std::strtod(text, nullptr)) << text;
    }
}

TEST(MeterProtocol, EncodedRepliesDecodeBack)
{
    const auto level = encodeLevelReply(1234, 0x73);
    ASSERT_EQ(level.size(), 64u);
    const auto r = decodeLevelReply(level.data(), level.size());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->level, 1234u);
    EXPECT_EQ(r->modeByte, 0x73);
    EXPECT_EQ(std::vector<uint8_t>(level.begin() + 3, level.end()), std::vector<uint8_t>(61, 0));

    EXPECT_TRUE(isImportReady(encodeImportReady(true).data(), 64));
    EXPECT_FALSE(isImportReady(encodeImportReady(false).data(), 64));
    EXPECT_FALSE(isImportReady(encodeImportReady(true, 7).data(), 7));
}

TEST(MeterProtocol, DataBlocksCutTheStreamIntoEights)
{
    std::vector<uint8_t> stream(10);
    for (std::size_t i = 0; i < stream.size(); ++i)
        stream[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(dataBlockCount(0), 0u);
    EXPECT_EQ(dataBlockCount(8), 1u);
    EXPECT_EQ(dataBlockCount(stream.size()), 2u);

    auto b0 = encodeDataBlock(stream.data(), stream.size(), 0);
    ASSERT_EQ(b0.size(), 64u);
    EXPECT_EQ(std::vector<uint8_t>(b0.begin(), b0.begin() + 8),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(std::vector<uint8_t>(b0.begin() + 8, b0.end()), std::vector<uint8_t>(56, 0));

    // The tail of a stream that is not a whole number of blocks reads as end markers.
    auto b1 = encodeDataBlock(stream.data(), stream.size(), 1, 8);
    EXPECT_EQ(b1, (std::vector<uint8_t>{9, 10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    auto past = encodeDataBlock(stream.data(), stream.size(), SIZE_MAX, 8);
    EXPECT_EQ(past, std::vector<uint8_t>(8, 0xFF));
}

} // namespace
