// kelvara-cli archive: stores the periods (and readings) that monitors publish in a database,
// and stats --db: the analysis of a meter's time range from that database.
#pragma once

#include <QString>

class CliArgs;
class THidDeviceAccess;

// archive --mqtt HOST[:PORT] [--topic PREFIX] [--user U --password-file F] [--cafile F] --db DB
//         [--readings] [--keep-readings DAYS] [--count-periods N]
// DB: a file (SQLite) or postgresql://... Subscribes to PREFIX/# with a persistent session
// (QoS 1, clean session off, a client id that stays the same for the same database and prefix),
// so that what the monitors publish while the archive is away waits at the broker.
// Exit code: 0 stopped by SIGINT/SIGTERM or after N new periods with everything received
// written; 1 failure (the broker or the database cannot be reached at the start, refused the
// login, or messages received could not be written before the end). Needs no meter.
int runArchive(const CliArgs &args, THidDeviceAccess *link);

// stats --db DB --meter NAME [--site SITE] [--from T] [--to T] [--interval ...] [--json] [--csv]
// [--threshold DB] [--periods D,E,N]: the analysis combined from the stored periods, printed by
// the writers of stats on files, the JSON with one key more: days (Lday..Lden of each day).
int runStatsFromArchive(const CliArgs &args);

// Usage checks (empty when good).
QString checkArchiveTime(const QString &value);
