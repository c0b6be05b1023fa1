#include "core/StoredDataParser.h"

#include "core/MeterProtocol.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

constexpr uint8_t HeaderMarker = MeterProtocol::LogHeaderMarker;
constexpr uint8_t EndMarker = MeterProtocol::StreamEndMarker;
constexpr std::size_t HeaderSize = 8; // header bytes after the marker
constexpr std::size_t PairSize = 3;

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

bool isCalendarDate(int year, int month, int day)
{
    return month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

// The 24-bit pair: first reading in bits 23..13, second in bits 12..1, bit 0 unused.
inline uint32_t pairBits(uint8_t b0, uint8_t b1, uint8_t b2)
{
    return (uint32_t(b0) << 16) | (uint32_t(b1) << 8) | b2;
}
inline unsigned firstReading(uint32_t a)
{
    return (a >> 13) & 0x7FF;
}
inline unsigned secondReading(uint32_t a)
{
    return (a >> 1) & 0xFFF;
}

// Writes a number 0..99 without leading zero; returns the position after it.
inline char *putSmall(char *p, int v)
{
    if (v >= 10)
        *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
    return p;
}

// "0" to "59" each padded with NULs to four bytes, so a seconds field and its terminator
// are written with one fixed-size copy.
struct SecondTexts
{
    char text[60][4];
    constexpr SecondTexts() : text{}
    {
        for (int i = 0; i < 60; ++i) {
            char *p = text[i];
            if (i >= 10)
                *p++ = static_cast<char>('0' + i / 10);
            *p = static_cast<char>('0' + i % 10);
        }
    }
};
constexpr SecondTexts secondTexts;

} // namespace

int decodeBcd(uint8_t value)
{
    const int hi = value >> 4;
    const int lo = value & 0x0F;
    return hi > 9 || lo > 9 ? 0 : hi * 10 + lo;
}

StoredDataParser::StoredDataParser() = default;

void StoredDataParser::reset()
{
    *this = StoredDataParser();
}

std::size_t StoredDataParser::pendingBytes() const
{
    switch (m_state) {
    case State::InHeader:
        return 1 + m_bufLen; // the marker was taken too
    case State::InPair:
        return m_bufLen;
    case State::Idle:
        break;
    }
    return 0;
}

void StoredDataParser::makeDateText()
{
    char *p = m_current.dateText;
    char *const end = p + sizeof m_current.dateText - 1;
    // The year outgrows four digits only after thousands of years of readings; to_chars
    // keeps it inside the buffer regardless.
    p = std::to_chars(p, end - 6, m_year).ptr;
    *p++ = '-';
    p = putSmall(p, m_month);
    *p++ = '-';
    p = putSmall(p, m_day);
    *p = '\0';
}

void StoredDataParser::writeSeconds()
{
    // m_secondPos is at most 6 ("23:59:"), so the four bytes fit the 12-byte text.
    std::memcpy(m_current.timeText + m_secondPos, secondTexts.text[m_second], 4);
}

void StoredDataParser::makeTimeText()
{
    char *p = m_current.timeText;
    p = putSmall(p, m_hour);
    *p++ = ':';
    p = putSmall(p, m_minute);
    *p++ = ':';
    m_secondPos = static_cast<std::size_t>(p - m_current.timeText);
    writeSeconds();
}

bool StoredDataParser::applyHeader()
{
    const uint8_t *h = m_buf;
    int second = decodeBcd(h[1]);
    int minute = decodeBcd(h[2]);
    int hour = decodeBcd(h[3]);
    int day = decodeBcd(h[4]);
    int month = decodeBcd(h[5]);
    const int year = decodeBcd(h[6]) + 2000;
    // The meter's own clamps, applied before the calendar check.
    if (second >= 60)
        second = 0;
    if (minute >= 60)
        minute = 0;
    if (hour >= 24)
        hour = 0;
    if (day > 31)
        day = 1;
    if (month > 12)
        month = 12;
    if (!isCalendarDate(year, month, day))
        return false;

    m_haveHeader = true;
    m_current.aWeight = (h[0] & MeterProtocol::ModeCWeighting) == 0;
    m_year = year;
    m_month = month;
    m_day = day;
    m_hour = hour;
    m_minute = minute;
    m_second = second;
    m_interval = h[7];
    makeDateText();
    makeTimeText();
    return true;
}

void StoredDataParser::advanceTime()
{
    // interval <= 255 s, so at most a few minutes and one day are carried. Most steps only
    // move the seconds, and only the seconds of the time text are rewritten then.
    const int s = m_second + static_cast<int>(m_interval);
    if (s < 60) {
        m_second = s;
        writeSeconds();
        return;
    }
    m_second = s % 60;
    m_minute += s / 60;
    if (m_minute >= 60) {
        m_hour += m_minute / 60;
        m_minute %= 60;
        if (m_hour >= 24) {
            m_hour -= 24;
            if (++m_day > daysInMonth(m_year, m_month)) {
                m_day = 1;
                if (++m_month > 12) {
                    m_month = 1;
                    ++m_year;
                }
            }
            makeDateText();
        }
    }
    makeTimeText();
}

void StoredDataParser::emitReading(unsigned level, std::vector<StoredReading> &out)
{
    m_current.level = level;
    out.push_back(m_current);
    ++m_readings;
    if (!m_haveHeader)
        ++m_undated;
    else if (m_interval != 0)
        advanceTime();
}

StoredDataStatus StoredDataParser::feed(const uint8_t *data, std::size_t size,
                                        std::vector<StoredReading> &out)
{
    if (m_status != StoredDataStatus::Parsing || data == nullptr)
        return m_status;

    // Room for the readings these bytes can complete (two per three bytes, plus the pair
    // held from the last call), so the output does not reallocate while the batch is
    // parsed. The advance reservation is capped: a large chunk of headers or garbage must
    // not allocate for readings it never yields; beyond the cap the vector grows as usual.
    constexpr std::size_t ReserveCapBytes = 48 * 1024;
    const std::size_t need = out.size() + (std::min(size, ReserveCapBytes) + PairSize) / PairSize * 2;
    if (need > out.capacity())
        out.reserve(std::max(need, out.capacity() * 2));

    const uint8_t *p = data;
    const uint8_t *const end = data + size;
    while (p < end) {
        if (m_state == State::Idle) {
            // Fast path: whole pairs in the idle state, the common case of a long recording.
            while (end - p >= 3) {
                const uint8_t b0 = p[0];
                if (b0 == HeaderMarker || b0 == EndMarker || p[1] == EndMarker || p[2] == EndMarker)
                    break;
                const uint32_t a = pairBits(b0, p[1], p[2]);
                emitReading(firstReading(a), out);
                emitReading(secondReading(a), out);
                p += 3;
                m_offset += 3;
            }
            if (p == end)
                break;
        }

        const uint8_t b = *p++;
        const uint64_t at = m_offset++;
        if (b == EndMarker) {
            m_state = State::Idle;
            m_bufLen = 0;
            m_status = StoredDataStatus::EndMarker;
            return m_status;
        }
        switch (m_state) {
        case State::Idle:
            m_itemOffset = at;
            m_bufLen = 0;
            if (b == HeaderMarker) {
                m_state = State::InHeader;
            } else {
                m_state = State::InPair;
                m_buf[m_bufLen++] = b;
            }
            break;
        case State::InHeader:
            m_buf[m_bufLen++] = b;
            if (m_bufLen == HeaderSize) {
                m_state = State::Idle;
                m_bufLen = 0;
                if (!applyHeader()) {
                    m_errorOffset = m_itemOffset;
                    m_status = StoredDataStatus::InvalidHeader;
                    return m_status;
                }
            }
            break;
        case State::InPair:
            m_buf[m_bufLen++] = b;
            if (m_bufLen == PairSize) {
                m_state = State::Idle;
                m_bufLen = 0;
                const uint32_t a = pairBits(m_buf[0], m_buf[1], m_buf[2]);
                emitReading(firstReading(a), out);
                emitReading(secondReading(a), out);
            }
            break;
        }
    }
    return m_status;
}

StoredDataStatus StoredDataParser::finish()
{
    if (m_status != StoredDataStatus::Parsing)
        return m_status;
    m_dropped = pendingBytes();
    m_state = State::Idle;
    m_bufLen = 0;
    m_status = StoredDataStatus::EndOfData;
    return m_status;
}

std::vector<StoredReading> parseStoredData(const uint8_t *data, std::size_t size, StoredDataStatus *status)
{
    std::vector<StoredReading> out;
    StoredDataParser parser;
    parser.feed(data, size, out);
    const StoredDataStatus s = parser.finish();
    if (status != nullptr)
        *status = s;
    return out;
}

namespace {

uint8_t toBcd(int v)
{
    return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
}

bool validStart(const StoredRecording &r)
{
    return r.year >= 2000 && r.year <= 2099 && isCalendarDate(r.year, r.month, r.day) && r.hour >= 0 &&
           r.hour <= 23 && r.minute >= 0 && r.minute <= 59 && r.second >= 0 && r.second <= 59;
}

// The three bytes of a pair, or false when the pair could not be read back as written.
bool encodePair(unsigned first, unsigned second, uint8_t bytes[3])
{
    if (first > 0x7FF || second > 0xFFF)
        return false;
    const uint32_t a = (uint32_t(first) << 13) | (uint32_t(second) << 1);
    bytes[0] = static_cast<uint8_t>(a >> 16);
    bytes[1] = static_cast<uint8_t>(a >> 8);
    bytes[2] = static_cast<uint8_t>(a);
    return bytes[0] != HeaderMarker && bytes[0] != EndMarker && bytes[1] != EndMarker &&
           bytes[2] != EndMarker;
}

} // namespace

StoredLogStatus encodeStoredLog(const std::vector<StoredRecording> &recordings, std::vector<uint8_t> &out,
                                std::size_t *badRecording)
{
    out.clear();
    std::size_t total = 1;
    for (const auto &r : recordings)
        total += 1 + HeaderSize + r.levels.size() / 2 * PairSize;
    out.reserve(dataBlockCount(total) * MeterProtocol::DataBlockSize);

    for (std::size_t i = 0; i < recordings.size(); ++i) {
        const StoredRecording &r = recordings[i];
        StoredLogStatus status = StoredLogStatus::Ok;
        if (!validStart(r))
            status = StoredLogStatus::BadStartTime;
        else if (r.interval > 254)
            status = StoredLogStatus::BadInterval;
        else if (r.levels.size() % 2 != 0)
            status = StoredLogStatus::OddLevelCount;
        if (status == StoredLogStatus::Ok) {
            const uint8_t header[1 + HeaderSize] = {HeaderMarker,
                                                    static_cast<uint8_t>(r.modeByte & 0x7F),
                                                    toBcd(r.second),
                                                    toBcd(r.minute),
                                                    toBcd(r.hour),
                                                    toBcd(r.day),
                                                    toBcd(r.month),
                                                    toBcd(r.year - 2000),
                                                    static_cast<uint8_t>(r.interval)};
            out.insert(out.end(), header, header + sizeof header);
            for (std::size_t k = 0; k + 1 < r.levels.size(); k += 2) {
                uint8_t pair[PairSize];
                if (!encodePair(r.levels[k], r.levels[k + 1], pair)) {
                    status = StoredLogStatus::BadLevel;
                    break;
                }
                out.insert(out.end(), pair, pair + PairSize);
            }
        }
        if (status != StoredLogStatus::Ok) {
            out.clear();
            if (badRecording != nullptr)
                *badRecording = i;
            return status;
        }
    }
    out.push_back(EndMarker);
    out.resize(dataBlockCount(out.size()) * MeterProtocol::DataBlockSize, EndMarker);
    return StoredLogStatus::Ok;
}
