// Parser (and encoder) of the meter's stored-data stream: the bytes of a download, the
// concatenation of the 8-byte DataBlocks in arrival order.
//
// Stream items, read byte by byte:
//   LogHeader   0xFD, then 8 bytes: mode byte (only bit 4, C weighting, is used), second,
//               minute, hour, day, month, year-2000 (all BCD), interval in seconds
//   ReadingPair 3 bytes (first byte not 0xFD/0xFF) holding two levels in tenths of dB
//   end marker  0xFF, anywhere (also inside a header or pair): the stream ends there
//
// The parser is incremental: feed() takes any chunk of bytes, so a window can parse in
// batches and report progress between them; the readings are the same for every split of
// the same bytes. It never throws and keeps no more than one unfinished item (at most 8
// bytes) between calls, whatever the input.
//
// Decisions where the meter gives no answer:
// - Readings before the first LogHeader have no time base. They are kept, A-weighted, with
//   empty date and time texts, and counted (undatedCount()) so the import can tell the user.
// - A LogHeader whose corrected fields are not a calendar date (day 0, month 0, 31 April,
//   29 February of a common year) cannot be advanced: the parse stops with InvalidHeader,
//   errorOffset() gives the stream offset of its 0xFD marker, and the readings emitted
//   before it stay with the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One decoded reading. The texts are kept in fixed, NUL-terminated buffers so that a
// reading is trivially copyable: a download of millions of readings allocates nothing per
// reading.
struct StoredReading
{
    unsigned level = 0;     // tenths of dB; up to 2047 (first of a pair) or 4095 (second)
    bool aWeight = true;    // true: A weighting, false: C
    char dateText[24] = {}; // "%d-%d-%d" year, month, day without leading zeros ("2018-3-7");
                            // empty before the first header
    char timeText[12] = {}; // "%d:%d:%d" hour, minute, second ("9:5:0"); empty likewise

    std::string_view date() const { return dateText; }
    std::string_view time() const { return timeText; }
    bool dated() const { return dateText[0] != '\0'; }
    double value() const { return static_cast<double>(level) / 10.0; } // dB
};

enum class StoredDataStatus {
    Parsing,       // every byte so far was taken; more may follow
    EndMarker,     // a 0xFF ended the stream; later bytes are ignored
    EndOfData,     // finish() was called without an end marker; an unfinished item was dropped
    InvalidHeader, // a LogHeader is not a calendar date; see errorOffset()
};

class StoredDataParser
{
public:
    StoredDataParser();

    // Back to the start of a stream: no header in force, counters zero.
    void reset();

    // Parses the next bytes of the stream, appending every reading they complete to `out`
    // (nothing is cleared). Once the parse has ended (any status but Parsing) further
    // bytes are ignored and the final status is returned again.
    StoredDataStatus feed(const uint8_t *data, std::size_t size, std::vector<StoredReading> &out);

    // The stream has no more bytes: an unfinished header or pair is dropped and the status
    // becomes EndOfData, unless the parse had already ended.
    StoredDataStatus finish();

    StoredDataStatus status() const { return m_status; }
    bool ended() const { return m_status != StoredDataStatus::Parsing; }

    // Bytes of the stream examined so far, including the byte that ended the parse.
    uint64_t bytesConsumed() const { return m_offset; }
    // Stream offset of the 0xFD marker of the header that stopped the parse (InvalidHeader);
    // 0 otherwise.
    uint64_t errorOffset() const { return m_errorOffset; }
    // Readings emitted in total, and those among them that came before any header.
    uint64_t readingCount() const { return m_readings; }
    uint64_t undatedCount() const { return m_undated; }
    // Bytes of an unfinished item held for the next feed(), or dropped by finish().
    std::size_t pendingBytes() const;
    uint64_t droppedBytes() const { return m_dropped; }

private:
    enum class State : uint8_t { Idle, InHeader, InPair };

    bool applyHeader(); // false when the header is not a calendar date
    void emitReading(unsigned level, std::vector<StoredReading> &out);
    void advanceTime();
    void makeDateText();
    void makeTimeText();
    void writeSeconds();

    State m_state = State::Idle;
    uint8_t m_buf[8] = {}; // header bytes after the marker, or pair bytes
    std::size_t m_bufLen = 0;

    StoredDataStatus m_status = StoredDataStatus::Parsing;
    uint64_t m_offset = 0;
    uint64_t m_itemOffset = 0; // offset of the item being collected (the 0xFD of a header)
    uint64_t m_errorOffset = 0;
    uint64_t m_readings = 0;
    uint64_t m_undated = 0;
    uint64_t m_dropped = 0;

    // Time base of the recording in force. m_current holds the weighting and the date and
    // time texts of the next reading; emitting copies it.
    bool m_haveHeader = false;
    int m_year = 0, m_month = 0, m_day = 0, m_hour = 0, m_minute = 0, m_second = 0;
    unsigned m_interval = 0;
    std::size_t m_secondPos = 0; // where the seconds start in m_current.timeText ("h:m:" before)
    StoredReading m_current;
};

// Convenience: parses a whole stream (feed + finish). `status` may be null.
std::vector<StoredReading> parseStoredData(const uint8_t *data, std::size_t size,
                                           StoredDataStatus *status = nullptr);

// BCD decoding of one header byte: 0x59 gives 59; a nibble above 9 gives 0.
int decodeBcd(uint8_t value);

// One recording as the meter logs it, for building a stream (the simulated meter's log,
// tests). The start time must be a calendar date and time in the years 2000 to 2099.
struct StoredRecording
{
    int year = 2000, month = 1, day = 1; // calendar date, year 2000 to 2099
    int hour = 0, minute = 0, second = 0;
    unsigned interval = 1;        // seconds between readings, 0 to 254 (a byte 0xFF would end the stream)
    uint8_t modeByte = 0;         // the meter's mode byte; its C bit (0x10) sets the weighting; bit 7 is
                                  // sent as 0
    std::vector<unsigned> levels; // tenths of dB, an even number of them (they travel in pairs)
};

enum class StoredLogStatus {
    Ok,
    BadStartTime,  // not a calendar date and time in 2000 to 2099
    BadInterval,   // above 254
    OddLevelCount, // a ReadingPair always carries two readings
    BadLevel,      // cannot be carried by a ReadingPair (see encodeStoredLog)
};

// Builds the stored-data stream of the recordings: per recording a LogHeader and its
// ReadingPairs, then the end marker 0xFF, padded with 0xFF to a whole number of 8-byte
// blocks. A first reading of a pair must be below 2048 and may not fall in 2024-2031 or
// 2040-2047 (its pair would start with 0xFD or 0xFF); a second must be below 4096 and may
// not be 3968 or more when the first ends in binary 111 (its middle byte would be 0xFF).
// On failure `out` is left empty and `badRecording` (if given) names the recording.
StoredLogStatus encodeStoredLog(const std::vector<StoredRecording> &recordings, std::vector<uint8_t> &out,
                                std::size_t *badRecording = nullptr);
