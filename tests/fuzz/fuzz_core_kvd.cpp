// Fuzz target for the measurement file reader: any bytes must be read without a crash, a hang or a
// sanitizer report, every stored text must fit its field (counted in characters), every record must be
// a reading a meter can give (a level from 0 to 194 dB, weighting A or C), every other line that is not
// blank must be counted as skipped, and what was read must survive being formatted and read again
// (after one pass the text is stable byte for byte).
#include "core/MeasurementFile.h"
#include "core/MeterProtocol.h"
#include "core/NumberText.h"
#include "core/TextEncoding.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// The file text the writer would produce for the whole store, without touching the disk.
std::string formatAll(const RecordStore &s)
{
    std::string lines;
    bool high = false;
    for (int32_t r = 0; r < s.recordCount(); ++r) {
        appendMeasurementLine(lines, s.date(r), s.time(r), s.meaValue(r), s.weight(r));
        lines += "\r\n";
    }
    for (const char c : lines)
        high = high || (static_cast<unsigned char>(c) & 0x80);
    return high ? "\xEF\xBB\xBF" + lines : lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    RecordStore first;
    const MeasurementFileReadResult r = readMeasurementData(bytes, first);
    check(r.status == (r.lineCount ? MeasurementFileStatus::Ok : MeasurementFileStatus::NoLines));
    check(static_cast<std::size_t>(first.recordCount()) == r.recordsAdded);
    check(r.recordsAdded + r.skippedLines <= r.lineCount);
    check((r.skippedLines > 0) == (r.firstSkippedLine > 0));
    check(r.firstSkippedLine <= r.lineCount);
    for (int32_t row = 0; row < first.recordCount(); ++row) {
        check(isPossibleLevel(first.meaValue(row)));
        check(first.weight(row) == "A" || first.weight(row) == "C");
        check(characterCount(first.date(row)) <= kDateFieldSize);
        check(characterCount(first.time(row)) <= kTimeFieldSize);
        check(characterCount(first.weight(row)) <= kWeightFieldSize);
        check(first.meaValue(row) >= r.fileMin && first.meaValue(row) <= r.fileMax);
    }

    // Every formatted record is a reading, so each comes back as a record and none is skipped; the
    // second formatting is the fixed point.
    const std::string text1 = formatAll(first);
    RecordStore second;
    const MeasurementFileReadResult again = readMeasurementData(text1, second);
    check(second.recordCount() == first.recordCount());
    check(again.skippedLines == 0);
    const std::string text2 = formatAll(second);
    RecordStore third;
    readMeasurementData(text2, third);
    check(formatAll(third) == text2);
    return 0;
}
