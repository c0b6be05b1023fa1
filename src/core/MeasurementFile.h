#pragma once
// Measurement files (.kvd): plain text, one record per line, "date,time,value,weight", every line
// ending in CR LF, the value in the standard number form (core/NumberText.h). No header, no trailer.
//
// Writing goes through AtomicFile (core/AtomicFile.h): the target is replaced only when all of it
// was written and flushed, so a failed or cancelled save leaves the user's earlier file as it was.
// Reading takes the whole file into memory, decodes it by the rules of core/TextEncoding.h (a
// byte-order mark decides; without one valid UTF-8 is UTF-8, anything else Latin-1) and parses it
// in place without per-line allocations. A file over the size rule of core/InputLimits.h is
// refused before it is read (a pipe or a device is read only up to the limit), and running out
// of memory while reading leaves the store as it was.
// A line is a reading only when all of it can be read (measurementReading below); any other
// line that is not blank is skipped and counted, so that no figure ever holds a level nobody
// measured (an unreadable level is never read as 0).
// Nothing here throws; results are reported as MeasurementFileStatus with its reason
// (core/Outcome.h).

#include "core/Outcome.h"
#include "core/RecordStore.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

inline constexpr const char *kMeasurementFileExtension = ".kvd";

enum class MeasurementFileStatus {
    Ok,             // read: the file had at least one line and a group was added; write: file written
    NotFound,       // read: no file of that name
    NoLines,        // read: the file holds no line at all; nothing was added
    ReadError,      // read: the file exists but could not be read
    TooLarge,       // read: the file does not fit in memory; the store is unchanged
    NothingToWrite, // write: no record selected (empty store or empty group); no file touched
    WriteError,     // write: the temporary file could not be created, written or renamed; target untouched
    Cancelled,      // the progress callback asked to stop (read: records read so far stay; write: target
                    // untouched)
};

// English text of a status ("the file holds no line"), the reason of a failure where nothing more
// specific (the system's error text, a size rule) is known.
const char *measurementFileStatusText(MeasurementFileStatus status);

// Progress of a long read or write, handed to the callback.
struct MeasurementFileProgress
{
    std::size_t done = 0;  // lines (read) or records (write) processed so far
    std::size_t total = 0; // lines of the file (read, blank ones included) or records to write (write)
    // Read only: lowest and highest value of this file so far (valid when recordsAdded > 0).
    double fileMin = 0.0;
    double fileMax = 0.0;
    std::size_t recordsAdded = 0;
};

// Return false to cancel. Called at most once every `progressInterval` lines or records, and once
// more at the end of a complete pass (done == total). The callback may pump events: records appended
// to the store meanwhile are kept (read) or not written (write); emptying the store meanwhile ends
// the operation as Cancelled.
using MeasurementFileProgressFn = std::function<bool(const MeasurementFileProgress &)>;

struct MeasurementFileOptions
{
    MeasurementFileProgressFn progress; // may be empty
    std::size_t progressInterval = 4096;
    // Write: at most this many records (the first ones of the group, or of the store for group
    // -1). A caller whose store grows while the write pumps events passes the count it saw at
    // the start, so that it knows exactly which records the file holds.
    std::size_t recordLimit = std::numeric_limits<std::size_t>::max();
};

// What a read added to the store, with its status and reason. The reason of a ReadError or a
// TooLarge refusal of the file says why ("permission denied", "it is larger than ...", "its
// records do not fit in memory"); other failures have their status text.
struct MeasurementFileReadResult : Outcome<MeasurementFileStatus>
{
    MeasurementFileReadResult() { status = MeasurementFileStatus::NotFound; }
    std::size_t lineCount = 0;    // lines in the file, blank and skipped ones included
    std::size_t recordsAdded = 0; // records appended to the new group
    // Lines that are not blank but hold no reading (see measurementReading), and the number
    // (from 1) of the first of them; 0 when none was skipped.
    std::size_t skippedLines = 0;
    std::size_t firstSkippedLine = 0;
    int32_t group = -1;   // the group added for the file, -1 when none was added
    double fileMin = 0.0; // lowest and highest value of the file (valid when recordsAdded > 0)
    double fileMax = 0.0;
};

// One line of a measurement file as its four fields, trimmed. Views point into the parsed text.
struct MeasurementLine
{
    std::string_view date;
    std::string_view time;
    std::string_view value;  // the raw value text; measurementReading() reads it
    std::string_view weight; // as written; upper-cased (a to z) only when stored
};

// A line's fields as a reading: the level and the weighting ('A' or 'C').
struct MeasurementReading
{
    double value = 0.0;
    char weight = 'A';
};

// The reading a line holds, or false when it holds none: the level must be a number in the
// standard form that a meter can give (isPossibleLevel, core/MeterProtocol.h: not NaN, not
// infinite, not 1e308, not "50.5.5"), the weighting "A" or "C" in either case (not "AC", not
// empty), the date a calendar day "yyyy-m-d" and the time a time of day "h:m:s" (the forms of
// recordDay and recordTimeOfDay, core/Analysis.h), or both empty (a downloaded reading from
// before the meter's first date header). A header line ("date,time,value,weight") is thus no
// reading either.
bool measurementReading(const MeasurementLine &line, MeasurementReading &out);

// Appends one measurement line "date,time,value,weight" (no line end) to out, the value in the
// standard number form. The one formatter of measurement lines: the data view's writer and the
// command-line tool both use it.
void appendMeasurementLine(std::string &out, std::string_view date, std::string_view time, double value,
                           std::string_view weight);
std::string formatMeasurementLine(std::string_view date, std::string_view time, double value,
                                  std::string_view weight);

// Splits one line (without its line end) into fields. Trims spaces and control characters (bytes up
// to 0x20) from both ends of the line and of each field. Returns false when the trimmed line is empty
// or has no comma (the line is skipped). Fields the line does not have read as empty text; fields
// after the fourth are ignored.
bool parseMeasurementLine(std::string_view line, MeasurementLine &out);

// Decodes file bytes to UTF-8 by the rules of core/TextEncoding.h (decodeText). Returns a view into
// `bytes` when no conversion is needed; otherwise fills `buffer` and returns a view of it.
std::string_view decodeMeasurementText(std::string_view bytes, std::string &buffer);

// The size rule of files read whole into memory (.kvd files, recording journals): see
// InputKind::MeasurementFile in core/InputLimits.h.
bool fileTooLargeToRead(std::uint64_t size);

// Adds the records of file bytes to the store as one new group (see readMeasurementFile).
MeasurementFileReadResult readMeasurementData(std::string_view bytes, RecordStore &store,
                                              const MeasurementFileOptions &options = {});

// Opens a measurement file into the store: when the file has at least one line, one new group is
// added (even when no line holds a record), and every line that holds a reading becomes a record
// of it, RecNo running on from the records already in the store; the others are counted in
// skippedLines. Statistics of the store are extended.
MeasurementFileReadResult readMeasurementFile(const std::string &fileName, RecordStore &store,
                                              const MeasurementFileOptions &options = {});

// Writes the records of one group (or all records, group -1) in store order. ASCII-only records
// give a file without byte-order mark; when any written text holds other characters the file starts
// with a UTF-8 byte-order mark so that it reads back unchanged. The reason of a WriteError is the
// system's (AtomicFile::errorText); other failures have their status text.
Outcome<MeasurementFileStatus> writeMeasurementFile(const std::string &fileName, const RecordStore &store,
                                                    int32_t group = -1,
                                                    const MeasurementFileOptions &options = {});
