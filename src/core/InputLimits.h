#pragma once
// How much of each kind of outside input the program reads: one rule per kind, all in one
// place. Every reader of outside bytes reads through readInput() (or asks inputTooLarge()
// first when it streams): a file whose size is known is refused before a byte is read, and a
// source whose size cannot be learnt (a pipe, a FIFO, a device such as /dev/zero) is read up
// to the same limit and then refused. No input grows memory without bound, ends the program
// or keeps it reading for ever.
//
// The kinds and why their limits are what they are:
// - MeterStream: a saved download of the meter's log (kelvara-cli parse). 16 MiB.
//   The protocol fixes no log size; the meter sends its log one 8-byte DataBlock per ReadBlock
//   request, and each request waits for the answer to the one before. A HID device on a
//   full-speed bus exchanges at most one report per 1 ms frame in each direction, so a download
//   moves at most 8 bytes per millisecond: 16 MiB is 2,097,152 blocks, at least 35 minutes of
//   uninterrupted download, and 11.1 million readings (two per 3-byte pair), 129 days of one
//   reading a second. A hand-held meter's log is orders of magnitude below that; a larger
//   "stream" is some other file, and decoding it would only turn noise into millions of readings.
// - MeasurementFile: .kvd files and recording journals, read whole with their records beside
//   the text. A quarter of the memory the process may use (the smaller of the machine's
//   physical memory and the process's address-space limit): the text, a decoded copy of it
//   (UTF-16 and Latin-1 files) and the records each take about the file's size.
// - IniFile: the configuration file and the language files. 1 MiB. A configuration file holds a
//   few dozen lines and a language file a few thousand (about 13 KiB today); every read of the
//   configuration parses the whole file, so a huge one would stall every window that asks.
//
// Sizes are bytes. Standard C++ plus the system's memory figures; nothing here throws.

#include "core/Outcome.h"

#include <cstdint>
#include <string>

enum class InputKind { MeterStream, MeasurementFile, IniFile };

// The largest input of the kind, in bytes.
std::uint64_t inputSizeLimit(InputKind kind);
bool inputTooLarge(InputKind kind, std::uint64_t size);
// "16 MiB", "1 MiB", "3.9 GiB": a byte count as the messages show it.
std::string byteSizeText(std::uint64_t bytes);
// English reason of a refusal for size, for messages: "it is larger than 16 MiB, more than
// any meter log can be".
std::string inputTooLargeText(InputKind kind);

// Physical memory of the machine in bytes, 0 when unknown.
std::uint64_t physicalMemory();
// The process's address-space limit in bytes (RLIMIT_AS or RLIMIT_DATA, the smaller), 0 when
// there is none.
std::uint64_t addressSpaceLimit();

enum class InputReadStatus {
    Ok,
    NotFound,        // nothing at that path
    Folder,          // a folder
    NotARegularFile, // with RegularFileOnly: a FIFO, a device, a socket
    ReadError,       // could not be opened or read (permissions, I/O error)
    TooLarge,        // over the kind's limit (known size, or the limit reached while reading)
    NotText,         // a measurement file of unknown size (a pipe, a device) whose first bytes
                     // are no text: refused before the rest is read
};

enum class InputSource {
    RegularFileOnly, // anything else is refused without being opened (a FIFO would block)
    AnyReadable,     // pipes, FIFOs and devices are read up to the limit
};

// A measurement file is text: when its size is unknown (a pipe, a FIFO, a device), its first
// 64 KiB are judged before more is read, and a NUL character there (core/TextEncoding.h,
// holdsNulCharacter: /dev/zero, a binary stream) refuses it as NotText at once instead of
// after the size limit. Regular files are not judged: their size is checked, and a NUL in one
// only spoils the lines that hold it.
//
// Reads the whole of Path (UTF-8) into Bytes (replaced). On any status but Ok, Bytes is empty
// and the reason is in English ("it is a folder", "permission denied", inputTooLargeText(kind)).
Outcome<InputReadStatus> readInput(const std::string &Path, InputKind Kind, InputSource Source,
                                   std::string &Bytes);
