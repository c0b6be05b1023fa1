// Fuzz target for the meter's outside bytes: the stored-data stream parser and the reply
// decoders. Beyond "no crash", it checks the parser's promises: the same readings for any
// split of the bytes, at most two readings per three bytes, at most one unfinished item
// held, and that a stream built by the encoder reads back as it was written.
#include "core/MeterProtocol.h"
#include "core/StoredDataParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool sameReadings(const std::vector<StoredReading> &a, const std::vector<StoredReading> &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].level != b[i].level || a[i].aWeight != b[i].aWeight || a[i].date() != b[i].date() ||
            a[i].time() != b[i].time())
            return false;
    }
    return true;
}

void parseWholeAndSplit(const uint8_t *data, std::size_t size)
{
    StoredDataParser whole;
    std::vector<StoredReading> all;
    whole.feed(data, size, all);
    const StoredDataStatus status = whole.finish();
    check(all.size() == whole.readingCount());
    check(all.size() <= whole.bytesConsumed() * 2 / 3);
    check(whole.undatedCount() <= whole.readingCount());
    for (const auto &r : all) {
        check(r.level <= 0xFFF);
        check(std::strlen(r.dateText) < sizeof r.dateText && std::strlen(r.timeText) < sizeof r.timeText);
        check(r.dated() == (r.timeText[0] != '\0'));
    }

    // Split points taken from the data itself, so the fuzzer explores them too.
    StoredDataParser parts;
    std::vector<StoredReading> pieces;
    std::size_t pos = 0;
    std::size_t step = size > 0 ? data[0] % 13 + 1 : 1;
    while (pos < size) {
        const std::size_t n = step < size - pos ? step : size - pos;
        parts.feed(data + pos, n, pieces);
        check(parts.pendingBytes() <= 9);
        pos += n;
        step = data[pos - 1] % 13 + 1;
    }
    check(parts.finish() == status);
    check(parts.errorOffset() == whole.errorOffset());
    check(parts.bytesConsumed() == whole.bytesConsumed());
    check(sameReadings(all, pieces));
}

// Recordings drawn from the bytes; whatever the encoder accepts must read back exactly.
void encodeAndReadBack(const uint8_t *data, std::size_t size)
{
    if (size < 8)
        return;
    StoredRecording rec;
    rec.year = 2000 + data[0] % 100;
    rec.month = 1 + data[1] % 12;
    rec.day = 1 + data[2] % 31;
    rec.hour = data[3] % 24;
    rec.minute = data[4] % 60;
    rec.second = data[5] % 60;
    rec.interval = data[6];
    rec.modeByte = data[7];
    for (std::size_t i = 8; i + 1 < size; i += 2)
        rec.levels.push_back((unsigned(data[i]) << 8 | data[i + 1]) & 0xFFF);
    if (rec.levels.size() % 2 != 0)
        rec.levels.pop_back();

    std::vector<uint8_t> log;
    if (encodeStoredLog({rec}, log) != StoredLogStatus::Ok) {
        check(log.empty());
        return;
    }
    check(log.size() % MeterProtocol::DataBlockSize == 0);
    StoredDataStatus status{};
    const auto readings = parseStoredData(log.data(), log.size(), &status);
    check(status == StoredDataStatus::EndMarker);
    check(readings.size() == rec.levels.size());
    for (std::size_t i = 0; i < readings.size(); ++i) {
        check(readings[i].level == rec.levels[i]);
        check(readings[i].aWeight == ((rec.modeByte & MeterProtocol::ModeCWeighting) == 0));
        check(readings[i].dated());
    }
}

void decodeReplies(const uint8_t *data, std::size_t size)
{
    const auto reply = decodeLevelReply(data, size);
    check(reply.has_value() == (size >= MeterProtocol::MinReplyDataSize));
    if (reply) {
        check(reply->level == unsigned(data[0]) * 256 + data[1]);
        check(composeModeByte(reply->mode) == (data[2] & 0x7F));
        check(levelText(reply->level).size() >= 3);
    }
    check(isImportReady(data, size) == (size >= 8 && data[0] == 0xEF));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    parseWholeAndSplit(data, size);
    encodeAndReadBack(data, size);
    decodeReplies(data, size);
    return 0;
}
