#include "core/RecordStore.h"

#include "core/TextEncoding.h"
#include "core/platform/AlignedMemory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

template <std::size_t N> std::string_view fixedView(const char (&bytes)[N])
{
    const void *nul = std::memchr(bytes, 0, N);
    return std::string_view(bytes, nul ? static_cast<const char *>(nul) - bytes : N);
}

// Size (and alignment) of a transparent huge page on x86-64 and most arm64 kernels.
constexpr std::size_t kHugePageSize = std::size_t(2) << 20;
// Columns from this size on go to huge pages; rounding up wastes at most half of such a column.
constexpr std::size_t kHugeColumnMin = kHugePageSize / 2;

// RecNo is a 32-bit signed integer: the store ends there.
constexpr std::size_t kMaxRecords = static_cast<std::size_t>(std::numeric_limits<int32_t>::max());

// A field whose first byte is this (never the first byte of a UTF-8 text) holds, in its next four
// bytes, the index of its text in the long-text list.
constexpr char kLongTextMark = '\xFF';

// Texts cut to N characters that still fit N bytes (every ASCII text) live in the field itself;
// longer ones go to the long-text list.
template <std::size_t N> bool fitsField(std::string_view cut)
{
    return cut.size() <= N && (cut.empty() || cut[0] != kLongTextMark);
}

template <typename Vector> void growVector(Vector &v, std::size_t more)
{
    const std::size_t needed = v.size() + more;
    if (needed > v.capacity())
        v.reserve(std::max(needed, 2 * v.capacity()));
}

} // namespace

void *allocateColumn(std::size_t bytes)
{
    if (bytes < kHugeColumnMin)
        return ::operator new(bytes);
    const std::size_t rounded = (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
    // From the system directly where it can (see platform/AlignedMemory.h): a column that grows
    // gives the array it leaves back at once.
    void *p = platform::allocateAligned(rounded, kHugePageSize);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void freeColumn(void *p, std::size_t bytes) noexcept
{
    if (bytes < kHugeColumnMin) {
        ::operator delete(p);
        return;
    }
    platform::freeAligned(p, (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize);
}

std::string_view cutFieldText(std::string_view text, std::size_t maxChars)
{
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
        text = text.substr(0, nul);
    return cutCharacters(text, maxChars);
}

template <std::size_t N> RecordStore::FixedText<N> RecordStore::fieldText(std::string_view text)
{
    const std::string_view cut = cutFieldText(text, N);
    FixedText<N> f{};
    if (fitsField<N>(cut)) {
        std::memcpy(f.bytes, cut.data(), cut.size());
        return f;
    }
    const auto index = static_cast<uint32_t>(m_longTexts.size());
    m_longTexts.emplace_back(cut);
    f.bytes[0] = kLongTextMark;
    std::memcpy(f.bytes + 1, &index, sizeof index);
    return f;
}

template <std::size_t N> std::string_view RecordStore::fieldView(const FixedText<N> &f) const
{
    if (f.bytes[0] == kLongTextMark) {
        uint32_t index = 0;
        std::memcpy(&index, f.bytes + 1, sizeof index);
        return m_longTexts[index];
    }
    return fixedView(f.bytes);
}

RecordStore::RecordStore() = default;

int32_t RecordStore::append(const RecordReading &reading)
{
    if (m_groupRows.empty())
        addGroup();
    return store(groupCount() - 1, {.meaValue = reading.meaValue,
                                    .weight = reading.weightA ? "A" : "C",
                                    .date = reading.date,
                                    .time = reading.time});
}

int32_t RecordStore::appendToGroup(int32_t group, const RecordFields &fields)
{
    if (group < 0 || group >= groupCount())
        return 0;
    return store(group, fields);
}

int32_t RecordStore::store(int32_t group, const RecordFields &fields)
{
    if (m_values.size() >= kMaxRecords)
        return 0;
    const auto row = static_cast<uint32_t>(m_values.size());
    storeText(group, row, fields.meaValue, fields.weight, fields.date, fields.time);
    return static_cast<int32_t>(row + 1);
}

void RecordStore::storeText(int32_t group, uint32_t row, double meaValue, std::string_view weight,
                            std::string_view date, std::string_view time)
{
    // One character, which may take up to four bytes: only ASCII fits the one-byte column.
    const std::string_view w = cutFieldText(weight, kWeightFieldSize);
    char weightByte = w.empty() ? '\0' : w[0];
    if (w.size() > 1 || weightByte == kLongTextMark) {
        m_longWeights.emplace_back(row, static_cast<uint32_t>(m_longTexts.size()));
        m_longTexts.emplace_back(w);
        weightByte = kLongTextMark;
    }
    m_values.push_back(meaValue);
    m_groups.push_back(group);
    m_weights.push_back(weightByte);
    m_times.push_back(fieldText<kTimeFieldSize>(time));
    m_dates.push_back(fieldText<kDateFieldSize>(date));
    m_groupRows[static_cast<std::size_t>(group)].push_back(row);
    updateStatistics(meaValue);
}

int32_t RecordStore::appendReadings(std::span<const RecordReading> readings)
{
    const std::size_t n = std::min(readings.size(), kMaxRecords - m_values.size());
    if (n == 0)
        return 0;
    if (m_groupRows.empty())
        addGroup();
    const int32_t group = groupCount() - 1;
    growFor(n);
    growVector(m_groupRows[static_cast<std::size_t>(group)], n);
    auto row = static_cast<uint32_t>(m_values.size());
    for (std::size_t i = 0; i < n; ++i, ++row) {
        const RecordReading &r = readings[i];
        storeText(group, row, r.meaValue, r.weightA ? "A" : "C", r.date, r.time);
    }
    return static_cast<int32_t>(row);
}

void RecordStore::growFor(std::size_t more)
{
    growVector(m_values, more);
    growVector(m_groups, more);
    growVector(m_weights, more);
    growVector(m_times, more);
    growVector(m_dates, more);
}

int32_t RecordStore::addGroup()
{
    m_groupRows.emplace_back();
    return groupCount() - 1;
}

void RecordStore::clear()
{
    // Release the memory as well: a cleared live view may stay open for days.
    Column<double>().swap(m_values);
    Column<int32_t>().swap(m_groups);
    Column<char>().swap(m_weights);
    Column<FixedText<kTimeFieldSize>>().swap(m_times);
    Column<FixedText<kDateFieldSize>>().swap(m_dates);
    std::vector<Column<uint32_t>>().swap(m_groupRows);
    std::vector<std::string>().swap(m_longTexts);
    std::vector<std::pair<uint32_t, uint32_t>>().swap(m_longWeights);
}

void RecordStore::rollback(const Mark &m) noexcept
{
    if (m.records > m_values.size() || m.groups > m_groupRows.size())
        return; // cleared (or rolled back further) meanwhile
    m_values.resize(m.records);
    m_groups.resize(m.records);
    m_weights.resize(m.records);
    m_times.resize(m.records);
    m_dates.resize(m.records);
    m_groupRows.resize(m.groups);
    for (auto &rows : m_groupRows)
        while (!rows.empty() && rows.back() >= m.records)
            rows.pop_back();
    if (m.longTexts <= m_longTexts.size())
        m_longTexts.resize(m.longTexts);
    while (!m_longWeights.empty() && m_longWeights.back().first >= m.records)
        m_longWeights.pop_back();
    m_min = m.min;
    m_max = m.max;
    m_total = m.total;
}

void RecordStore::reserve(std::size_t n)
{
    // Grown geometrically like an append: a caller that reserves for each of many small files
    // (kelvara-cli stats of 20,000 files) must not copy the columns once per file.
    const std::size_t more = n > m_values.size() ? n - m_values.size() : 0;
    growFor(more);
    // The records to come go to the last group (append, appendReadings).
    if (!m_groupRows.empty())
        growVector(m_groupRows.back(), more);
}

void RecordStore::updateStatistics(double v)
{
    // Called after the record holding v was stored: the first record after emptying restarts all three.
    if (m_values.size() == 1) {
        m_min = v;
        m_max = v;
        m_total = v;
        return;
    }
    if (v < m_min)
        m_min = v;
    if (v > m_max)
        m_max = v;
    m_total += v;
}

double RecordStore::avg() const
{
    return m_values.empty() ? 0.0 : m_total / static_cast<double>(m_values.size());
}

std::string_view RecordStore::weight(std::size_t row) const
{
    const char &c = m_weights[row];
    if (c == kLongTextMark) {
        const auto it = std::lower_bound(m_longWeights.begin(), m_longWeights.end(),
                                         std::make_pair(static_cast<uint32_t>(row), uint32_t(0)));
        if (it != m_longWeights.end() && it->first == row)
            return m_longTexts[it->second];
    }
    return c ? std::string_view(&c, 1) : std::string_view();
}

std::string_view RecordStore::time(std::size_t row) const
{
    return fieldView(m_times[row]);
}

std::string_view RecordStore::date(std::size_t row) const
{
    return fieldView(m_dates[row]);
}

MeasurementRecord RecordStore::record(std::size_t row) const
{
    MeasurementRecord r;
    r.RecNo = recNo(row);
    r.MeaValue = m_values[row];
    r.Weight = std::string(weight(row));
    r.Time = std::string(time(row));
    r.Date = std::string(date(row));
    r.DataGroupIndex = m_groups[row];
    return r;
}

std::span<const uint32_t> RecordStore::groupRows(int32_t group) const
{
    if (group < 0 || group >= groupCount())
        return {};
    return m_groupRows[static_cast<std::size_t>(group)];
}

int64_t RecordStore::findRecNo(int32_t recNo) const
{
    if (recNo < 1 || static_cast<std::size_t>(recNo) > m_values.size())
        return -1;
    return recNo - 1;
}
