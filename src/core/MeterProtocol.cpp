#include "core/MeterProtocol.h"

#include <algorithm>

CommandReport buildCommand(MeterCommand command, uint8_t parameter)
{
    CommandReport report{}; // report ID 0x00 and zero padding
    report[1] = static_cast<uint8_t>(command);
    // Only SetMode carries a parameter; the others always send 0x00 there.
    report[2] = command == MeterCommand::SetMode ? parameter : 0;
    return report;
}

const MeasureRange *measureRange(int rangeIndex)
{
    if (rangeIndex < 0 || rangeIndex >= static_cast<int>(MeasureRanges.size()))
        return nullptr;
    return &MeasureRanges[static_cast<std::size_t>(rangeIndex)];
}

int rangeIndexOfLabel(std::string_view label)
{
    for (std::size_t i = 0; i < MeasureRanges.size(); ++i) {
        if (label == MeasureRanges[i].label)
            return static_cast<int>(i);
    }
    return -1;
}

uint8_t composeModeByte(int rangeIndex, bool fast, bool cWeighting, bool max)
{
    uint8_t mode = static_cast<uint8_t>(rangeIndex) & MeterProtocol::ModeRangeMask;
    if (fast)
        mode |= MeterProtocol::ModeFast;
    if (cWeighting)
        mode |= MeterProtocol::ModeCWeighting;
    if (max)
        mode |= MeterProtocol::ModeMax;
    return mode;
}

uint8_t composeModeByte(const MeterMode &mode)
{
    return composeModeByte(mode.rangeIndex, mode.fast, mode.cWeighting, mode.max);
}

MeterMode decodeModeByte(uint8_t modeByte)
{
    MeterMode mode;
    mode.rangeIndex = modeByte & MeterProtocol::ModeRangeMask;
    mode.cWeighting = (modeByte & MeterProtocol::ModeCWeighting) != 0;
    mode.max = (modeByte & MeterProtocol::ModeMax) != 0;
    mode.fast = (modeByte & MeterProtocol::ModeFast) != 0;
    return mode;
}

namespace {

// The link's receive list holds integers 0 to 255; only the low byte is meaningful.
template <typename T> uint8_t byteAt(const T *data, std::size_t i)
{
    return static_cast<uint8_t>(data[i] & 0xFF);
}

template <typename T> std::optional<LevelReply> decodeLevelReplyT(const T *data, std::size_t count)
{
    if (data == nullptr || !isMeterReply(count))
        return std::nullopt;
    LevelReply reply;
    reply.level = static_cast<unsigned>(byteAt(data, 0)) * 256u + byteAt(data, 1);
    reply.modeByte = byteAt(data, 2);
    reply.mode = decodeModeByte(reply.modeByte);
    return reply;
}

template <typename T> bool isImportReadyT(const T *data, std::size_t count)
{
    return data != nullptr && isMeterReply(count) && byteAt(data, 0) == MeterProtocol::ImportReadyByte;
}

} // namespace

std::optional<LevelReply> decodeLevelReply(const uint8_t *data, std::size_t count)
{
    return decodeLevelReplyT(data, count);
}

std::optional<LevelReply> decodeLevelReply(const int *data, std::size_t count)
{
    return decodeLevelReplyT(data, count);
}

bool isImportReady(const uint8_t *data, std::size_t count)
{
    return isImportReadyT(data, count);
}

bool isImportReady(const int *data, std::size_t count)
{
    return isImportReadyT(data, count);
}

std::string levelText(unsigned tenths)
{
    std::string text = std::to_string(tenths / 10);
    text += '.';
    text += static_cast<char>('0' + tenths % 10);
    return text;
}

std::vector<uint8_t> encodeLevelReply(unsigned level, uint8_t modeByte, std::size_t dataSize)
{
    std::vector<uint8_t> data(dataSize, 0);
    const uint8_t bytes[3] = {static_cast<uint8_t>((level >> 8) & 0xFF), static_cast<uint8_t>(level & 0xFF),
                              modeByte};
    std::copy_n(bytes, std::min<std::size_t>(3, dataSize), data.begin());
    return data;
}

std::vector<uint8_t> encodeImportReady(bool ready, std::size_t dataSize)
{
    std::vector<uint8_t> data(dataSize, 0);
    // Any first byte but 0xEF is a refusal; 0x00 is the plainest one.
    if (dataSize > 0)
        data[0] = ready ? MeterProtocol::ImportReadyByte : 0x00;
    return data;
}

std::vector<uint8_t> encodeDataBlock(const uint8_t *stream, std::size_t streamSize, std::size_t blockIndex,
                                     std::size_t dataSize)
{
    std::vector<uint8_t> data(dataSize, 0);
    const std::size_t n = std::min(dataSize, MeterProtocol::DataBlockSize);
    std::fill_n(data.begin(), n, MeterProtocol::StreamEndMarker);
    // Guard the multiplication: an absurd block index is simply past the end.
    if (stream != nullptr && blockIndex < dataBlockCount(streamSize)) {
        const std::size_t start = blockIndex * MeterProtocol::DataBlockSize;
        std::copy_n(stream + start, std::min(n, streamSize - start), data.begin());
    }
    return data;
}
