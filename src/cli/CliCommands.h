// The commands of kelvara-cli that come with the program (rows in CliCommandTable.cpp).
// Each returns the exit code (below; the message is on stderr).
#pragma once

// Exit codes of kelvara-cli (the README lists them).
enum CliExitCode : int {
    CliExitOk = 0,
    CliExitFailure = 1,  // no meter, the meter refused, a file could not be written, ...
    CliExitUsage = 2,    // bad command line
    CliExitCutShort = 3, // download cut short (unplugged, silent, never accepted); what arrived is written
    CliExitNoAccess = 4, // a meter is plugged in but this user may not open it (udev rule)
    CliExitInUse = 5,    // another program (a Kelvara window, another kelvara-cli) holds the meter
};

#include <QString>

#include <string>

class CliArgs;
class QString;
class THidDeviceAccess;
struct MeasurementFileReadResult;

// Writes text to standard output; when that fails (a full disk behind a redirection, a closed
// pipe) says so on stderr with the system's reason and returns false.
bool writeStandardOutput(const std::string &text);
// What to say about a measurement file that could not be read (status other than Ok):
// "<file>: no such file", "... is too large to read into this computer's memory", "<file>:
// cannot be read: <reason>" (the reader's reason).
QString measurementFileReadError(const QString &file, const MeasurementFileReadResult &read);
// Says on stderr how many lines of a measurement file held no reading and were skipped, and the
// first of them; nothing when none was.
void reportSkippedLines(const QString &file, const MeasurementFileReadResult &read);

// devices: the HID devices, the meter marked. Needs the link.
int runDevices(const CliArgs &args, THidDeviceAccess *link);
// level [--count N] [--interval MS]. Needs the meter.
int runLevel(const CliArgs &args, THidDeviceAccess *link);
// download [-o FILE] [--idle-ms MS] [--wait-ms MS]. Needs the meter.
int runDownload(const CliArgs &args, THidDeviceAccess *link);
// parse STREAM.bin [-o FILE]: decodes a saved stored-data stream; link is not used.
int runParse(const CliArgs &args, THidDeviceAccess *link);
// convert [--fields LIST] [--numbers] IN.kvd... OUT: measurement files to one .xlsx, .xls or
// .csv file (CliConvert.cpp); link is not used.
int runConvert(const CliArgs &args, THidDeviceAccess *link);
// set-mode --range R [--fast] [--weight A|C] [--max]. Needs the meter.
int runSetMode(const CliArgs &args, THidDeviceAccess *link);

// The tool's one printer of messages: "kelvara-cli: <message>" and a line end on stderr, flushed
// at once so that a long-running command's messages keep their order with what it writes.
// Control characters (a file name holding ESC [2J would clear the screen) and the bytes of a
// name that are no UTF-8 are shown as \xNN (escapedForTerminal).
// Returns code, so that a failing command can end with `return cliMessage(reason);`.
int cliMessage(const QString &message, int code = CliExitFailure);
QString escapedForTerminal(const QString &text);

// CliExitOk when a meter is there to be taken; otherwise says why on stderr and returns the
// exit code (1 absent, 4 not accessible, 5 held by another window of this program).
int checkMeter(THidDeviceAccess *link);
