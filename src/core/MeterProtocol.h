// The meter's command-and-reply protocol: byte layouts of the command reports, the mode
// byte, the measurement range table, and the decoding (and, for the simulated meter, the
// encoding) of the meter's replies. Standard C++ only; nothing here touches a device.
//
// Units: sound levels are unsigned whole numbers in tenths of a decibel (653 = 65.3 dB).
// Reply data bytes are the bytes of an input report AFTER its report ID; data byte 0 is
// the first byte after the report ID.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Command codes, written in data byte 0 (report byte 1) of an output report.
enum class MeterCommand : uint8_t {
    ReadLevel = 0xB3,     // answered by a LevelReply
    ImportRequest = 0xB5, // answered by an ImportReady
    ReadBlock = 0xC4,     // answered by a DataBlock (next 8 bytes of the stored log)
    SetMode = 0x56,       // parameter: mode byte; no reply is awaited
};

namespace MeterProtocol {
// One output report: report ID 0x00 plus 64 data bytes.
constexpr std::size_t CommandReportSize = 65;
// Data bytes the meter's input reports carry after the report ID.
constexpr std::size_t ReplyDataSize = 64;
// A reply with fewer data bytes than this is ignored by every consumer.
constexpr std::size_t MinReplyDataSize = 8;
// Stored-data bytes carried by one DataBlock (its data bytes 0 to 7).
constexpr std::size_t DataBlockSize = 8;

constexpr uint8_t ImportReadyByte = 0xEF; // ImportReady data byte 0 when the meter agrees
constexpr uint8_t LogHeaderMarker = 0xFD; // starts a LogHeader in the stored-data stream
constexpr uint8_t StreamEndMarker = 0xFF; // ends the stored-data stream

// Mode byte layout (SetMode parameter, LevelReply data byte 2, LogHeader byte 0).
constexpr uint8_t ModeRangeMask = 0x0F;
constexpr uint8_t ModeCWeighting = 0x10; // clear: A weighting
constexpr uint8_t ModeMax = 0x20;
constexpr uint8_t ModeFast = 0x40; // clear: SLOW

// Timings of the exchanges, in milliseconds.
constexpr int LevelPollIntervalMs = 1000; // one ReadLevel per tick; first one a period after start
constexpr int ImportIdleTickMs = 1000;    // idle timer of the block loop
constexpr int ImportIdleTicksMax = 3;     // the download ends when the idle count exceeds this
} // namespace MeterProtocol

using CommandReport = std::array<uint8_t, MeterProtocol::CommandReportSize>;

// The 65-byte output report for a command: 0x00, code, parameter (SetMode only), zeros.
CommandReport buildCommand(MeterCommand command, uint8_t parameter = 0);

// One entry of the measurement range table, bounds in whole decibels.
struct MeasureRange
{
    int low;
    int high;
    const char *label; // "30-130", ...: the text the configuration dialog lists
};

constexpr std::array<MeasureRange, 5> MeasureRanges{{
    {30, 130, "30-130"},
    {30, 80, "30-80"},
    {50, 100, "50-100"},
    {60, 110, "60-110"},
    {80, 130, "80-130"},
}};

// The table entry for a range index, or nullptr for an index outside 0 to 4 (a mode byte
// can carry 5 to 15; the caller decides how to show such a range).
const MeasureRange *measureRange(int rangeIndex);
// The index of a range label ("50-100" gives 2), or -1 when no entry has that label.
int rangeIndexOfLabel(std::string_view label);

// The meter's settings as carried by a mode byte.
struct MeterMode
{
    int rangeIndex = 0;      // 0 to 15; only 0 to 4 have a table entry
    bool cWeighting = false; // false: A weighting
    bool max = false;
    bool fast = false; // false: SLOW

    bool operator==(const MeterMode &) const = default;
};

// range index + 0x40 if FAST + 0x10 if C + 0x20 if MAX. The range index is masked to its
// four bits, so bit 7 is never set.
uint8_t composeModeByte(int rangeIndex, bool fast, bool cWeighting, bool max);
uint8_t composeModeByte(const MeterMode &mode);
MeterMode decodeModeByte(uint8_t modeByte);

// Answer to ReadLevel.
struct LevelReply
{
    unsigned level = 0; // tenths of dB: data byte 0 * 256 + data byte 1
    uint8_t modeByte = 0;
    MeterMode mode;
};

// Decodes a LevelReply from reply data bytes; empty when fewer than 8 data bytes arrived.
std::optional<LevelReply> decodeLevelReply(const uint8_t *data, std::size_t count);
// Same, over the link's receive list (values 0 to 255 as integers).
std::optional<LevelReply> decodeLevelReply(const int *data, std::size_t count);

// True when the reply is an ImportReady that agrees: at least 8 data bytes, data byte 0
// equal to 0xEF. A short reply is no answer at all (see isMeterReply), not a refusal.
bool isImportReady(const uint8_t *data, std::size_t count);
bool isImportReady(const int *data, std::size_t count);
// True when a reply carries enough data bytes to be acted on.
constexpr bool isMeterReply(std::size_t count)
{
    return count >= MeterProtocol::MinReplyDataSize;
}

// Level text of a reading: whole part, '.', tenths ("70.2", "0.5", "140.0"). Standard
// form; the window localises it.
std::string levelText(unsigned tenths);
// The level in dB as a number; equal to parsing levelText() in the standard form.
inline double levelValue(unsigned tenths)
{
    return static_cast<double>(tenths) / 10.0;
}

// The levels a reading can have, in dB. The meter reports unsigned levels, and no sound in air
// at normal pressure exceeds 194 dB (beyond it the trough of the wave would be a vacuum): a
// level outside [0, 194] (NaN and the infinities included) was never measured. Every reader of
// levels (live replies, measurement files, remote readings, journals) refuses such a level
// rather than counting it in a figure.
inline constexpr double kLowestLevel = 0.0;
inline constexpr double kHighestLevel = 194.0;
constexpr bool isPossibleLevel(double dB)
{
    return dB >= kLowestLevel && dB <= kHighestLevel; // false for NaN
}
constexpr bool isPossibleLevelTenths(unsigned tenths)
{
    return tenths <= static_cast<unsigned>(kHighestLevel * 10);
}

// Encoders for the meter's side (the simulated meter answers through these). Each returns
// the data bytes of one input report (after the report ID), dataSize bytes long, unused
// bytes 0x00; dataSize is at least MinReplyDataSize for a reply that a consumer will act on.
// The level is truncated to 16 bits.
std::vector<uint8_t> encodeLevelReply(unsigned level, uint8_t modeByte,
                                      std::size_t dataSize = MeterProtocol::ReplyDataSize);
std::vector<uint8_t> encodeImportReady(bool ready, std::size_t dataSize = MeterProtocol::ReplyDataSize);
// The DataBlock with stream bytes blockIndex*8 to blockIndex*8+7; bytes past the end of
// the stream are sent as 0xFF (end marker). Callers stop answering (silence) once
// blockIndex reaches dataBlockCount(stream size).
std::vector<uint8_t> encodeDataBlock(const uint8_t *stream, std::size_t streamSize, std::size_t blockIndex,
                                     std::size_t dataSize = MeterProtocol::ReplyDataSize);
constexpr std::size_t dataBlockCount(std::size_t streamSize)
{
    return (streamSize + MeterProtocol::DataBlockSize - 1) / MeterProtocol::DataBlockSize;
}
