#include "core/MeasurementFile.h"

#include "core/NumberText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#if __has_include(<unistd.h>)
#include <unistd.h>
#define KELVARA_HAVE_FSYNC 1
#endif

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

void appendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void decodeUtf16(std::string_view bytes, bool bigEndian, std::string &out)
{
    const std::size_t units = bytes.size() / 2; // an odd trailing byte is dropped
    out.clear();
    out.reserve(units * 3 / 2 + 16);
    auto unit = [&](std::size_t i) -> char16_t {
        const auto a = static_cast<unsigned char>(bytes[2 * i]);
        const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
        return static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    };
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const char16_t lo = unit(i + 1);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(lo) - 0xDC00));
                ++i;
                continue;
            }
        }
        appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? char32_t(0xFFFD) : char32_t(u));
    }
}

bool startsWith(std::string_view s, const char *prefix, std::size_t n)
{
    return s.size() >= n && std::memcmp(s.data(), prefix, n) == 0;
}

bool hasHighBytes(std::string_view s)
{
    unsigned char acc = 0;
    for (const char c : s)
        acc |= static_cast<unsigned char>(c);
    return (acc & 0x80) != 0;
}

// Lines end at CR LF, a lone CR or a lone LF; text after the last line end is a line of its own.
std::size_t countLines(std::string_view text)
{
    std::size_t n = 0;
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (c == '\n' || (c == '\r' && (i + 1 == size || text[i + 1] != '\n')))
            ++n;
    }
    if (size > 0 && text[size - 1] != '\n' && text[size - 1] != '\r')
        ++n;
    return n;
}

bool readWholeFile(const std::string &fileName, std::string &bytes)
{
    std::FILE *f = std::fopen(fileName.c_str(), "rb");
    if (!f)
        return false;
    std::error_code ec;
    const auto size = fs::file_size(fileName, ec);
    if (!ec)
        bytes.reserve(static_cast<std::size_t>(size));
    char chunk[1 << 16];
    bool ok = true;
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, f);
        bytes.append(chunk, n);
        if (n < sizeof chunk) {
            ok = !std::ferror(f);
            break;
        }
    }
    std::fclose(f);
    return ok;
}

class TempFile
{
public:
    // Creates a new file beside target (same folder, so the rename cannot cross file systems),
    // never one that exists already. A target name too long for a suffix gets a short name instead.
    explicit TempFile(const std::string &target)
    {
        const std::string shortBase = (fs::path(target).parent_path() / ".~kvdtmp").string();
        bool useShort = false;
        for (int i = 0; i < 1000 && !m_file; ++i) {
            m_name = (useShort ? shortBase : target + ".~tmp") + std::to_string(i);
            m_file = std::fopen(m_name.c_str(), "wbx");
            if (!m_file && errno == ENAMETOOLONG && !useShort) {
                useShort = true;
                i = -1;
            } else if (!m_file && errno != EEXIST) {
                break;
            }
        }
    }
    // A temporary file that was not committed is removed.
    ~TempFile()
    {
        if (m_file) {
            std::fclose(m_file);
            std::error_code ec;
            fs::remove(m_name, ec);
        }
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    bool isOpen() const { return m_file != nullptr; }
    bool write(std::string_view data)
    {
        return std::fwrite(data.data(), 1, data.size(), m_file) == data.size();
    }

    // Flushes to disk and renames over target; on failure the temporary file is removed.
    bool commit(const std::string &target)
    {
        bool ok = std::fflush(m_file) == 0;
#ifdef KELVARA_HAVE_FSYNC
        ok = ok && ::fsync(fileno(m_file)) == 0;
#endif
        ok = (std::fclose(m_file) == 0) && ok;
        m_file = nullptr;
        std::error_code ec;
        if (ok) {
            // Keep the permissions of the file being replaced.
            const auto st = fs::status(target, ec);
            if (!ec && fs::is_regular_file(st))
                fs::permissions(m_name, st.permissions(), ec);
            fs::rename(m_name, target, ec);
            ok = !ec;
        }
        if (!ok)
            fs::remove(m_name, ec);
        return ok;
    }

private:
    std::string m_name;
    std::FILE *m_file = nullptr;
};

} // namespace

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
    std::string_view fields[4];
    std::size_t pos = 0;
    int found = 0;
    bool hadComma = false;
    while (found < 4) {
        const std::size_t comma = line.find(',', pos);
        if (comma == std::string_view::npos) {
            fields[found++] = line.substr(pos);
            break;
        }
        hadComma = true;
        fields[found++] = line.substr(pos, comma - pos);
        pos = comma + 1;
    }
    if (!hadComma)
        return false;
    out.date = trim(fields[0]);
    out.time = trim(fields[1]);
    out.value = trim(fields[2]);
    out.weight = trim(fields[3]);
    return true;
}

std::string_view decodeMeasurementText(std::string_view bytes, std::string &buffer)
{
    if (startsWith(bytes, "\xEF\xBB\xBF", 3))
        return bytes.substr(3);
    if (startsWith(bytes, "\xFF\xFE", 2)) {
        decodeUtf16(bytes.substr(2), false, buffer);
        return buffer;
    }
    if (startsWith(bytes, "\xFE\xFF", 2)) {
        decodeUtf16(bytes.substr(2), true, buffer);
        return buffer;
    }
    if (!hasHighBytes(bytes))
        return bytes;
    // 8-bit text without a byte-order mark: Latin-1, each byte its own code point.
    buffer.clear();
    buffer.reserve(bytes.size() + bytes.size() / 8 + 16);
    for (const char c : bytes)
        appendUtf8(buffer, static_cast<unsigned char>(c));
    return buffer;
}

MeasurementFileReadResult readMeasurementData(std::string_view bytes, RecordStore &store,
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
        const char *q = p;
        while (q < end && *q != '\r' && *q != '\n')
            ++q;
        const std::string_view line(p, static_cast<std::size_t>(q - p));
        if (q < end && *q == '\r')
            ++q;
        if (q < end && *q == '\n')
            ++q;
        p = q;

        MeasurementLine fields;
        if (parseMeasurementLine(line, fields)) {
            const double value = standardNumberOrZero(fields.value);
            char weight[kWeightFieldSize];
            const std::string_view cut = cutFieldText(fields.weight, kWeightFieldSize);
            for (std::size_t i = 0; i < cut.size(); ++i)
                weight[i] = (cut[i] >= 'a' && cut[i] <= 'z') ? static_cast<char>(cut[i] - 'a' + 'A') : cut[i];
            if (store.appendToGroup(result.group, {.meaValue = value,
                                                   .weight = std::string_view(weight, cut.size()),
                                                   .date = fields.date,
                                                   .time = fields.time}) == 0)
                break; // the store is full
            if (result.recordsAdded == 0 || value < result.fileMin)
                result.fileMin = value;
            if (result.recordsAdded == 0 || value > result.fileMax)
                result.fileMax = value;
            ++result.recordsAdded;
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

MeasurementFileReadResult readMeasurementFile(const std::string &fileName, RecordStore &store,
                                              const MeasurementFileOptions &options)
{
    MeasurementFileReadResult result;
    std::error_code ec;
    if (fileName.empty() || !fs::exists(fileName, ec)) {
        result.status = MeasurementFileStatus::NotFound;
        return result;
    }
    std::string bytes;
    if (!readWholeFile(fileName, bytes)) {
        result.status = MeasurementFileStatus::ReadError;
        return result;
    }
    return readMeasurementData(bytes, store, options);
}

MeasurementFileStatus writeMeasurementFile(const std::string &fileName, const RecordStore &store,
                                           int32_t group, const MeasurementFileOptions &options)
{
    const bool all = (group == -1);
    std::span<const uint32_t> groupRows = store.groupRows(group);
    const std::size_t count = all ? static_cast<std::size_t>(store.recordCount()) : groupRows.size();
    if (count == 0)
        return MeasurementFileStatus::NothingToWrite;
    auto rowAt = [&](std::size_t i) -> std::size_t { return all ? i : groupRows[i]; };

    // The system's own texts are ASCII and are written as they are. Other characters can only have
    // come from a file read with a byte-order mark or as Latin-1; a UTF-8 mark keeps them intact.
    bool needsBom = false;
    for (std::size_t i = 0; i < count && !needsBom; ++i) {
        const std::size_t r = rowAt(i);
        needsBom =
            hasHighBytes(store.date(r)) || hasHighBytes(store.time(r)) || hasHighBytes(store.weight(r));
    }

    TempFile out(fileName);
    if (!out.isOpen())
        return MeasurementFileStatus::WriteError;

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
                return MeasurementFileStatus::WriteError;
            buffer.clear();
        }
        if (options.progress && ++sinceReport >= interval) {
            sinceReport = 0;
            progress.done = i + 1;
            if (!options.progress(progress))
                return MeasurementFileStatus::Cancelled;
            // The callback may pump events. Records appended meanwhile are not written; a store
            // emptied meanwhile cancels the save (the target stays as it was).
            groupRows = store.groupRows(group);
            if ((all ? static_cast<std::size_t>(store.recordCount()) : groupRows.size()) < count)
                return MeasurementFileStatus::Cancelled;
        }
    }
    if (!buffer.empty() && !out.write(buffer))
        return MeasurementFileStatus::WriteError;
    if (options.progress && sinceReport != 0) {
        progress.done = count;
        if (!options.progress(progress))
            return MeasurementFileStatus::Cancelled;
    }
    return out.commit(fileName) ? MeasurementFileStatus::Ok : MeasurementFileStatus::WriteError;
}
