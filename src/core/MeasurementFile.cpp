#include "core/MeasurementFile.h"

#include "core/Analysis.h"
#include "core/AtomicFile.h"
#include "core/InputLimits.h"
#include "core/MeterProtocol.h"
#include "core/NumberText.h"
#include "core/TextEncoding.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include <new>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kWriteChunk = 1 << 20;

bool isTrimmed(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}

std::string_view trim(std::string_view s)
{
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && isTrimmed(s[b]))
        ++b;
    while (e > b && isTrimmed(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

bool hasHighBytes(std::string_view s)
{
    unsigned char acc = 0;
    for (const char c : s)
        acc |= static_cast<unsigned char>(c);
    return (acc & 0x80) != 0;
}

// The first CR or LF at or after p (end when there is none), eight bytes at a time: a file of a
// million lines is scanned for its line ends twice on every open.
const char *findLineBreak(const char *p, const char *end)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    // The high bit of each zero byte of w; bytes above the first zero byte may be marked falsely
    // (borrow), so only the lowest mark counts.
    auto zeroBytes = [](std::uint64_t w) { return (w - kOnes) & ~w & kHighs; };
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if constexpr (std::endian::native == std::endian::little) {
            const std::uint64_t marks = zeroBytes(word ^ (kOnes * '\n')) | zeroBytes(word ^ (kOnes * '\r'));
            if (marks)
                return p + std::countr_zero(marks) / 8;
        } else if (zeroBytes(word ^ (kOnes * '\n')) | zeroBytes(word ^ (kOnes * '\r'))) {
            break;
        }
        p += 8;
    }
    while (p < end && *p != '\r' && *p != '\n')
        ++p;
    return p;
}

// Lines end at CR LF, a lone CR or a lone LF; text after the last line end is a line of its own.
std::size_t countLines(std::string_view text)
{
    std::size_t n = 0;
    const char *p = text.data();
    const char *const end = p + text.size();
    while (p < end) {
        p = findLineBreak(p, end);
        ++n;
        if (p == end)
            break; // the last line has no line end
        if (*p == '\r' && end - p > 1 && p[1] == '\n')
            ++p;
        ++p;
    }
    return n;
}

// The file's bytes under the size rule of measurement files (core/InputLimits.h): a file of
// known size over the limit is refused before it is read, and a pipe or device is read only up
// to the limit.
Outcome<MeasurementFileStatus> readWholeFile(const std::string &fileName, std::string &bytes)
{
    Outcome<InputReadStatus> read =
        readInput(fileName, InputKind::MeasurementFile, InputSource::AnyReadable, bytes);
    switch (read.status) {
    case InputReadStatus::Ok:
        return {};
    case InputReadStatus::NotFound:
        return {MeasurementFileStatus::NotFound, std::move(read.reason)};
    case InputReadStatus::TooLarge:
        return {MeasurementFileStatus::TooLarge, std::move(read.reason)};
    default:
        return {MeasurementFileStatus::ReadError, std::move(read.reason)};
    }
}

// A failure without a more specific reason gets its status text.
template <class Result> Result withReason(Result result)
{
    if (!result.ok() && result.reason.empty())
        result.reason = measurementFileStatusText(result.status);
    return result;
}

} // namespace

const char *measurementFileStatusText(MeasurementFileStatus status)
{
    switch (status) {
    case MeasurementFileStatus::Ok:
        return "";
    case MeasurementFileStatus::NotFound:
        return "there is no such file";
    case MeasurementFileStatus::NoLines:
        return "the file holds no line";
    case MeasurementFileStatus::ReadError:
        return "the file could not be read";
    case MeasurementFileStatus::TooLarge:
        return "its records do not fit in memory";
    case MeasurementFileStatus::NothingToWrite:
        return "there are no records to write";
    case MeasurementFileStatus::WriteError:
        return "the file could not be written";
    case MeasurementFileStatus::Cancelled:
        return "the operation was cancelled";
    }
    return "unknown status";
}

void appendMeasurementLine(std::string &out, std::string_view date, std::string_view time, double value,
                           std::string_view weight)
{
    char number[kStandardNumberMaxChars];
    const std::size_t n = formatStandardNumber(value, number);
    out.append(date);
    out.push_back(',');
    out.append(time);
    out.push_back(',');
    out.append(number, n);
    out.push_back(',');
    out.append(weight);
}

std::string formatMeasurementLine(std::string_view date, std::string_view time, double value,
                                  std::string_view weight)
{
    std::string line;
    appendMeasurementLine(line, date, time, value, weight);
    return line;
}

bool parseMeasurementLine(std::string_view line, MeasurementLine &out)
{
    line = trim(line);
    if (line.empty())
        return false;
    // Fields are short: one pass over the bytes finds their commas sooner than a search per field.
    std::string_view fields[4];
    std::size_t start = 0;
    int found = 0;
    for (std::size_t i = 0; i < line.size() && found < 4; ++i) {
        if (line[i] == ',') {
            fields[found++] = line.substr(start, i - start);
            start = i + 1;
        }
    }
    if (found == 0)
        return false; // no comma
    if (found < 4)
        fields[found++] = line.substr(start);
    out.date = trim(fields[0]);
    out.time = trim(fields[1]);
    out.value = trim(fields[2]);
    out.weight = trim(fields[3]);
    return true;
}

bool measurementReading(const MeasurementLine &line, MeasurementReading &out)
{
    double value = 0.0;
    if (!parseStandardNumber(line.value, value) || !isPossibleLevel(value))
        return false;
    if (line.weight.size() != 1)
        return false;
    const char weight = static_cast<char>(line.weight[0] & ~0x20); // a/A, c/C
    if (weight != 'A' && weight != 'C')
        return false;
    // A download's readings from before the meter's first header have neither (empty texts):
    // real readings without a date, kept as such.
    const bool undated = line.date.empty() && line.time.empty();
    if (!undated && (!recordDay(line.date) || !recordTimeOfDay(line.time)))
        return false;
    out.value = value;
    out.weight = weight;
    return true;
}

std::string_view decodeMeasurementText(std::string_view bytes, std::string &buffer)
{
    return decodeText(bytes, buffer);
}

namespace {

MeasurementFileReadResult readInto(std::string_view bytes, RecordStore &store,
                                   const MeasurementFileOptions &options)
{
    MeasurementFileReadResult result;
    std::string decoded;
    const std::string_view text = decodeMeasurementText(bytes, decoded);
    result.lineCount = countLines(text);
    if (result.lineCount == 0) {
        result.status = MeasurementFileStatus::NoLines;
        return result;
    }
    result.group = store.addGroup();
    // Room for every line at once: the columns are not moved (and their fresh pages touched
    // again) each time they would grow. A line that is no record leaves its room unused.
    const auto maxRecords = static_cast<std::size_t>(std::numeric_limits<int32_t>::max());
    const std::size_t records = static_cast<std::size_t>(store.recordCount());
    store.reserve(records + std::min(result.lineCount, maxRecords - records));

    const std::size_t interval = options.progressInterval ? options.progressInterval : 1;
    std::size_t sinceReport = 0;
    MeasurementFileProgress progress;
    progress.total = result.lineCount;
    auto report = [&](std::size_t done) {
        progress.done = done;
        progress.recordsAdded = result.recordsAdded;
        progress.fileMin = result.fileMin;
        progress.fileMax = result.fileMax;
        // The callback may pump events; a store emptied meanwhile ends the read.
        return options.progress(progress) && result.group < store.groupCount();
    };

    const char *p = text.data();
    const char *const end = p + text.size();
    std::size_t lineIndex = 0;
    while (p < end) {
        const char *q = findLineBreak(p, end);
        const std::string_view line(p, static_cast<std::size_t>(q - p));
        if (q < end && *q == '\r')
            ++q;
        if (q < end && *q == '\n')
            ++q;
        p = q;

        MeasurementLine fields;
        MeasurementReading reading;
        if (parseMeasurementLine(line, fields) && measurementReading(fields, reading)) {
            const double value = reading.value;
            if (store.appendToGroup(result.group, {.meaValue = value,
                                                   .weight = std::string_view(&reading.weight, 1),
                                                   .date = fields.date,
                                                   .time = fields.time}) == 0)
                break; // the store is full
            if (result.recordsAdded == 0 || value < result.fileMin)
                result.fileMin = value;
            if (result.recordsAdded == 0 || value > result.fileMax)
                result.fileMax = value;
            ++result.recordsAdded;
        } else if (!trim(line).empty()) {
            if (result.skippedLines++ == 0)
                result.firstSkippedLine = lineIndex + 1;
        }
        ++lineIndex;
        if (options.progress && ++sinceReport >= interval && lineIndex < result.lineCount) {
            sinceReport = 0;
            if (!report(lineIndex)) {
                result.status = MeasurementFileStatus::Cancelled;
                return result;
            }
        }
    }
    if (options.progress && !report(result.lineCount)) {
        result.status = MeasurementFileStatus::Cancelled;
        return result;
    }
    result.status = MeasurementFileStatus::Ok;
    return result;
}

} // namespace

MeasurementFileReadResult readMeasurementData(std::string_view bytes, RecordStore &store,
                                              const MeasurementFileOptions &options)
{
    const RecordStore::Mark before = store.mark();
    try {
        return withReason(readInto(bytes, store, options));
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
    // Out of memory half-way: the store goes back to what it held, so no partial group stays.
    store.rollback(before);
    MeasurementFileReadResult result;
    result.status = MeasurementFileStatus::TooLarge;
    return withReason(result);
}

MeasurementFileReadResult readMeasurementFile(const std::string &fileName, RecordStore &store,
                                              const MeasurementFileOptions &options)
{
    MeasurementFileReadResult result;
    std::error_code ec;
    if (fileName.empty() || !fs::exists(fileName, ec)) {
        result.status = MeasurementFileStatus::NotFound;
        return withReason(result);
    }
    std::string bytes;
    Outcome<MeasurementFileStatus> read = readWholeFile(fileName, bytes);
    if (!read) {
        result.status = read.status;
        result.reason = std::move(read.reason);
        return result;
    }
    return readMeasurementData(bytes, store, options);
}

Outcome<MeasurementFileStatus> writeMeasurementFile(const std::string &fileName, const RecordStore &store,
                                                    int32_t group, const MeasurementFileOptions &options)
{
    const bool all = (group == -1);
    std::span<const uint32_t> groupRows = store.groupRows(group);
    const std::size_t count =
        std::min(options.recordLimit, all ? static_cast<std::size_t>(store.recordCount()) : groupRows.size());
    using Result = Outcome<MeasurementFileStatus>;
    if (count == 0)
        return withReason(Result{MeasurementFileStatus::NothingToWrite, {}});
    auto rowAt = [&](std::size_t i) -> std::size_t { return all ? i : groupRows[i]; };

    // The system's own texts are ASCII and are written as they are. Other characters can only have
    // come from a file read with a byte-order mark or as Latin-1; a UTF-8 mark keeps them intact.
    bool needsBom = false;
    for (std::size_t i = 0; i < count && !needsBom; ++i) {
        const std::size_t r = rowAt(i);
        needsBom =
            hasHighBytes(store.date(r)) || hasHighBytes(store.time(r)) || hasHighBytes(store.weight(r));
    }

    AtomicFile out(fileName);
    auto failed = [&](MeasurementFileStatus status) { return withReason(Result{status, out.errorText()}); };
    if (!out.open())
        return failed(MeasurementFileStatus::WriteError);

    std::string buffer;
    buffer.reserve(kWriteChunk + 256);
    if (needsBom)
        buffer.append("\xEF\xBB\xBF");
    const std::size_t interval = options.progressInterval ? options.progressInterval : 1;
    std::size_t sinceReport = 0;
    MeasurementFileProgress progress;
    progress.total = count;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t r = rowAt(i);
        appendMeasurementLine(buffer, store.date(r), store.time(r), store.meaValue(r), store.weight(r));
        buffer.append("\r\n", 2);
        if (buffer.size() >= kWriteChunk) {
            if (!out.write(buffer))
                return failed(MeasurementFileStatus::WriteError);
            buffer.clear();
        }
        if (options.progress && ++sinceReport >= interval) {
            sinceReport = 0;
            progress.done = i + 1;
            if (!options.progress(progress))
                return withReason(Result{MeasurementFileStatus::Cancelled, {}});
            // The callback may pump events. Records appended meanwhile are not written; a store
            // emptied meanwhile cancels the save (the target stays as it was).
            groupRows = store.groupRows(group);
            if ((all ? static_cast<std::size_t>(store.recordCount()) : groupRows.size()) < count)
                return withReason(Result{MeasurementFileStatus::Cancelled, {}});
        }
    }
    if (!buffer.empty() && !out.write(buffer))
        return failed(MeasurementFileStatus::WriteError);
    if (options.progress && sinceReport != 0) {
        progress.done = count;
        if (!options.progress(progress))
            return withReason(Result{MeasurementFileStatus::Cancelled, {}});
    }
    return out.commit() ? Result{} : failed(MeasurementFileStatus::WriteError);
}

bool fileTooLargeToRead(std::uint64_t size)
{
    return inputTooLarge(InputKind::MeasurementFile, size);
}
