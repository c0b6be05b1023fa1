// kelvara-cli record: the unattended recorder (core/DayRecorder) on the meter.
#pragma once

#include <QString>

class CliArgs;
class THidDeviceAccess;

// record --out DIR [--interval MS] [--device PATH|SERIAL] [--reserve MIB] [--mqtt HOST[:PORT]
//        [--topic PREFIX] [--site SITE] [--id NAME] [--aggregate P] [--user U --password-file F]
//        [--cafile F] [--wait] [--queue N]]
// Records until SIGINT or SIGTERM into one file per local day in DIR, with a summary beside
// each; waits for the meter when it is not plugged in (at the start too) and resumes when it is
// back. The files are named after --site and --id when given, else the meter's serial number,
// else its device node.
// Exit code: 0 stopped by a signal with everything written; 1 DIR cannot be used, or what was
// recorded could not all be written at the end; 2 usage; 5 the meter is held by another
// program at the start.
int runRecord(const CliArgs &args, THidDeviceAccess *link);

QString checkRecordDevice(const QString &value);
